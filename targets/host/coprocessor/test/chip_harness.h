// A simulated co-processor driven in-process with a hand-moved clock; the
// test plays the main through the harness and sees every line the chip drives.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "coprocessor/channels/default_channels.h"
#include "coprocessor/coproc.h"
#include "main_side.h"

namespace coproc_test {

struct LineEvent {
    enum Kind { Usart1, Rts, Pa0 } kind;
    Bytes bytes;
    bool level = false;
};

class RecordingOutputs final : public coproc::PeerOutputs {
public:
    void usart1_write(std::span<const uint8_t> b) override { events.push_back({LineEvent::Usart1, Bytes(b.begin(), b.end())}); }
    void usart1_rts(bool ready) override { events.push_back({LineEvent::Rts, {}, ready}); }
    void pa0_drive(bool released) override { events.push_back({LineEvent::Pa0, {}, released}); }
    void usart2_write(uint32_t, std::span<const uint8_t>) override {}
    std::vector<LineEvent> events;
};

class ChipHarness {
public:
    explicit ChipHarness(const std::string& state_dir = {}) {
        if (!state_dir.empty()) {
            EXPECT_TRUE(state.open(state_dir));
        }
        chip = std::make_unique<coproc::Coproc>(clock, out, log, state, coproc::CoprocConfig{300});
        coproc::add_default_channels(*chip);
    }

    // Power on, boot, a connected main whose receiver is armed.
    void boot() {
        chip->power_on();
        chip->on_wire_connected();
        chip->on_main_rts(true);
        advance(300);
        out.events.clear();
    }

    void advance(coproc::Millis ms) {
        // Step through every deadline on the way so timers fire in order.
        const coproc::Millis end = clock.now_ms() + ms;
        for (int guard = 0; guard < 100000; ++guard) {
            chip->poll();
            const coproc::Millis next = chip->next_deadline();
            if (next > end) break;
            clock.advance(std::max<coproc::Millis>(next - clock.now_ms(), 0));
        }
        clock.advance(end - clock.now_ms());
        chip->poll();
    }

    void feed(const Bytes& bytes) {
        chip->on_usart1(bytes);
        chip->poll();
    }

    // The main's pulse and both sync sequences; afterwards the quiet time.
    void handshake(bool pulse = true) {
        if (pulse) {
            chip->on_main_pa0(false);
            chip->on_main_pa0(true);
        }
        feed({0x55});
        feed({0xAA});
        advance(coproc::LinkPeer::kQuietMs);
    }

    void open(uint8_t channel) { feed(channel_ready(channel)); }

    // Frames written since the last call, read with the test's own codec.
    std::vector<SeenFrame> take_frames() {
        std::vector<SeenFrame> frames;
        for (const auto& e : out.events) {
            if (e.kind == LineEvent::Usart1 && e.bytes.size() == 1024) frames.push_back(read_frame_bytes(e.bytes));
        }
        out.events.clear();
        return frames;
    }

    // Frames on one channel since the last call.
    std::vector<Bytes> take_payloads(uint8_t channel) {
        std::vector<Bytes> payloads;
        for (const auto& f : take_frames()) {
            EXPECT_TRUE(f.check_ok);
            if (f.channel == channel) payloads.push_back(f.data);
        }
        return payloads;
    }

    coproc::ManualClock clock;
    RecordingOutputs out;
    coproc::NullLogger log;
    coproc::StateStore state{log};
    std::unique_ptr<coproc::Coproc> chip;
};

// A fresh folder, removed at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace coproc_test
