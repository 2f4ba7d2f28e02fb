// The shell driven as a person drives it: keys go in through the pipe and the exact bytes the
// shell prints come back.

#include "cli/cli_args.h"
#include "cli/shell/cli_shell.h"
#include "cli_test/shell_session.h"

#include "teko/core/kernel.h"
#include "teko/core/thread.h"
#include "teko_test/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

using cli_test::ShellSession;

namespace {

// Runs a real shell over a pipe and compares the bytes it prints with the expected ones, escape
// sequences included. The fixture registers small commands that echo, record, loop or read, and
// each test opens a session, types keys and reads up to a known text or until silence. Reads
// consume output, so the order of typing and reading matters: a skipped read would show up in the
// next comparison. The prompt starts with a line break, which sets it apart from the ">: " of a
// redrawn line.
const std::string kPrompt = "\r\n>: ";

// Ends with its own line break, so a blank row precedes the next prompt in the expected texts.
void echo_command(PipeSide*, TekoString* args, void*) {
    printf("%s\r\n", teko_string_get_cstr(args));
}

// Writes to the string passed at registration. Tests read it after the next prompt has arrived,
// when the command is over.
void record_command(PipeSide*, TekoString* args, void* context) {
    *static_cast<std::string*>(context) = teko_string_get_cstr(args);
}

void nothing_command(PipeSide*, TekoString*, void*) {}

void loop_command(PipeSide* pipe, TekoString*, void*) {
    printf("running\r\n");
    // Without the flush the text could stay buffered while the loop runs, and a test waiting for
    // "running" would time out.
    fflush(stdout);
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) teko_delay_ms(10);
    printf("stopped");
}

void whoami_command(PipeSide*, TekoString*, void*) {
    printf("%s", teko_thread_get_name(teko_thread_get_current_id()));
}

// Shows that stdin is the pipe as well. The array has a fourth, zeroed byte that ends the string
// after three keys.
void read3_command(PipeSide*, TekoString*, void*) {
    printf("?");
    fflush(stdout);
    char text[4] = {};
    for(int i = 0; i < 3; i++) text[i] = static_cast<char>(getchar());
    printf("[%s]", text);
}

class CliShellTest : public testing::Test {
protected:
    void SetUp() override {
        registry_ = cli_registry_alloc();
        cli_registry_add_command(registry_, "echo", CliCommandFlagDefault, echo_command, nullptr);
        cli_registry_add_command(registry_, "log", CliCommandFlagDefault, record_command, &recorded_);
        cli_registry_add_command(registry_, "loop", CliCommandFlagDefault, loop_command, nullptr);
        cli_registry_add_command(registry_, "whoami", CliCommandFlagDefault, whoami_command, nullptr);
        cli_registry_add_command(registry_, "read3", CliCommandFlagDefault, read3_command, nullptr);
        // The three names in "s" give Tab several matches to choose from; "top" and "a" serve the
        // history tests.
        for(const char* name : {"top", "a", "status", "storage", "sysctl"}) {
            cli_registry_add_command(registry_, name, CliCommandFlagDefault, nothing_command, nullptr);
        }
    }
    void TearDown() override {
        // Sessions are locals of the test body, so their shells have ended before the registry
        // they use is freed.
        cli_registry_free(registry_);
    }
    // A session past its greeting.
    std::unique_ptr<ShellSession> open(const char* prompt = nullptr) {
        auto session = std::make_unique<ShellSession>(registry_, prompt);
        // Consuming the greeting here lets a test compare its first read without it.
        const std::string greeting = session->read_until(">: ");
        EXPECT_EQ(greeting, std::string("motd\r\n") + (prompt ? prompt : "") + ">: ");
        return session;
    }
    // Waiting for the prompt means the command has finished, so the next keys reach the line
    // editor and not the command.
    void run(ShellSession& session, const std::string& line) {
        session.type(line + "\r");
        session.read_until(kPrompt);
    }

    CliRegistry* registry_ = nullptr;
    std::string recorded_;
};

