/*
 * Models the amplifier's control line as a small state machine fed by GPIO observers. Rising edges
 * are counted while the chip is in shutdown (mode 0), latch() turns the count into the mode, and a
 * low level or a lost supply returns it to 0. mutex_ guards view_, since line changes and queries
 * may come from different threads.
 */
#include "host_models/ns4168.h"

namespace host_models {

Ns4168Model::Ns4168Model(GpioModel& gpio, Ns4168Lines lines)
    : gpio_(gpio)
    , lines_(lines) {
    // Start from the present levels, so that a line already high is not counted as an edge later.
    view_.supply = gpio_.read(lines_.supply);
    view_.ctrl = gpio_.read(lines_.ctrl);
    gpio_.set_observer(lines_.ctrl, observer, this);
    gpio_.set_observer(lines_.supply, observer, this);
}

Ns4168Model::~Ns4168Model() {
    gpio_.set_observer(lines_.ctrl, nullptr, nullptr);
    gpio_.set_observer(lines_.supply, nullptr, nullptr);
}

void Ns4168Model::observer(uint32_t line, bool, bool level, void* context) {
    static_cast<Ns4168Model*>(context)->on_line(line, level);
}

void Ns4168Model::on_line(uint32_t line, bool level) {
    std::lock_guard<std::mutex> lock(mutex_);
    if(line == lines_.supply) {
        if(view_.supply == level) return;
        view_.supply = level;
        // Without its supply the chip forgets everything; with it, it starts in shutdown.
        if(!level) shutdown_locked();
        view_.burst_edges = 0;
        return;
    }
    if(line != lines_.ctrl || view_.ctrl == level) return;
    view_.ctrl = level;
    if(!view_.supply) return;
    if(level) {
        // A low level between edges leaves the count alone while the mode is 0; that is how a
        // burst adds up.
        if(view_.mode == 0) view_.burst_edges++;
    } else if(view_.mode != 0) {
        shutdown_locked();
    }
}

void Ns4168Model::shutdown_locked() {
    if(view_.mode != 0) view_.shutdowns++;
    view_.mode = 0;
    view_.burst_edges = 0;
}

void Ns4168Model::latch() {
    std::lock_guard<std::mutex> lock(mutex_);
    if(view_.mode != 0 || !view_.supply || !view_.ctrl || view_.burst_edges == 0) return;
    // The mode is 8 bits wide: without the cap, 256 edges would wrap to 0, which means shutdown.
    view_.mode = static_cast<uint8_t>(view_.burst_edges > 255 ? 255 : view_.burst_edges);
    view_.last_mode = view_.mode;
    view_.power_ups++;
}

bool Ns4168Model::playing() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return view_.supply && view_.ctrl && view_.mode != 0;
}

Ns4168View Ns4168Model::view() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Ns4168View view = view_;
    // Derived for the copy on each call; view_.playing itself is not kept up to date.
    view.playing = view_.supply && view_.ctrl && view_.mode != 0;
    return view;
}

}  // namespace host_models
