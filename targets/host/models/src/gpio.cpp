/*
 * Models GPIO lines whose level follows from their own output, an external drive and the pulls.
 * Changes to these inputs go through update_locked, which recomputes the level, records an edge
 * and raises the EXTI interrupt if the line is routed to it. configure and write then also report
 * to the line's observer, after releasing mutex_; external drives and board pulls do not. The
 * interrupt raiser runs with mutex_ held and must not call back into the model.
 */
#include "host_models/gpio.h"

#include <host_kernel/sim_clock.h>

namespace host_models {

GpioModel::GpioModel(uint32_t exti_irq_base, IrqRaiser raiser)
    : exti_irq_base_(exti_irq_base)
    , raiser_(raiser) {
    // -1 means that no port owns this EXTI pin; port 0 is a real owner.
    exti_port_.fill(-1);
}

void GpioModel::set_name(uint32_t line, std::string name) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.at(line).name = std::move(name);
}

std::string GpioModel::name(uint32_t line) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.at(line).name;
}

bool GpioModel::find(const std::string& name, uint32_t* line) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for(uint32_t i = 0; i < kGpioLines; i++) {
        // Unnamed lines never match. The lowest matching line wins, and *line keeps its value when
        // nothing is found.
        if(!lines_[i].name.empty() && lines_[i].name == name) {
            *line = i;
            return true;
        }
    }
    return false;
}

void GpioModel::set_board_pull(uint32_t line, GpioPull pull) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.at(line).board_pull = pull;
    update_locked(line);
}

void GpioModel::set_observer(uint32_t line, GpioObserver observer, void* context) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.at(line).observer = observer;
    lines_.at(line).observer_context = context;
}

void GpioModel::configure(uint32_t line, GpioMode mode, GpioPull pull, GpioEdge edge) {
    bool released_before;
    bool level_before;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Line& l = lines_.at(line);
        // The state before the change is kept so that notify_observer can tell whether this call
        // altered anything.
        released_before = own_released(l);
        level_before = l.level;
        l.mode = mode;
        l.pull = pull;
        l.edge = edge;
        const uint32_t pin = line % 16;
        if(edge != GpioEdge::None) {
            exti_port_[pin] = static_cast<int32_t>(line / 16);
        } else if(exti_port_[pin] == static_cast<int32_t>(line / 16)) {
            exti_port_[pin] = -1;
            exti_pending_[pin] = false;
        }
        // Runs after the routing is set, so a level change caused by the new mode or pull can
        // already trigger the interrupt.
        update_locked(line);
    }
    notify_observer(line, released_before, level_before);
}

void GpioModel::write(uint32_t line, bool level) {
    bool released_before;
    bool level_before;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Line& l = lines_.at(line);
        released_before = own_released(l);
        level_before = l.level;
        // The value is stored in input mode too and takes effect once the line becomes an output.
        l.output = level;
        update_locked(line);
    }
    notify_observer(line, released_before, level_before);
}

bool GpioModel::read(uint32_t line) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.at(line).level;
}

bool GpioModel::take_pending(uint32_t exti) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reading clears the flag, so one pending edge is reported once. Numbers beyond the table
    // count as not pending.
    if(exti >= exti_pending_.size() || !exti_pending_[exti]) return false;
    exti_pending_[exti] = false;
    return true;
}

void GpioModel::drive_external(uint32_t line, GpioDrive drive) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.at(line).external = drive;
    update_locked(line);
}

std::vector<GpioEdgeRecord> GpioModel::history(uint32_t line) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Line& l = lines_.at(line);
    const uint64_t total = l.rising + l.falling;
    const size_t count = total < kHistory ? static_cast<size_t>(total) : kHistory;
    std::vector<GpioEdgeRecord> out;
    out.reserve(count);
    // history_next is the slot to be written next, so stepping back by count finds the oldest
    // record. After 3 edges it is 3 and the indexes run 0, 1, 2; once the ring is full they start
    // at history_next itself.
    for(size_t i = 0; i < count; i++) out.push_back(l.history[(l.history_next + kHistory - count + i) % kHistory]);
    return out;
}

uint64_t GpioModel::edges(uint32_t line, bool falling) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return falling ? lines_.at(line).falling : lines_.at(line).rising;
}

GpioMode GpioModel::mode(uint32_t line) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.at(line).mode;
}

bool GpioModel::own_drive_released(uint32_t line) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return own_released(lines_.at(line));
}

// True when this side is not pulling the line low. A push-pull output set high counts as released
// as well, which is what a wired-AND line needs.
bool GpioModel::own_released(const Line& line) {
    switch(line.mode) {
    case GpioMode::OutputPushPull:
    case GpioMode::OutputOpenDrain:
        return line.output;
    case GpioMode::Analog:
    case GpioMode::Input:
        break;
    }
    return true;
}

// The order sets the priority. A push-pull output overrides everything outside it. Next, a low
// from either side beats an external high, as on an open-drain line, and pulls matter only when
// nobody drives. An up pull wins over a down pull.
bool GpioModel::compute_level(const Line& line) const {
    if(line.mode == GpioMode::OutputPushPull) return line.output;
    const bool pulled_low = (line.mode == GpioMode::OutputOpenDrain && !line.output) || line.external == GpioDrive::Low;
    if(pulled_low) return false;
    if(line.external == GpioDrive::High) return true;
    if(line.pull == GpioPull::Up || line.board_pull == GpioPull::Up) return true;
    if(line.pull == GpioPull::Down || line.board_pull == GpioPull::Down) return false;
    // A floating line keeps its last level, so releasing it without a pull makes no edge.
    return line.level;
}

void GpioModel::update_locked(uint32_t index) {
    Line& l = lines_[index];
    const bool level = compute_level(l);
    if(level == l.level) return;
    l.level = level;
    l.history[l.history_next] = {sim_clock_now_us(), level};
    l.history_next = (l.history_next + 1) % kHistory;
    if(level) l.rising++;
    else l.falling++;
    const bool triggers = l.edge == GpioEdge::Both || (level && l.edge == GpioEdge::Rising) ||
                          (!level && l.edge == GpioEdge::Falling);
    const uint32_t pin = index % 16;
    if(triggers && exti_port_[pin] == static_cast<int32_t>(index / 16)) {
        // Set before the interrupt is raised, so the handler's take_pending finds it.
        exti_pending_[pin] = true;
        if(raiser_) raiser_(exti_irq_base_ + pin);
    }
}

void GpioModel::notify_observer(uint32_t index, bool released_before, bool level_before) {
    // Serializes observer calls, and the state is read again inside, so the last call reports the
    // newest state even when two writers overlap. An observer may call read, because mutex_ is
    // free by then, but calling write or configure from it would deadlock on this mutex.
    std::lock_guard<std::mutex> order(observer_mutex_);
    GpioObserver observer;
    void* context;
    bool released;
    bool level;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const Line& l = lines_[index];
        observer = l.observer;
        context = l.observer_context;
        released = own_released(l);
        level = l.level;
    }
    if(observer && (released != released_before || level != level_before)) observer(index, released, level, context);
}

}  // namespace host_models
