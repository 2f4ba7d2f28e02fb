/*
 * Decodes the byte stream of the panel's bus into registers, a cursor in display RAM and counters,
 * and renders from them what a viewer would see. Command bytes gather in pending_ until their
 * opcode has its arguments and then take effect in execute; data bytes go to ram_ at the cursor. A
 * separate thread drives the frame line and counts the pulses against which frame_start judges
 * writes. Bus calls, the VCC observer, that thread and the readers share the state under mutex_.
 */
#include "host_models/ssd1320.h"

#include "sim_wait.h"

#include <host_kernel/sim_clock.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace host_models {

namespace {

constexpr uint64_t kVccSettleUs = 5000;
constexpr int kUnknown = -1;

// Arguments per opcode, -1 for opcodes this model does not know.
int argument_count(uint8_t opcode) {
    switch(opcode) {
    case 0x20:  // addressing mode
    case 0x81:  // contrast
    case 0xA2:  // start line
    case 0xA8:  // multiplex ratio
    case 0xAD:  // current reference
    case 0xBC:  // pre-charge voltage
    case 0xD3:  // display offset
    case 0xD5:  // clock divider
    case 0xD9:  // pre-charge period
    case 0xDA:  // COM pins
    case 0xDB:  // VCOMH
    case 0xFD:  // command lock
        return 1;
    case 0x21:  // column window
    case 0x22:  // row window
        return 2;
    case 0xD8:
        return 3;
    case 0xBE:  // grey table
        return 15;
    case 0xA0:  // segment remap
    case 0xA1:
    case 0xA4:  // entire display off / on
    case 0xA5:
    case 0xA6:  // normal / inverse
    case 0xA7:
    case 0xAE:  // display off / on
    case 0xAF:
    case 0xC0:  // COM scan direction
    case 0xC8:
        return 0;
    default:
        return kUnknown;
    }
}

}  // namespace

Ssd1320Model::Ssd1320Model(GpioModel& gpio, uint32_t vcc_line, uint32_t frame_line)
    : gpio_(gpio)
    , vcc_line_(vcc_line)
    , frame_line_(frame_line) {
    status_.contrast = 0x7F;
    // Entry i holds the grey of level i + 1, as level 0 has no entry. The default is a straight
    // ramp in integer steps: 4 for level 1, 33 for level 8, 63 for level 15.
    for(size_t i = 0; i < status_.grey_table.size(); i++) status_.grey_table[i] = static_cast<uint8_t>((i + 1) * 63 / 15);
    status_.multiplex = kRamRows - 1;
    gpio_.drive_external(frame_line_, GpioDrive::Low);
    gpio_.set_observer(vcc_line_, vcc_observer, this);
    // Started last, because the thread at once uses the mutex, the configuration and the frame
    // line set up above.
    thread_ = std::thread([this] { pulse_thread(); });
}

Ssd1320Model::~Ssd1320Model() {
    // The observer holds a raw pointer to this object, so it is unhooked before anything is torn
    // down.
    gpio_.set_observer(vcc_line_, nullptr, nullptr);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that the pulse thread cannot miss the notification between
        // testing stop_ and going to sleep.
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void Ssd1320Model::set_config(const Config& config) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        config_ = config;
        // At least 1, since the frame period is computed as 1000000 divided by this rate. A pulse
        // already scheduled keeps its time; the new rate counts from the one after it.
        config_.frame_rate_hz = std::max<uint32_t>(config.frame_rate_hz, 1);
    }
    cv_.notify_all();
}

void Ssd1320Model::vcc_observer(uint32_t, bool, bool level, void* context) {
    Ssd1320Model* model = static_cast<Ssd1320Model*>(context);
    std::lock_guard<std::mutex> lock(model->mutex_);
    // Only the change from low to high stamps the time, so a repeated report of a high line does
    // not restart the settling period.
    if(level && !model->status_.vcc) model->vcc_on_us_ = sim_clock_now_us();
    model->status_.vcc = level;
}

void Ssd1320Model::spi_select(bool) {
    // Chip select frames transfers; the command parser carries on across them.
}

