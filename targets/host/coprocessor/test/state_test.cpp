/*
 * Checks that settings written through the state store come back from its folder, and that bad
 * keys, values, lines and folders are refused or skipped. The chip's version numbers are then
 * saved and loaded through the same store. The last test joins the two: it writes a version to a
 * folder, boots a chip on that folder and reads the version back through the command line channel.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "chip_harness.h"
#include "coprocessor/chip_info.h"
#include "coprocessor/state_store.h"

namespace coproc_test {
namespace {

TEST(StateStore, ValuesSurviveReopening) {
    TempDir dir;
    coproc::NullLogger log;
    {
        coproc::StateStore store(log);
        // Neither folder of the path exists yet; open() has to create both.
        ASSERT_TRUE(store.open(dir.path() + "/nested/state"));
        EXPECT_TRUE(store.set("input.switch", "apps"));
        EXPECT_TRUE(store.set("chip.m4_version", "2.0.1"));
        // A second set replaces the first, and only the last value may be there after reopening.
        EXPECT_TRUE(store.set("input.switch", "off"));
    }
    coproc::StateStore store(log);
    ASSERT_TRUE(store.open(dir.path() + "/nested/state"));
    EXPECT_EQ(store.get("input.switch"), "off");
    EXPECT_EQ(store.get("chip.m4_version"), "2.0.1");
    EXPECT_FALSE(store.get("missing"));
    EXPECT_EQ(store.path("region.bin"), dir.path() + "/nested/state/region.bin");
}

TEST(StateStore, RejectsBadKeysAndValues) {
    coproc::NullLogger log;
    coproc::StateStore store(log);  // memory only
    EXPECT_TRUE(store.set("a.b-c_d9", "x y = z"));
    EXPECT_EQ(store.get("a.b-c_d9"), "x y = z");
    // Each key breaks the key rule in one way: empty, upper case, a space, an equals sign, a
    // newline. Values are freer and may hold spaces and equals signs, as above.
    for (const char* key : {"", "Upper", "with space", "eq=ual", "new\nline"}) {
        EXPECT_FALSE(store.set(key, "v")) << key;
    }
    EXPECT_FALSE(store.set("k", "two\nlines"));
    EXPECT_FALSE(store.set("k", std::string(5000, 'v')));
    // A store that was never opened has no folder, so there is no path to give.
    EXPECT_EQ(store.path("x"), "");
}

TEST(StateStore, SkipsUnreadableLines) {
    TempDir dir;
    {
        std::ofstream f(dir.path() + "/" + coproc::StateStore::kFileName);
        // The last line has no newline at its end and must still be read.
        f << "# comment\n\ngarbage line\nBAD=1\ninput.switch=status\n=empty\nchip.wifi_mac=02:00:00:00:00:09";
    }
    coproc::NullLogger log;
    coproc::StateStore store(log);
    ASSERT_TRUE(store.open(dir.path()));
    EXPECT_EQ(store.get("input.switch"), "status");
    EXPECT_EQ(store.get("chip.wifi_mac"), "02:00:00:00:00:09");
    EXPECT_FALSE(store.get("BAD"));
}

TEST(StateStore, UnusableFolderIsReported) {
    TempDir dir;
    { std::ofstream f(dir.path() + "/file"); }
    coproc::NullLogger log;
    coproc::StateStore store(log);
    // The path names a regular file, so it cannot serve as a folder.
    EXPECT_FALSE(store.open(dir.path() + "/file"));
}

TEST(ChipInfo, VersionTextAndStoredValues) {
    // The first two numbers are written in hex with no dot between them, the other six in decimal:
    // 0xB and 0x1 give "b1", 0x1F and 0xA give "1fa".
    EXPECT_EQ(coproc::format_nwp_version({0xB, 0x1, 2, 3, 0, 4, 0, 5}), "b1.2.3.0.4.0.5");
    EXPECT_EQ(coproc::format_nwp_version({0x1F, 0xA, 10, 0, 1, 2, 3, 4000}), "1fa.10.0.1.2.3.4000");

    coproc::NullLogger log;
    coproc::StateStore store(log);
    coproc::ChipInfo info;
    info.nwp_version = {1, 7, 3, 0, 0, 1, 0, 22};
    info.m4_version = "1.2.0";
    ASSERT_TRUE(coproc::chip_info_save(store, info));
    EXPECT_EQ(store.get("chip.nwp_version"), "1,7,3,0,0,1,0,22");
    const auto loaded = coproc::chip_info_load(store, log);
    EXPECT_EQ(loaded.nwp_version, info.nwp_version);
    EXPECT_EQ(loaded.m4_version, "1.2.0");

    // Too few numbers, too many, no numbers, a negative one and no text at all: each gives the
    // whole default version, not a partly filled one.
    for (const char* bad : {"1,2,3", "1,2,3,4,5,6,7,8,9", "a,b,c,d,e,f,g,h", "1,2,3,4,5,6,7,-8", ""}) {
        store.set("chip.nwp_version", bad);
        EXPECT_EQ(coproc::chip_info_load(store, log).nwp_version, coproc::ChipInfo{}.nwp_version) << bad;
    }
}

// What the main's radio-version check reads follows the stored version.
TEST(ChipInfo, DeviceInfoFollowsTheInstalledVersion) {
    TempDir dir;
    {
        coproc::NullLogger log;
        coproc::StateStore store(log);
        ASSERT_TRUE(store.open(dir.path()));
        // The store is closed again before the chip opens the same folder. 12 and 0 become "c0" in
        // the answer below.
        store.set("chip.nwp_version", "12,0,2,1,0,0,0,9");
    }
    ChipHarness h(dir.path());
    h.boot();
    h.handshake();
    h.open(4);
    h.feed(build_frame(4, cli_message(0)));
    h.feed(build_frame(4, cli_message(2, "device_info\r")));
    std::string text;
    // The first byte of each payload is the message header and not part of the text.
    for (const auto& p : h.take_payloads(4)) text.append(p.begin() + 1, p.end());
    EXPECT_NE(text.find("sl_nwp_firmware : c0.2.1.0.0.0.9\r\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace coproc_test
