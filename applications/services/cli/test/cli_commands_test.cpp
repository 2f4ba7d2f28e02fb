// The device commands typed into a TCP console of the whole firmware booted in this process.

#include "cli_console_test/board_console.h"

#include "storage/storage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

using namespace console_test;
using namespace std::chrono_literals;

namespace {

class CliCommands : public testing::Test {
protected:
    void SetUp() override {
        console_ = BoardConsole::get().open();
    }
    std::string cmd(const std::string& line) {
        return run(*console_, line);
    }
    std::unique_ptr<ConsoleClient> console_;
};

bool matches(const std::string& text, const char* pattern) {
    return std::regex_match(text, std::regex(pattern));
}

TEST_F(CliCommands, HelpAndUnknownCommands) {
    const std::string help = cmd("help");
    for(const char* name : {"device_info", "sysctl", "light_sensor", "sl_cli", "date", "free", "uptime", "input", "log",
            "free_blocks", "echo", "loader", "top", "storage", "exit", "?"}) {
        EXPECT_NE(help.find(std::string(name) + " "), std::string::npos) << name;
    }
    EXPECT_EQ(help.find("gpio"), std::string::npos);
    EXPECT_EQ(cmd("frobnicate now"), "\033[31mcould not find command `frobnicate`, try `help`\033[0m");
}

TEST_F(CliCommands, GeneralCommands) {
    EXPECT_EQ(cmd("echo hello   world"), "hello   world\r\n");
    EXPECT_TRUE(matches(cmd("uptime"), "Uptime: \\d\\dd \\d\\dh \\d\\dm \\d\\ds")) << cmd("uptime");
    EXPECT_TRUE(matches(cmd("free"),
        "Free heap size: \\d+\r\nTotal heap size: 1048576\r\nMinimum heap size: \\d+\r\nMaximum heap block: \\d+\r\n"
        "Pool free: \\d+\r\nMaximum pool block: \\d+\r\n"));
    EXPECT_TRUE(matches(cmd("free_blocks"), "(A 0x[0-9a-f]+ S \\d+\r\n)+"));
}

TEST_F(CliCommands, Date) {
    EXPECT_EQ(cmd("date 2025-01-31 10:00:00"),
        "Invalid datetime format, use `%Y-%m-%d %H:%M:%S %u`. sscanf 6 2025-01-31 10:00:00");
    EXPECT_EQ(cmd("date 2025-13-01 10:00:00 1"), "Invalid datetime data");
    EXPECT_EQ(cmd("date 2025-01-01 300:00:00 1"), "Invalid datetime data");  // not taken as 44 o'clock
    EXPECT_EQ(cmd("date 2100-01-01 10:00:00 1"), "Invalid datetime data");
    EXPECT_EQ(cmd("date garbage"), "Invalid datetime format, use `%Y-%m-%d %H:%M:%S %u`. sscanf 0 garbage");
    EXPECT_TRUE(matches(cmd("date 2025-01-31 10:00:00 5"), "New datetime is: 2025-01-31 10:00:0[0-2] 5"));
    EXPECT_TRUE(matches(cmd("date"), "2025-01-31 10:00:0[0-5] 5"));
}

TEST_F(CliCommands, SysctlAndTheDebugCommands) {
    const std::string usage = "Usage:\r\nsysctl <cmd>\r\nCmd list:\r\n\tdebug - enables or disables debug mode\r\n";
    EXPECT_EQ(cmd("sysctl"), usage);
    EXPECT_EQ(cmd("sysctl reboot"), usage);
    EXPECT_EQ(cmd("sysctl debug 2"), "sysctl debug: illegal option -- 2\r\nusage: sysctl debug <1|0>");
    EXPECT_EQ(cmd("sysctl storage_bkp_unlock 1"), usage);  // only in debug mode
    EXPECT_EQ(cmd("sysctl debug 1"), "Debug enabled.");
    EXPECT_NE(cmd("help").find("gpio "), std::string::npos);
    EXPECT_EQ(cmd("sysctl"), usage + "\tstorage_bkp_unlock - locks or unlocks backup storage\r\n");
    EXPECT_EQ(cmd("gpio"), "Usage:\r\ngpio <pin_name> <0|1>\t - Set gpio value\r\nPins: en_back_disp en_front_disp en_audio \r\n");
    EXPECT_EQ(cmd("gpio en_audio 2"), cmd("gpio"));
    EXPECT_EQ(cmd("gpio en_audio 1"), "Pin en_audio => 1");
    EXPECT_EQ(cmd("sysctl storage_bkp_unlock 1"), "Backup storage unlocked.");
    EXPECT_EQ(cmd("sysctl storage_bkp_unlock 0"), "Backup storage locked.");
    EXPECT_EQ(cmd("sysctl debug 0"), "Debug disabled.");
    EXPECT_EQ(cmd("help").find("gpio "), std::string::npos);
    EXPECT_EQ(cmd("gpio en_audio 1"), "\033[31mcould not find command `gpio`, try `help`\033[0m");
}

TEST_F(CliCommands, LogFollowsTheLogAtTheChosenLevelUntilCtrlC) {
    EXPECT_EQ(cmd("log ?"),
        "<log> \u2014 start logging using the current level from the system settings\r\n"
        "<log error> \u2014 only critical errors and other important messages\r\n"
        "<log warn> \u2014 non-critical errors and warnings including <log error>\r\n"
        "<log info> \u2014 non-critical information including <log warn>\r\n"
        "<log default> \u2014 the default system log level (equivalent to <log info>)\r\n"
        "<log debug> \u2014 debug information including <log info> (may impact system performance)\r\n"
        "<log trace> \u2014 system traces including <log debug> (may impact system performance)\r\n");
    console_->type("log debug\r");
    EXPECT_EQ(console_->read_until("stop...\r\n"),
        "log debug\r\nCurrent log level: debug\r\nUse <log ?> to list available log levels\r\nPress CTRL+C to stop...\r\n");
    {
        // A debug line: a second session starting.
        auto other = BoardConsole::get().open();
        EXPECT_NE(console_->read_until("[CliSocketClient] \033[0mStarted for 127.0.0.1:").find("[D]"), std::string::npos);
    }
    console_->type("\003");
    console_->read_until(kPrompt);
    console_->type("log\r");
    EXPECT_NE(console_->read_until("stop...\r\n").find("Current log level: info\r\n"), std::string::npos);
    console_->type("\003");
    console_->read_until(kPrompt);
}

TEST_F(CliCommands, TopOnceAndRepeated) {
    const std::string once = cmd("top 0");
    EXPECT_EQ(once.rfind("Threads: ", 0), 0u) << once;
    EXPECT_NE(once.find("AppID             Name                 State       Prio  Stack start  Stack  Stack Min    Heap  %CPU\033[0K\r\n"),
        std::string::npos);
    EXPECT_NE(once.find("CliSocketServer"), std::string::npos);
    EXPECT_EQ(once.find("\033[1;1H"), std::string::npos);
    EXPECT_EQ(once.substr(once.size() - 4), "\033[0J");
    console_->type("top 50\r");
    const std::string screens = console_->read_until("\033[0J\033[1;1H");
    EXPECT_NE(screens.find("\033[1;1HThreads: "), std::string::npos);
    console_->type("\003");
    console_->read_until(kPrompt);
    EXPECT_EQ(cmd("echo after"), "after\r\n");
}

TEST_F(CliCommands, Storage) {
    const std::string usage = cmd("storage");
    EXPECT_EQ(usage.rfind("Usage:\r\nstorage <cmd> <path> <args>\r\nThe path must start with /bkp or /ext\r\nCmd list:\r\n"
                          "\twrite_chunk\t - read data from cli and append it to file, <args> should contain how many bytes "
                          "you want to write\r\n",
                  0),
        0u)
        << usage;
    EXPECT_NE(usage.find("\tlist\t\t - list files and dirs\r\n"), std::string::npos);
    EXPECT_NE(usage.find("\ttimestamp\t - last modification timestamp\r\n"), std::string::npos);
    EXPECT_NE(usage.find("\tmkfs\t\t - create filesystem, path must be \"/\"\r\n"), std::string::npos);
    EXPECT_EQ(cmd("storage list"), usage);
    EXPECT_EQ(cmd("storage nope /ext"), usage);

    EXPECT_EQ(cmd("storage list /"), "\t[D] bkp\r\n\t[D] ext\r\n");
    EXPECT_EQ(cmd("storage mkdir /ext/cli"), "");
    EXPECT_EQ(cmd("storage list /ext/cli"), "\tEmpty\r\n");

    console_->type("storage write_chunk /ext/cli/a.bin 5\r");
    EXPECT_EQ(console_->read_until("Ready\r\n"), "storage write_chunk /ext/cli/a.bin 5\r\nReady\r\n");
    console_->type("he\003lo");  // every byte counts, Ctrl+C too
    EXPECT_EQ(console_->read_until(kPrompt), kPrompt);
    EXPECT_EQ(cmd("storage stat /ext/cli/a.bin"), "File, size: 5b\r\n");
    EXPECT_EQ(cmd("storage md5 /ext/cli/a.bin"), "e8c33d2aa4069abbf5ef8dae60fad7f9\r\n");

    console_->type("storage read_chunks /ext/cli/a.bin 2\r");
    EXPECT_EQ(console_->read_until("Ready?"), "storage read_chunks /ext/cli/a.bin 2\r\nSize: 5\r\nReady?");
    console_->type("x");
    EXPECT_EQ(console_->read_until("Ready?"), "he\r\nReady?");
    console_->type("x");
    EXPECT_EQ(console_->read_until("Ready?"), std::string("\003l\r\nReady?"));
    console_->type("x");
    EXPECT_EQ(console_->read_until(kPrompt), "o" + kPrompt);
    EXPECT_EQ(cmd("storage read_chunks /ext/cli/a.bin 0"), "Size: 5");

    console_->type("storage write /ext/cli/t.txt\r");
    console_->read_until("Ctrl+C.\r\n");
    console_->type("abc\003");
    EXPECT_EQ(console_->read_until(kPrompt), "abc" + kPrompt);
    EXPECT_EQ(cmd("storage read /ext/cli/t.txt"), "Size: 3\r\nabc\r\n");

    EXPECT_EQ(cmd("storage copy /ext/cli/t.txt /ext/cli/u.txt"), "");
    EXPECT_EQ(cmd("storage rename /ext/cli/u.txt \"/ext/cli/with space.txt\""), "");
    EXPECT_EQ(cmd("storage list /ext/cli"), "\t[F] a.bin 5b\r\n\t[F] t.txt 3b\r\n\t[F] with space.txt 3b\r\n");
    EXPECT_EQ(cmd("storage tree /ext/cli"),
        "\t[F] /ext/cli/a.bin 5b\r\n\t[F] /ext/cli/t.txt 3b\r\n\t[F] /ext/cli/with space.txt 3b\r\n");
    EXPECT_TRUE(matches(cmd("storage timestamp /ext"), "Timestamp \\d+\r\n"));
    EXPECT_EQ(cmd("storage timestamp /nowhere"), "Invalid arguments\r\n");
    EXPECT_EQ(cmd("storage stat /ext/cli"), "Directory\r\n");
    EXPECT_EQ(cmd("storage stat /"), "Storage\r\n");
    EXPECT_TRUE(matches(cmd("storage stat /ext"), "Storage, \\d+KiB total, \\d+KiB free\r\n"));
    EXPECT_TRUE(matches(cmd("storage stat /bkp"), "Storage, read-only, \\d+KiB total, \\d+KiB free\r\n"));
    EXPECT_TRUE(matches(cmd("storage info /ext"),
        "Label: .*\r\nType: .*\r\nTotal: \\d+KiB\r\nFree: \\d+KiB\r\nUsed: \\d+KiB\r\nID: [0-9a-f]{2}.* .* v\\d+\\.\\d+\r\n"
        "SN: [0-9a-f]{4,} \\d\\d/\\d+\r\n"));
    EXPECT_EQ(cmd("storage remove /ext/cli"),
        std::string("Storage error: ") + storage_error_get_desc(FSE_DENIED) + "\r\n");  // not empty
    for(const char* name : {"a.bin", "t.txt", "with space.txt"}) {
        EXPECT_EQ(cmd(std::string("storage remove \"/ext/cli/") + name + "\""), "");
    }
    EXPECT_EQ(cmd("storage remove /ext/cli"), "");
    EXPECT_EQ(cmd("storage read /ext/cli/gone"),
        std::string("Storage error: ") + storage_error_get_desc(FSE_NOT_EXIST) + "\r\n");
    EXPECT_EQ(cmd("storage extract /ext/a.tar /ext"),
        std::string("Storage error: ") + storage_error_get_desc(FSE_NOT_IMPLEMENTED) + "\r\n");
}

TEST_F(CliCommands, StorageQuestionsWaitForYesOrNo) {
    console_->type("storage format /ext\r");
    EXPECT_EQ(console_->read_until("(y/n)?\r\n"),
        "storage format /ext\r\nFormatting \"/ext\", All data will be lost! Are you sure (y/n)?\r\n");
    console_->type("x");  // other keys: still waiting
    EXPECT_EQ(console_->read_all(300ms), "");
    console_->type("n");
    EXPECT_EQ(console_->read_until(kPrompt), "Cancelled.\r\n" + kPrompt);

    console_->type("storage mkfs /ext\r");
    console_->read_until("(y/n)?\r\n");
    console_->type("y");
    EXPECT_EQ(console_->read_until(kPrompt), "Creating filesystem, please wait...\r\nStorage error: " +
                                                 std::string(storage_error_get_desc(FSE_INVALID_NAME)) + "\r\n" + kPrompt);
}

TEST_F(CliCommands, WriteChunkEndsWhenTheSenderHangsUp) {
    {
        auto other = BoardConsole::get().open();
        other->type("storage write_chunk /ext/short.bin 10\r");
        other->read_until("Ready\r\n");
        other->type("abc");
        std::this_thread::sleep_for(200ms);
    }
    for(int i = 0; i < 50; i++) {
        if(cmd("storage stat /ext/short.bin") == "File, size: 3b\r\n") break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(cmd("storage stat /ext/short.bin"), "File, size: 3b\r\n");
    EXPECT_EQ(cmd("storage remove /ext/short.bin"), "");
}

TEST_F(CliCommands, InputSendAndDump) {
    const std::string usage = "Usage: input <command>\r\nCommands:\r\n\tdump - Dumps incoming input events\r\n"
                              "\tsend <key> <type> - Inject input\r\n";
    EXPECT_EQ(cmd("input"), usage);
    EXPECT_EQ(cmd("input ok"), usage);
    EXPECT_EQ(cmd("input send InputKeyOk"), usage);
    EXPECT_EQ(cmd("input send InputKeyOops InputTypeShort"), usage);
    auto dump = BoardConsole::get().open();
    dump->type("input dump\r");
    EXPECT_EQ(dump->read_until("stop\r\n"), "input dump\r\nPress CTRL+C to stop\r\n");
    EXPECT_EQ(cmd("input send InputKeyOk InputTypeLong"), "");
    EXPECT_EQ(dump->read_until("\r\n"), "key: InputKeyOk type: InputTypeLong\r\n");
    EXPECT_EQ(dump->read_all(200ms), "");  // exactly one event
    dump->type("\003");
    EXPECT_EQ(dump->read_until(kPrompt), kPrompt);
}

TEST_F(CliCommands, Loader) {
    const std::string usage = "Usage:\r\nloader <cmd> <args>\r\nCmd list:\r\n"
                              "\topen <Application Name:string>\t - Open application by name\r\n"
                              "\tkill\t - Kill the current application\r\n";
    EXPECT_EQ(cmd("loader"), usage);
    EXPECT_EQ(cmd("loader run x"), usage);
    EXPECT_EQ(cmd("loader open"), "No application provided\r\n");
    EXPECT_EQ(cmd("loader open \"No Such App\" arg"), "Failed to launch No Such App");
    EXPECT_EQ(cmd("loader kill"), "No app running\r\n");
}

TEST_F(CliCommands, LightSensorAndDeviceInfo) {
    EXPECT_TRUE(matches(cmd("light_sensor"), "data0: \\d+\r\ndata1: \\d+\r\nlux  : \\d+\\.\\d\\d\r\n")) << cmd("light_sensor");
    const std::string info = cmd("device_info");
    EXPECT_EQ(info.rfind("name                          : DOVA Box\r\n", 0), 0u) << info;
    for(const char* key : {"u5_hardware_uid", "u5_firmware_target", "u5_firmware_commit"}) {
        EXPECT_NE(info.find(std::string("\r\n") + key), std::string::npos) << key;
    }
    // No co-processor runs beside this in-process board.
    EXPECT_NE(info.find("sl_intercom_status            : error\r\n"), std::string::npos) << info;
    EXPECT_EQ(cmd("sl_cli"), "The co-processor console does not answer");
}

}  // namespace
