// The serial console as a person meets it: the firmware program in a terminal. Once on a
// pseudo-terminal driven byte by byte, once in a tmux session that shows the screen.

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

// mkdtemp rewrites the six X characters in place, so the pattern must be a writable array rather
// than a literal. The caller owns the new directory and removes it.
std::string temp_folder() {
    char pattern[] = "/tmp/dova-cli-term-XXXXXX";
    return mkdtemp(pattern);
}

// Owns one firmware process, the master end of its pseudo-terminal and its state folder. Tests
// type bytes into the master and consume the output in order through read_until.
class FirmwareOnPty {
public:
    FirmwareOnPty()
        : state_(temp_folder()) {
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if(pid_ == 0) {
            // execl returns only on failure. The child then leaves through _exit, so that it
            // neither carries on with the tests nor runs the exit handlers copied from the parent.
            execl(DOVA_FIRMWARE_PATH, DOVA_FIRMWARE_PATH, "--state", state_.c_str(), "--new-card", "--tcp-console",
                "off", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~FirmwareOnPty() {
        // A failed fork leaves -1 here, and kill(-1) would signal every process the user may
        // reach. After wait_exit has reaped the child, its pid may already belong to another
        // process.
        if(pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            // Reaping before the folder is removed means the firmware can no longer write into it.
            waitpid(pid_, nullptr, 0);
        }
        if(master_ >= 0) close(master_);
        std::error_code ignored;
        std::filesystem::remove_all(state_, ignored);
    }
    void type(const std::string& bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Output up to and including `text`; everything seen when it did not come in time.
    std::string read_until(const std::string& text, std::chrono::milliseconds timeout = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while(std::chrono::steady_clock::now() < deadline) {
            // Searches what is already buffered before polling, because one read can bring several
            // expected texts. With "ab>: cd" buffered and ">: " wanted, the call returns "ab>: "
            // and keeps "cd" for the next call.
            const size_t found = seen_.find(text);
            if(found != std::string::npos) {
                std::string out = seen_.substr(0, found + text.size());
                seen_.erase(0, found + text.size());
                return out;
            }
            pollfd entry = {master_, POLLIN, 0};
            // The short poll lets the loop recheck its deadline while the firmware is silent.
            if(poll(&entry, 1, 50) <= 0) continue;
            char buffer[4096];
            const ssize_t n = read(master_, buffer, sizeof(buffer));
            if(n <= 0) break;
            seen_.append(buffer, static_cast<size_t>(n));
        }
        // A time-out or a closed terminal also empties the buffer, so a later call cannot match
        // this output.
        std::string out;
        out.swap(seen_);
        return out;
    }
    // Returns the exit code, -1 when a signal ended the process, or -2 when it is still running at
    // the deadline. Output read here is discarded and never reaches seen_.
    int wait_exit(std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while(std::chrono::steady_clock::now() < deadline) {
            char buffer[4096];
            pollfd entry = {master_, POLLIN, 0};
            // Draining the terminal keeps the firmware from blocking on a full output buffer while
            // it shuts down.
            if(poll(&entry, 1, 10) > 0 && read(master_, buffer, sizeof(buffer)) <= 0) {
                // The terminal's other end is gone.
            }
            if(waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        return -2;
    }
    int master() const {
        return master_;
    }

private:
    std::string state_;
    int master_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    // Output read from the terminal but not yet returned by read_until.
    std::string seen_;
};

TEST(CliTerminal, TheRunCommandsTerminalIsTheSerialConsole) {
    FirmwareOnPty board;
    EXPECT_NE(board.read_until("\r\n>: ").find("Welcome to the DOVA Box command line"), std::string::npos);
    // Raw mode: no local echo, Enter arrives as CR, Ctrl+C as a byte for the shell.
    termios mode;
    ASSERT_EQ(tcgetattr(board.master(), &mode), 0);
    EXPECT_EQ(mode.c_lflag & (ICANON | ECHO | ISIG), 0u);
    board.type("echo through a terminal\r");
    // With local echo off, the first match is the shell's own echo of the typed line. The
    // command's output may stay buffered, and the next read passes over it.
    EXPECT_NE(board.read_until("through a terminal\r\n").find("echo through a terminal\r\n"), std::string::npos);
    board.type("abc\003");
    EXPECT_NE(board.read_until("^C").find("abc"), std::string::npos);
    board.type("\033[A");
    // The up arrow recalls the echo command, not the "abc" dropped by Ctrl+C. The expected redraw
    // moves to column 1, prints prompt and line, then erases the rest of the row.
    EXPECT_NE(board.read_until("\033[0K").find("\033[1G>: echo through a terminal\033[0K"), std::string::npos);
    // Ctrl+\ ends the run, and the terminal gets its settings back.
    board.type("\034");
    EXPECT_EQ(board.wait_exit(), 10);
    bool restored = false;
    for(int i = 0; i < 100 && !restored; i++) {
        // The master end still reports the terminal's settings after the firmware has exited. Both
        // flags must be back, within about two seconds of polling.
        restored = tcgetattr(board.master(), &mode) == 0 && (mode.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
        if(!restored) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(restored);
}

TEST(CliTerminal, FirmwareWithoutATerminalStaysQuiet) {
    const std::string state = temp_folder();
    // The shell puts the firmware in the background and prints its pid. Because the firmware's
    // output goes to a file, pclose need not wait for it to end.
    const std::string command = std::string(DOVA_FIRMWARE_PATH) + " --state " + state +
                                " --new-card --tcp-console off </dev/null >" + state + "/out.txt 2>&1 & echo $!";
    FILE* shell = popen(command.c_str(), "r");
    ASSERT_NE(shell, nullptr);
    int pid = 0;
    ASSERT_EQ(fscanf(shell, "%d", &pid), 1);
    pclose(shell);
    // A missing prompt cannot be waited for, so the run gets a fixed time before its output is
    // judged.
    std::this_thread::sleep_for(2s);
    kill(pid, SIGKILL);
    // The firmware is the shell's child, not this process's, so waitpid cannot be used and a short
    // pause stands in for it.
    std::this_thread::sleep_for(100ms);
    FILE* out = fopen((state + "/out.txt").c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buffer[4096];
    size_t n;
    while((n = fread(buffer, 1, sizeof(buffer), out)) > 0) text.append(buffer, n);
    fclose(out);
    // Proves that the firmware got through its start, without which the missing prompt below would
    // mean nothing.
    EXPECT_NE(text.find("Startup complete"), std::string::npos);
    EXPECT_EQ(text.find(">: "), std::string::npos);  // no shell without a terminal
    std::error_code ignored;
    std::filesystem::remove_all(state, ignored);
}

// Runs the firmware in a detached tmux session of fixed size, 150 by 50, so tests can compare the
// rendered screen instead of raw escape sequences.
class Tmux {
public:
    // A socket name with this process's pid gives the test its own tmux server, so kill-server in
    // the destructor leaves the user's sessions alone.
    Tmux()
        : socket_("dova-cli-test-" + std::to_string(getpid()))
        , state_(temp_folder()) {
        run("new-session -d -s board -x 150 -y 50 '" + std::string(DOVA_FIRMWARE_PATH) + " --state " + state_ +
            " --new-card --tcp-console off'");
    }
    ~Tmux() {
        run("kill-server");
        std::error_code ignored;
        std::filesystem::remove_all(state_, ignored);
    }
    // The arguments pass through a shell, so callers must quote whatever tmux should receive as
    // one word. Returns output and error text together, or an empty string when the pipe cannot be
    // opened.
    std::string run(const std::string& arguments) {
        const std::string command = "tmux -L " + socket_ + " " + arguments + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        std::string out;
        if(!pipe) return out;
        std::array<char, 4096> buffer;
        size_t n;
        while((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
        pclose(pipe);
        return out;
    }
    std::string screen() {
        return run("capture-pane -p -t board");
    }
    // Sees only what is on the screen at each poll: text that scrolls away between two captures is
    // missed, and text left by an earlier command matches at once.
    bool wait_screen(const std::string& text, std::chrono::milliseconds timeout = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while(std::chrono::steady_clock::now() < deadline) {
            if(screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    void keys(const std::string& keys) {
        run("send-keys -t board " + keys);
    }

private:
    std::string socket_;
    std::string state_;
};

TEST(CliTerminal, APersonAtTheTerminal) {
    // The skip returns from the test before a Tmux object exists.
    if(system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    Tmux tmux;
    ASSERT_TRUE(tmux.wait_screen("Type `help` to list the commands.")) << tmux.screen();
    tmux.keys("help Enter");
    EXPECT_TRUE(tmux.wait_screen("Find out more: https://")) << tmux.screen();
    const std::string help = tmux.screen();
    EXPECT_NE(help.find("Available commands:"), std::string::npos);
    EXPECT_NE(help.find("storage"), std::string::npos);
    tmux.keys("top Enter");
    EXPECT_TRUE(tmux.wait_screen("AppID             Name                 State")) << tmux.screen();
    const std::string top = tmux.screen();
    // top homes the cursor: its first line is the top of the screen.
    EXPECT_EQ(top.rfind("Threads: ", 0), 0u) << top;
    EXPECT_NE(top.find("CliShell"), std::string::npos);
    tmux.keys("C-c");
    tmux.keys("C-l");  // a clean screen for the next command
    // The inner quotes keep the command one argument, since send-keys would type separate words
    // without the spaces between them. Enter stays outside and is sent as a key.
    tmux.keys("'storage list /ext' Enter");
    EXPECT_TRUE(tmux.wait_screen("[D] apps_data")) << tmux.screen();
    EXPECT_NE(tmux.screen().find(">: storage list /ext"), std::string::npos) << tmux.screen();
}

}  // namespace
