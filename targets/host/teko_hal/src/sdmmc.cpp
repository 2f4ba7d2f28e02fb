// The card controller: the card's presence and identity come from the card model.

#include "teko_hal/sdmmc.h"

#include "teko_hal/host_card.h"

#include <algorithm>
#include <cstring>

void teko_hal_sdmmc_init(uint32_t controller) {
    (void)controller;
}

// Needs no setup: success means only that the card model reports a card.
bool teko_hal_sdmmc_init_card(void) {
    return host_card_is_present();
}

bool teko_hal_sd_alive(void) {
    return host_card_is_present();
}

bool teko_hal_sdmmc_get_card_info(TekoHalSdInfo* info) {
    // On failure info is not written.
    if(!info || !host_card_is_present()) return false;
    const HostCardDescription d = host_card_read_description();
    std::memset(info, 0, sizeof(*info));
    // Clamped rather than truncated: 5,000,000,000 sectors give 4,294,967,295, where a plain cast
    // would give 705,032,704.
    info->logical_block_count = static_cast<uint32_t>(std::min<uint64_t>(d.sectors, UINT32_MAX));
    info->logical_block_size = kTekoHalSdBlockSize;
    info->manufacturer_id = d.manufacturer_id;
    // strncpy adds no terminator when the text fills the limit. Copying one byte less than the
    // field into zeroed memory keeps the string terminated; longer text is cut.
    std::strncpy(info->oem_id, d.oem_id.c_str(), sizeof(info->oem_id) - 1);
    std::strncpy(info->product_name, d.product_name.c_str(), sizeof(info->product_name) - 1);
    info->product_revision_major = d.revision_major;
    info->product_revision_minor = d.revision_minor;
    info->product_serial_number = d.serial;
    info->manufacturing_month = d.month;
    info->manufacturing_year = d.year;
    return true;
}

// Refuses every request: the buffer is left untouched and the result is false.
bool teko_hal_sdmmc_read_blocks(uint32_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms) {
    (void)buffer;
    (void)address;
    (void)count;
    (void)timeout_ms;
    return false;
}

bool teko_hal_sdmmc_write_blocks(const uint32_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms) {
    (void)buffer;
    (void)address;
    (void)count;
    (void)timeout_ms;
    // Nothing reaches the card, whatever the arguments.
    return false;
}