TEST_F(CliShellTest, RunsACommandWithItsArguments) {
    auto s = open();
    s->type("echo hi  there\r");
    // The double space survives: arguments arrive as typed, not split and joined again.
    EXPECT_EQ(s->read_until(kPrompt), "echo hi  there\r\nhi  there\r\n" + kPrompt);
}

TEST_F(CliShellTest, UnknownCommand) {
    auto s = open();
    s->type("nope 1\r");
    EXPECT_EQ(s->read_until(kPrompt), "nope 1\r\n\033[31mcould not find command `nope`, try `help`\033[0m" + kPrompt);
}

TEST_F(CliShellTest, EmptyAndBlankLinesGiveANewPrompt) {
    auto s = open();
    s->type("\r");
    // A blank line prints nothing but the prompt, as no command output needs a row of its own.
    EXPECT_EQ(s->read_until(kPrompt), kPrompt);
    s->type("   \r");
    EXPECT_EQ(s->read_until(kPrompt), "   " + kPrompt);
    // The blank line was not kept.
    s->type("\033[A");
    EXPECT_EQ(s->read_all(), "\033[1G>: \033[0K");
}

TEST_F(CliShellTest, CommandsRunOnThreadsNamedAfterThemWithThePipeAsStdio) {
    auto s = open();
    s->type("whoami\r");
    EXPECT_EQ(s->read_until(kPrompt), "whoami\r\nwhoami" + kPrompt);
    s->type("read3\r");
    // The "?" shows that the command is running before its keys are typed.
    EXPECT_EQ(s->read_until("?"), "read3\r\n?");
    s->type("xyz");  // typed while the command runs: it gets the keys
    EXPECT_EQ(s->read_until(kPrompt), "[xyz]" + kPrompt);
}

TEST_F(CliShellTest, BackspaceAtTheStartRingsTheBell) {
    auto s = open();
    s->type("\177");
    EXPECT_EQ(s->read_all(), "\a");
    s->type("ab\b");
    EXPECT_EQ(s->read_all(), "ab\033[1D\033[0K");
    // One "a" is left after the step above, so Left reaches position 0 and the DEL that follows
    // can only ring.
    s->type("\033[D\177");  // cursor inside: the rest moves left
    EXPECT_EQ(s->read_all(), "\033[1D\a");
    s->type("\033[C");
    EXPECT_EQ(s->read_all(), "\033[1C");
}

TEST_F(CliShellTest, BackspaceInsideTheLine) {
    auto s = open();
    s->type("echo abcd\033[D\033[D\177\r");
    // The first two steps left come from the arrow keys, the third from the backspace that removes
    // "b".
    EXPECT_EQ(s->read_until(kPrompt),
        "echo abcd\033[1D\033[1D\033[1Dcd\033[0K\033[2D\r\nacd\r\n" + kPrompt);
}

TEST_F(CliShellTest, InsertInsideTheLine) {
    auto s = open();
    s->type("echo ac\033[Db\r");
    // The screen receives just the "b", so the echoed "abc" is what proves that the text itself
    // was changed in the right place.
    EXPECT_EQ(s->read_until(kPrompt), "echo ac\033[1D\033[4hb\033[4l\r\nabc\r\n" + kPrompt);
}

TEST_F(CliShellTest, HomeEndAndWordMoves) {
    auto s = open();
    s->type("echo foo-bar");
    s->read_all();
    struct Step {
        const char* keys;
        const char* printed;
    };
    // Each step starts where the one before left the cursor, so the rows cannot be reordered.
    // Columns are 3 for the prompt, plus the position, plus 1: the end of the 12 characters is 16.
    const Step steps[] = {
        {"\033[H", "\033[4G"},      // Home: column prompt + 0 + 1
        {"\033[F", "\033[16G"},     // End: after the 12 characters
        {"\033[1;5D", "\033[13G"},  // Ctrl+Left over "bar"
        {"\033[1;5D", "\033[12G"},  // over "-"
        {"\033[1;5D", "\033[9G"},   // over "foo"
        {"\033[1;5C", "\033[12G"},  // Ctrl+Right over "foo"
        {"\033[1~", "\033[4G"},     // Home as many terminals send it
        {"\033[4~", "\033[16G"},    // End likewise
        {"\033[3~", ""},            // Delete: nothing, and no stray "~"
    };
    for(const Step& step : steps) {
        s->type(step.keys);
        EXPECT_EQ(s->read_all(), step.printed) << step.keys;
    }
    s->type("\r");
    // The first line break is the one Enter prints before the command's output.
    EXPECT_EQ(s->read_until(kPrompt), "\r\nfoo-bar\r\n" + kPrompt);
}