void Ssd1320Model::spi_transfer(std::span<const uint8_t> bytes, bool data, uint64_t start_us, uint64_t end_us) {
    std::lock_guard<std::mutex> lock(mutex_);
    if(data) {
        if(!pending_.empty()) {
            // A command cut short by data: what arrived of it is dropped.
            pending_.clear();
            pending_need_ = 0;
        }
        // Column and row commands both set the flag, and the first data bytes after them clear it.
        // Data continued in further transfers therefore belongs to the same frame, and an empty
        // transfer does not use the flag up.
        if(window_set_ && !bytes.empty()) {
            window_set_ = false;
            frame_start(end_us);
        }
        for(const uint8_t byte : bytes) data_byte(byte);
        return;
    }
    // Logged per transfer, not per command: a command split over two transfers leaves two entries.
    log_.emplace_back(bytes.begin(), bytes.end());
    if(log_.size() > kCommandLog) log_.pop_front();
    for(size_t i = 0; i < bytes.size(); i++) {
        // Only a byte in opcode position is looked up; while a command is pending, the same value
        // is an argument.
        if(pending_.empty() && argument_count(bytes[i]) == kUnknown) {
            status_.unknown_opcodes++;
            std::fprintf(stderr, "ssd1320 model: unknown opcode 0x%02X, %zu bytes ignored\n", bytes[i], bytes.size() - i);
            break;
        }
        command_byte(bytes[i], start_us);
    }
}

void Ssd1320Model::command_byte(uint8_t byte, uint64_t time_us) {
    // The need includes the opcode itself, so 0x21 with two arguments waits for 3 bytes. Unknown
    // opcodes must be filtered out by the caller: -1 would give a need of 0, which the size after
    // push_back never equals.
    if(pending_.empty()) pending_need_ = static_cast<size_t>(argument_count(byte)) + 1;
    pending_.push_back(byte);
    if(pending_.size() == pending_need_) {
        execute(time_us);
        pending_.clear();
        pending_need_ = 0;
    }
}

void Ssd1320Model::execute(uint64_t time_us) {
    // For an opcode without arguments this points just past the end, so those cases must not read
    // it.
    const uint8_t* a = pending_.data() + 1;
    switch(pending_[0]) {
    case 0x20:
        status_.addressing_mode = a[0];
        break;
    case 0x21:
        // The start is limited first, so that the clamp of the end has a valid range. Arguments 10
        // and 5 give the single column 10. The row cursor stays where it is.
        col_start_ = std::min<uint8_t>(a[0], kRamColumns - 1);
        col_end_ = std::clamp<uint8_t>(a[1], col_start_, kRamColumns - 1);
        col_ = col_start_;
        window_set_ = true;
        break;
    case 0x22:
        row_start_ = std::min<uint8_t>(a[0], kRamRows - 1);
        row_end_ = std::clamp<uint8_t>(a[1], row_start_, kRamRows - 1);
        row_ = row_start_;
        window_set_ = true;
        break;
    case 0x81:
        status_.contrast = a[0];
        break;
    case 0xA0:
    case 0xA1:
        status_.segment_remap = pending_[0] == 0xA1;
        break;
    case 0xA2:
        status_.start_line = a[0];
        break;
    case 0xA4:
    case 0xA5:
        status_.entire_on = pending_[0] == 0xA5;
        break;
    case 0xA6:
    case 0xA7:
        status_.inverse = pending_[0] == 0xA7;
        break;
    case 0xA8:
        status_.multiplex = a[0];
        break;
    case 0xAE:
        status_.display_on = false;
        status_.sleeps++;
        break;
    case 0xAF:
        // With VCC on at 1000000 us, a wake at 1004999 counts as early and one at 1005000 does
        // not. The display goes on either way.
        if(!status_.vcc || time_us < vcc_on_us_ + kVccSettleUs) status_.early_wakes++;
        status_.display_on = true;
        status_.wakes++;
        break;
    case 0xBE:
        std::copy_n(a, status_.grey_table.size(), status_.grey_table.begin());
        break;
    case 0xC0:
    case 0xC8:
        status_.com_reverse = pending_[0] == 0xC8;
        break;
    case 0xD3:
        status_.display_offset = a[0];
        break;
    default:
        // Timing and analogue settings: taken, nothing a viewer could tell apart here.
        break;
    }
}

