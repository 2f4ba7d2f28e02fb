/*
 * Packs and unpacks USB PD headers and 32-bit objects, keeping no state between calls. A received
 * message goes through the length check first, because the object reader does no bounds check of
 * its own. Source objects then become capability entries, one entry is picked for a wanted voltage
 * and current, and its position goes into a fixed or PPS request word.
 */
#include "power/usb_pd_message.h"

#include "teko/core/check.h"

#include <algorithm>

namespace {

constexpr uint32_t kCurrentLimitMa = 3000;
constexpr uint32_t kRequestNoSuspend = 1u << 24;
constexpr uint32_t kRequestUsbCommunications = 1u << 25;

} // namespace

// Two fixed supplies in the layout the parser below reads: 0x64 x 50 mV = 5 V and 0xB4 x 50 mV = 9
// V, both with 0x12C x 10 mA = 3 A.
const uint32_t pd_sink_pdos[2] = {0x0401912C, 0x0402D12C};

uint16_t pd_header_encode(const PdHeaderSop0* header) {
    teko_check(header);
    // The masks keep an oversized field out of its neighbours, so a msg_id of 8 goes out as 0.
    return static_cast<uint16_t>((header->msg_type & 0x1F) | (header->data_role & 1) << 5 |
                                 (header->revision & 3) << 6 | (header->power_role & 1) << 8 |
                                 (header->msg_id & 7) << 9 | (header->nb_objects & 7) << 12 |
                                 (header->extended & 1) << 15);
}

PdHeaderSop0 pd_header_decode(uint16_t raw) {
    PdHeaderSop0 header;
    header.msg_type = raw & 0x1F;
    header.data_role = (raw >> 5) & 1;
    header.revision = (raw >> 6) & 3;
    header.power_role = (raw >> 8) & 1;
    header.msg_id = (raw >> 9) & 7;
    header.nb_objects = (raw >> 12) & 7;
    header.extended = (raw >> 15) & 1;
    return header;
}

uint32_t pd_read_object(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

bool pd_msg_length_valid(const uint8_t* bytes, size_t size) {
    if(!bytes || size < PD_MSG_HEADER_SIZE || size > PD_MSG_MAX_SIZE) return false;
    const PdHeaderSop0 header = pd_header_decode(static_cast<uint16_t>(bytes[0] | bytes[1] << 8));
    // Extra bytes fail just as missing ones do.
    return size == PD_MSG_HEADER_SIZE + PD_MSG_OBJECT_SIZE * static_cast<size_t>(header.nb_objects);
}

bool pd_msg_needs_goodcrc(uint8_t ordered_set, const PdHeaderSop0* header) {
    teko_check(header);
    if(ordered_set != PdOrdSetSOP0 || !header->power_role || !header->data_role) return false;
    // Control type 1 is GoodCRC itself, which must not be acknowledged in turn.
    if(header->nb_objects == 0) return header->msg_type >= 2 && header->msg_type <= 24;
    return (header->msg_type >= 1 && header->msg_type <= 12) || header->msg_type == 15;
}

uint8_t pd_msg_parse_capabilities(const uint32_t* objects, size_t count, PowerUsbPdCapabilityEntry* entries) {
    teko_check(objects || count == 0);
    teko_check(entries);
    uint8_t kept = 0;
    for(size_t i = 0; i < count && kept < POWER_USB_PD_CAP_MAX; i++) {
        const uint32_t pdo = objects[i];
        PowerUsbPdCapabilityEntry entry{};
        // Counts skipped objects too: if object 2 is a battery supply, object 3 lands in
        // entries[1] with position 3, the number a request must carry.
        entry.position = static_cast<uint8_t>(i + 1);
        if((pdo >> 30) == 0) {
            entry.fixed = true;
            entry.voltage_max = ((pdo >> 10) & 0x3FF) * 50;
            entry.voltage_min = entry.voltage_max;
            entry.current_max = std::min((pdo & 0x3FF) * 10, kCurrentLimitMa);
        } else if((pdo >> 30) == 3 && ((pdo >> 28) & 3) == 0) {
            entry.fixed = false;
            entry.voltage_max = ((pdo >> 17) & 0xFF) * 100;
            entry.voltage_min = ((pdo >> 8) & 0xFF) * 100;
            entry.current_max = std::min((pdo & 0x7F) * 50, kCurrentLimitMa);
        } else {
            continue; // variable and battery supplies, other augmented objects
        }
        entries[kept++] = entry;
    }
    return kept;
}

int pd_select_capability(const PowerUsbPdCapability* caps, uint32_t voltage_mv, uint32_t current_ma) {
    teko_check(caps);
    const int count = std::min<int>(caps->cap_number, POWER_USB_PD_CAP_MAX);
    // An exact fixed voltage wins over a PPS range that also covers it, and among equals the later
    // entry wins. A current of 0 accepts any entry.
    for(int i = count - 1; i >= 0; i--) {
        const PowerUsbPdCapabilityEntry& entry = caps->cap[i];
        if(entry.fixed && entry.voltage_max == voltage_mv && entry.current_max >= current_ma) return i;
    }
    for(int i = count - 1; i >= 0; i--) {
        const PowerUsbPdCapabilityEntry& entry = caps->cap[i];
        if(!entry.fixed && entry.voltage_min <= voltage_mv && voltage_mv <= entry.voltage_max &&
            entry.current_max >= current_ma) {
            return i;
        }
    }
    return -1;
}

uint32_t pd_request_fixed(uint8_t position, uint32_t current_ma) {
    // Units of 10 mA, rounded down: 2555 mA becomes 255. The clamp keeps the value inside its ten
    // bits.
    const uint32_t units = std::min<uint32_t>(current_ma / 10, 0x3FF);
    return static_cast<uint32_t>(position & 0xF) << 28 | kRequestNoSuspend | kRequestUsbCommunications | units << 10 |
           units;
}

uint32_t pd_request_pps(uint8_t position, uint32_t voltage_mv, uint32_t current_ma) {
    // Steps of 20 mV and 50 mA, rounded down: 7000 mV gives 350 and 2000 mA gives 40.
    const uint32_t volts = std::min<uint32_t>(voltage_mv / 20, 0xFFF);
    const uint32_t amps = std::min<uint32_t>(current_ma / 50, 0x7F);
    return static_cast<uint32_t>(position & 0xF) << 28 | kRequestNoSuspend | kRequestUsbCommunications | volts << 9 |
           amps;
}
