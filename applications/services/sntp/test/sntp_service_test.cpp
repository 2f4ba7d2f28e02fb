// The time service on its thread: settings requests, UTC conversion, and synchronisation with
// real and scripted NTP servers, gated by a stand-in for the Wi-Fi service's record.

#include "sntp/sntp.h"

#include "../src/sntp_wifi.h"
#include "ntp_peers.h"

#include "card_test/card_fixture.h"
#include "datetime/datetime.h"
#include "storage_test/storage_fixture.h"
#include "teko/core/kernel.h"
#include "teko/core/log.h"
#include "teko/core/record.h"
#include "teko/core/thread.h"
#include "teko_hal/rtc.h"

#include <host_kernel/sim_clock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The stand-in Wi-Fi service: what its record reports.
struct WifiStandIn {
    std::atomic<bool> connected{false};
    std::atomic<int> status{0};
    std::atomic<int> queries{0};
};

WifiStandIn g_wifi;

card_test::TempBoardState* g_board = nullptr;

class BoardCleanup : public testing::Environment {
public:
    void TearDown() override {
        delete g_board;
    }
};

// One time service for the whole run (services never end).
Sntp* service() {
    static Sntp* sntp = [] {
        g_board = new card_test::TempBoardState(true);
        testing::AddGlobalTestEnvironment(new BoardCleanup());
        (new storage_test::StorageService())->start();
        TekoThread* thread = teko_thread_alloc_service("SntpSrv", 1024, sntp_srv, nullptr);
        teko_thread_set_appid(thread, "sntp");
        teko_thread_start(thread);
        return static_cast<Sntp*>(teko_record_open(RECORD_SNTP));
    }();
    return sntp;
}

