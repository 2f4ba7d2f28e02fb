// The TCP console driven by raw TCP clients, and the serial console through a pseudo-terminal,
// against the whole firmware booted in this process.

#include "cli_console_test/board_console.h"

#include "cli_socket/cli_socket.h"
#include "http_api/http_api_access.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

using namespace console_test;
using namespace std::chrono_literals;

namespace {

// Replaces the whole file. The temporary stream is flushed and closed at the end of its statement,
// so a client that connects after this returns meets the finished file. The directory is created
// first because ofstream does not create it.
void write_access_file(const std::string& json) {
    const std::string path = BoardConsole::get().ext_path("/apps_data/web_server/access.json");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << json;
}

// The salt goes in front of the key as raw bytes, while the access file spells it in hex: 16 bytes
// here are 32 digits there. Each digest byte becomes two lowercase digits, high half first, so
// 0xA5 gives "a5" and SHA-256 gives 64 digits.
std::string salted_digest_hex(const std::string& salt, const std::string& key) {
    const std::string data = salt + key;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr), 1);
    std::string hex;
    for(unsigned int i = 0; i < size; i++) hex += "0123456789abcdef"[digest[i] >> 4], hex += "0123456789abcdef"[digest[i] & 15];
    return hex;
}

// The error_code overload keeps a missing file from throwing, so tests can call this without
// knowing whether the file exists.
void remove_access_file() {
    std::error_code ignored;
    std::filesystem::remove(BoardConsole::get().ext_path("/apps_data/web_server/access.json"), ignored);
}

