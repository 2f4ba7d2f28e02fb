// The device commands typed into a TCP console of the whole firmware booted in this process.

#include "cli_console_test/board_console.h"

#include "back_display/back_display.h"
#include "board_control/audio_control.h"
#include "board_control/display_control.h"
#include "board_control/power_control.h"
#include "front_display/front_display.h"
#include "storage/storage.h"
#include "teko/core/record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

using namespace console_test;
using namespace std::chrono_literals;

namespace {

// Types command lines into a console session and compares the replies, byte for byte where the
// output is fixed and by pattern where it holds live values. Commands that finish by themselves go
// through cmd; those that ask, stream or wait are driven with type and read_until. Each test opens
// its own session, but the board behind the sessions is shared, so changes to the debug flag, the
// log level, files or charging outlast a test. Tests therefore put back what others depend on, and
// some open a second session to act on the first.
class CliCommands : public testing::Test {
protected:
    void SetUp() override {
        console_ = BoardConsole::get().open();
    }
    // The result holds the command's own output without the echoed line and the prompt. Raw
    // read_until results do include them, which is why the expected texts further down differ in
    // form.
    std::string cmd(const std::string& line) {
        return run(*console_, line);
    }
    std::unique_ptr<ConsoleClient> console_;
};

// regex_match must cover the whole text, so any extra output fails. The dot does not match a line
// end, so `.*` in a pattern stays within its line.
bool matches(const std::string& text, const char* pattern) {
    return std::regex_match(text, std::regex(pattern));
}

TEST_F(CliCommands, HelpAndUnknownCommands) {
    const std::string help = cmd("help");
    for(const char* name : {"device_info", "sysctl", "display", "status_lights", "light_sensor", "audio", "sl_cli", "date", "free",
            "uptime", "power", "input", "log", "free_blocks", "echo", "loader", "top", "storage", "exit", "?"}) {
        // The space after the name keeps `free` from being satisfied by `free_blocks`.
        EXPECT_NE(help.find(std::string(name) + " "), std::string::npos) << name;
    }
    // This relies on debug mode being off, so any test that turns it on has to turn it off again.
    EXPECT_EQ(help.find("gpio"), std::string::npos);
    EXPECT_EQ(help.find("otp"), std::string::npos);
    EXPECT_EQ(cmd("frobnicate now"), "\033[31mcould not find command `frobnicate`, try `help`\033[0m");
}

TEST_F(CliCommands, GeneralCommands) {
    // The three inner spaces must survive: echo gets the rest of the line as typed, not split into
    // words.
    EXPECT_EQ(cmd("echo hello   world"), "hello   world\r\n");
    // The failure message runs the command again, so the uptime it shows can be later than the one
    // that failed.
    EXPECT_TRUE(matches(cmd("uptime"), "Uptime: \\d\\dd \\d\\dh \\d\\dm \\d\\ds")) << cmd("uptime");
    // The total is a fixed 1048576 bytes; the other figures change with what the firmware has
    // allocated and are checked for form alone.
    EXPECT_TRUE(matches(cmd("free"),
        "Free heap size: \\d+\r\nTotal heap size: 1048576\r\nMinimum heap size: \\d+\r\nMaximum heap block: \\d+\r\n"
        "Pool free: \\d+\r\nMaximum pool block: \\d+\r\n"));
    EXPECT_TRUE(matches(cmd("free_blocks"), "(A 0x[0-9a-f]+ S \\d+\r\n)+"));
}

TEST_F(CliCommands, Date) {
    // The weekday is missing, so six of the seven fields were read, and the message reports that
    // count along with the input.
    EXPECT_EQ(cmd("date 2025-01-31 10:00:00"),
        "Invalid datetime format, use `%Y-%m-%d %H:%M:%S %u`. sscanf 6 2025-01-31 10:00:00");
    EXPECT_EQ(cmd("date 2025-13-01 10:00:00 1"), "Invalid datetime data");
    // 300 - 256 is 44, the hour an eight-bit field would be left with if the value were cut before
    // the range check.
    EXPECT_EQ(cmd("date 2025-01-01 300:00:00 1"), "Invalid datetime data");  // not taken as 44 o'clock
    EXPECT_EQ(cmd("date 2100-01-01 10:00:00 1"), "Invalid datetime data");
    EXPECT_EQ(cmd("date garbage"), "Invalid datetime format, use `%Y-%m-%d %H:%M:%S %u`. sscanf 0 garbage");
    // The clock runs on between the setting and the printing, so the seconds may have moved a
    // little. The weekday 5 is right for the date: 31 January 2025 was a Friday.
    EXPECT_TRUE(matches(cmd("date 2025-01-31 10:00:00 5"), "New datetime is: 2025-01-31 10:00:0[0-2] 5"));
    EXPECT_TRUE(matches(cmd("date"), "2025-01-31 10:00:0[0-5] 5"));
}

// Follows the debug flag through a full cycle. Turning it on adds gpio and otp to the registry and
// a line to the sysctl usage, and turning it off takes the commands away again within the same
// session.
TEST_F(CliCommands, SysctlAndTheDebugCommands) {
    const std::string usage = "Usage:\r\nsysctl <cmd>\r\nCmd list:\r\n\tdebug - enables or disables debug mode\r\n";
    EXPECT_EQ(cmd("sysctl"), usage);
    EXPECT_EQ(cmd("sysctl reboot"), usage);
    EXPECT_EQ(cmd("sysctl debug 2"), "sysctl debug: illegal option -- 2\r\nusage: sysctl debug <1|0>");
    EXPECT_EQ(cmd("sysctl storage_bkp_unlock 1"), usage);  // only in debug mode
    EXPECT_EQ(cmd("sysctl debug 1"), "Debug enabled.");
    const std::string help = cmd("help");
    EXPECT_NE(help.find("gpio "), std::string::npos);
    EXPECT_NE(help.find("otp "), std::string::npos);
    EXPECT_EQ(cmd("sysctl"), usage + "\tstorage_bkp_unlock - locks or unlocks backup storage\r\n");
    EXPECT_EQ(cmd("gpio"), "Usage:\r\ngpio <pin_name> <0|1>\t - Set gpio value\r\nPins: en_back_disp en_front_disp en_audio \r\n");
    // A level other than 0 or 1 gives the plain usage text, so the two replies must be equal.
    EXPECT_EQ(cmd("gpio en_audio 2"), cmd("gpio"));
    EXPECT_EQ(cmd("gpio en_audio 1"), "Pin en_audio => 1");
    EXPECT_EQ(cmd("sysctl storage_bkp_unlock 1"), "Backup storage unlocked.");
    // Locked again before debug mode ends, because the sysctl option for it is offered in debug
    // mode alone.
    EXPECT_EQ(cmd("sysctl storage_bkp_unlock 0"), "Backup storage locked.");
    EXPECT_EQ(cmd("sysctl debug 0"), "Debug disabled.");
    EXPECT_EQ(cmd("help").find("gpio "), std::string::npos);
    EXPECT_EQ(cmd("help").find("otp "), std::string::npos);
    // Gone from help is not enough: the name must no longer run either.
    EXPECT_EQ(cmd("gpio en_audio 1"), "\033[31mcould not find command `gpio`, try `help`\033[0m");
    EXPECT_EQ(cmd("otp dump OTP1"), "\033[31mcould not find command `otp`, try `help`\033[0m");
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
    // The log command does not return until stopped, so cmd would wait for a prompt that does not
    // come. The line is typed raw and the heading is read up to its last words, echo included.
    console_->type("log debug\r");
    EXPECT_EQ(console_->read_until("stop...\r\n"),
        "log debug\r\nCurrent log level: debug\r\nUse <log ?> to list available log levels\r\nPress CTRL+C to stop...\r\n");
    {
        // A debug line: a second session starting.
        auto other = BoardConsole::get().open();
        // The line is logged at debug level, so its arrival shows both that the handler feeds this
        // pipe and that the chosen level took effect.
        EXPECT_NE(console_->read_until("[CliSocketClient] \033[0mStarted for 127.0.0.1:").find("[D]"), std::string::npos);
    }
    console_->type("\003");
    console_->read_until(kPrompt);
    // Run without an argument, the command reports the level in force. Seeing info here shows that
    // the earlier `log debug` put the old level back when Ctrl+C ended it.
    console_->type("log\r");
    EXPECT_NE(console_->read_until("stop...\r\n").find("Current log level: info\r\n"), std::string::npos);
    console_->type("\003");
    console_->read_until(kPrompt);
}

TEST_F(CliCommands, TopOnceAndRepeated) {
    // An interval of 0 prints one screen and returns, so cmd can be used.
    const std::string once = cmd("top 0");
    // rfind with position 0 looks at the start of the text alone, which makes it a starts-with
    // test.
    EXPECT_EQ(once.rfind("Threads: ", 0), 0u) << once;
    EXPECT_NE(once.find("AppID             Name                 State       Prio  Stack start  Stack  Stack Min    Heap  %CPU\033[0K\r\n"),
        std::string::npos);
    EXPECT_NE(once.find("CliSocketServer"), std::string::npos);
    // A single screen must not move the cursor home, or it would overwrite what the user already
    // has on the terminal.
    EXPECT_EQ(once.find("\033[1;1H"), std::string::npos);
    // The erase sequence is four characters long: escape, bracket, 0 and J.
    EXPECT_EQ(once.substr(once.size() - 4), "\033[0J");
    console_->type("top 50\r");
    // The end of one screen directly followed by the cursor-home of the next proves that the
    // command repeats.
    const std::string screens = console_->read_until("\033[0J\033[1;1H");
    EXPECT_NE(screens.find("\033[1;1HThreads: "), std::string::npos);
    console_->type("\003");
    console_->read_until(kPrompt);
    // The session must still take commands after the interrupted one.
    EXPECT_EQ(cmd("echo after"), "after\r\n");
}

// Walks one folder through its whole life: create, fill, read back, copy, rename, list, inspect,
// remove. The steps build on each other, so the sizes and names expected later come from the files
// written earlier, and the folder is removed near the end.
TEST_F(CliCommands, Storage) {
    const std::string usage = cmd("storage");
    // The start of the usage is compared exactly, and a few later entries are looked up below. A
    // full copy of the text is not needed, since the bad calls are compared with this same reply.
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
    // Five bytes were announced and five are sent: h, e, 0x03, l, o. The command returns at the
    // fifth without echoing any of them.
    console_->type("he\003lo");  // every byte counts, Ctrl+C too
    EXPECT_EQ(console_->read_until(kPrompt), kPrompt);
    EXPECT_EQ(cmd("storage stat /ext/cli/a.bin"), "File, size: 5b\r\n");
    EXPECT_EQ(cmd("storage md5 /ext/cli/a.bin"), "e8c33d2aa4069abbf5ef8dae60fad7f9\r\n");

    // A chunk size of 2 splits the five bytes into 2, 2 and 1. Each chunk waits for a key after
    // `Ready?`, and the prompt follows the last one directly.
    console_->type("storage read_chunks /ext/cli/a.bin 2\r");
    EXPECT_EQ(console_->read_until("Ready?"), "storage read_chunks /ext/cli/a.bin 2\r\nSize: 5\r\nReady?");
    console_->type("x");
    EXPECT_EQ(console_->read_until("Ready?"), "he\r\nReady?");
    console_->type("x");
    EXPECT_EQ(console_->read_until("Ready?"), std::string("\003l\r\nReady?"));
    console_->type("x");
    EXPECT_EQ(console_->read_until(kPrompt), "o" + kPrompt);
    // A chunk size of 0 prints the size and ends, without asking for a key.
    EXPECT_EQ(cmd("storage read_chunks /ext/cli/a.bin 0"), "Size: 5");

    console_->type("storage write /ext/cli/t.txt\r");
    console_->read_until("Ctrl+C.\r\n");
    // Unlike write_chunk, this command takes Ctrl+C as the end of the text. The typed letters are
    // echoed, and the size of 3 read back below shows that the control byte was not stored.
    console_->type("abc\003");
    EXPECT_EQ(console_->read_until(kPrompt), "abc" + kPrompt);
    EXPECT_EQ(cmd("storage read /ext/cli/t.txt"), "Size: 3\r\nabc\r\n");

    EXPECT_EQ(cmd("storage copy /ext/cli/t.txt /ext/cli/u.txt"), "");
    // The quotes keep the new name together as one argument despite its space.
    EXPECT_EQ(cmd("storage rename /ext/cli/u.txt \"/ext/cli/with space.txt\""), "");
    EXPECT_EQ(cmd("storage list /ext/cli"), "\t[F] a.bin 5b\r\n\t[F] t.txt 3b\r\n\t[F] with space.txt 3b\r\n");
    // tree prints full paths where list prints bare names.
    EXPECT_EQ(cmd("storage tree /ext/cli"),
        "\t[F] /ext/cli/a.bin 5b\r\n\t[F] /ext/cli/t.txt 3b\r\n\t[F] /ext/cli/with space.txt 3b\r\n");
    EXPECT_TRUE(matches(cmd("storage timestamp /ext"), "Timestamp \\d+\r\n"));
    EXPECT_EQ(cmd("storage timestamp /nowhere"), "Invalid arguments\r\n");
    EXPECT_EQ(cmd("storage stat /ext/cli"), "Directory\r\n");
    EXPECT_EQ(cmd("storage stat /"), "Storage\r\n");
    EXPECT_TRUE(matches(cmd("storage stat /ext"), "Storage, \\d+KiB total, \\d+KiB free\r\n"));
    // The backup volume reports read-only while it is locked, the state in which the sysctl test
    // leaves it.
    EXPECT_TRUE(matches(cmd("storage stat /bkp"), "Storage, read-only, \\d+KiB total, \\d+KiB free\r\n"));
    EXPECT_TRUE(matches(cmd("storage info /ext"),
        "Label: .*\r\nType: .*\r\nTotal: \\d+KiB\r\nFree: \\d+KiB\r\nUsed: \\d+KiB\r\nID: [0-9a-f]{2}.* .* v\\d+\\.\\d+\r\n"
        "SN: [0-9a-f]{4,} \\d\\d/\\d+\r\n"));
    EXPECT_EQ(cmd("storage remove /ext/cli"),
        std::string("Storage error: ") + storage_error_get_desc(FSE_DENIED) + "\r\n");  // not empty
    // The folder can be removed once it is empty, so its three files go first. All names are
    // quoted because one of them has a space.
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
    // Silence for 300 ms shows that the key was neither echoed nor taken as an answer.
    EXPECT_EQ(console_->read_all(300ms), "");
    console_->type("n");
    EXPECT_EQ(console_->read_until(kPrompt), "Cancelled.\r\n" + kPrompt);

    // By the usage text mkfs wants the path `/`, so answering yes here tests the accepting branch
    // and ends in a name error, not a new filesystem.
    console_->type("storage mkfs /ext\r");
    console_->read_until("(y/n)?\r\n");
    console_->type("y");
    EXPECT_EQ(console_->read_until(kPrompt), "Creating filesystem, please wait...\r\nStorage error: " +
                                                 std::string(storage_error_get_desc(FSE_INVALID_NAME)) + "\r\n" + kPrompt);
}

// The sender promises ten bytes, sends three and disappears. The command must notice the broken
// pipe, stop waiting for the other seven and keep what it has already received.
TEST_F(CliCommands, WriteChunkEndsWhenTheSenderHangsUp) {
    {
        auto other = BoardConsole::get().open();
        other->type("storage write_chunk /ext/short.bin 10\r");
        other->read_until("Ready\r\n");
        other->type("abc");
        // Gives the three bytes time to reach the command before the block's end closes the
        // connection.
        std::this_thread::sleep_for(200ms);
    }
    // The command finishes in its own time after the hang-up, so the size is polled, with 50
    // pauses of 50 ms at most, about 2.5 seconds. The check after the loop reports the final
    // state.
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
    // The dump needs a session of its own, because it occupies its shell while this one injects
    // the event.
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
    // No command or an unknown one gives the usage, while `open` without a name has its own
    // message.
    EXPECT_EQ(cmd("loader"), usage);
    EXPECT_EQ(cmd("loader run x"), usage);
    EXPECT_EQ(cmd("loader open"), "No application provided\r\n");
    // The desktop takes the request; it refuses only with a full queue.
    EXPECT_EQ(cmd("loader open \"No Such App\" arg"), "");
    // "power_on" holds the screen: no switch position comes from a co-processor here.
    EXPECT_EQ(cmd("loader kill"), "App stopped successfully\r\n");
}

TEST_F(CliCommands, LightSensorAndDeviceInfo) {
    // The failure message takes a new reading, which need not equal the one that did not match.
    EXPECT_TRUE(matches(cmd("light_sensor"), "data0: \\d+\r\ndata1: \\d+\r\nlux  : \\d+\\.\\d\\d\r\n")) << cmd("light_sensor");
    const std::string info = cmd("device_info");
    EXPECT_EQ(info.rfind("name                          : DOVA Box\r\n", 0), 0u) << info;
    for(const char* key : {"u5_hardware_uid", "u5_firmware_target", "u5_firmware_commit"}) {
        // The line end in front ties each key to the start of a line, so it cannot match inside
        // another key or a value.
        EXPECT_NE(info.find(std::string("\r\n") + key), std::string::npos) << key;
    }
    // No co-processor runs beside this in-process board.
    EXPECT_NE(info.find("sl_intercom_status            : error\r\n"), std::string::npos) << info;
    EXPECT_EQ(cmd("sl_cli"), "The co-processor console does not answer");
}

// Each of these lines must be refused while the arguments are still being checked, so nothing here
// reboots the board or alters charging. The table pairs a typed line with its full reply, which
// quotes the rejected word back, or nothing where the word is missing.
TEST_F(CliCommands, PowerUsageAndBadValues) {
    const std::string usage = "Usage:\r\npower <cmd> <args>\r\nCmd list:\r\n\tboot\t - reboot to DFU bootloader\r\n"
                              "\tch\t - charge on/off\r\n\tch_current\t - charge current limit\r\n"
                              "\tinfo\t - power information\r\n\toff\t - shutdown power\r\n\tpd_info\t - USB PD info\r\n"
                              "\tpd_set\t - Request USB PD profile\r\n\treboot\t - reboot\r\n";
    EXPECT_EQ(cmd("power"), usage);
    EXPECT_EQ(cmd("power shutdown"), usage);
    struct Case {
        const char* line;
        const char* expected;
    };
    // The limits are tried from just outside: 1501 is refused here, while PowerInfoAndCharging
    // sets 1500 successfully. `sw` is a valid word for reboot but not for boot. The twenty nines
    // exceed even 64 bits and must be refused, not wrapped into range.
    const Case cases[] = {
        {"power reboot now", "power reboot: illegal option -- now\r\nusage: power reboot <sw|hw|u5|917>"},
        {"power boot", "power boot: illegal option -- \r\nusage: power boot <u5|917>"},
        {"power boot sw", "power boot: illegal option -- sw\r\nusage: power boot <u5|917>"},
        {"power ch 2", "power ch: illegal option -- 2\r\nusage: power ch <1|0>"},
        {"power ch", "power ch: illegal option -- \r\nusage: power ch <1|0>"},
        {"power ch_current 0", "power ch_current: illegal option -- 0\r\nusage: power ch_current <ma>"},
        {"power ch_current 1501", "power ch_current: illegal option -- 1501\r\nusage: power ch_current <ma>"},
        {"power ch_current -5", "power ch_current: illegal option -- -5\r\nusage: power ch_current <ma>"},
        {"power ch_current 12mA", "power ch_current: illegal option -- 12mA\r\nusage: power ch_current <ma>"},
        // A long value is read whole, not cut to its first digits (which would read as 1).
        {"power ch_current 000000000000001234567", "power ch_current: illegal option -- 000000000000001234567\r\n"
                                                   "usage: power ch_current <ma>"},
        {"power pd_set 20001", "power ch_set: illegal option -- 20001\r\nusage: power ch_set <mv>"},
        {"power pd_set 0", "power ch_set: illegal option -- 0\r\nusage: power ch_set <mv>"},
        {"power pd_set 99999999999999999999", "power ch_set: illegal option -- 99999999999999999999\r\n"
                                              "usage: power ch_set <mv>"},
    };
    for(const Case& c : cases) EXPECT_EQ(cmd(c.line), c.expected) << c.line;
}

TEST_F(CliCommands, PowerInfoAndCharging) {
    // The charger is attached first, so the USB readings below describe a powered port.
    board_control::set_usb_charger(board_control::UsbCharger::TypeC1500mA);
    const std::string info = cmd("power info");
    // The fault lines at the end may occur any number of times, including none, while the lines
    // before them must all appear in this order. The raw status is five hex bytes: four followed
    // by a comma and a last one without.
    EXPECT_TRUE(matches(info,
        "state +: (charged|charging|discharging)\r\n"
        "BAT\\.level +: \\d+%\r\nBAT\\.voltage +: \\d+ mV\r\nBAT\\.current +: -?\\d+ mA\r\nBAT\\.NTC +: [0-9.]+%\r\n"
        "USB\\.voltage +: \\d+ mV\r\nUSB\\.current +: \\d+ mA\r\nUSB\\.current_limit +: \\d+ mA\r\n"
        "charger\\.enabled +: (true|false)\r\ncharger\\.current_limit +: \\d+ mA\r\n"
        "charger\\.temperature +: -?[0-9.]+C\r\ncharger\\.status_raw +: ([0-9A-F]{2}, ){4}[0-9A-F]{2}\r\n"
        "charger\\.fault_raw +: [0-9A-F]{2}, [0-9A-F]{2}\r\n(charger\\.fault +: [A-Z0-9_]+\r\n)*"))
        << info;
    // The key is padded to 30 characters, which the looser pattern above does not check.
    EXPECT_EQ(info.find("state                         : "), 0u);

    // Each setting is checked twice: in the simulated charger, to show that it reached the
    // hardware side, and in the printed report, to show that it is read back.
    EXPECT_EQ(cmd("power ch_current 700"), "");
    EXPECT_EQ(board_control::charger_view().charge_limit_ma, 700u);
    EXPECT_NE(cmd("power info").find("charger.current_limit         : 700 mA\r\n"), std::string::npos);
    EXPECT_EQ(cmd("power ch 0"), "");
    EXPECT_FALSE(board_control::charger_view().charge_enabled);
    EXPECT_NE(cmd("power info").find("charger.enabled               : false\r\n"), std::string::npos);
    EXPECT_EQ(cmd("power ch 1"), "");
    EXPECT_TRUE(board_control::charger_view().charge_enabled);
    // Ends with charging on and the limit back up at 1500 mA, so the 700 does not carry over into
    // other tests.
    EXPECT_EQ(cmd("power ch_current 1500"), "");

    const std::string pd = cmd("power pd_info");
    EXPECT_EQ(pd.rfind("PD.cc_line                    : ", 0), 0u) << pd;
    EXPECT_TRUE(matches(pd, "(PD\\.[a-z_0-9]+ +: [^\r]*\r\n)+")) << pd;
    EXPECT_NE(pd.find("\r\nPD.capabilities_number        : "), std::string::npos) << pd;
}

TEST_F(CliCommands, PowerOffWaitsForUsbUntilCtrlCOrHangUp) {
    // The attached charger is what makes `power off` wait: the command asks for USB to be
    // disconnected before it shuts down.
    board_control::set_usb_charger(board_control::UsbCharger::TypeC1500mA);
    console_->type("power off\r");
    EXPECT_EQ(console_->read_until("shutdown\r\n"), "power off\r\nDisconnect USB for shutdown\r\n");
    EXPECT_EQ(console_->read_all(1500ms), "");  // still waiting, through more than one retry
    console_->type("\003");
    EXPECT_EQ(console_->read_until(kPrompt), kPrompt);

    // A session that hangs up meanwhile does not leave the command waiting for ever.
    auto other = BoardConsole::get().open();
    other->type("power off\r");
    other->read_until("shutdown\r\n");
    // The running command shows up in the thread list under its own name. The spaces on both sides
    // keep longer names that contain `power` from matching.
    EXPECT_NE(cmd("top 0").find(" power "), std::string::npos);
    // Dropping the client closes its connection, with no Ctrl+C sent.
    other.reset();
    bool ended = false;
    // Looks up to 60 times, 50 ms apart, so the command has at least three seconds to see the
    // broken pipe and end. The loop stops as soon as the thread is gone.
    for(int i = 0; i < 60 && !ended; i++) {
        ended = cmd("top 0").find(" power ") == std::string::npos;
        if(!ended) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(ended);
}

TEST_F(CliCommands, StatusLightsUsage) {
    const std::string usage = "Usage:\r\nstatus_lights <0-255> <0-255> <0-255>\r\n";
    // Covers too few and too many words, values just outside and far outside the range, and words
    // that are not plain decimal numbers. All of them fail before the command opens the lights
    // service.
    for(const char* line : {"status_lights", "status_lights 1 2", "status_lights 256 0 0", "status_lights 0 0 1000",
            "status_lights -1 0 0", "status_lights 1 2 3 4", "status_lights a b c", "status_lights 0x10 0 0",
            "status_lights 1.5 2 3"}) {
        EXPECT_EQ(cmd(line), usage) << line;
    }
    // Colours that reach the lights: with the co-processor, in cli_coproc_test.
}

TEST_F(CliCommands, Audio) {
    const std::string usage = "Usage:\r\naudio start <path>\r\naudio stop\r\n";
    // With no word given the command name is empty, so the message ends in a space.
    EXPECT_EQ(cmd("audio"), "Invalid command \r\n" + usage);
    EXPECT_EQ(cmd("audio play /ext/a.snd"), "Invalid command play\r\n" + usage);
    EXPECT_EQ(cmd("audio start"), "Invalid command start\r\n" + usage);
    EXPECT_EQ(cmd("audio stop now"), "Invalid command stop\r\n" + usage);
    EXPECT_EQ(cmd("audio start /ext/missing.snd"), "File /ext/missing.snd does not exist\r\n");
    EXPECT_EQ(cmd("audio start /ext"), "File /ext does not exist\r\n");  // a folder is no sound

    // The folder name contains a space, so the commands below work only if the quoted path is read
    // as one argument.
    const std::string folder = BoardConsole::get().ext_path("/cli audio");
    std::filesystem::create_directories(folder);
    // The file exists but holds nothing, which takes the command past its existence check and into
    // the failure of the player itself.
    std::ofstream(folder + "/empty.snd", std::ios::binary).flush();
    EXPECT_EQ(cmd("audio start \"/ext/cli audio/empty.snd\""), "Failed to play file /ext/cli audio/empty.snd\r\n");

    // One second of a steady tone, then stopped halfway.
    std::string tone;
    // Each turn adds one 16-bit sample, low byte first: 10 27 is 0x2710, or 10000, and F0 D8 is
    // 0xD8F0, or -10000. The explicit length of 2 fixes the size of each piece.
    for(int i = 0; i < 44100; i++) tone += (i % 2) ? std::string("\x10\x27", 2) : std::string("\xF0\xD8", 2);
    std::ofstream(folder + "/tone.snd", std::ios::binary) << tone;
    // Clears earlier output so that the peak checked below comes from this tone.
    board_control::audio_clear();
    EXPECT_EQ(cmd("audio start \"/ext/cli audio/tone.snd\""), "");
    EXPECT_TRUE(board_control::audio_view().sai_running);
    EXPECT_EQ(cmd("audio stop"), "");
    // Steps the simulated output on until it reports that it has stopped, ten times at most. The
    // pauses let the audio service react between steps.
    for(int i = 0; i < 10 && board_control::audio_advance_half(); i++) std::this_thread::sleep_for(15ms);
    EXPECT_FALSE(board_control::audio_view().sai_running);
    // Equal to the amplitude of the samples written above, so the tone reached the output
    // unscaled.
    EXPECT_EQ(board_control::audio_view().peak, 10000);
    std::filesystem::remove_all(folder);
}

// Programming cannot be undone, so the test checks refusals first, then a cancelled attempt, then
// real writes. OTP2 and OTP4 must be blank when it starts, and a second run on the same stored
// state would fail at the first dump.
TEST_F(CliCommands, OtpDumpAndProgramOnce) {
    // An assertion, not an expectation: without debug mode the otp command does not exist and the
    // rest of the test would be meaningless.
    ASSERT_EQ(cmd("sysctl debug 1"), "Debug enabled.");
    const std::string usage = "Usage:\r\notp dump <OTP1|OTP2|OTP3|OTP4>\t - Print the region\r\n"
                              "otp program <OTP1|OTP2|OTP3|OTP4> <HEX>\t - Program 1 to 128 bytes given in upper-case "
                              "hex (irreversible)\r\n";
    // Among the refused lines are a region in lower case, an odd number of digits, lower-case hex,
    // a letter beyond F and hex split into two words.
    for(const char* line : {"otp", "otp dump", "otp dump OTP5", "otp dump otp1", "otp dump OTP1 extra", "otp read OTP1",
            "otp program OTP1", "otp program OTP1 ABC", "otp program OTP1 ab", "otp program OTP1 0G",
            "otp program OTP1 AB CD", "otp program AB"}) {
        EXPECT_EQ(cmd(line), usage) << line;
    }
    // 258 digits make 129 bytes, one more than a region holds.
    EXPECT_EQ(cmd("otp program OTP1 " + std::string(258, 'A')), usage);  // 129 bytes

    // A blank region reads as 128 bytes of FF, printed as 8 rows of 16.
    std::string erased;
    for(int row = 0; row < 8; row++) {
        for(int i = 0; i < 16; i++) erased += "FF ";
        erased += "\r\n";
    }
    EXPECT_EQ(cmd("otp dump OTP2"), erased);

    const std::string warning = "Warning! This operation is irreversible! Are you sure? y/n\r\n";
    console_->type("otp program OTP2 0011AA\r");
    EXPECT_EQ(console_->read_until("y/n\r\n"), "otp program OTP2 0011AA\r\n" + warning);
    console_->type("x");  // other keys: still asking
    EXPECT_EQ(console_->read_all(300ms), "");
    console_->type("n");
    EXPECT_EQ(console_->read_until(kPrompt), "\r\nCancelled." + kPrompt);
    // A cancelled attempt must leave the region blank.
    EXPECT_EQ(cmd("otp dump OTP2"), erased);

    console_->type("otp program OTP2 0011AA\r");
    console_->read_until("y/n\r\n");
    console_->type("Y");
    EXPECT_EQ(console_->read_until(kPrompt), "Programming OTP...\r\nDone\r\n" + kPrompt);
    const std::string dump = cmd("otp dump OTP2");
    // The first row is 16 bytes at three characters each plus the line end, 50 characters in all.
    // The rest of the dump must equal the blank one, and so must the neighbouring region.
    EXPECT_EQ(dump.substr(0, 16 * 3 + 2), "00 11 AA FF FF FF FF FF FF FF FF FF FF FF FF FF \r\n");
    EXPECT_EQ(dump.substr(16 * 3 + 2), erased.substr(16 * 3 + 2));
    EXPECT_EQ(cmd("otp dump OTP1"), erased);

    // Once only: the same bytes, or bytes over programmed ones, fail and change nothing.
    for(const char* line : {"otp program OTP2 0011AA", "otp program OTP2 FFFFFFFF01"}) {
        console_->type(std::string(line) + "\r");
        console_->read_until("y/n\r\n");
        console_->type("y");
        EXPECT_EQ(console_->read_until(kPrompt), "Programming OTP...\r\nProgramming error\r\n" + kPrompt) << line;
    }
    EXPECT_EQ(cmd("otp dump OTP2"), dump);

    // A whole region at the end of the area.
    std::string all;
    // Fills all 128 bytes with their own index, 00 to 7F. The buffer holds two digits and the
    // terminating zero.
    for(int i = 0; i < 128; i++) {
        char hex[3];
        std::snprintf(hex, sizeof(hex), "%02X", i);
        all += hex;
    }
    console_->type("otp program OTP4 " + all + "\r");
    console_->read_until("y/n\r\n");
    console_->type("y");
    EXPECT_EQ(console_->read_until(kPrompt), "Programming OTP...\r\nDone\r\n" + kPrompt);
    const std::string last = cmd("otp dump OTP4");
    EXPECT_EQ(last.substr(0, 8), "00 01 02");
    EXPECT_EQ(last.substr(last.size() - 5), "7F \r\n");
    // Four regions of 128 bytes make 512, so writing up to the last byte did not make the stored
    // file grow.
    EXPECT_EQ(std::filesystem::file_size(BoardConsole::get().runner().state_dir() + "/otp"), 512u);

    // Removes gpio and otp again for the tests that expect them to be absent.
    EXPECT_EQ(cmd("sysctl debug 0"), "Debug disabled.");
}

TEST_F(CliCommands, DisplayUsageAndBrightness) {
    const std::string usage = "Incorect arguments\r\nUsage: display <front|back> <action> <action_args>\r\nActions:\r\n"
                              "\tshow <path_file> - show image from path_file\r\n"
                              "\tbrightness <0-100|auto> - set display brightness value or 'auto'\r\n";
    // The display name is case-sensitive, and `show` takes exactly one path. Any misfit gives the
    // same full usage text.
    for(const char* line : {"display", "display side brightness 5", "display front", "display front blink",
            "display front show", "display back brightness", "display front show /ext/a.bin /ext/b.bin",
            "display FRONT brightness 5"}) {
        EXPECT_EQ(cmd(line), usage) << line;
    }
    // The services are opened directly, so the checks see the setting itself and not just the
    // command's reply. Both records are closed again at the end of the test.
    FrontDisplaySrv* front = static_cast<FrontDisplaySrv*>(teko_record_open(RECORD_FRONT_DISPLAY));
    BackDisplaySrv* back = static_cast<BackDisplaySrv*>(teko_record_open(RECORD_BACK_DISPLAY));
    // Each row gives the settings of both displays after its line has run, so a command that
    // touches the wrong display is caught too. The rows build on one another and must stay in
    // order. A setting of 255 stands for auto.
    struct Case {
        const char* line;
        uint8_t front;
        uint8_t back;
    };
    const Case cases[] = {
        {"display front brightness 150", 100, 255},  // above 100 counts as 100
        {"display back brightness 40", 100, 40},
        {"display front brightness 0", 0, 40},
        {"display back brightness 4000000000", 0, 40},  // not a 32-bit number: refused
        {"display front brightness auto", 255, 40},
        {"display back brightness 100000", 255, 100},
        {"display back brightness auto", 255, 255},
    };
    // Puts the back display at 255, which the first row expects to find untouched.
    EXPECT_EQ(cmd("display back brightness auto"), "");
    for(const Case& c : cases) {
        const std::string out = cmd(c.line);
        // 4000000000 is above 2147483647, the largest signed 32-bit number, so it is refused and
        // both settings stay. 100000 fits and is lowered to 100 instead.
        if(std::string(c.line).find("4000000000") != std::string::npos) {
            EXPECT_EQ(out, "Error! Unable to parse '4000000000' as brightness value ");
        } else {
            EXPECT_EQ(out, "") << c.line;
        }
        EXPECT_EQ(front_display_get_brightness_setting(front), c.front) << c.line;
        EXPECT_EQ(back_display_get_brightness(back), c.back) << c.line;
    }
    // A negative number is refused, not raised to 0, and `auto` must be in lower case. Two words
    // are quoted back together as one bad value.
    for(const char* value : {"high", "-3", "50 60", "5%", "0x10", "Auto"}) {
        EXPECT_EQ(cmd(std::string("display front brightness ") + value),
            std::string("Error! Unable to parse '") + value + "' as brightness value ")
            << value;
    }
    // Still auto from the table above: none of the refused values changed the setting.
    EXPECT_EQ(front_display_get_brightness_setting(front), 255);
    teko_record_close(RECORD_BACK_DISPLAY);
    teko_record_close(RECORD_FRONT_DISPLAY);
}

// Pixels of the back display at full level.
size_t back_lit() {
    size_t lit = 0;
    // The comparison counts as 0 or 1, so the sum is the number of pixels at level 15.
    for(uint8_t level : board_control::back_levels()) lit += level == 15;
    return lit;
}

TEST_F(CliCommands, DisplayShowsAnImageUntilCtrlC) {
    EXPECT_EQ(cmd("display back show /ext/none.bin"), "Error! File not found '/ext/none.bin'");
    // The file exists but is no picture, so the command passes the file check and fails at
    // loading.
    std::ofstream(BoardConsole::get().ext_path("/not_a_picture.bin"), std::ios::binary) << "hello";
    EXPECT_EQ(cmd("display back show /ext/not_a_picture.bin"),
        "Error! Unable to set '/ext/not_a_picture.bin' as image source");

    // A white picture as large as the back display, in the grey picture format.
    const int width = board_control::kBackWidth;
    const int height = board_control::kBackHeight;
    // The twelve-byte header carries the width in bytes 4 and 5 and the height in bytes 6 and 7,
    // low byte first. One byte per pixel follows, all at FF.
    std::string bin = {0x19, 0x06, 0, 0, static_cast<char>(width & 0xFF), static_cast<char>(width >> 8),
        static_cast<char>(height & 0xFF), static_cast<char>(height >> 8), 0, 0, 0, 0};
    bin += std::string(static_cast<size_t>(width * height), static_cast<char>(0xFF));
    std::ofstream(BoardConsole::get().ext_path("/white.bin"), std::ios::binary) << bin;
    // The count before the picture is the yardstick for its removal further down.
    const size_t before = back_lit();
    console_->type("display back show /ext/white.bin\r");
    console_->read_until("\r\n");
    bool shown = false;
    // Drawing happens on another thread, so the levels are polled up to 100 times, 20 ms apart.
    // More than nine tenths of the pixels at full level is enough, which leaves room for a few
    // that are not.
    for(int i = 0; i < 100 && !shown; i++) {
        shown = back_lit() > static_cast<size_t>(width * height) * 9 / 10;
        if(!shown) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(shown) << back_lit() << " lit before " << before;
    EXPECT_EQ(console_->read_all(200ms), "");  // shown until Ctrl+C
    console_->type("\003");
    EXPECT_EQ(console_->read_until(kPrompt), kPrompt);
    bool removed = false;
    for(int i = 0; i < 100 && !removed; i++) {
        // The picture must go away when the command ends: no more pixels may be lit than before it
        // was shown.
        removed = back_lit() <= before;
        if(!removed) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(removed) << back_lit() << " lit before " << before;
}

}  // namespace
