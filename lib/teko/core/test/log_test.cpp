/*
 * Checks the log's line format, level filter, handler list and raw output, then the text that a
 * crash prints before the program halts. The fixture registers a Sink before each of its tests,
 * and the tests compare the text gathered there. The crash tests run their statements in child
 * processes and match both the exit code and the error output against a pattern.
 */
#include "teko/core/check.h"
#include "teko/core/log.h"
#include "teko_hal/host_board.h"
#include "teko_test/test_support.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

// The handler is static so that it fits a plain function pointer, and the context argument tells
// it which Sink to fill. The data is appended by its size, so it needs no terminating zero.
struct Sink {
    std::string text;
    static void handler(const uint8_t* data, size_t size, void* context) {
        static_cast<Sink*>(context)->text.append(reinterpret_cast<const char*>(data), size);
    }
};

class LogTest : public testing::Test {
protected:
    void SetUp() override {
        // Saved before the assertion, because TearDown still runs when SetUp fails and would
        // otherwise set a level that was never read.
        previous_ = teko_log_get_level();
        ASSERT_TRUE(teko_log_add_handler(Sink::handler, &sink_));
    }
    void TearDown() override {
        // The log holds a pointer to sink_, which dies with the fixture, so the handler must be
        // removed here.
        teko_log_remove_handler(Sink::handler, &sink_);
        teko_log_set_level(previous_);
    }
    Sink sink_;
    TekoLogLevel previous_{};
};

}  // namespace

TEST_F(LogTest, LineFormat) {
    // Lets the debug and trace entries through as well, so that all five line formats reach the
    // sink.
    teko_log_set_level(TekoLogLevelTrace);
    TEKO_LOG_I("Gantrix", "Boot mode %d", 0);
    TEKO_LOG_E("Tag", "bad");
    TEKO_LOG_W("Tag", "careful");
    TEKO_LOG_D("Tag", "detail");
    TEKO_LOG_T("Tag", "trace");
    const std::regex expected(
        "\\d+ \033\\[0;32m\\[I\\]\\[Gantrix\\] \033\\[0mBoot mode 0\r\n"
        "\\d+ \033\\[0;31m\\[E\\]\\[Tag\\] \033\\[0mbad\r\n"
        "\\d+ \033\\[0;33m\\[W\\]\\[Tag\\] \033\\[0mcareful\r\n"
        "\\d+ \033\\[0;34m\\[D\\]\\[Tag\\] \033\\[0mdetail\r\n"
        "\\d+ \033\\[0;35m\\[T\\]\\[Tag\\] \033\\[0mtrace\r\n");
    // regex_match has to cover the whole text, so an extra, missing or reordered line fails the
    // test.
    EXPECT_TRUE(std::regex_match(sink_.text, expected)) << sink_.text;
}

TEST_F(LogTest, LongMessagesAreWrittenWhole) {
    const std::string long_text(1000, 'x');
    TEKO_LOG_E("Tag", "%s", long_text.c_str());
    // Looking for the line end directly after the 1000 characters shows that the tail of the
    // message was not cut off.
    EXPECT_NE(sink_.text.find(long_text + "\r\n"), std::string::npos);
}

TEST_F(LogTest, LevelsFilterEntries) {
    teko_log_set_level(TekoLogLevelNone);
    TEKO_LOG_E("Tag", "error");
    TEKO_LOG_W("Tag", "warn");
    TEKO_LOG_I("Tag", "info");
    // With the level at None, entries of the ordinary levels are dropped, but those printed at
    // None or Default still come out.
    teko_log_print_format(TekoLogLevelNone, "Tag", "none");
    teko_log_print_format(TekoLogLevelDefault, "Tag", "default");
    EXPECT_EQ(sink_.text.find("error"), std::string::npos);
    EXPECT_EQ(sink_.text.find("warn"), std::string::npos);
    EXPECT_EQ(sink_.text.find("info"), std::string::npos);
    EXPECT_NE(sink_.text.find("none"), std::string::npos);
    EXPECT_NE(sink_.text.find("default"), std::string::npos);
    teko_log_set_level(TekoLogLevelDefault);
    // Default is not kept as a level of its own; it reads back as Info.
    EXPECT_EQ(teko_log_get_level(), TekoLogLevelInfo);
}

