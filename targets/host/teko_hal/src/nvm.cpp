// Boot mode and flags, kept in the state folder so they survive a reset.

#include "teko_hal/nvm.h"

#include "state_file.h"

#include <cstdio>
#include <mutex>

namespace {

constexpr const char* kFile = "nvm";

struct Nvm {
    std::mutex mutex;
    bool loaded = false;
    unsigned boot_mode = TekoHalNvmBootModeNormal;
    unsigned flags = 0;
};

Nvm& nvm() {
    static Nvm* instance = new Nvm();
    return *instance;
}

// The caller holds the mutex. The loaded mark is set before reading, so a missing or malformed
// file leaves the defaults and is not tried again.
void load_locked(Nvm& n) {
    if(n.loaded) return;
    n.loaded = true;
    if(auto content = state_file_read(kFile)) {
        unsigned mode = 0, flags = 0;
        // Both numbers must parse, otherwise neither is taken.
        if(std::sscanf(content->c_str(), "boot_mode=%u flags=%u", &mode, &flags) == 2) {
            // A mode above 1 falls back to 0 while the flags are kept: "boot_mode=7 flags=4" gives
            // mode 0 and flags 4.
            n.boot_mode = mode <= 1u ? mode : 0u;
            n.flags = flags;
        }
    }
}

// The caller holds the mutex. The text must keep the format load_locked scans.
void save_locked(const Nvm& n) {
    char text[64];
    std::snprintf(text, sizeof(text), "boot_mode=%u flags=%u\n", n.boot_mode, n.flags);
    state_file_write(kFile, text);
}

}  // namespace

void teko_hal_nvm_init(void) {
    Nvm& n = nvm();
    std::lock_guard<std::mutex> lock(n.mutex);
    load_locked(n);
}

TekoHalNvmBootMode teko_hal_nvm_get_boot_mode(void) {
    Nvm& n = nvm();
    std::lock_guard<std::mutex> lock(n.mutex);
    load_locked(n);
    return static_cast<TekoHalNvmBootMode>(n.boot_mode);
}

void teko_hal_nvm_set_boot_mode(TekoHalNvmBootMode mode) {
    Nvm& n = nvm();
    std::lock_guard<std::mutex> lock(n.mutex);
    // Both values share one file, so the stored flags must be loaded before saving a new mode, or
    // the defaults would overwrite them.
    load_locked(n);
    n.boot_mode = mode;
    save_locked(n);
}

bool teko_hal_nvm_is_flag_set(TekoHalNvmFlag flag) {
    Nvm& n = nvm();
    std::lock_guard<std::mutex> lock(n.mutex);
    load_locked(n);
    // For a mask of several bits, one matching bit is enough.
    return (n.flags & flag) != 0;
}

void teko_hal_nvm_set_flag(TekoHalNvmFlag flag) {
    Nvm& n = nvm();
    std::lock_guard<std::mutex> lock(n.mutex);
    load_locked(n);
    n.flags |= flag;
    save_locked(n);
}

void teko_hal_nvm_reset_flag(TekoHalNvmFlag flag) {
    Nvm& n = nvm();
    std::lock_guard<std::mutex> lock(n.mutex);
    load_locked(n);
    // The cast makes the complement unsigned, so only the given bits are cleared.
    n.flags &= ~static_cast<unsigned>(flag);
    save_locked(n);
}

void teko_hal_nvm_reset(void) {
    Nvm& n = nvm();
    std::lock_guard<std::mutex> lock(n.mutex);
    load_locked(n);
    n.flags = 0;
    n.boot_mode = TekoHalNvmBootModeNormal;
    save_locked(n);
}
