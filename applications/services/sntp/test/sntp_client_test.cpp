// The SNTP exchange: request bytes, reply checks, and whole exchanges against chronyd and against
// peers that stay silent or answer garbage.

#include "sntp/sntp_client.h"

#include "ntp_peers.h"

#include <host_kernel/sim_clock.h>
#include <teko/core/kernel.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

namespace {

using ntp_test::make_reply;

// An arbitrary moment; the odd 123 ms make a lost or badly rounded fraction show up in the exact
// comparisons.
constexpr int64_t kSomeUtcMs = 1765780000123;

// The request's transmit time is made from the uptime alone, so the uptime identifies the request:
// a reply built from request_at(500) is accepted only by a parse that names 500 as the sending
// time.
std::vector<uint8_t> request_at(uint32_t uptime_ms) {
    std::vector<uint8_t> request(SNTP_PACKET_SIZE);
    sntp_client_build_request(request.data(), uptime_ms);
    return request;
}

TEST(SntpClient, RequestCarriesTheUptime) {
    const std::vector<uint8_t> request = request_at(12345);
    EXPECT_EQ(request[0], 0x23); // LI 0, version 4, mode 3
    for(size_t i = 1; i < 40; i++)
        EXPECT_EQ(request[i], 0) << i;
    // 12 s + 2208988800 s = 0x83AA7E8C; 345 ms as a binary fraction, rounded up.
    const uint8_t seconds[] = {0x83, 0xAA, 0x7E, 0x8C};
    EXPECT_EQ(std::memcmp(&request[40], seconds, 4), 0);
    const uint64_t fraction =
        (uint64_t(request[44]) << 24) | (uint64_t(request[45]) << 16) | (uint64_t(request[46]) << 8) | request[47];
    // The shift cuts downwards, so a fraction that had been rounded down would come back as 344.
    EXPECT_EQ((fraction * 1000) >> 32, 345u);
}

TEST(SntpClient, ReplyTimeIsTransmitPlusHalfTheLatency) {
    // Sent at uptime 10000, answered at 10100: 100 ms round trip, 20 ms of it in the server.
    const std::vector<uint8_t> reply = make_reply(request_at(10000), kSomeUtcMs, kSomeUtcMs + 20);
    int64_t utc_ms = 0;
    const char* error = nullptr;
    ASSERT_TRUE(sntp_client_parse_reply(reply.data(), reply.size(), 10000, 10100, &utc_ms, &error));
    // 100 ms of round trip less 20 ms in the server leave 80 ms on the way; half of that, 40 ms,
    // has passed since the server's transmit time.
    EXPECT_EQ(utc_ms, kSomeUtcMs + 20 + 40);
}

// Most rows alter one good reply in one place, so the expected text shows which check refused it.
// All are parsed as sent at 500 and received at 520; with no time spent in the server, an accepted
// reply gives its transmit time plus 10 ms.
TEST(SntpClient, ReplyChecks) {
    const std::vector<uint8_t> good = make_reply(request_at(500), kSomeUtcMs, kSomeUtcMs);
    struct Case {
        std::vector<uint8_t> reply;
        const char* error; // null: accepted
    };
    // Works on a copy, so the edits do not add up from row to row.
    auto edited = [&](size_t index, uint8_t value) {
        std::vector<uint8_t> reply = good;
        reply[index] = value;
        return reply;
    };
    std::vector<uint8_t> longer = good;
    longer.resize(68, 0xAB); // an extension field is fine
    // The reply of 47 bytes is one short of the header. Byte 28 lies in the origin timestamp,
    // bytes 24 to 31, which must repeat the request's transmit time. The last two rows carry times
    // before 1970; the second of them comes out as a timestamp of zero.
    const Case cases[] = {
        {good, nullptr},
        {longer, nullptr},
        {std::vector<uint8_t>(good.begin(), good.begin() + 47), "corrupt packet"},
        {{}, "corrupt packet"},
        {edited(0, (4 << 3) | 5), nullptr}, // broadcast
        {edited(0, (3 << 3) | 4), nullptr}, // version 3
        {edited(0, (4 << 3) | 3), "not a server reply"},
        {edited(0, (4 << 3) | 6), "not a server reply"},
        {edited(1, 0), "server sent a kiss of death"},
        {edited(0, (2 << 3) | 4), "unexpected version"},
        {edited(0, (5 << 3) | 4), "unexpected version"},
        {edited(28, good[28] ^ 0x80), "reply to another request"},
        {make_reply(request_at(500), -100000, -100000), "time out of range"},
        {make_reply(request_at(500), -2208988800000, -2208988800000), "time out of range"},
    };
    for(size_t i = 0; i < std::size(cases); i++) {
        const Case& c = cases[i];
        int64_t utc_ms = 0;
        const char* error = nullptr;
        const bool accepted = sntp_client_parse_reply(c.reply.data(), c.reply.size(), 500, 520, &utc_ms, &error);
        if(c.error) {
            EXPECT_FALSE(accepted) << i;
            EXPECT_STREQ(error, c.error) << i;
        } else {
            EXPECT_TRUE(accepted) << i;
            EXPECT_EQ(utc_ms, kSomeUtcMs + 10) << i;
        }
    }
}

// Covers a missing or wrong scheme, an empty host, a port that is empty, 0, above 65535 or
// followed by a letter, and brackets that are unclosed, empty or followed by stray text. A
// time-out would not do: the status must be Error, with a text.
TEST(SntpClient, BadServerAddresses) {
    for(const char* url :
        {"", "pool.ntp.org", "tcp://127.0.0.1:123", "udp://", "udp://:123", "udp://127.0.0.1:", "udp://127.0.0.1:0",
            "udp://127.0.0.1:65536", "udp://127.0.0.1:12a", "udp://[::1", "udp://[]:123", "udp://[::1]x"}) {
        SntpClientResult result;
        EXPECT_EQ(sntp_client_exchange(url, 1000, &result), SntpClientStatusError) << url;
        EXPECT_NE(result.error, nullptr) << url;
    }
}

TEST(SntpClient, ExchangeWithChrony) {
    ntp_test::ChronyServer chrony;
    ASSERT_TRUE(chrony.started()) << chrony.log();
    SntpClientResult result;
    ASSERT_EQ(sntp_client_exchange(chrony.url().c_str(), 30000, &result), SntpClientStatusOk) << result.error;
    // chronyd serves the host's clock, so the host's time is the yardstick; the 2000 ms leave room
    // for the exchange and for reading the clock after it.
    EXPECT_NEAR(static_cast<double>(result.utc_ms), static_cast<double>(ntp_test::host_utc_ms()), 2000.0);
}

TEST(SntpClient, ClosedPortIsAnError) {
    // The helper has closed its socket again, so nothing listens on this port and the kernel
    // refuses the datagram. That must come out as Error, not as a time-out.
    const std::string url = "udp://127.0.0.1:" + std::to_string(ntp_test::free_udp_port());
    SntpClientResult result;
    EXPECT_EQ(sntp_client_exchange(url.c_str(), 30000, &result), SntpClientStatusError);
    EXPECT_STREQ(result.error, "connection refused");
}

// The time-out runs on the uptime clock: moving it ends the wait without 30 real seconds.
TEST(SntpClient, SilentServerTimesOutWhenTheClockMoves) {
    ntp_test::ScriptedPeer peer;
    // The exchange blocks, so it runs on its own thread while the test plays the server and moves
    // the clock. The future is declared after the peer and so destroyed first, waiting for the
    // thread: the peer outlives its use even when an ASSERT leaves early.
    auto exchange = std::async(std::launch::async, [&] {
        SntpClientResult result;
        return sntp_client_exchange(peer.url().c_str(), 30000, &result);
    });
    std::vector<uint8_t> request;
    // The clock may move only once the request is here; moved earlier, the 29 s could pass before
    // the exchange began and would not count.
    ASSERT_TRUE(peer.receive(&request));
    EXPECT_EQ(request.size(), size_t{SNTP_PACKET_SIZE});
    sim_clock_advance_ms(29000);
    // At 29000 of 30000 ms the exchange must still be waiting; the 300 ms are real time, in which
    // a premature end would show.
    EXPECT_EQ(exchange.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    sim_clock_advance_ms(1000);
    // The clock has now moved the full 30000 ms; the 5 s are real time for the thread to notice.
    ASSERT_EQ(exchange.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(exchange.get(), SntpClientStatusTimeout);
}

TEST(SntpClient, GarbageRepliesEndTheExchangeWithAnError) {
    struct Case {
        const char* name;
        // Gets the request, because a reply that should fail on something else must still repeat
        // the request's timestamp.
        std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> answer;
        const char* error;
    };
    // The echo comes back with the client's mode 3. The packet of zeros has a bad mode, version
    // and stratum all at once, and the expected text fixes the order: the mode is checked first.
    const Case cases[] = {
        {"short",
            [](const std::vector<uint8_t>&) {
                return std::vector<uint8_t>{1, 2, 3};
            },
            "corrupt packet"},
        {"echo", [](const std::vector<uint8_t>& request) { return request; }, "not a server reply"},
        {"kiss of death",
            [](const std::vector<uint8_t>& request) { return make_reply(request, kSomeUtcMs, kSomeUtcMs, 4, 4, 0); },
            "server sent a kiss of death"},
        {"zero bytes", [](const std::vector<uint8_t>&) { return std::vector<uint8_t>(48, 0); }, "not a server reply"},
        {"other request", [](const std::vector<uint8_t>&) { return make_reply(request_at(7), kSomeUtcMs, kSomeUtcMs); },
            "reply to another request"},
    };
    for(const Case& c : cases) {
        ntp_test::ScriptedPeer peer;
        auto exchange = std::async(std::launch::async, [&] {
            SntpClientResult result;
            const SntpClientStatus status = sntp_client_exchange(peer.url().c_str(), 30000, &result);
            // A std::string cannot be built from null, so a missing error becomes an empty text,
            // which then fails the comparison below.
            return std::make_pair(status, std::string(result.error ? result.error : ""));
        });
        std::vector<uint8_t> request;
        ASSERT_TRUE(peer.receive(&request)) << c.name;
        peer.reply(c.answer(request));
        const auto [status, error] = exchange.get();
        EXPECT_EQ(status, SntpClientStatusError) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST(SntpClient, AnswerFromTheScriptedServer) {
    ntp_test::ScriptedPeer peer;
    auto exchange = std::async(std::launch::async, [&] {
        SntpClientResult result;
        const SntpClientStatus status = sntp_client_exchange(peer.url().c_str(), 30000, &result);
        return std::make_pair(status, result.utc_ms);
    });
    std::vector<uint8_t> request;
    ASSERT_TRUE(peer.receive(&request));
    peer.reply(make_reply(request, kSomeUtcMs, kSomeUtcMs));
    const auto [status, utc_ms] = exchange.get();
    ASSERT_EQ(status, SntpClientStatusOk);
    // Plus half of a round trip of a few milliseconds.
    EXPECT_GE(utc_ms, kSomeUtcMs);
    // Half the round trip is added, so reaching this bound would take a round trip of 2000 ms as
    // the exchange measures it.
    EXPECT_LT(utc_ms, kSomeUtcMs + 1000);
}

} // namespace
