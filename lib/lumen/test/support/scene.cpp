/*
 * Gives each test a freshly started library whose clock, log and files belong to the fixture.
 * SetUp registers callbacks that receive pointers to fixture members, so changing now_ moves the
 * library's time and log lines land in logs_. Files made by write_file are opened by the library
 * through the same folder. TearDown shuts the library down and compares the live block count with
 * the one taken before the start.
 */
#include "scene.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace lumen_test {

namespace {

// Reads the fixture's clock through the pointer at each call, so a change to now_ counts at once.
uint32_t fake_tick(void* context) {
    return *static_cast<uint32_t*>(context);
}

void capture_log(LumenLogLevel, const char* text, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(text);
}

// Files of the host file system, below the test's folder.
void* fs_open(const char* path, void* context) {
    // Joined without a separator, so the path must start with a slash, as those from write_file
    // do.
    const std::string full = *static_cast<std::string*>(context) + path;
    return std::fopen(full.c_str(), "rb");
}
void fs_close(void* file, void*) {
    std::fclose(static_cast<std::FILE*>(file));
}
bool fs_read(void* file, void* buffer, uint32_t length, uint32_t* read, void*) {
    *read = static_cast<uint32_t>(std::fread(buffer, 1, length, static_cast<std::FILE*>(file)));
    // A short read at the end of the file still succeeds: asking for 100 bytes with 30 left gives
    // 30 and true.
    return !std::ferror(static_cast<std::FILE*>(file));
}
bool fs_seek(void* file, int32_t offset, LumenFsWhence whence, void*) {
    const int w = whence == LumenFsWhenceSet ? SEEK_SET : whence == LumenFsWhenceCur ? SEEK_CUR : SEEK_END;
    return std::fseek(static_cast<std::FILE*>(file), offset, w) == 0;
}
bool fs_tell(void* file, uint32_t* position, void*) {
    const long p = std::ftell(static_cast<std::FILE*>(file));
    *position = static_cast<uint32_t>(p);
    // ftell returns -1 on failure, and the position is then meaningless.
    return p >= 0;
}

} // namespace

void LumenTest::SetUp() {
    LumenMemStats stats;
    // Taken before lumen_init, so blocks allocated during start-up must also be gone by TearDown.
    lumen_mem_get_stats(&stats);
    live_blocks_at_start_ = stats.live_blocks;
    lumen_init();
    lumen_set_tick_callback(fake_tick, &now_);
    lumen_set_log_callback(capture_log, &logs_);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::string(LUMEN_OUT_DIR) + "/files/" + info->test_suite_name() + "." + info->name();
    // Clears what an earlier run of the same test left behind.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    const LumenFsDriver driver{fs_open, fs_close, fs_read, fs_seek, fs_tell, &dir_};
    lumen_fs_set_driver(&driver);
}

void LumenTest::TearDown() {
    // Must come before the count. The fixture does not free its displays itself, so the check
    // relies on this call releasing them.
    lumen_deinit();
    LumenMemStats stats;
    lumen_mem_get_stats(&stats);
    EXPECT_EQ(stats.live_blocks, live_blocks_at_start_) << "the library leaked blocks";
}

void LumenTest::advance(uint32_t ms, uint32_t step) {
    // Whole steps only, so time may overshoot: advance(20) with step 8 moves the clock by 24 ms.
    // The step must not be zero.
    for(uint32_t t = 0; t < ms; t += step) {
        // The clock moves first, so the handler sees the new time.
        now_ += step;
        lumen_timer_handler();
    }
}

void LumenTest::on_flush(LumenDisplay*, const LumenArea* area, uint8_t*, void* context) {
    LumenTest* self = static_cast<LumenTest*>(context);
    self->flushes_++;
    // Copied by value, so the test can read it after the callback has returned.
    self->last_flush_area_ = *area;
}

LumenDisplay* LumenTest::front() {
    if(!front_) {
        front_ = lumen_display_alloc(72, 16, LumenColorFormatRgb888);
        lumen_display_set_flush_callback(front_, on_flush, this);
    }
    return front_;
}

LumenDisplay* LumenTest::back() {
    // No flush callback is set here, so flushes_ counts the front display only.
    if(!back_) back_ = lumen_display_alloc(160, 80, LumenColorFormatL8);
    return back_;
}

void LumenTest::render(LumenDisplay* display) {
    lumen_display_refresh_now(display);
}

std::string LumenTest::write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = "/" + name;
    // The stream closes on return, so the file is complete before the caller uses its path.
    std::ofstream out(dir_ + path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

bool LumenTest::logged(const std::string& text) const {
    // Matches any part of a line, and the lines are kept for the whole test.
    for(const std::string& line : logs_) {
        if(line.find(text) != std::string::npos) return true;
    }
    return false;
}

std::vector<uint8_t> bin_file(uint8_t format, uint16_t width, uint16_t height, uint16_t stride,
    const std::vector<uint8_t>& payload, uint16_t flags) {
    std::vector<uint8_t> bytes(12 + payload.size(), 0);
    const uint16_t fields[] = {flags, width, height, stride};
    bytes[0] = 0x19;
    bytes[1] = format;
    // Writes four 16-bit fields from byte 2, low byte first: width 300 puts 2C 01 in bytes 4 and
    // 5. Bytes 10 and 11 stay zero, and the stride is not checked against the payload.
    for(size_t i = 0; i < 4; i++) {
        bytes[2 + 2 * i] = static_cast<uint8_t>(fields[i]);
        bytes[3 + 2 * i] = static_cast<uint8_t>(fields[i] >> 8);
    }
    for(size_t i = 0; i < payload.size(); i++)
        bytes[12 + i] = payload[i];
    return bytes;
}

} // namespace lumen_test
