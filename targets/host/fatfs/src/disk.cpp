// The disk glue: one physical drive, the card behind the HAL.

#include "fatfs/fatfs.h"

#include "teko_hal/host_card.h"
#include "teko_hal/sdmmc.h"

// Nothing has to be set up: the result is the state at the moment of the call.
uint8_t fat_disk_initialize(uint8_t physical_drive) {
    return fat_disk_status(physical_drive);
}

uint8_t fat_disk_status(uint8_t physical_drive) {
    // Only drive 0 exists; any other number reads as not initialised, just as an absent card does.
    if(physical_drive != 0 || !teko_hal_sd_alive()) return kFatDiskStatusNotInitialised;
    return host_card_is_write_protected() ? kFatDiskStatusProtected : 0;
}

// The command decides the type behind buffer: 64 bits for the sector count, 16 for the sector
// size, 32 for the block size. The caller must supply storage of that width.
FatDiskResult fat_disk_ioctl(uint8_t physical_drive, FatIoctl command, void* buffer) {
    if(physical_drive != 0 || !teko_hal_sd_alive()) return FatDiskNotReady;
    TekoHalSdInfo info{};
    switch(command) {
    case FatIoctlSync:
        // Succeeds without doing anything and ignores buffer, which may be null.
        return FatDiskOk;
    case FatIoctlGetSectorCount:
        if(!buffer || !teko_hal_sdmmc_get_card_info(&info)) return FatDiskError;
        *static_cast<uint64_t*>(buffer) = info.logical_block_count;
        return FatDiskOk;
    case FatIoctlGetSectorSize:
        if(!buffer || !teko_hal_sdmmc_get_card_info(&info)) return FatDiskError;
        *static_cast<uint16_t*>(buffer) = static_cast<uint16_t>(info.logical_block_size);
        return FatDiskOk;
    case FatIoctlGetBlockSize:
        if(!buffer || !teko_hal_sdmmc_get_card_info(&info)) return FatDiskError;
        *static_cast<uint32_t*>(buffer) = info.logical_block_size;
        return FatDiskOk;
    default:
        return FatDiskParameterError;
    }
}