TEST_F(LogTest, HandlersAreUniqueAndNewestFirst) {
    // A handler is identified by function and context together: the same pair is refused a second
    // time, while the same function with another Sink is accepted.
    EXPECT_FALSE(teko_log_add_handler(Sink::handler, &sink_));
    Sink other;
    EXPECT_FALSE(teko_log_remove_handler(Sink::handler, &other));
    EXPECT_TRUE(teko_log_add_handler(Sink::handler, &other));
    teko_log_puts("x");
    EXPECT_TRUE(teko_log_remove_handler(Sink::handler, &other));
    EXPECT_EQ(other.text, "x");
    EXPECT_EQ(sink_.text, "x");
}

TEST_F(LogTest, RawOutputHelpers) {
    // 255 comes out as ff, without a prefix or leading zeros.
    teko_log_puthex32(255);
    teko_log_puts(" ");
    teko_log_putu32(4294967295u);
    EXPECT_EQ(sink_.text, "ff 4294967295");
}

TEST(Log, LevelNames) {
    const char* name = nullptr;
    ASSERT_TRUE(teko_log_level_to_string(TekoLogLevelDebug, &name));
    EXPECT_STREQ(name, "debug");
    TekoLogLevel level{};
    ASSERT_TRUE(teko_log_level_from_string("warn", &level));
    EXPECT_EQ(level, TekoLogLevelWarn);
    EXPECT_FALSE(teko_log_level_from_string("WARN", &level));  // case-sensitive
    EXPECT_FALSE(teko_log_level_to_string(static_cast<TekoLogLevel>(9), &name));
}

// The crash report's layout: header with the task name, registers, stack and heap figures.
TEST(CrashDeathTest, ReportLayout) {
    // The pattern expects r0 and then eleven more registers, twelve in all. The name TestThread is
    // the one run_on_thread gives its threads.
    const char* layout =
        "\\[CRASH\\]\\[TestThread\\] teko_check failed"
        "\r\n\tr0 : [0-9a-f]+(\r\n\tr[0-9]+ : [0-9a-f]+){11}"
        "\r\n\tlr : [0-9a-f]+"
        "\r\n\tstack watermark: [0-9]+"
        "\r\n\t     heap total: [0-9]+\r\n\t      heap free: [0-9]+\r\n\t heap watermark: [0-9]+\r\n\n"
        "No additional crash handler defined.\r\n\r\nSystem halted. Connect debugger for more info\r\n";
    EXPECT_EXIT(teko_test::run_on_thread([] {
        teko_check(1 + 1 == 3);
        return 0;
    }),
        testing::ExitedWithCode(kHostExitHalted), layout);
}

TEST(CrashDeathTest, MessagesAndContexts) {
    const auto halted = testing::ExitedWithCode(kHostExitHalted);
    // A null message falls back to a general text, and a crash outside a firmware thread is headed
    // by host in place of a task name.
    EXPECT_EXIT(teko_crash(nullptr), halted, "\\[host\\] Fatal Error");
    EXPECT_EXIT(teko_assert(false), halted, "teko_assert failed");
    EXPECT_EXIT(teko_crash("custom text"), halted, "custom text");
    // From an interrupt: the handler's name, and no stack watermark line.
    EXPECT_EXIT(teko_test::run_in_isr([] { teko_crash("in handler"); }), halted,
        "\\[ISR TestIrq\\] in handler(\r\n\tr[0-9]+ : [0-9a-f]+)*\r\n\tlr : [0-9a-f]+\r\n\t     heap total");
    EXPECT_EXIT(abort(), halted, "AbortHandler");
}
