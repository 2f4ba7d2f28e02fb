#pragma once
// The NS4168 amplifier at its pin level: a supply line and the control line (CTRL).
//
// CTRL held low shuts the amplifier down. From shutdown, the rising edges of one burst are
// counted; the count becomes the channel mode when the audio clocks start (latch()), and the
// amplifier then plays until CTRL falls or its supply goes. Pulse widths are not checked: on the
// host they are not kept (the count and order of edges are).
//
// Plain host code, driven by GPIO observers on the caller's thread.

#include "host_models/gpio.h"

#include <cstdint>
#include <mutex>

namespace host_models {

struct Ns4168Lines {
    uint32_t ctrl;
    uint32_t supply;
};

struct Ns4168View {
    bool supply = false;
    bool ctrl = false;
    uint32_t burst_edges = 0;  // rising edges since the last shutdown
    uint8_t mode = 0;          // latched mode, 0 while none
    uint8_t last_mode = 0;     // the mode of the last latch, kept after shutdown
    bool playing = false;
    uint64_t power_ups = 0;    // latches into a mode
    uint64_t shutdowns = 0;    // falls of CTRL (or of the supply) while latched
};

class Ns4168Model {
public:
    Ns4168Model(GpioModel& gpio, Ns4168Lines lines);
    ~Ns4168Model();
    Ns4168Model(const Ns4168Model&) = delete;
    Ns4168Model& operator=(const Ns4168Model&) = delete;

    // The audio clocks started: a finished burst becomes the mode.
    void latch();
    // Powered, CTRL high and a mode latched: the speaker plays what it is fed.
    bool playing() const;
    Ns4168View view() const;

private:
    static void observer(uint32_t line, bool released, bool level, void* context);
    void on_line(uint32_t line, bool level);
    void shutdown_locked();

    GpioModel& gpio_;
    const Ns4168Lines lines_;
    mutable std::mutex mutex_;
    Ns4168View view_;
};

}  // namespace host_models
