/*
 * Simulates the panel around the driver chain: its supply and power-good line, the serial link,
 * and the scan timer with its interrupts. Calls from the firmware side change state under one
 * mutex and wake a worker thread, which sleeps until the earliest due time on the simulation
 * clock. The worker completes transfers, fires armed scan interrupts and raises power-good; it
 * sets each event flag before raising the interrupt. Interrupts and pin changes go out with the
 * mutex released, because their handlers may call back into the panel. The link and the scan each
 * need their init call before they do anything.
 */
#include "host_models/led_panel.h"

#include "sim_wait.h"

#include <host_kernel/sim_clock.h>

#include <algorithm>
#include <limits>
#include <bitset>

namespace host_models {

namespace {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
// Longest sleep when nothing is due; the loop then just looks again.
constexpr uint64_t kIdleWaitUs = 100000;
constexpr uint8_t kScanOffEntry = 0x20;

// On means that all 24 entries are distinct and none is the off entry. A shorter table therefore
// counts as off, since scan_set_table pads it with off entries.
bool table_is_on(const std::array<uint8_t, 24>& table) {
    std::bitset<256> seen;
    for(const uint8_t entry : table) {
        if(entry == kScanOffEntry || seen.test(entry)) return false;
        seen.set(entry);
    }
    return true;
}

}  // namespace

LedPanel::LedPanel(GpioModel& gpio, LedPanelLines lines, LedPanelIrqs irqs, IrqRaiser raiser)
    : gpio_(gpio)
    , lines_(lines)
    , irqs_(irqs)
    , raiser_(raiser) {
    scan_table_.fill(kScanOffEntry);
    dma_bytes_.reserve(kFrameBytes);
    gpio_.drive_external(lines_.power_good, GpioDrive::Low);
    gpio_.set_observer(lines_.supply, supply_observer, this);
    // Started last, because the worker uses the state set up above as soon as it runs.
    thread_ = std::thread([this] { thread_main(); });
}

LedPanel::~LedPanel() {
    // Detached first, so that a supply change cannot call into a panel that is being torn down.
    gpio_.set_observer(lines_.supply, nullptr, nullptr);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

// Due times already worked out are kept. A transfer in flight still ends when the old
// link_frame_us said, and only later calls use the new values.
void LedPanel::set_config(const Config& config) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        config_ = config;
        changed_ = true;
    }
    cv_.notify_all();
}

LedPanel::Config LedPanel::config() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return config_;
}

void LedPanel::set_vsync_mode(LedVsyncMode mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    chain_.set_vsync_mode(mode);
}

// ---- supply ----

void LedPanel::supply_observer(uint32_t, bool, bool level, void* context) {
    static_cast<LedPanel*>(context)->on_supply(level);
}

void LedPanel::on_supply(bool on) {
    const uint64_t now = sim_clock_now_us();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Writing the same level again must not restart the power-good delay or count another
        // switch-off.
        if(on == supply_) return;
        supply_ = on;
        if(on) {
            // Before the first switch-off there is no start time to measure from.
            if(supply_offs_ > 0) last_supply_off_us_ = now - supply_off_since_us_;
            // Zero means that no rise is pending, so even a zero delay becomes 1 us and goes
            // through the worker.
            power_good_at_us_ = now + std::max<uint64_t>(config_.power_good_delay_us, 1);
            changed_ = true;
        } else {
            supply_off_since_us_ = now;
            supply_offs_++;
            power_good_at_us_ = 0;
            // The chips lose their configuration and grey data, so they must be set up again after
            // each power cycle.
            chain_.reset();
        }
    }
    if(on) cv_.notify_all();
    else set_power_good(false);
}

// Drives the pin after releasing the mutex, since the pin model may call an interrupt handler that
// uses the panel.
void LedPanel::set_power_good(bool good) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        power_good_ = good;
    }
    gpio_.drive_external(lines_.power_good, good ? GpioDrive::High : GpioDrive::Low);
}

// A short dip that resets the chips and drops power-good while the supply switch stays on. It is
// not counted in supply_offs_, and the worker raises power-good again once the dip is over.
void LedPanel::brown_out(uint32_t ms) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        brown_out_until_us_ = sim_clock_now_us() + std::max<uint64_t>(uint64_t{ms} * 1000, 1);
        power_good_at_us_ = 0;
        chain_.reset();
        changed_ = true;
    }
    set_power_good(false);
    cv_.notify_all();
}

// ---- link ----

void LedPanel::link_init() {
    std::lock_guard<std::mutex> lock(mutex_);
    link_ready_ = true;
}

void LedPanel::link_deinit() {
    std::lock_guard<std::mutex> lock(mutex_);
    link_ready_ = false;
    dma_busy_ = false;  // an aborted transfer completes nothing
    events_[static_cast<size_t>(LedPanelEvent::LinkComplete)] = false;
}

// Takes no simulated time. With the supply off the bytes are dropped, but the call still counts
// and returns true, as the sender cannot tell.
bool LedPanel::link_send(std::span<const uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if(!link_ready_ || dma_busy_) return false;
    if(supply_) chain_.feed(bytes);
    register_writes_++;
    return true;
}