size_t count(const storage_test::LogCapture& log, const std::string& text) {
    const std::string all = log.text();
    size_t found = 0;
    for(size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
        found++;
    return found;
}

// Waits (real time, bounded) until `text` has been logged `times` times.
bool wait_for_log(const storage_test::LogCapture& log, const std::string& text, size_t times = 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while(std::chrono::steady_clock::now() < deadline) {
        if(count(log, text) >= times) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class SntpServiceTest : public testing::Test {
protected:
    void SetUp() override {
        sntp = service();
        teko_log_set_level(TekoLogLevelDebug);
        g_wifi.connected = false;
        g_wifi.status = 0;
    }
    void TearDown() override {
        teko_log_set_level(TekoLogLevelWarn);
    }

    // Ends an attempt the peer has received with a useless answer, so that the next test starts
    // with no attempt running.
    void end_attempt(ntp_test::ScriptedPeer& peer) {
        const size_t failures = count(log, "SNTP time update failed");
        peer.reply({0});
        ASSERT_TRUE(wait_for_log(log, "SNTP time update failed", failures + 1)) << log.text();
    }

    // Settings with quick retries, pointing at `url`; applying them tries at once (with Wi-Fi).
    bool apply(const std::string& url, int32_t timezone = 240, bool enabled = true) {
        SntpSettings settings;
        sntp_get_settings(sntp, &settings);
        std::strcpy(settings.server_address, url.c_str());
        settings.timezone_offset = timezone;
        settings.retry_sync_interval = 300;
        settings.background_sync_interval = 7200;
        settings.is_enabled = enabled;
        return sntp_set_settings(sntp, &settings);
    }

    void publish_wifi(bool connected) {
        g_wifi.connected = connected;
        if(!teko_record_exists(SNTP_RECORD_WIFI)) teko_record_create(SNTP_RECORD_WIFI, &g_wifi);
    }

    static void set_rtc(const DateTime& local) {
        teko_hal_rtc_set_datetime(&local);
    }

    Sntp* sntp = nullptr;
    storage_test::LogCapture log;
};

// Before any Wi-Fi service exists the service runs, answers and sends nothing. Runs first: the
// record "wifi" is published by later tests.
TEST_F(SntpServiceTest, A_NoWifiServiceAtAll) {
    ASSERT_FALSE(teko_record_exists(SNTP_RECORD_WIFI));
    ntp_test::ScriptedPeer peer;
    EXPECT_TRUE(apply(peer.url()));
    sim_clock_advance_ms(3600 * 1000);
    std::vector<uint8_t> request;
    EXPECT_FALSE(peer.receive(&request, 200));
    EXPECT_TRUE(log.contains("Wifi is not connected"));
    SntpSettings settings;
    sntp_get_settings(sntp, &settings);
    EXPECT_EQ(settings.server_address, peer.url());
}

TEST_F(SntpServiceTest, SettingsRoundTrip) {
    SntpSettings settings;
    sntp_get_settings(sntp, &settings);
    settings.timezone_offset = -90;
    settings.boot_delay = 120;
    std::strcpy(settings.server_address, "udp://192.0.2.1:123");
    settings.is_enabled = false;
    ASSERT_TRUE(sntp_set_settings(sntp, &settings));
    SntpSettings read_back;
    sntp_get_settings(sntp, &read_back);
    EXPECT_EQ(read_back.timezone_offset, -90);
    EXPECT_EQ(read_back.background_sync_interval, settings.background_sync_interval);
    EXPECT_EQ(read_back.retry_sync_interval, settings.retry_sync_interval);
    EXPECT_EQ(read_back.boot_delay, 120);
    EXPECT_STREQ(read_back.server_address, "udp://192.0.2.1:123");
    EXPECT_FALSE(read_back.is_enabled);

    // A value out of range is not saved: the one in the file stays in force.
    settings.boot_delay = 30;
    ASSERT_TRUE(sntp_set_settings(sntp, &settings));
    sntp_get_settings(sntp, &read_back);
    EXPECT_EQ(read_back.boot_delay, 120);
}

TEST_F(SntpServiceTest, UtcFromLocalTime) {
    ASSERT_TRUE(apply("udp://192.0.2.1:123", 60, false));
    set_rtc(DateTime{11, 0, 0, 15, 12, 2026, 2});
    DateTime utc;
    datetime_timestamp_to_datetime(static_cast<uint32_t>(sntp_get_utc_timestamp(sntp)), &utc);
    EXPECT_EQ(utc.hour, 10);
    EXPECT_EQ(utc.minute, 0);
    EXPECT_EQ(sntp_get_utc_timestamp_ms(sntp) % 1000, 0u);
    EXPECT_EQ(sntp_get_utc_timestamp_ms(sntp) / 1000, sntp_get_utc_timestamp(sntp));
}

TEST_F(SntpServiceTest, SynchronisesWithChrony) {
    ntp_test::ChronyServer chrony;
    ASSERT_TRUE(chrony.started()) << chrony.log();
    set_rtc(DateTime{0, 0, 0, 1, 1, 2020, 3});
    publish_wifi(true);
    ASSERT_TRUE(apply(chrony.url(), 60));
    ASSERT_TRUE(wait_for_log(log, "SNTP time update successful")) << log.text();
    EXPECT_TRUE(log.contains("Exact UTC time: ")) << log.text();
    EXPECT_TRUE(log.contains("Time adjustment from RTC: +")) << log.text();
    // The clock holds local time, an hour ahead of the server's UTC.
    const int64_t local = teko_hal_rtc_get_timestamp();
    const int64_t host_utc = ntp_test::host_utc_ms() / 1000;
    EXPECT_NEAR(static_cast<double>(local - 3600), static_cast<double>(host_utc), 2.0);
    EXPECT_NEAR(static_cast<double>(sntp_get_utc_timestamp(sntp)), static_cast<double>(host_utc), 2.0);
}

// With the offset +60, a server time of 10:00:00 UTC sets the clock to 11:00:00, and the UTC
// reading gives 10:00:00 back.
TEST_F(SntpServiceTest, ServerTimeGoesIntoTheClockAsLocalTime) {
    publish_wifi(true);
    ntp_test::ScriptedPeer peer;
    ASSERT_TRUE(apply(peer.url(), 60));
    std::vector<uint8_t> request;
    ASSERT_TRUE(peer.receive(&request));
    const DateTime ten{10, 0, 0, 15, 12, 2026, 2};
    const int64_t ten_ms = static_cast<int64_t>(datetime_datetime_to_timestamp(&ten)) * 1000;
    peer.reply(ntp_test::make_reply(request, ten_ms, ten_ms));
    ASSERT_TRUE(wait_for_log(log, "SNTP time update successful")) << log.text();
    EXPECT_TRUE(log.contains("Exact UTC time: 2026-12-15 10:00:00.0")) << log.text();
    DateTime local;
    teko_hal_rtc_get_datetime(&local);
    EXPECT_EQ(local.hour, 11);
    EXPECT_EQ(local.minute, 0);
    EXPECT_EQ(local.day, 15);
    DateTime utc;
    datetime_timestamp_to_datetime(static_cast<uint32_t>(sntp_get_utc_timestamp(sntp)), &utc);
    EXPECT_EQ(utc.hour, 10);
    EXPECT_EQ(utc.minute, 0);
}

TEST_F(SntpServiceTest, NothingIsSentWhileWifiIsDown) {
    publish_wifi(false);
    ntp_test::ScriptedPeer peer;
    ASSERT_TRUE(apply(peer.url()));
    std::vector<uint8_t> request;
    EXPECT_FALSE(peer.receive(&request, 200));
    for(int tick = 0; tick < 3; tick++) {
        sim_clock_advance_ms(300 * 1000);
        EXPECT_FALSE(peer.receive(&request, 100));
    }
    // Wi-Fi comes up: the next tick of the timer tries.
    publish_wifi(true);
    sim_clock_advance_ms(300 * 1000);
    ASSERT_TRUE(peer.receive(&request));
    end_attempt(peer);
}

TEST_F(SntpServiceTest, WifiQueryFailureCountsAsDown) {
    publish_wifi(true);
    g_wifi.status = 1;
    ntp_test::ScriptedPeer peer;
    ASSERT_TRUE(apply(peer.url()));
    std::vector<uint8_t> request;
    EXPECT_FALSE(peer.receive(&request, 200));
    EXPECT_TRUE(log.contains("Failed to get Wifi info: 1")) << log.text();
}

// A server that never answers: the attempt ends after 30 s of uptime with failure, and the next
// one comes after the retry interval.
TEST_F(SntpServiceTest, SilentServerTimesOutAndRetries) {
    publish_wifi(true);
    ntp_test::ScriptedPeer peer;
    ASSERT_TRUE(apply(peer.url()));
    std::vector<uint8_t> request;
    ASSERT_TRUE(peer.receive(&request));
    sim_clock_advance_ms(29 * 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(log.contains("SNTP update timeout"));
    sim_clock_advance_ms(1000);
    ASSERT_TRUE(wait_for_log(log, "SNTP time update failed")) << log.text();
    EXPECT_TRUE(log.contains("SNTP update timeout"));
    // The retry comes 300 s after the attempt or after its failure, not before.
    sim_clock_advance_ms(269 * 1000);
    EXPECT_FALSE(peer.receive(&request, 200));
    sim_clock_advance_ms(32 * 1000);
    ASSERT_TRUE(peer.receive(&request));
    end_attempt(peer);
}

TEST_F(SntpServiceTest, GarbageAnswersFail) {
    publish_wifi(true);
    ntp_test::ScriptedPeer peer;
    ASSERT_TRUE(apply(peer.url()));
    std::vector<uint8_t> request;
    ASSERT_TRUE(peer.receive(&request));
    peer.reply({0xDE, 0xAD, 0xBE, 0xEF});
    ASSERT_TRUE(wait_for_log(log, "SNTP time update failed")) << log.text();
    EXPECT_TRUE(log.contains("SNTP error: corrupt packet")) << log.text();
}

// After a success the next synchronisation comes after the background interval.
TEST_F(SntpServiceTest, BackgroundIntervalAfterSuccess) {
    publish_wifi(true);
    ntp_test::ScriptedPeer peer;
    ASSERT_TRUE(apply(peer.url()));
    std::vector<uint8_t> request;
    // A failure first, so that the success changes the state.
    ASSERT_TRUE(peer.receive(&request));
    end_attempt(peer);
    sim_clock_advance_ms(331 * 1000);
    ASSERT_TRUE(peer.receive(&request));
    peer.reply(ntp_test::make_reply(request, ntp_test::host_utc_ms(), ntp_test::host_utc_ms()));
    ASSERT_TRUE(wait_for_log(log, "SNTP time update successful")) << log.text();
    sim_clock_advance_ms(7100 * 1000);
    EXPECT_FALSE(peer.receive(&request, 200));
    sim_clock_advance_ms(200 * 1000);
    ASSERT_TRUE(peer.receive(&request));
    end_attempt(peer);
}

TEST_F(SntpServiceTest, DisabledSendsNothing) {
    publish_wifi(true);
    ntp_test::ScriptedPeer peer;
    ASSERT_TRUE(apply(peer.url(), 240, false));
    sim_clock_advance_ms(48 * 3600 * 1000ull);
    std::vector<uint8_t> request;
    EXPECT_FALSE(peer.receive(&request, 200));
}

} // namespace

// The time service's view of the Wi-Fi service: the stand-in's state.
int sntp_wifi_link_get_connected(void* wifi, bool* connected) {
    auto* stand_in = static_cast<WifiStandIn*>(wifi);
    stand_in->queries++;
    *connected = stand_in->connected;
    return stand_in->status;
}