TEST_F(CliShellTest, CtrlWDeletesTheWordBeforeTheCursor) {
    auto s = open();
    s->type("log debug\027");
    // "debug" starts at position 4, hence column 3 + 4 + 1 = 8. The space before it stays.
    EXPECT_EQ(s->read_all(), "log debug\033[8G\033[0K\033[8G");
    s->type("\r");
    EXPECT_EQ(s->read_until(kPrompt), "\r\n" + kPrompt);
    EXPECT_EQ(recorded_, "");  // "log " ran as "log" without arguments
    // On an empty line Ctrl+W is silent, unlike Backspace, which rings.
    s->type("\027");
    EXPECT_EQ(s->read_all(), "");
}

TEST_F(CliShellTest, CtrlCDropsTheLine) {
    auto s = open();
    s->type("abc\003");
    EXPECT_EQ(s->read_until(kPrompt), "abc^C" + kPrompt);
    // Enter now finds a blank line, which shows that "abc" is gone and not merely off the screen.
    s->type("\r");
    EXPECT_EQ(s->read_until(kPrompt), kPrompt);
}

TEST_F(CliShellTest, CtrlLRedrawsTheLine) {
    auto s = open();
    s->type("ab\033[D\014");
    // After the screen is cleared the cursor returns to position 1, between "a" and "b": column 3
    // + 1 + 1 = 5.
    EXPECT_EQ(s->read_all(), "ab\033[1D\033[2J\033[3J\033[1;1H>: ab\033[5G");
}

TEST_F(CliShellTest, RunningACommandTwiceStoresOneHistoryEntry) {
    auto s = open();
    run(*s, "a");
    run(*s, "top");
    // The second "top" is matched with the stored one and moved, leaving "top" and "a" rather than
    // two copies of "top".
    run(*s, "top");
    s->type("\033[A");
    EXPECT_EQ(s->read_all(), "\033[1G>: top\033[0K");
    s->type("\033[A");
    EXPECT_EQ(s->read_all(), "\033[1G>: a\033[0K");
    s->type("\033[A");  // no older entry: stays
    EXPECT_EQ(s->read_all(), "\033[1G>: a\033[0K");
    // The first Down goes back to "top", the second to the still empty editing line.
    s->type("\033[B\033[B");
    EXPECT_EQ(s->read_all(), "\033[1G>: top\033[0K\033[1G>: \033[0K");
}

TEST_F(CliShellTest, ARecalledCommandMovesToTheFront) {
    auto s = open();
    run(*s, "a");
    run(*s, "top");
    s->type("\033[A\033[A\r");  // "a" again
    // The recalls print ">: " too, but without the leading line break, so this waits for the
    // prompt after the command.
    s->read_until(kPrompt);
    s->type("\033[A");
    EXPECT_EQ(s->read_all(), "\033[1G>: a\033[0K");
    s->type("\033[A");
    EXPECT_EQ(s->read_all(), "\033[1G>: top\033[0K");
    // A third Up stays on "top". Had "a" been copied to the front and not moved, its old entry
    // would show here.
    s->type("\033[A");
    EXPECT_EQ(s->read_all(), "\033[1G>: top\033[0K");
}

TEST_F(CliShellTest, TheHistoryKeepsNineEarlierCommands) {
    auto s = open();
    // The tenth command finds all ten slots in use, one of them the editing line, so "echo 0" is
    // dropped to make room.
    for(int i = 0; i < 10; i++) run(*s, "echo " + std::to_string(i));
    std::string last;
    // Twelve presses are more than the nine entries, so the last ones also check that Up stops at
    // the oldest.
    for(int i = 0; i < 12; i++) {
        s->type("\033[A");
        last = s->read_all();
    }
    // The editing line and nine commands: the first one has been pushed out.
    EXPECT_EQ(last, "\033[1G>: echo 1\033[0K");
}