bool LedPanel::link_send_async(std::span<const uint8_t> bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if(!link_ready_ || dma_busy_) return false;
        // Copied, so the caller may reuse its buffer at once. The chips see the bytes only when
        // the transfer ends.
        dma_bytes_.assign(bytes.begin(), bytes.end());
        dma_busy_ = true;
        // Scales with length: if a full frame takes 50000 us, half a frame takes 25000 us.
        const uint64_t duration = config_.link_frame_us * bytes.size() / kFrameBytes;
        dma_end_us_ = sim_clock_now_us() + std::max<uint64_t>(duration, 1);
        // Phase 1 means a cycle end was seen, phase 2 that a compare followed it. Each accepted
        // transfer uses the phase up, so a second one needs a new sequence.
        if(align_phase_ == 2) aligned_frames_++;
        align_phase_ = 0;
        changed_ = true;
    }
    cv_.notify_all();
    return true;
}

// Unlike the two sends, this is accepted during a transfer. The byte is a burst of its own, so LE
// still high at its end executes a command.
void LedPanel::link_write_byte(uint8_t byte) {
    std::lock_guard<std::mutex> lock(mutex_);
    if(!link_ready_) return;
    const uint8_t bytes[1] = {byte};
    if(supply_) chain_.feed(bytes);
    vsync_bytes_++;
}

// ---- scan ----

void LedPanel::scan_init(const LedScanTiming& scan, const LedGclkTiming& gclk) {
    std::lock_guard<std::mutex> lock(mutex_);
    scan_ready_ = true;
    scan_timing_ = scan;
    gclk_timing_ = gclk;
}

void LedPanel::scan_deinit() {
    std::lock_guard<std::mutex> lock(mutex_);
    scan_ready_ = false;
    scan_running_ = false;
    cycle_armed_ = false;
    compare_armed_ = false;
    events_[static_cast<size_t>(LedPanelEvent::ScanCycle)] = false;
    events_[static_cast<size_t>(LedPanelEvent::ScanCompare)] = false;
    scan_table_.fill(kScanOffEntry);
}

void LedPanel::scan_set_table(std::span<const uint8_t> table) {
    std::lock_guard<std::mutex> lock(mutex_);
    scan_table_.fill(kScanOffEntry);
    std::copy_n(table.begin(), std::min(table.size(), scan_table_.size()), scan_table_.begin());
}

void LedPanel::scan_start() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if(!scan_ready_ || scan_timing_.period == 0) return;
        scan_running_ = true;
        scan_start_us_ = sim_clock_now_us();
        changed_ = true;
    }
    cv_.notify_all();
}

// Disarms both interrupts but leaves events that are already pending; scan_deinit clears those
// too.
void LedPanel::scan_stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    scan_running_ = false;
    cycle_armed_ = false;
    compare_armed_ = false;
}

// Length of one table entry. Prescaler 15 and period 180 make 16 * 181 = 2896 counts, which is 28
// us at 100 MHz. The minimum of 1 keeps the divisions by a step or cycle valid; the timer clock
// itself must not be zero.
uint64_t LedPanel::step_us_locked() const {
    const uint64_t counts = uint64_t{scan_timing_.prescaler + 1u} * (scan_timing_.period + 1u);
    // Whole microseconds are fine: the host cannot time interrupts closer than that anyway.
    return std::max<uint64_t>(counts * 1000000 / config_.timer_clock_hz, 1);
}

// The result is strictly later than now. With a 28 us step a cycle is 24 * 28 = 672 us, so both
// 672 and 700 us after the start give 1344.
uint64_t LedPanel::next_cycle_end_locked(uint64_t now) const {
    if(!scan_running_) return kNever;
    const uint64_t cycle = step_us_locked() * scan_table_.size();
    const uint64_t elapsed = now - scan_start_us_;
    return scan_start_us_ + (elapsed / cycle + 1) * cycle;
}

// Arms one interrupt. The due time is fixed here, so arm after scan_start: while the scan is
// stopped it becomes kNever, and starting later does not recompute it.
void LedPanel::scan_cycle_irq_enable(bool enable) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cycle_armed_ = enable;
        if(enable) cycle_due_us_ = next_cycle_end_locked(sim_clock_now_us());
        changed_ = true;
    }
    cv_.notify_all();
}

void LedPanel::scan_compare_irq_enable(bool enable) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        compare_armed_ = enable;
        if(enable && scan_running_) {
            const uint64_t step = step_us_locked();
            const uint64_t offset =
                uint64_t{scan_timing_.prescaler + 1u} * scan_timing_.compare_sync * 1000000 / config_.timer_clock_hz;
            const uint64_t now = sim_clock_now_us();
            const uint64_t step_start = scan_start_us_ + (now - scan_start_us_) / step * step;
            // Moves to the next step if this step's compare point has passed. With a step of 28,
            // an offset of 20 and 50 us elapsed, 28 + 20 = 48 is over, so it is due at 76.
            compare_due_us_ = step_start + offset > now ? step_start + offset : step_start + step + offset;
        } else if(enable) {
            compare_due_us_ = kNever;
        }
        changed_ = true;
    }
    cv_.notify_all();
}

