/*
 * Brings up the OLED panel and sends it commands and pictures over SPI. Public calls check their
 * arguments, take the bus through BusHold for the whole sequence and pass the bytes to send, which
 * sets the data/command line before each transfer. A picture is an address window followed by
 * exactly one frame of data. Transfer failures come back as false, while bad arguments and
 * malformed tables stop the system. ssd1320_init has to succeed before pictures, contrast or sleep
 * calls are of use.
 */
#include "ssd1320/ssd1320.h"

#include "teko/core/check.h"
#include "teko/core/kernel.h"

#include <array>

namespace {

constexpr uint32_t kTimeoutMs = 100;
constexpr uint8_t kEntryMaxLength = 15;
constexpr uint8_t kEntryPause = 254;
constexpr uint8_t kEntryEnd = 255;
// Has to divide the frame size, or the last piece of a clear would run past the frame: 6400 / 32
// is 200 transfers.
constexpr size_t kClearPiece = 32;
constexpr uint8_t kWindowColumns[] = {0x21, 0x00, 0x4F};
constexpr uint8_t kWindowRows[] = {0x22, 0x00, 0x9F};

// Holds the bus (chip select) for a sequence of transfers.
class BusHold {
public:
    explicit BusHold(const Ssd1320* display)
        : bus_(display->bus) {
        teko_hal_spi_acquire(bus_);
    }
    ~BusHold() {
        teko_hal_spi_release(bus_);
    }
    // A copy would release the same bus a second time when it is destroyed.
    BusHold(const BusHold&) = delete;
    BusHold& operator=(const BusHold&) = delete;

private:
    TekoHalSpiBusHandle* bus_;
};

// Does not take the bus itself; the caller must hold it, so that no other user gets in between the
// window and its data.
bool send(const Ssd1320* display, bool data, const uint8_t* bytes, size_t size) {
    teko_hal_gpio_write(display->data_command, data);
    return teko_hal_spi_bus_tx(display->bus, bytes, size, kTimeoutMs);
}

bool send_window(const Ssd1320* display) {
    return send(display, false, kWindowColumns, sizeof(kWindowColumns)) &&
           send(display, false, kWindowRows, sizeof(kWindowRows));
}

void check_display(const Ssd1320* display) {
    teko_check(display && display->bus && display->supply_enable && display->data_command);
}

}  // namespace

// A length of 1 stands for two command bytes, the command and one argument. The 18 entries and the
// end mark fill the 66 bytes exactly, so SSD1320_INIT_TABLE_SIZE must change with them. The table
// leaves the display off; waking it is left to ssd1320_init.
const uint8_t display_init_table_ssd1320[SSD1320_INIT_TABLE_SIZE] = {
    0, 0xAE,                                 // display off
    1, 0xD5, 0x22,                           // clock
    1, 0xA8, 0x4F,                           // 80 rows
    1, 0xD3, 0x78,                           // display offset
    1, 0xA2, 0x00,                           // start line
    0, 0xA1,                                 // segment remap
    0, 0xC0,                                 // COM direction
    1, 0xDA, 0x32,                           // COM pins
    1, 0x81, 0x27,                           // contrast
    1, 0xBC, 0x10,                           // pre-charge voltage
    1, 0xD9, 0x42,                           // pre-charge period
    1, 0xDB, 0x30,                           // VCOMH
    1, 0xAD, 0x10,                           // current reference
    3, 0xD8, 0xD5, 0xF0, 0x21,               //
    15, 0xBE, 0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11, 0x15, 0x19, 0x1E, 0x24, 0x2A, 0x31, 0x38, 0x3F,  // grey table
    1, 0x20, 0x00,                           // horizontal addressing
    0, 0xA4,                                 // show RAM
    0, 0xA6,                                 // not inverted
    kEntryEnd,
};

bool ssd1320_send_command(const Ssd1320* display, const uint8_t* command, size_t size) {
    check_display(display);
    teko_check(command && size > 0);
    BusHold hold(display);
    return send(display, false, command, size);
}

bool ssd1320_send_init_sequence(const Ssd1320* display, const uint8_t* table, size_t size) {
    check_display(display);
    teko_check(table);
    size_t at = 0;
    for(;;) {
        // Checked before each entry, so a table without an end mark stops here instead of being
        // read past its end.
        teko_check(at < size);
        const uint8_t length = table[at];
        if(length == kEntryEnd) return true;
        if(length == kEntryPause) {
            teko_check(at + 1 < size);
            teko_delay_ms(table[at + 1]);
            at += 2;
            continue;
        }
        // Pause and end marks are handled above, as both exceed the length limit. The whole entry
        // must lie inside the table: with length 3 at position 0 it needs 5 bytes.
        teko_check(length <= kEntryMaxLength && at + 1 + length + 1 <= size);
        if(!ssd1320_send_command(display, &table[at + 1], size_t{length} + 1)) return false;
        // Steps over the length byte and length + 1 command bytes: {0, 0xAE} takes the position
        // from 0 to 2, and {1, 0xD5, 0x22} from there to 5.
        at += size_t{length} + 2;
    }
}

bool ssd1320_clear(const Ssd1320* display) {
    check_display(display);
    static constexpr std::array<uint8_t, kClearPiece> kZeros{};
    // One hold covers the window and all pieces. The window therefore goes out through send, as
    // ssd1320_send_command would acquire the bus again.
    BusHold hold(display);
    if(!send_window(display)) return false;
    for(size_t sent = 0; sent < SSD1320_FRAME_SIZE; sent += kClearPiece) {
        if(!send(display, true, kZeros.data(), kZeros.size())) return false;
    }
    return true;
}

bool ssd1320_draw(const Ssd1320* display, const uint8_t* frame) {
    check_display(display);
    teko_check(frame);
    BusHold hold(display);
    return send_window(display) && send(display, true, frame, SSD1320_FRAME_SIZE);
}

bool ssd1320_set_contrast(const Ssd1320* display, uint8_t contrast) {
    const uint8_t command[] = {0x81, contrast};
    return ssd1320_send_command(display, command, sizeof(command));
}

bool ssd1320_sleep_mode(const Ssd1320* display, bool sleep) {
    const uint8_t command = sleep ? 0xAE : 0xAF;
    return ssd1320_send_command(display, &command, 1);
}

bool ssd1320_init(const Ssd1320* display) {
    check_display(display);
    teko_hal_gpio_init_simple(display->supply_enable, TekoHalGpioModeOutputPushPull);
    // The panel stays without its supply until the memory is configured and cleared, so leftover
    // contents are not shown at power-up.
    teko_hal_gpio_write(display->supply_enable, false);
    teko_hal_gpio_init_simple(display->data_command, TekoHalGpioModeOutputPushPull);
    teko_delay_ms(1);
    bool ok = ssd1320_send_init_sequence(display, display_init_table_ssd1320, sizeof(display_init_table_ssd1320));
    ok = ok && ssd1320_clear(display);
    // The supply and the waits follow even after a failed step; only the remaining transfers are
    // skipped, and the result is false.
    teko_hal_gpio_write(display->supply_enable, true);
    teko_delay_ms(5);
    ok = ok && ssd1320_sleep_mode(display, false);
    teko_delay_ms(10);
    return ok;
}