TEST_F(CliShellTest, EditingARecalledEntryLeavesTheHistoryAlone) {
    auto s = open();
    run(*s, "echo one");
    s->type("\033[Ax\r");
    EXPECT_EQ(s->read_until(kPrompt), "\033[1G>: echo one\033[0Kx\r\nonex\r\n" + kPrompt);
    // The edited text was stored as a new entry in front, and the original sits unchanged behind
    // it.
    s->type("\033[A\033[A");
    EXPECT_EQ(s->read_all(), "\033[1G>: echo onex\033[0K\033[1G>: echo one\033[0K");
}

TEST_F(CliShellTest, TabCompletesASingleMatchAtOnce) {
    auto s = open();
    s->type("he\t");
    // The word is rewritten from column 4, just after the prompt, and the cursor lands behind
    // "help" at 3 + 4 + 1 = 8. The test registers no such command: it is built in.
    EXPECT_EQ(s->read_all(), "he\033[4Ghelp\033[0K\033[8G");
    s->type("\t");  // in the arguments now? no: still the command word, a single match again
    EXPECT_EQ(s->read_all(), "\033[4Ghelp\033[0K\033[8G");
    s->type(" x\t");  // arguments: nothing is offered
    EXPECT_EQ(s->read_all(), " x");
}

TEST_F(CliShellTest, TabOpensTheMenuWithSeveralMatches) {
    auto s = open();
    // Entries are padded to 30 characters, which is why the second one starts at column 31 below.
    const std::string status = "status                        ";
    const std::string storage = "storage                       ";
    const std::string sysctl = "sysctl                        ";
    s->type("s\t");
    EXPECT_EQ(s->read_all(), "s\n\r\033[7m" + status + "\033[0m" + storage + sysctl + "\033[0J\033[1A\033[5G");
    s->type("\t");  // Tab moves right: only the old and the new entry are redrawn
    EXPECT_EQ(s->read_all(), "\033[1B\033[1G" + status + "\033[1A\033[5G" + "\033[1B\033[31G\033[7m" + storage +
                                 "\033[0m\033[1A\033[5G");
    // With the menu open, Enter goes to the menu: "storage" lands on the line but is not run.
    s->type("\r");  // Enter takes the selection and closes the menu
    EXPECT_EQ(s->read_all(), "\033[4Gstorage\033[0K\033[11G\033[11G\033[0J\033[11G");
    // Drops the completed text so that the next Tab starts from "x" alone.
    s->type("\003");
    s->read_until(kPrompt);
    s->type("x\t");
    EXPECT_EQ(s->read_all(), "x\n\r\033[31mno completions\033[0m\033[0J\033[1A\033[5G");
    s->type("\033");  // Esc closes it
    // A lone ESC becomes a key only after the parser's timeout, so this read allows a longer
    // silence than usual.
    EXPECT_EQ(s->read_all(std::chrono::milliseconds(200)), "\033[5G\033[0J\033[5G");
}

