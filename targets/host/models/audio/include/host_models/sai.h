#pragma once
// The serial audio interface (SAI) with its circular DMA, at the transaction level: once started
// it reads the microcontroller's sample buffer at 44.1 kHz on the simulation clock, half by half,
// hands every half it has played to its output and raises its interrupt with the half's bit
// (1 ping, 2 pong) pending. Like the hardware it never waits for the firmware: a half that was
// not refilled in time is played again as it is.
//
// A jump of the clock over many halves plays at most kMaxHalvesPerJump of them; the rest are only
// counted (skipped_halves), so an hour's jump costs no hour of samples.
//
// Plain host code: it never calls the firmware's kernel beyond raising the interrupt line.

#include "host_models/serial_port.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>

namespace host_models {

// Where the played samples go.
class SaiOutput {
public:
    virtual ~SaiOutput() = default;
    virtual void sai_started() = 0;
    // Samples in playing order; called on the model's thread (or on the caller of stop()).
    virtual void sai_samples(std::span<const int16_t> samples) = 0;
    virtual void sai_stopped() = 0;
};

struct SaiStats {
    uint64_t starts = 0;
    uint64_t halves = 0;          // halves played whole
    uint64_t skipped_halves = 0;  // passed over by a jump of the clock
    uint64_t samples = 0;         // samples handed to the output
    uint64_t late_halves = 0;     // a half ended while its previous interrupt was still pending
};

class SaiModel {
public:
    static constexpr uint32_t kSampleRate = 44100;
    static constexpr uint64_t kMaxHalvesPerJump = 22;  // about one second

    SaiModel(uint32_t irq, IrqRaiser raiser, SaiOutput& output);
    ~SaiModel();
    SaiModel(const SaiModel&) = delete;
    SaiModel& operator=(const SaiModel&) = delete;

    // ---- the microcontroller's side (the HAL) ----
    // The circular buffer the DMA reads: `samples` even, the memory stays valid until replaced.
    void set_buffer(const int16_t* buffer, size_t samples);
    // Starts reading at the start of the buffer; does nothing while running.
    void start();
    // Stops at once; the part of the current half played so far goes to the output.
    void stop();
    // The interrupt handler: the halves whose end was reached since it last looked (1 | 2).
    uint32_t take_pending();

    // ---- observation ----
    bool running() const;
    // Simulation time (µs) at which the current half ends; 0 when stopped.
    uint64_t next_half_end_us() const;
    SaiStats stats() const;

private:
    uint64_t half_end_us_locked(uint64_t half_index) const;
    void thread_main();
    void play_due_locked(std::unique_lock<std::mutex>& lock, uint64_t now_us);

    const uint32_t irq_;
    const IrqRaiser raiser_;
    SaiOutput& output_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::mutex output_mutex_;  // keeps the output's calls in order
    const int16_t* buffer_ = nullptr;
    size_t samples_ = 0;
    bool running_ = false;
    bool quit_ = false;
    uint64_t start_us_ = 0;
    uint64_t half_index_ = 0;  // halves finished since start
    uint32_t pending_ = 0;
    SaiStats stats_;
    std::thread thread_;
};

}  // namespace host_models