// In a window of columns 10..11 and rows 3..4, bytes land at (row 3, column 10), (3, 11), (4, 10),
// (4, 11) and then at (3, 10) again.
void Ssd1320Model::data_byte(uint8_t byte) {
    ram_[static_cast<size_t>(row_) * kRamColumns + col_] = byte;
    if(col_ < col_end_) {
        col_++;
        return;
    }
    col_ = col_start_;
    row_ = row_ < row_end_ ? static_cast<uint8_t>(row_ + 1) : row_start_;
}

// Called with mutex_ held. Frames count even while the panel is dark, but pacing is judged only
// with VCC and display on.
void Ssd1320Model::frame_start(uint64_t bytes_end_us) {
    status_.frames++;
    if(!status_.vcc || !status_.display_on) return;
    // last_write_pulse_ starts at UINT64_MAX, which matches no pulse count, so the first write is
    // never unpaced.
    if(last_write_pulse_ == status_.pulses) status_.unpaced_writes++;
    last_write_pulse_ = status_.pulses;
    const uint64_t period_us = 1000000 / config_.frame_rate_hz;
    // At 100 Hz the period is 10000 us: after a pulse at 50000, a write ending at 61000 is a risk,
    // one ending at 60000 is not. Before the first pulse there is no time to measure from.
    if(status_.pulses > 0 && bytes_end_us > last_pulse_us_ + period_us) status_.tearing_risks++;
}

void Ssd1320Model::pulse_thread() {
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t next = sim_clock_now_us() + 1000000 / config_.frame_rate_hz;
    while(!stop_) {
        sim_wait_until_us(cv_, lock, next, [this] { return stop_; });
        if(stop_) break;
        const uint64_t now = sim_clock_now_us();
        if(now < next) continue;
        status_.pulses++;
        last_pulse_us_ = now;
        const uint64_t period = 1000000 / config_.frame_rate_hz;
        // After a jump of the clock the missed pulses are not made up for.
        next = next + period > now ? next + period : now + period;
        // The GPIO model calls back into vcc_observer, which takes this mutex, so it is not held
        // during calls into that model.
        lock.unlock();
        gpio_.drive_external(frame_line_, GpioDrive::High);
        gpio_.drive_external(frame_line_, GpioDrive::Low);
        lock.lock();
    }
}

Ssd1320Status Ssd1320Model::status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

std::vector<uint8_t> Ssd1320Model::ram() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<uint8_t>(ram_.begin(), ram_.begin() + kRamColumns * kHeight);
}

std::vector<uint8_t> Ssd1320Model::levels() const {
    std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight);
    std::lock_guard<std::mutex> lock(mutex_);
    // Each byte yields two pixels: 0x5A gives 10 on the left and 5 on the right.
    for(size_t i = 0; i < out.size(); i += 2) {
        const uint8_t byte = ram_[i / 2];
        out[i] = byte & 0x0F;
        out[i + 1] = byte >> 4;
    }
    return out;
}

std::vector<uint8_t> Ssd1320Model::picture() const {
    // Called before locking, because levels() takes the same non-recursive mutex.
    std::vector<uint8_t> out = levels();
    std::lock_guard<std::mutex> lock(mutex_);
    if(!status_.vcc || !status_.display_on) {
        std::fill(out.begin(), out.end(), 0);
        return out;
    }
    // The sum is an int, so contrast 0xFF gives exactly 1.0. The default 0x7F gives about 0.73,
    // which turns the brightest level into 186 of 255.
    const double brightness = std::pow((status_.contrast + 1) / 256.0, 1 / 2.2);
    std::array<uint8_t, 16> seen{};
    // Level 0 keeps its zero and stays black at any contrast.
    for(int level = 1; level < 16; level++) {
        const double grey = std::min<uint8_t>(status_.grey_table[static_cast<size_t>(level - 1)], 63) / 63.0;
        seen[static_cast<size_t>(level)] = static_cast<uint8_t>(std::lround(255.0 * grey * brightness));
    }
    for(uint8_t& pixel : out) {
        // Entire-on comes before inverse, so with both set each pixel ends at level 0.
        uint8_t level = status_.entire_on ? 15 : pixel;
        if(status_.inverse) level = static_cast<uint8_t>(15 - level);
        pixel = seen[level];
    }
    return out;
}

std::vector<std::vector<uint8_t>> Ssd1320Model::commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<std::vector<uint8_t>>(log_.begin(), log_.end());
}

void Ssd1320Model::clear_commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
}

}  // namespace host_models
