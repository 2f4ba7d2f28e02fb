/*
 * Fills buffers with random bytes, from the kernel's getrandom or, when the board configuration
 * sets deterministic_random, from one fixed-start generator shared by all callers.
 */
#include "teko_hal/random.h"

#include "teko_hal/host_board.h"

#include <sys/random.h>

#include <cstring>
#include <mutex>

namespace {

// A fixed-start generator for tests that need reproducible "random" values.
struct Deterministic {
    std::mutex mutex;
    // Must not be zero: the shifts and XORs below would then yield zero for ever.
    uint64_t state = 0x2545F4914F6CDD1Dull;
    uint8_t next() {
        std::lock_guard<std::mutex> lock(mutex);
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint8_t>(state >> 24);
    }
};

Deterministic& deterministic() {
    static Deterministic* instance = new Deterministic();
    return *instance;
}

}  // namespace

void teko_hal_random_init(void) {
}

void teko_hal_random_fill_buf(void* buffer, size_t length) {
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    if(host_board_config().deterministic_random) {
        // The lock is taken per byte, so concurrent fills share out one sequence between them.
        for(size_t i = 0; i < length; i++) bytes[i] = deterministic().next();
        return;
    }
    size_t filled = 0;
    while(filled < length) {
        // getrandom may deliver fewer bytes than asked, so the loop continues after those already
        // filled.
        const ssize_t n = getrandom(bytes + filled, length - filled, 0);
        if(n > 0) filled += static_cast<size_t>(n);
    }
}

uint32_t teko_hal_random_get(void) {
    uint32_t value;
    teko_hal_random_fill_buf(&value, sizeof(value));
    return value;
}
