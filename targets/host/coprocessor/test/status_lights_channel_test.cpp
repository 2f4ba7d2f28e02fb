/*
 * Drives the status lights channel with 12-byte commands over a handshaken chip and compares its
 * state, its rendered LED colours and its text output. Commands go in as frames on channel 3,
 * while the results are read straight from the channel object, because the chip sends nothing back
 * there. Colours depend on the harness clock, which moves only when a test advances it, so the
 * animated presets can be checked at exact moments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "chip_harness.h"
#include "coprocessor/channels/status_lights_channel.h"

namespace coproc_test {
namespace {

using coproc::LightPreset;
using coproc::LightRgb;
using coproc::StatusLightsChannel;

// Commands as the main's documentation describes them, built here byte by byte.
Bytes run_preset(uint8_t preset, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 0xFF) {
    // Byte 8 tells the two commands apart: it stays 0 here and is 1 for a brightness.
    Bytes cmd(12, 0);
    cmd[0] = preset;
    // The colour travels as blue, green, red, alpha, the reverse of the argument order for the
    // first three.
    cmd[1] = b;
    cmd[2] = g;
    cmd[3] = r;
    cmd[4] = a;
    return cmd;
}

Bytes set_brightness(float value) {
    Bytes cmd(12, 0);
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    // The float's bits go out low byte first: 0.5 is 0x3F000000 and becomes 00 00 00 3F.
    for (int i = 0; i < 4; ++i) cmd[static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (8 * i));
    cmd[8] = 1;
    return cmd;
}

class StatusLightsChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        h.boot();
        h.handshake();
        h.open(3);
        // Drops the frames from the handshake and the opening, so that later checks see only what
        // a command caused.
        h.take_frames();
    }
    // The cast is unchecked and relies on channel 3 being the lights. The channel is fetched anew
    // on each call, not kept across a reboot.
    StatusLightsChannel& lights() { return *static_cast<StatusLightsChannel*>(h.chip->channel(3)); }
    void send(const Bytes& cmd) { h.feed(build_frame(3, cmd)); }
    std::array<LightRgb, StatusLightsChannel::kLeds> now() { return lights().render(h.clock.now_ms()); }
    // Finds " key=" in the chip's state line. The leading space keeps a key from matching the tail
    // of a longer one, such as "brightness" within "status_lights_brightness". For the last field
    // find() returns npos, and substr() then stops at the end of the line.
    std::string field(const std::string& key) {
        std::string line;
        h.chip->describe(line);
        const std::string needle = " " + key + "=";
        const size_t at = line.find(needle);
        if (at == std::string::npos) return "<none>";
        const size_t start = at + needle.size();
        return line.substr(start, line.find(' ', start) - start);
    }

    ChipHarness h;
};

TEST_F(StatusLightsChannelTest, StaticColourAtTheBrightness) {
    EXPECT_EQ(lights().state().preset, LightPreset::Off);
    send(run_preset(1, 0x96, 0x00, 0x00));
    EXPECT_EQ(lights().state().preset, LightPreset::Static);
    EXPECT_EQ(lights().state().color, (LightRgb{0x96, 0, 0}));
    EXPECT_EQ(lights().state().alpha, 0xFF);
    EXPECT_EQ(now()[0], (LightRgb{0x96, 0, 0}));
    send(set_brightness(0.5f));
    EXPECT_FLOAT_EQ(lights().state().brightness, 0.5f);
    for (const LightRgb& led : now()) {
        // Half of 0x96 (150) is 75, which is 0x4B.
        EXPECT_EQ(led, (LightRgb{0x4B, 0, 0}));
    }
    send(run_preset(0, 0, 0, 0));
    EXPECT_EQ(now()[3], (LightRgb{0, 0, 0}));
    // The peer never answers on this channel.
    EXPECT_TRUE(h.take_payloads(3).empty());
}

TEST_F(StatusLightsChannelTest, BadCommandsChangeNothing) {
    send(run_preset(1, 1, 2, 3));
    send(set_brightness(0.25f));
    Bytes eleven = run_preset(2, 9, 9, 9);
    eleven.pop_back();
    Bytes unknown = run_preset(2, 9, 9, 9);
    unknown[8] = 2;
    // In order: one byte short, an unknown command in byte 8, a preset past the last one,
    // brightness above 1 and below 0, not a number, and too long. NaN needs care because it
    // compares false with both limits.
    const std::vector<Bytes> bad = {
        eleven, unknown, run_preset(5, 9, 9, 9), set_brightness(1.5f), set_brightness(-0.1f),
        set_brightness(std::nanf("")), Bytes(20, 0)};
    for (const Bytes& cmd : bad) send(cmd);
    EXPECT_EQ(lights().bad_frames(), bad.size());
    // Bad frames count as frames too: seven bad ones and the two good ones before them make nine.
    EXPECT_EQ(lights().frames(), bad.size() + 2);
    EXPECT_EQ(lights().state().preset, LightPreset::Static);
    EXPECT_EQ(lights().state().color, (LightRgb{1, 2, 3}));
    EXPECT_FLOAT_EQ(lights().state().brightness, 0.25f);
}

TEST_F(StatusLightsChannelTest, PresetsOverTime) {
    send(run_preset(4, 0, 0xFF, 0));  // blink
    EXPECT_EQ(now()[0], (LightRgb{0, 0xFF, 0}));
    // Blink is lit at 0 ms, dark at 600 ms and lit again at 1000 ms.
    h.advance(600);
    EXPECT_EQ(now()[0], (LightRgb{0, 0, 0}));
    h.advance(400);
    EXPECT_EQ(now()[0], (LightRgb{0, 0xFF, 0}));

    send(run_preset(2, 0, 0, 200));  // fade: full, dark at half the period
    EXPECT_EQ(now()[0], (LightRgb{0, 0, 200}));
    h.advance(StatusLightsChannel::kFadePeriodMs / 2);
    EXPECT_EQ(now()[0], (LightRgb{0, 0, 0}));
    // Now at three quarters of the period, halfway back up from dark: 200 * 0.5 = 100.
    h.advance(StatusLightsChannel::kFadePeriodMs / 4);
    EXPECT_EQ(now()[0], (LightRgb{0, 0, 100}));

    // Black is sent as the colour, yet the first LED shows full red, so this preset ignores the
    // colour given.
    send(run_preset(3, 0, 0, 0));  // rainbow: the colour is the wheel's, spread over the LEDs
    const auto first = now();
    EXPECT_EQ(first[0], (LightRgb{255, 0, 0}));
    EXPECT_NE(first[0], first[StatusLightsChannel::kLeds / 2]);
    h.advance(StatusLightsChannel::kRainbowPeriodMs / 3);
    EXPECT_NE(now()[0], first[0]);
}

TEST_F(StatusLightsChannelTest, KeptAcrossTheMainsRestartClearedByTheChipsReboot) {
    send(run_preset(1, 0x96, 0, 0));
    send(set_brightness(0.39f));
    h.handshake();  // the main restarts
    EXPECT_EQ(lights().state().preset, LightPreset::Static);
    EXPECT_FLOAT_EQ(lights().state().brightness, 0.39f);
    ASSERT_TRUE(h.chip->reboot());
    // Gives the chip time to boot; the lights then start from their defaults, off at full
    // brightness.
    h.advance(1000);
    EXPECT_EQ(lights().state().preset, LightPreset::Off);
    EXPECT_FLOAT_EQ(lights().state().brightness, 1.0f);
}

TEST_F(StatusLightsChannelTest, StateLineAndControlRequest) {
    send(run_preset(1, 0x96, 0x00, 0x10, 0x80));
    send(set_brightness(0.5f));
    EXPECT_EQ(field("status_lights_frames"), "2");
    // The last command in hex, here the brightness: 0000003f is 0.5 with the low byte first, and
    // the 01 is byte 8.
    EXPECT_EQ(field("status_lights_last"), "0000003f0000000001000000");
    EXPECT_EQ(field("status_lights_preset"), "static");
    EXPECT_EQ(field("status_lights_color"), "960010");
    EXPECT_EQ(field("status_lights_alpha"), "80");
    EXPECT_EQ(field("status_lights_brightness"), "0.500");
    EXPECT_EQ(field("status_lights_bad_frames"), "0");
    std::string reply;
    const std::vector<std::string_view> words = {"lights"};
    EXPECT_EQ(lights().control(words, reply), coproc::ControlOutcome::Ok);
    // The LEDs show the colour scaled by the brightness alone: 0x96 becomes 4b and 0x10 becomes
    // 08. The alpha of 0x80 is kept and reported in the state line but does not dim them.
    EXPECT_EQ(reply, "preset=static color=960010 brightness=0.500 leds=4b0008,4b0008,4b0008,4b0008,4b0008,4b0008,4b0008,4b0008");
    const std::vector<std::string_view> extra = {"lights", "x"};
    EXPECT_EQ(lights().control(extra, reply), coproc::ControlOutcome::Error);
}

}  // namespace
}  // namespace coproc_test