// Sessions end a moment after their clients leave.
bool eventually_threads(ConsoleClient& client, size_t at_most) {
    // Up to 100 tries with 50 ms between them give the ending sessions at least five seconds. The
    // count includes the session of `client` itself, so `at_most` has to be measured with a
    // session open too.
    for(int i = 0; i < 100; i++) {
        if(thread_count(client) <= at_most) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST(CliSocketAccess, Rules) {
    const uint8_t local[4] = {127, 0, 0, 1};
    const uint8_t network[4] = {127, 0, 0, 2};
    const uint8_t lan[4] = {192, 168, 1, 20};
    const uint8_t usb[4] = {10, 0, 4, 22};
    const auto settings = [](int mode) {
        ApiAccessSettings s = {};
        s.mode = static_cast<ApiAccessMode>(mode);
        return s;
    };
    const ApiAccessSettings closed = settings(ApiAccessDisabled), open = settings(ApiAccessEnabled),
                            key = settings(ApiAccessKeyRequired);
    struct Case {
        const uint8_t* ipv4;
        const ApiAccessSettings* settings;
        ApiAccessVerdict verdict;
    };
    // `local` and `network` differ only in the last byte, which shows that the exemption is for
    // one address and not for all of 127.x.x.x. The `usb` address passes a closed API as well, and
    // an unknown (null) address is refused by it.
    const Case cases[] = {
        {local, &closed, ApiAccessVerdictAllowed},
        {usb, &closed, ApiAccessVerdictAllowed},
        {network, &closed, ApiAccessVerdictRefused},
        {nullptr, &closed, ApiAccessVerdictRefused},
        {lan, &open, ApiAccessVerdictAllowed},
        {lan, &key, ApiAccessVerdictKeyRequired},
        {local, &key, ApiAccessVerdictAllowed},
    };
    for(const Case& c : cases) EXPECT_EQ(http_api_access_verdict(c.settings, c.ipv4), c.verdict);
}

TEST(CliSocket, TwoClientsEachGetTheirOwnShell) {
    auto a = BoardConsole::get().open();
    auto b = BoardConsole::get().open();
    EXPECT_EQ(run(*a, "echo first"), "first\r\n");
    EXPECT_EQ(run(*b, "echo second"), "second\r\n");
    a->type("echo par");  // a line in the making in one session does not show in the other
    EXPECT_EQ(run(*b, "echo b"), "b\r\n");
    // The echo of "echo par" is still unread in this client, so the output does not begin with
    // "tial" and run() leaves the echo in place. That is why the full line shows up here before
    // its result.
    EXPECT_EQ(run(*a, "tial"), "echo partial\r\npartial\r\n");
}

TEST(CliSocket, ExitAndCtrlDCloseTheConnection) {
    auto a = BoardConsole::get().open();
    a->type("exit\r");
    EXPECT_TRUE(a->wait_closed());
    auto b = BoardConsole::get().open();
    b->type("\004");
    EXPECT_EQ(b->read_until("^D"), "^D");
    EXPECT_TRUE(b->wait_closed());
}

// The steps share one line and one cursor, so each expected echo depends on all the steps before
// it; a step can't be moved or dropped alone.
TEST(CliSocket, KeysEchoExactly) {
    auto c = BoardConsole::get().open();
    struct Step {
        const char* keys;
        const char* echoed;
    };
    // Columns count from 1 and the prompt ">: " fills three, so the line starts at column 4. "echo
    // abc" has 8 characters, which puts End at 4 + 8 = 12, and "abc" begins after 5 characters, at
    // 4 + 5 = 9. Completing to "storage" leaves the cursor at 4 + 7 = 11.
    const Step steps[] = {
        {"echo ac", "echo ac"},
        {"\033[D", "\033[1D"},                       // Left
        {"b", "\033[4hb\033[4l"},                    // insert inside the line
        {"\033[H", "\033[4G"},                       // Home
        {"\033[F", "\033[12G"},                      // End
        {"\033[1;5D", "\033[9G"},                    // Ctrl+Left over "abc"
        {"\033[1;5C", "\033[12G"},                   // Ctrl+Right back
        {"\027", "\033[9G\033[0K\033[9G"},           // Ctrl+W removes "abc"
        {"\177", "\033[1D\033[0K"},                  // Backspace
        {"\003", "^C\r\n>: "},                       // Ctrl+C drops the line
        {"sto\t", "sto\033[4Gstorage\033[0K\033[11G"},  // Tab with one match
    };
    for(const Step& step : steps) {
        c->type(step.keys);
        // read_all waits for silence instead of a known text, so surplus bytes after the expected
        // echo fail the comparison too.
        EXPECT_EQ(c->read_all(), step.echoed) << testing::PrintToString(std::string(step.keys));
    }
    // The Tab step left "storage" on the line, so this input completes it to "storage list /".
    EXPECT_NE(run(*c, " list /").find("\t[D] bkp\r\n\t[D] ext\r\n"), std::string::npos);
}

TEST(CliSocket, AtMostFourSessions) {
    std::vector<std::unique_ptr<ConsoleClient>> sessions;
    // Fills every session slot, and the open clients in the vector keep them taken until pop_back
    // below destroys one and closes its socket.
    for(size_t i = 0; i < kCliSocketMaxSessions; i++) sessions.push_back(BoardConsole::get().open());
    ConsoleClient refused(BoardConsole::get().port());
    EXPECT_EQ(refused.read_until("later\r\n"), "Too many console sessions, try again later\r\n");
    EXPECT_TRUE(refused.wait_closed());
    sessions.pop_back();
    // Once a session has ended, the next client gets a shell.
    std::string greeting;
    // The server frees the slot some time after the client hangs up, and a refused connection is
    // closed by the server, so each try needs a new client.
    for(int i = 0; i < 50 && greeting.find(">: ") == std::string::npos; i++) {
        ConsoleClient next(BoardConsole::get().port());
        greeting = next.read_until(">: ", 2s);
        if(greeting.find(">: ") != std::string::npos) EXPECT_EQ(run(next, "echo in"), "in\r\n");
        else std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(greeting.find("Firmware version"), std::string::npos);
}

TEST(CliSocket, AFloodOfConnectionsLeavesNothingBehind) {
    size_t baseline = 0;
    {
        auto c = BoardConsole::get().open();
        // Measured while one session is open, because the later count is also made from inside a
        // session.
        baseline = thread_count(*c);
    }
    // The clients are destroyed at the end of each pass, many perhaps before the server has
    // greeted them. Every third one (134 of 400) also sends a command and leaves without reading
    // the answer, so output meets a connection that is already gone.
    for(int i = 0; i < 400; i++) {
        ConsoleClient hit(BoardConsole::get().port());
        if(i % 3 == 0) hit.type("help\r");
    }
    auto c = BoardConsole::get().open();
    // The probing session itself is the same size as the one that took the baseline.
    EXPECT_TRUE(eventually_threads(*c, baseline)) << baseline << "\n" << run(*c, "top 0");
    EXPECT_EQ(run(*c, "echo still here"), "still here\r\n");
}

TEST(CliSocket, HangingUpWhileLogRunsEndsTheSession) {
    size_t baseline = 0;
    {
        auto probe = BoardConsole::get().open();
        baseline = thread_count(*probe);
    }
    {
        auto c = BoardConsole::get().open();
        // `log` runs until Ctrl+C, and this client leaves without sending it. Only the lost
        // connection can end the command and its session, which the thread count then has to show.
        c->type("log\r");
        EXPECT_NE(c->read_until("Press CTRL+C to stop...\r\n").find("Current log level: info\r\n"), std::string::npos);
    }
    auto probe = BoardConsole::get().open();
    EXPECT_TRUE(eventually_threads(*probe, baseline));
}

TEST(CliSocket, GarbageAndOverlongLinesDoNoHarm) {
    auto c = BoardConsole::get().open();
    std::string garbage;
    // A fixed seed makes the bytes the same on every run, so a failure can be repeated.
    uint32_t seed = 99;
    for(int i = 0; i < 20000; i++) {
        seed = seed * 1103515245u + 12345u;
        const char byte = static_cast<char>(seed >> 16);
        // Ctrl+D would close the session, and Enter would run whatever garbage stood on the line.
        if(byte != 4 && byte != '\r') garbage.push_back(byte);  // no Ctrl+D, no Enter
    }
    c->type(garbage);
    c->type(std::string(5000, 'z'));
    c->type("\033[1;");  // an escape sequence cut in half
    // Drains the echo of the garbage, so that the prompt awaited after Ctrl+C is not looked for
    // among old output.
    c->read_all(500ms);
    // Ctrl+C arrives while the escape sequence is still unfinished and has to drop the overlong
    // line all the same; otherwise the next command would be appended to it.
    c->type("\003");
    c->read_until(kPrompt);
    EXPECT_EQ(run(*c, "echo fine"), "fine\r\n");
}

// Each block connects anew after the access file has changed and the firmware is not restarted, so
// the test also shows that new settings apply to the next connection.
TEST(CliSocket, NetworkClientsGoThroughTheApiGate) {
    remove_access_file();
    {
        // A closed API (no access file) refuses every client but the device itself.
        ConsoleClient c(BoardConsole::get().port(), "127.0.0.2");
        EXPECT_EQ(c.read_until("denied\r\n"), "Access denied\r\n");
        EXPECT_TRUE(c.wait_closed());
    }
    write_access_file("{\"access_mode\": 2, \"access_key\": \"s3cret\"}");
    {
        ConsoleClient c(BoardConsole::get().port(), "127.0.0.2");
        EXPECT_EQ(c.read_until("Access key: "), "Access key: ");
        // The reply is compared whole from its first byte, so an echoed "guess" would appear in
        // front of the line break and fail the test.
        c.type("guess\r");
        // Nothing typed is echoed.
        EXPECT_EQ(c.read_until("Access key: "), "\r\nAccess denied\r\nAccess key: ");
        // Enter comes as CR LF here and as CR alone in the other attempts; both must complete the
        // key.
        c.type("s3cret\r\n");
        EXPECT_NE(c.read_until(">: ").find("Firmware version"), std::string::npos);
        EXPECT_EQ(run(c, "echo in"), "in\r\n");
    }
    {
        ConsoleClient c(BoardConsole::get().port(), "127.0.0.2");
        for(int i = 0; i < kCliSocketKeyAttempts; i++) {
            c.read_until("Access key: ");
            // The wrong key is the right one less its last character, so a comparison that stopped
            // at the end of the input would let it in. Waiting for the prompt each time makes
            // every line count as a separate attempt.
            c.type("s3cre\r");
        }
        EXPECT_TRUE(c.wait_closed());
    }
    // As the web server keeps it: only a salted digest of the key.
    write_access_file("{\"access_mode\": 2, \"access_key_salt\": \"" + std::string(32, '0') +
                      "\", \"access_key_hash\": \"" + salted_digest_hex(std::string(16, '\0'), "s3cret") + "\"}");
    {
        // The same short key must fail and the full key must pass when the file holds no plain
        // key, only the salt and the digest.
        ConsoleClient c(BoardConsole::get().port(), "127.0.0.2");
        EXPECT_EQ(c.read_until("Access key: "), "Access key: ");
        c.type("s3cre\r");
        EXPECT_EQ(c.read_until("Access key: "), "\r\nAccess denied\r\nAccess key: ");
        c.type("s3cret\r");
        EXPECT_NE(c.read_until(">: ").find("Firmware version"), std::string::npos);
    }
    write_access_file("{\"access_mode\": 2, \"access_key\": \"abc\"}");  // too short: the API is closed
    {
        ConsoleClient c(BoardConsole::get().port(), "127.0.0.2");
        EXPECT_EQ(c.read_until("denied\r\n"), "Access denied\r\n");
    }
    // Mode 1 asks for no key, yet the file carries a valid one: cli_socket_access_settings_load
    // closes the API when the key is missing or has a bad length, whatever the mode.
    write_access_file("{\"access_mode\": 1, \"access_key\": \"s3cret\"}");
    {
        ConsoleClient c(BoardConsole::get().port(), "127.0.0.2");
        EXPECT_NE(c.read_until(">: ").find("Firmware version"), std::string::npos);
    }
    // Text that does not parse counts as closed, the same as no file.
    write_access_file("not json at all");
    {
        ConsoleClient c(BoardConsole::get().port(), "127.0.0.2");
        EXPECT_EQ(c.read_until("denied\r\n"), "Access denied\r\n");
    }
    remove_access_file();
    // With the file gone the API is closed again, and the device's own address still gets a shell.
    auto local = BoardConsole::get().open("127.0.0.1");
    EXPECT_EQ(run(*local, "echo local"), "local\r\n");
}

// Remote clients at the key prompt hold no session, and remote sessions leave one for the device.
TEST(CliSocket, RemoteClientsNeverLockTheDeviceOut) {
    write_access_file("{\"access_mode\": 2, \"access_key\": \"s3cret\"}");
    {
        std::vector<std::unique_ptr<ConsoleClient>> waiting;
        // As many clients as there are sessions stop at the key prompt. The next remote client is
        // turned away before it is even asked for a key, though it comes from another address,
        // while the device still gets a session.
        for(size_t i = 0; i < kCliSocketMaxSessions; i++) {
            waiting.push_back(std::make_unique<ConsoleClient>(BoardConsole::get().port(), "127.0.0.2"));
            EXPECT_EQ(waiting.back()->read_until("Access key: "), "Access key: ");
        }
        ConsoleClient crowded(BoardConsole::get().port(), "127.0.0.3");
        EXPECT_EQ(crowded.read_until("later\r\n"), "Too many console sessions, try again later\r\n");
        auto local = BoardConsole::get().open("127.0.0.1");
        EXPECT_EQ(run(*local, "echo local"), "local\r\n");
    }
    {
        std::vector<std::unique_ptr<ConsoleClient>> remote;
        // Stops one short of the limit: with four sessions, three remote ones are opened and the
        // last is kept for the device.
        for(size_t i = 0; i + 1 < kCliSocketMaxSessions; i++) {
            remote.push_back(std::make_unique<ConsoleClient>(BoardConsole::get().port(), "127.0.0.2"));
            remote.back()->read_until("Access key: ");
            remote.back()->type("s3cret\r");
            EXPECT_NE(remote.back()->read_until(">: ").find("Firmware version"), std::string::npos);
        }
        // This client still gets the key prompt, since the others have moved on from it to
        // sessions. The refusal comes only after its right key.
        ConsoleClient one_more(BoardConsole::get().port(), "127.0.0.2");
        one_more.read_until("Access key: ");
        one_more.type("s3cret\r");
        EXPECT_NE(one_more.read_until("later\r\n").find("Too many console sessions"), std::string::npos);
        auto local = BoardConsole::get().open("127.0.0.1");
        EXPECT_EQ(run(*local, "echo still local"), "still local\r\n");
    }
    remove_access_file();
}

// Wrong keys from one address cost it more and more time; the right key is answered at once.
TEST(CliSocket, WrongKeysAreSlowedDownPerAddress) {
    write_access_file("{\"access_mode\": 2, \"access_key\": \"s3cret\"}");
    // The clock starts after the prompt has arrived, so connecting is not counted. Each call uses
    // a new connection, so a delay that grows from call to call must be tied to the address.
    const auto answer_time = [](const char* from, const char* key, const char* until) {
        ConsoleClient c(BoardConsole::get().port(), from);
        c.read_until("Access key: ");
        const auto start = std::chrono::steady_clock::now();
        c.type(key);
        c.read_until(until);
        return std::chrono::steady_clock::now() - start;
    };
    for(int i = 0; i < 3; i++) answer_time("127.0.0.4", "wrong\r", "denied\r\n");
    EXPECT_GE(answer_time("127.0.0.4", "wrong\r", "denied\r\n"), 1500ms);
    // Another address is not slowed by the first one's failures.
    EXPECT_LT(answer_time("127.0.0.5", "wrong\r", "denied\r\n"), 1000ms);
    // Uses the address that has just failed four times, to show that its delay falls on wrong keys
    // and not on the right one.
    EXPECT_LT(answer_time("127.0.0.4", "s3cret\r", ">: "), 1000ms);
    remove_access_file();
}

// A file without line feeds is printed in pieces as it is read, not held whole until the end.
TEST(CliSocket, StorageReadOfALongLineStreams) {
    const std::string path = BoardConsole::get().ext_path("/no_line_feeds.txt");
    std::ofstream(path, std::ios::binary) << std::string(300 * 1000, 'n');
    auto c = BoardConsole::get().open();
    const std::string out = run(*c, "storage read /ext/no_line_feeds.txt", std::chrono::seconds(30));
    EXPECT_NE(out.find("Size: 300000"), std::string::npos);
    // The count is exact only because run() has removed the echoed command, whose file name
    // contains the letter too.
    EXPECT_EQ(std::count(out.begin(), out.end(), 'n'), 300000);
    EXPECT_EQ(run(*c, "echo after"), "after\r\n");
    std::filesystem::remove(path);
}

// Covers both ways out of a session: the first client just disconnects, the second leaves through
// `exit`.
TEST(CliSocket, SessionsLeaveNoMemoryBehind) {
    {
        auto c = BoardConsole::get().open();
        EXPECT_EQ(run(*c, "echo x"), "x\r\n");
    }
    {
        auto c = BoardConsole::get().open();
        c->type("exit\r");
        EXPECT_TRUE(c->wait_closed());
    }
    // The balances are looked up in the console output, so the ending threads get time to report
    // before it is read.
    std::this_thread::sleep_for(500ms);
    const std::string console = BoardConsole::get().runner().console();
    std::smatch match;
    // The pattern matches only a balance that starts with a nonzero digit, so lines that report 0
    // pass.
    EXPECT_FALSE(std::regex_search(console, match, std::regex("(CliSocketClient|CliShell|echo) allocation balance: [1-9]")))
        << match.str();
}

TEST(CliSerial, TheSerialConsoleRunsAShell) {
    BoardConsole& board = BoardConsole::get();
    const int serial = board.serial();
    const std::string line = "echo over the serial line\r";
    // Bytes written to the master side of the pseudo-terminal reach the firmware as serial input,
    // since the other side was given to it as its console input.
    ASSERT_EQ(::write(serial, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    EXPECT_NE(board.runner().wait_for_console("echo over the serial line\r\nover the serial line\r\n", 10s),
        std::string::npos)
        << board.runner().console();
    // Leaving the shell starts a new session with its greeting.
    const size_t before = board.runner().console().size();
    ASSERT_EQ(::write(serial, "exit\r", 5), 5);
    // The search starts at `before`, because an earlier greeting in the console text would
    // otherwise match at once.
    EXPECT_NE(board.runner().wait_for_console("Welcome to the DOVA Box", 10s, before), std::string::npos);
    ASSERT_EQ(::write(serial, "\033[A", 3), 3);  // the new session has its own, empty history
    const size_t after = board.runner().console().size();
    ASSERT_EQ(::write(serial, "echo again\r", 11), 11);
    // Looks only at output after `after`, so text from before this command can't satisfy it.
    EXPECT_NE(board.runner().wait_for_console("again\r\n", 10s, after), std::string::npos);
}

}  // namespace