TEST_F(CliShellTest, MenuMovesOverColumnsAndRows) {
    // Seven matches in rows m0 m1 m2 / m3 m4 m5 / m6: columns of 3, 2 and 2 rows.
    CliRegistry* registry = cli_registry_alloc();
    for(const char* name : {"m0", "m1", "m2", "m3", "m4", "m5", "m6"}) {
        cli_registry_add_command(registry, name, CliCommandFlagDefault, nothing_command, nullptr);
    }
    // Uses its own registry, so the commands of the fixture cannot add matches to the grid.
    ShellSession s(registry);
    s.read_until(">: ");
    s.type("m\t");
    s.read_all();
    struct Step {
        const char* key;
        size_t row;     // of the new selection, 1-based below the prompt
        size_t column;  // its first terminal column
    };
    // Steps build on each other, starting from m0. Terminal columns are 30 times the menu column
    // plus 1, so m5 in the third column is at 61.
    const Step steps[] = {
        {"\033[A", 2, 61},  // above the first row of column 0: last row of the last column (m5)
        {"\033[B", 1, 1},   // below column 2's last row: first row of the first column (m0)
        {"\033[B", 2, 1},   // m3
        {"\033[B", 3, 1},   // m6
        {"\033[B", 1, 31},  // past the last row: next column (m1)
        {"\033[A", 3, 1},   // above its first row: last row of column 0 (m6)
        {"\033[C", 1, 1},   // right past the end: m0
        {"\033[D", 3, 1},   // left below the start: m6
    };
    for(const Step& step : steps) {
        s.type(step.key);
        const std::string printed = s.read_all();
        // Matches the move to the new entry together with the switch to reverse video. A search is
        // used rather than a full comparison because the old entry is redrawn first.
        const std::string reversed = "\033[" + std::to_string(step.row) + "B\033[" + std::to_string(step.column) + "G\033[7m";
        EXPECT_NE(printed.find(reversed), std::string::npos) << step.key << " " << testing::PrintToString(printed);
    }
    s.hang_up();
}

TEST_F(CliShellTest, HelpListsTheCommandsThenTheBuiltIns) {
    auto s = open();
    s->type("help\r");
    const std::string printed = s->read_until(kPrompt);
    // Searching backwards from position 0 can match only there, so this tests the beginning of the
    // output.
    EXPECT_EQ(printed.rfind("help\r\nAvailable commands:\r\n\033[32m", 0), 0u) << printed;
    // Three padded names fill a row, in alphabetical order rather than the order of registration.
    EXPECT_NE(printed.find("a                             echo                          log                           \r\n"),
        std::string::npos);
    // The padding in the search text keeps it from matching the echoed "help" at the start.
    EXPECT_LT(printed.find("whoami"), printed.find("help        "));
    EXPECT_NE(printed.find("exit"), std::string::npos);
    EXPECT_NE(printed.find("\033[0m\r\nFind out more: https://"), std::string::npos);
    s->type("?\r");
    EXPECT_NE(s->read_until(kPrompt).find("Available commands:"), std::string::npos);
}

TEST_F(CliShellTest, ExitAndCtrlDEndTheSession) {
    {
        auto s = open();
        s->type("exit\r");
        // Checked while the test's side is still open, so the end is the shell's own doing and not
        // caused by a hang-up.
        EXPECT_TRUE(s->wait_shell_ended());
    }
    {
        auto s = open();
        // Ctrl+D ends the session even with text on the line.
        s->type("ab\004");
        EXPECT_TRUE(s->wait_shell_ended());
    }
}

TEST_F(CliShellTest, CtrlCReachesARunningCommand) {
    auto s = open();
    s->type("loop\r");
    EXPECT_EQ(s->read_until("running\r\n"), "loop\r\nrunning\r\n");
    // While a command runs the key is left for it to notice: the reply is "stopped", not the "^C"
    // of the line editor.
    s->type("\003");
    EXPECT_EQ(s->read_until(kPrompt), "stopped" + kPrompt);
    // Checks that the interrupting key was used up and the editor has the keys again.
    s->type("echo back\r");
    EXPECT_EQ(s->read_until(kPrompt), "echo back\r\nback\r\n" + kPrompt);
}

TEST_F(CliShellTest, HangingUpDuringACommandEndsTheShell) {
    auto s = open();
    s->type("loop\r");
    // The command must be in its loop before the hang-up, otherwise the test would not cover a
    // broken pipe during a command.
    s->read_until("running\r\n");
    s->hang_up();
    // The destructor waits for the shell: it ends once the command has seen the broken pipe.
}

TEST_F(CliShellTest, NotificationsPrintAboveThePrompt) {
    auto s = open("matter");
    s->type("ab");
    s->read_all();
    cli_shell_notification_print(s->shell(), "first\r\nsecond");
    // Each line of the message gets its own tag. Afterwards the prompt and the unfinished "ab" are
    // drawn again with the cursor behind them: 6 + 3 + 2 + 1 = 12.
    EXPECT_EQ(s->read_all(),
        "\033[1G\033[96m[matter]\033[0m first\033[0m\033[0K\r\n\033[96m[matter]\033[0m second\033[0m\033[0K\r\n"
        "\033[1Gmatter>: ab\033[0K\033[12G");
}

