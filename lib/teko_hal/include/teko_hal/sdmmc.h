#pragma once
// The memory card controller and the card behind it.

#include <cstdint>

// What the card reports about itself (its CSD and CID registers).
typedef struct {
    uint32_t logical_block_count;
    uint32_t logical_block_size;
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} TekoHalSdInfo;

inline constexpr uint32_t kTekoHalSdBlockSize = 512;

// Controller set-up.
void teko_hal_sdmmc_init(uint32_t controller);
// Detects and initialises the card: true when a card answered.
bool teko_hal_sdmmc_init_card(void);
// Card present and responsive.
bool teko_hal_sd_alive(void);
// Fills the card's identity and size: false without a card.
bool teko_hal_sdmmc_get_card_info(TekoHalSdInfo* info);
// 512-byte block transfers. The simulated card keeps its volumes as host folders, so there is no
// block image behind these: they answer false.
bool teko_hal_sdmmc_read_blocks(uint32_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms);
bool teko_hal_sdmmc_write_blocks(const uint32_t* buffer, uint32_t address, uint32_t count, uint32_t timeout_ms);
