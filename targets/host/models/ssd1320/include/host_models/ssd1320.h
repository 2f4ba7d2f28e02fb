#pragma once
// The back OLED: an SSD1320 controller on SPI, at its command level.
//
// - Bytes with D/C low are commands: an opcode and a fixed number of arguments (counts from the
//   panel's initialisation table where the data sheet is not at hand). A command may continue in
//   the next transfer; an unknown opcode swallows the rest of its transfer and is counted.
// - Bytes with D/C high go to GDDRAM (160 rows of 80 bytes, two 4-bit pixels a byte, the left one
//   in the low nibble) inside the address window, column first, wrapping to the window's start.
// - Registers: addressing mode, segment remap, start line, display offset, multiplex, COM
//   direction, contrast, grey table, display on/off, inverse, entire-on.
// - VCC follows the supply-enable line; waking the panel (AF) less than 5 ms after VCC came on is
//   counted as an early wake.
// - The controller drives its frame line with a short high pulse at the frame rate.
// - A frame write starts with the first data byte after a window command. Writes while the panel
//   is on are checked against the pulses: a second write in one pulse period is "unpaced", a write
//   whose modelled end passes the next pulse is a tearing risk.
//
// The primary view is GDDRAM rows 0..79 (the rows the firmware writes). The seen picture applies
// entire-on, inverse, the grey table and the contrast (brightness ~ (contrast / 256)^(1/2.2), as
// an eye would rank it), and is black while the display is off or VCC is down. How the glass maps
// rows (offset, start line, COM wiring) cannot be checked without the panel and is not modelled.

#include "host_models/gpio.h"
#include "host_models/spi_bus.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace host_models {

struct Ssd1320Status {
    bool vcc = false;
    bool display_on = false;
    bool inverse = false;
    bool entire_on = false;
    uint8_t contrast = 0;
    uint8_t addressing_mode = 0;
    bool segment_remap = false;
    bool com_reverse = false;
    uint8_t start_line = 0;
    uint8_t display_offset = 0;
    uint8_t multiplex = 0;
    std::array<uint8_t, 15> grey_table{};
    uint64_t frames = 0;          // frame writes
    uint64_t pulses = 0;
    uint64_t unpaced_writes = 0;
    uint64_t tearing_risks = 0;
    uint64_t early_wakes = 0;
    uint64_t unknown_opcodes = 0;
    uint64_t sleeps = 0;          // AE commands
    uint64_t wakes = 0;           // AF commands
};

class Ssd1320Model final : public SpiDevice {
public:
    static constexpr int kWidth = 160;
    static constexpr int kHeight = 80;
    static constexpr int kRamColumns = 80;  // bytes a row
    static constexpr int kRamRows = 160;
    static constexpr size_t kCommandLog = 256;

    struct Config {
        uint32_t frame_rate_hz = 100;
    };

    Ssd1320Model(GpioModel& gpio, uint32_t vcc_line, uint32_t frame_line);
    ~Ssd1320Model() override;
    Ssd1320Model(const Ssd1320Model&) = delete;
    Ssd1320Model& operator=(const Ssd1320Model&) = delete;

    void set_config(const Config& config);

    // ---- SpiDevice ----
    void spi_select(bool selected) override;
    void spi_transfer(std::span<const uint8_t> bytes, bool data, uint64_t start_us, uint64_t end_us) override;

    // ---- observation ----
    Ssd1320Status status() const;
    // GDDRAM rows 0..79, 80 bytes each.
    std::vector<uint8_t> ram() const;
    // 4-bit levels of rows 0..79, one byte a pixel, row by row.
    std::vector<uint8_t> levels() const;
    // What a viewer sees, grey 0..255, one byte a pixel, row by row.
    std::vector<uint8_t> picture() const;
    // The last command transfers (opcode and arguments as sent), oldest first.
    std::vector<std::vector<uint8_t>> commands() const;
    void clear_commands();

private:
    static void vcc_observer(uint32_t line, bool released, bool level, void* context);
    void command_byte(uint8_t byte, uint64_t time_us);
    void execute(uint64_t time_us);
    void data_byte(uint8_t byte);
    void frame_start(uint64_t bytes_end_us);
    void pulse_thread();

    GpioModel& gpio_;
    const uint32_t vcc_line_;
    const uint32_t frame_line_;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    Config config_;
    Ssd1320Status status_;
    std::array<uint8_t, kRamColumns * kRamRows> ram_{};
    uint64_t vcc_on_us_ = 0;

    std::vector<uint8_t> pending_;  // opcode and the arguments so far
    size_t pending_need_ = 0;
    std::deque<std::vector<uint8_t>> log_;

    uint8_t col_start_ = 0;
    uint8_t col_end_ = kRamColumns - 1;
    uint8_t row_start_ = 0;
    uint8_t row_end_ = kRamRows - 1;
    uint8_t col_ = 0;
    uint8_t row_ = 0;
    bool window_set_ = false;

    uint64_t last_pulse_us_ = 0;
    uint64_t last_write_pulse_ = UINT64_MAX;

    std::thread thread_;
};

}  // namespace host_models
