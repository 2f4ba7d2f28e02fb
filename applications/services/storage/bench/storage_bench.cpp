// Sequential read and write of a 4 MiB file through the storage service against plain host file
// calls on the same disk, in 512-byte and 16 KiB chunks. Prints MB/s and the service/host ratio.
//
// Run: storage_bench [repetitions]

#include "teko_test/runtime_boot.h"
#include "storage_test/storage_fixture.h"

#include "teko/core/log.h"
#include "teko/core/teko.h"
#include "teko/core/thread.h"
#include "teko_hal/host_board.h"
#include "teko_hal/serial.h"
#include "teko_hal/teko_hal.h"

#include <host_kernel/kernel.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// Times the same transfers through the storage service and through direct host calls, keeping the
// fastest run of each. After start-up it first measures a bare request, then for each chunk size
// writes before it reads, because the reads need the file the writes left. A failed or short
// transfer aborts the program, so no speed is printed for incomplete work.
constexpr size_t kFileSize = 4 * 1024 * 1024;

double seconds_of(const std::function<void()>& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of several runs: the least disturbed by the other work on the machine.
double best_mb_per_s(int repetitions, const std::function<void()>& body) {
    double best = 0;
    // Opening and closing the file count in the time. MB means a million bytes: 4194304 bytes in
    // 0.01 s give 419.4 MB/s.
    for(int i = 0; i < repetitions; i++) best = std::max(best, kFileSize / seconds_of(body) / 1e6);
    return best;
}

void service_write(Storage* storage, size_t chunk, const std::vector<uint8_t>& data) {
    File* file = storage_file_alloc(storage);
    if(!storage_file_open(file, "/ext/bench.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS)) std::abort();
    // The chunk must divide kFileSize, as each step moves a full one: 8192 steps of 512 bytes or
    // 256 of 16384. With any other size the last step would run past the end of the buffer.
    for(size_t done = 0; done < kFileSize; done += chunk) {
        if(storage_file_write(file, data.data() + done, chunk) != chunk) std::abort();
    }
    // Freeing also closes the handle, so the path can be opened again by the next run.
    storage_file_free(file);
}

void service_read(Storage* storage, size_t chunk, std::vector<uint8_t>* data) {
    File* file = storage_file_alloc(storage);
    if(!storage_file_open(file, "/ext/bench.bin", FSAM_READ, FSOM_OPEN_EXISTING)) std::abort();
    for(size_t done = 0; done < kFileSize; done += chunk) {
        if(storage_file_read(file, data->data() + done, chunk) != chunk) std::abort();
    }
    storage_file_free(file);
}

void host_write(const std::string& path, size_t chunk, const std::vector<uint8_t>& data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if(fd < 0) std::abort();
    for(size_t done = 0; done < kFileSize; done += chunk) {
        // The signed comparison catches -1 as well as a partial write; neither is retried. Without
        // an fsync, the time covers handing the data to the kernel, not its arrival on the disk.
        if(::write(fd, data.data() + done, chunk) != static_cast<ssize_t>(chunk)) std::abort();
    }
    ::close(fd);
}

void host_read(const std::string& path, size_t chunk, std::vector<uint8_t>* data) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if(fd < 0) std::abort();
    for(size_t done = 0; done < kFileSize; done += chunk) {
        if(::read(fd, data->data() + done, chunk) != static_cast<ssize_t>(chunk)) std::abort();
    }
    ::close(fd);
}

void boot_runtime() {
    HostBoardConfig config;
    // Descriptor 2 is standard error, which keeps console output apart from the results on
    // standard output.
    config.console_fd = 2;
    teko_test_runtime_boot(config);
}

}  // namespace

int main(int argc, char** argv) {
    // No argument gives 7 runs; text that is not a number, zero or a negative value gives 1.
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    boot_runtime();
    {
        card_test::TempBoardState board;
        storage_test::StorageService service;
        service.start();
        Storage* storage = service.get();
        const std::string host_path = board.path() + "/host-bench.bin";
        std::vector<uint8_t> data(kFileSize);
        // Byte i is (31 * i + 7) modulo 256, so the data starts 7, 38, 69 and repeats every 256
        // bytes.
        for(size_t i = 0; i < kFileSize; i++) data[i] = static_cast<uint8_t>(i * 31 + 7);
        std::vector<uint8_t> back(kFileSize);

        // The cost of one request that does no file work: the round trip through the service.
        {
            File* file = storage_file_alloc(storage);
            service_write(storage, kFileSize, data);
            storage_file_open(file, "/ext/bench.bin", FSAM_READ, FSOM_OPEN_EXISTING);
            constexpr int kCalls = 20000;
            double best = 1e9;
            for(int r = 0; r < repetitions; r++) {
                // The whole batch is timed and divided, since one call is too short to time well:
                // 20000 calls in 0.1 s make 5.0 us each.
                best = std::min(best, seconds_of([&] {
                    for(int i = 0; i < kCalls; i++) storage_file_tell(file);
                }) / kCalls);
            }
            // Must come before the table: opening a path that is already open waits for its close,
            // so the first service_write below would never return.
            storage_file_free(file);
            std::printf("request round trip: %.1f us\n", best * 1e6);
        }
        std::printf("%-8s %-6s %12s %12s %8s\n", "chunk", "op", "service MB/s", "host MB/s", "ratio");
        for(const size_t chunk : {size_t{512}, size_t{16384}}) {
            const double sw = best_mb_per_s(repetitions, [&] { service_write(storage, chunk, data); });
            const double hw = best_mb_per_s(repetitions, [&] { host_write(host_path, chunk, data); });
            const double sr = best_mb_per_s(repetitions, [&] { service_read(storage, chunk, &back); });
            const double hr = best_mb_per_s(repetitions, [&] { host_read(host_path, chunk, &back); });
            if(back != data) std::abort();
            // A ratio of 0.50 means the service reaches half the host's speed.
            std::printf("%-8zu %-6s %12.1f %12.1f %8.2f\n", chunk, "write", sw, hw, sw / hw);
            std::printf("%-8zu %-6s %12.1f %12.1f %8.2f\n", chunk, "read", sr, hr, sr / hr);
        }
        service.stop();
    }
    // _exit skips the flushing of standard streams and the static destructors, so buffered results
    // would be lost without this call.
    std::fflush(stdout);
    _exit(0);
}