// Reads and clears in one go, so each event is reported once however often the handler asks.
bool LedPanel::take_event(LedPanelEvent event) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool& pending = events_[static_cast<size_t>(event)];
    const bool was = pending;
    pending = false;
    return was;
}

// ---- the model's clock ----

void LedPanel::thread_main() {
    std::unique_lock<std::mutex> lock(mutex_);
    while(!stop_) {
        const uint64_t now = sim_clock_now_us();
        std::vector<uint32_t> irqs;
        bool power_good_rises = false;
        if(dma_busy_ && now >= dma_end_us_) {
            dma_busy_ = false;
            // If the supply went off meanwhile the data is lost, yet the frame still counts and
            // the interrupt still comes, because the link itself has finished.
            if(supply_) chain_.feed(dma_bytes_);
            frames_++;
            events_[static_cast<size_t>(LedPanelEvent::LinkComplete)] = true;
            irqs.push_back(irqs_.link_complete);
        }
        if(brown_out_until_us_ != 0 && now >= brown_out_until_us_) {
            brown_out_until_us_ = 0;
            if(supply_ && !power_good_) power_good_rises = true;
        }
        if(power_good_at_us_ != 0 && now >= power_good_at_us_ && brown_out_until_us_ == 0) {
            power_good_at_us_ = 0;
            if(supply_) power_good_rises = true;
        }
        // Checked before the compare, so that when both are due in one pass the phase still goes
        // from 1 to 2 and the interrupts keep that order.
        if(cycle_armed_ && now >= cycle_due_us_) {
            cycle_armed_ = false;
            events_[static_cast<size_t>(LedPanelEvent::ScanCycle)] = true;
            align_phase_ = 1;
            irqs.push_back(irqs_.scan_cycle);
        }
        if(compare_armed_ && now >= compare_due_us_) {
            compare_armed_ = false;
            events_[static_cast<size_t>(LedPanelEvent::ScanCompare)] = true;
            if(align_phase_ == 1) align_phase_ = 2;
            irqs.push_back(irqs_.scan_compare);
        }
        if(!irqs.empty() || power_good_rises) {
            // Handlers may call take_event or start a transfer, which would deadlock on a held
            // mutex. State can change meanwhile, so the loop starts over instead of using old
            // values.
            lock.unlock();
            if(power_good_rises) set_power_good(true);
            for(const uint32_t irq : irqs) {
                if(raiser_) raiser_(irq);
            }
            lock.lock();
            continue;
        }
        uint64_t deadline = now + kIdleWaitUs;
        if(dma_busy_) deadline = std::min(deadline, dma_end_us_);
        // A rise has to wait for both its own delay and the end of any brown-out.
        if(power_good_at_us_ != 0) deadline = std::min(deadline, std::max(power_good_at_us_, brown_out_until_us_));
        if(brown_out_until_us_ != 0) deadline = std::min(deadline, brown_out_until_us_);
        if(cycle_armed_) deadline = std::min(deadline, cycle_due_us_);
        if(compare_armed_) deadline = std::min(deadline, compare_due_us_);
        // Cleared under the same lock that the wait releases, so a change made from here on still
        // ends the wait.
        changed_ = false;
        sim_wait_until_us(cv_, lock, deadline, [this] { return stop_ || changed_; });
    }
}

bool LedPanel::visible_locked() const {
    return supply_ && power_good_ && chain_.all_operating() && scan_running_ && table_is_on(scan_table_);
}

LedPanelStatus LedPanel::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    LedPanelStatus s;
    s.supply = supply_;
    s.power_good = power_good_;
    s.link_ready = link_ready_;
    s.link_busy = dma_busy_;
    s.scan_running = scan_running_;
    s.scan_on = scan_running_ && table_is_on(scan_table_);
    s.operating = chain_.all_operating();
    s.visible = visible_locked();
    s.frames = frames_;
    s.aligned_frames = aligned_frames_;
    s.register_writes = register_writes_;
    s.vsync_bytes = vsync_bytes_;
    s.supply_offs = supply_offs_;
    s.last_supply_off_us = last_supply_off_us_;
    s.scan_timing = scan_timing_;
    s.gclk_timing = gclk_timing_;
    s.scan_table = scan_table_;
    return s;
}

std::array<uint8_t, LedPanel::kPictureBytes> LedPanel::picture() const {
    std::array<uint8_t, kPictureBytes> out{};
    std::lock_guard<std::mutex> lock(mutex_);
    // A dark panel gives an all-zero picture, whereas duties reports the stored values whether or
    // not they are visible.
    if(visible_locked()) chain_.perceived(out);
    return out;
}

std::vector<uint16_t> LedPanel::duties() const {
    std::vector<uint16_t> out(kPictureBytes);
    std::lock_guard<std::mutex> lock(mutex_);
    chain_.duties(std::span<uint16_t, kPictureBytes>(out.data(), kPictureBytes));
    return out;
}

}  // namespace host_models
