#pragma once
// The simulated memory card: one host folder per volume inside the board's state folder, plus a
// small description file (card identity, partition table, file-system type and label of each
// volume). A card without volume folders is blank: it has no partitions.
//
//   <state>/card/card.txt   description ("key=value" lines)
//   <state>/card/bkp        volume 0 (first partition)
//   <state>/card/ext        volume 1 (second partition)
//
// Tests and the board page also use the controls below: insert or remove the card, the write
// protect switch, read and write errors on chosen files, a slow card.

#include <cstdint>
#include <string>

inline constexpr uint8_t kHostCardVolumeCount = 2;

typedef enum {
    HostCardFsNone = 0,  // partition without a file system
    HostCardFsFat12 = 1,
    HostCardFsFat16 = 2,
    HostCardFsFat32 = 3,
    HostCardFsExfat = 4,
} HostCardFs;

struct HostCardVolume {
    uint64_t sectors = 0;  // partition size; 0: no partition
    HostCardFs fs = HostCardFsNone;
    uint32_t sectors_per_cluster = 0;  // 0: the default for the file system and size
    std::string label;
};

struct HostCardDescription {
    uint64_t sectors = 62333952;  // a 32 GB card
    uint8_t manufacturer_id = 0x03;
    std::string oem_id = "SD";
    std::string product_name = "SC32G";
    uint8_t revision_major = 8;
    uint8_t revision_minor = 0;
    uint32_t serial = 0x1F2E3D4C;
    uint8_t month = 6;
    uint16_t year = 2023;
    HostCardVolume volumes[kHostCardVolumeCount];
};

// Host folder of a volume ("" when the board keeps no state, which is a board without a card).
std::string host_card_volume_path(uint8_t volume);
// The card description. Without a description file: the default identity, and a partition for
// each volume folder that exists, laid out as this system partitions a card.
HostCardDescription host_card_read_description(void);
bool host_card_write_description(const HostCardDescription& description);
// Makes a partitioned card with both volumes formatted (exFAT, label "Gantrix SD") and empty,
// as the first-boot repair leaves it. Existing volume folders are kept.
bool host_card_create_default(void);
// Copies the product's converted artwork and sounds (the build's "apps_assets" folder) into
// "/ext/apps_assets" of the card. A file on the card is replaced only when the build's copy is
// newer, so a rebuilt picture arrives while one an owner uploaded later stays. Does nothing on a card without its "ext" volume; false when a copy failed.
bool host_card_install_assets(const std::string& from);

// Card present (default) or removed. Without a state folder there is never a card.
void host_card_set_present(bool present);
bool host_card_is_present(void);
void host_card_set_write_protect(bool on);
bool host_card_is_write_protected(void);

typedef enum {
    HostCardFaultNone = 0,
    HostCardFaultRead = (1 << 0),
    HostCardFaultWrite = (1 << 1),
} HostCardFault;

// Read or write errors on one file, named by its card path ("1:/dir/file.bin"; letter case
// does not matter). A fault of HostCardFaultNone removes it.
void host_card_set_file_fault(const char* card_path, unsigned faults);
unsigned host_card_get_file_fault(const char* card_path);
void host_card_clear_faults(void);
// Extra time every file transfer takes (a slow card).
void host_card_set_latency_us(uint32_t latency_us);
uint32_t host_card_get_latency_us(void);