// Callers keep notifying while the shell ends: the output is not read, so the shell falls
// behind and callers wait inside the call as it ends. Each of them must come back.
TEST_F(CliShellTest, NotificationCallersAreReleasedWhenTheShellEnds) {
    constexpr int kRounds = 5;
    constexpr int kCallers = 6;
    // Shared by the test and its threads, hence the atomic counters. It lives on the stack of the
    // round, so the threads have to be joined before the round ends.
    struct Callers {
        CliShell* shell;
        std::atomic<bool> stop{false};
        std::atomic<int> printed{0};
        std::atomic<int> returned{0};
    };
    for(int round = 0; round < kRounds; round++) {
        SCOPED_TRACE(round);
        auto s = open("matter");
        Callers callers;
        callers.shell = s->shell();
        std::vector<TekoThread*> threads;
        for(int i = 0; i < kCallers; i++) {
            TekoThread* thread = teko_thread_alloc_ex(
                "Notifier", 4096,
                [](void* context) -> int32_t {
                    Callers* c = static_cast<Callers*>(context);
                    while(!c->stop) {
                        cli_shell_notification_print(c->shell, "switch on");
                        c->printed++;
                    }
                    c->returned++;
                    return 0;
                },
                &callers);
            teko_thread_start(thread);
            threads.push_back(thread);
        }
        // Hanging up waits for this many completed calls in total, so that the callers are known
        // to be busy by then.
        ASSERT_TRUE(teko_test::eventually([&] { return callers.printed >= kCallers; }));
        s->hang_up();
        // The stop flag is set only after the shell has ended, so callers keep calling during the
        // shutdown and beyond it.
        cli_shell_join(s->shell());
        callers.stop = true;
        // Waits on the counter before joining: a caller stuck in the call is reported here,
        // whereas a join would block with no message.
        ASSERT_TRUE(teko_test::eventually([&] { return callers.returned == kCallers; }))
            << kCallers - callers.returned << " caller(s) wait for ever";
        for(TekoThread* thread : threads) {
            teko_thread_join(thread);
            teko_thread_free(thread);
        }
    }
}

TEST_F(CliShellTest, OverlongLinesStopAtTheLimit) {
    auto s = open();
    s->type(std::string(kCliShellMaxLineLength + 20, 'x'));
    const std::string printed = s->read_all();
    // Each of the 20 characters over the limit rings once and leaves the line as it is.
    EXPECT_EQ(printed, std::string(kCliShellMaxLineLength, 'x') + std::string(20, '\a'));
    // Ctrl+C empties the full line, after which typing works again.
    s->type("\003echo ok\r");
    EXPECT_NE(s->read_until(kPrompt + "echo ok\r\nok\r\n" + kPrompt).find("ok\r\nok"), std::string::npos);
}

TEST_F(CliShellTest, GarbageNeverBreaksTheShell) {
    auto s = open();
    // A fixed seed makes the garbage the same on each run, so a failure can be repeated.
    uint32_t seed = 7;
    std::string garbage;
    for(int i = 0; i < 4000; i++) {
        seed = seed * 1103515245u + 12345u;
        char c = static_cast<char>(seed >> 16);
        if(c == 4) continue;  // Ctrl+D would end the session
        garbage.push_back(c);
    }
    s->type(garbage);
    // Drains the output and gives an escape sequence cut off at the end of the garbage time to
    // expire, so that the keys below are not taken as part of it.
    s->read_all(std::chrono::milliseconds(300));
    s->type("\003echo alive\r");
    // What the garbage printed is not compared; it is enough that a command still runs and a
    // prompt follows.
    EXPECT_NE(s->read_until("alive\r\n" + kPrompt).find("alive\r\n" + kPrompt), std::string::npos);
}

}  // namespace
