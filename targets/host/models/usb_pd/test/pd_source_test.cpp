// The charger model against a sink scripted by the test on the UCPD model: attach and Rp levels,
// capabilities resent until acknowledged, requests accepted or rejected, PS_RDY with the new
// VBUS, GoodCRC ids checked, PPS keep-alive time-out and hard resets.

#include "host_models/pd_source.h"

#include <host_kernel/sim_clock.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using namespace host_models;
using namespace std::chrono_literals;

std::mutex g_irq_mutex;
std::condition_variable g_irq_cv;
// Shared by all tests and not reset between them. A leftover count only costs receive() one extra
// look at the flags.
int g_irqs = 0;

// Runs while UcpdModel holds its lock, so it only counts and wakes; receive() reads the flags on
// the test's thread.
void raise_irq(uint32_t) {
    std::lock_guard<std::mutex> lock(g_irq_mutex);
    g_irqs++;
    g_irq_cv.notify_all();
}

// Atomic because the listener runs on the source's thread as well as on the test's, which calls
// plug() and unplug().
struct Vbus {
    std::atomic<uint32_t> mv{0};
    std::atomic<uint32_t> ma{0};
    static void listen(uint32_t millivolts, uint32_t milliamps, void* context) {
        static_cast<Vbus*>(context)->mv = millivolts;
        static_cast<Vbus*>(context)->ma = milliamps;
    }
    // The source drops VBUS on its own thread just after it signals a hard reset.
    bool becomes(uint32_t millivolts) const {
        // Real time, independent of the simulated clock that the tests advance.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while(mv != millivolts && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return mv == millivolts;
    }
};

// A hard reset has no header, so receive() reports it as type 0xFF, a value the 5-bit type field
// of a decoded header cannot hold.
struct Message {
    PdHeader header;
    std::vector<uint32_t> objects;
};

class ScriptedSink : public ::testing::Test {
protected:
    ScriptedSink()
        : ucpd(41, raise_irq, sim_clock_now_us)
        , source(ucpd, sim_clock_now_us) {
        source.set_vbus_listener(Vbus::listen, &vbus);
        source.start();
        ucpd.init_sink();
    }
    ~ScriptedSink() override {
        // vbus and rx are declared after source and so destroyed before it. The thread must be
        // stopped here, while both still exist.
        source.stop();
    }
    // Until this runs the source gets NotListening and tries its capabilities again each period.
    void attach(uint8_t line) {
        ucpd.select_cc(line);
        ucpd.set_rx_enabled(true);
        ucpd.rx_dma_start(rx.data(), rx.size());
    }
    // The next message from the source, acknowledged unless told otherwise.
    std::optional<Message> receive(bool acknowledge = true, std::chrono::milliseconds timeout = 3s) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        for(;;) {
            const uint32_t flags = ucpd.take_flags();
            if(flags & UcpdFlagRxDone) {
                const size_t size = ucpd.rx_dma_stop();
                Message m;
                m.header = PdHeader::decode(static_cast<uint16_t>(rx[0] | rx[1] << 8));
                for(size_t i = 2; i + 4 <= size; i += 4) {
                    m.objects.push_back(
                        rx[i] | rx[i + 1] << 8 | rx[i + 2] << 16 | static_cast<uint32_t>(rx[i + 3]) << 24);
                }
                // Armed again before the GoodCRC, because the source may send its next message as
                // soon as it is acknowledged.
                ucpd.rx_dma_start(rx.data(), rx.size());
                if(acknowledge) send_control(PdControlGoodCrc, m.header.id);
                return m;
            }
            if(flags & UcpdFlagRxHardReset) {
                Message m;
                m.header.type = 0xFF;
                return m;
            }
            std::unique_lock<std::mutex> lock(g_irq_mutex);
            // Flags are set before the count goes up, so an event between take_flags() and this
            // wait still ends it. Interrupts for the sink's own transmissions end it too and just
            // lead to another pass.
            if(!g_irq_cv.wait_until(lock, end, [] { return g_irqs > 0; })) return std::nullopt;
            g_irqs = 0;
        }
    }
    void send(uint8_t type, uint8_t message_id, std::vector<uint32_t> objects) {
        PdHeader h;
        h.type = type;
        h.id = message_id;
        h.objects = static_cast<uint8_t>(objects.size());
        std::vector<uint8_t> bytes = {static_cast<uint8_t>(h.encode()), static_cast<uint8_t>(h.encode() >> 8)};
        for(uint32_t o : objects) {
            for(int i = 0; i < 4; i++)
                bytes.push_back(static_cast<uint8_t>(o >> (8 * i)));
        }
        // Hands the bytes to the source before returning. The header leaves source and dfp false,
        // as the source model expects from a sink.
        ucpd.tx(UcpdOrderedSetSop, bytes);
    }
    void send_control(uint8_t type, uint8_t message_id) {
        send(type, message_id, {});
    }
    // Capabilities, acknowledged; then a Request and the answers up to PS_RDY.
    std::vector<uint32_t> capabilities() {
        // Skips other messages until capabilities arrive and acknowledges each one. An empty
        // result means that nothing came within the receive() timeout.
        for(;;) {
            auto m = receive();
            if(!m) return {};
            if(m->header.type == PdDataSourceCapabilities && m->header.objects > 0) return m->objects;
        }
    }

    // Must come before source, whose destructor still calls into ucpd.
    UcpdModel ucpd;
    PdSourceModel source;
    Vbus vbus;
    std::array<uint8_t, 32> rx{};
    // The sink's own message counter. Tests that send several messages increase it, or the source
    // would take the next one for a retry and not act on it.
    uint8_t id = 0;
};

// Uses the same current for operating and maximum, in 10 mA units: position 2 at 2000 mA puts 200
// in both fields and gives 0x230320C8.
uint32_t fixed_request(uint32_t position, uint32_t milliamps) {
    return position << 28 | 1u << 25 | 1u << 24 | (milliamps / 10) << 10 | (milliamps / 10);
}

TEST_F(ScriptedSink, TypeCOnlySourcePresentsRpAndVbus) {
    source.plug(pd_profile_type_c_1a5(), 2);
    // Rp levels stop at 3, so a 9 left behind would show that read_cc() wrote nothing.
    uint8_t cc1 = 9, cc2 = 9;
    ucpd.read_cc(&cc1, &cc2);
    EXPECT_EQ(cc1, 0);
    EXPECT_EQ(cc2, 2);
    // No waiting needed, since plug() calls the VBUS listener before it returns.
    EXPECT_EQ(vbus.mv, 5000u);
    EXPECT_EQ(vbus.ma, 1500u);
    attach(2);
    EXPECT_FALSE(receive(true, 500ms).has_value()); // no PD
    source.unplug();
    ucpd.read_cc(&cc1, &cc2);
    EXPECT_EQ(cc1 + cc2, 0);
    EXPECT_EQ(vbus.mv, 0u);
}

TEST_F(ScriptedSink, CapabilitiesAreResentUntilAcknowledged) {
    source.plug(pd_profile_5v_9v_pps(), 1);
    attach(1);
    // Withholding the GoodCRC makes the source run into its wait and send the same message again.
    auto first = receive(false);
    ASSERT_TRUE(first);
    auto again = receive(true); // retried without a GoodCRC
    ASSERT_TRUE(again);
    EXPECT_EQ(again->header.type, PdDataSourceCapabilities);
    ASSERT_EQ(again->objects.size(), 3u);
    // In 10 mA units, so 3000 mA.
    EXPECT_EQ(again->objects[1] & 0x3FF, 300u);
    EXPECT_EQ((again->objects[1] >> 10) & 0x3FF, 180u); // 9 V
    EXPECT_TRUE(again->header.source);
    EXPECT_TRUE(again->header.dfp);
}

TEST_F(ScriptedSink, AcceptedRequestMovesVbusThenPsRdy) {
    source.plug(pd_profile_5v_9v_pps(), 1);
    attach(1);
    ASSERT_EQ(capabilities().size(), 3u);
    send(PdDataRequest, id, {fixed_request(2, 2000)});
    // This message is itself a GoodCRC and must not be acknowledged in turn.
    auto ack = receive(false);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->header.type, PdControlGoodCrc);
    EXPECT_EQ(ack->header.id, id);
    auto accept = receive();
    ASSERT_TRUE(accept);
    EXPECT_EQ(accept->header.type, PdControlAccept);
    auto ready = receive();
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->header.type, PdControlPsRdy);
    // Can be checked at once, because the source moves VBUS and stores the contract before it
    // sends PS_RDY.
    EXPECT_EQ(vbus.mv, 9000u);
    const PdContract contract = source.contract();
    EXPECT_TRUE(contract.explicit_contract);
    EXPECT_EQ(contract.voltage_mv, 9000u);
    EXPECT_EQ(contract.current_ma, 2000u);
    EXPECT_TRUE(source.errors().empty());
}

TEST_F(ScriptedSink, InvalidRequestsAreRejected) {
    source.plug(pd_profile_5v(), 1);
    attach(1);
    ASSERT_EQ(capabilities().size(), 1u);
    // The 5 V profile offers one object, so position 2 is out of range. The Reject leaves the
    // source waiting for a Request, which lets the second one be judged on its own.
    send(PdDataRequest, id++, {fixed_request(2, 1000)}); // no such object
    receive(false);
    auto answer = receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.type, PdControlReject);
    // 350 units against the 300 offered, without the mismatch bit.
    send(PdDataRequest, id++, {fixed_request(1, 3500)}); // more than offered
    receive(false);
    answer = receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.type, PdControlReject);
    EXPECT_EQ(source.errors().size(), 2u);
}

TEST_F(ScriptedSink, WrongGoodCrcIdIsAnError) {
    source.plug(pd_profile_5v(), 1);
    attach(1);
    auto m = receive(false);
    ASSERT_TRUE(m);
    // The mask wraps id 7 to 0, keeping the wrong id within three bits.
    send_control(PdControlGoodCrc, static_cast<uint8_t>((m->header.id + 1) & 7));
    // The source records the mismatch before it sends again, so the error is in place once this
    // second copy arrives.
    ASSERT_TRUE(receive(true));
    ASSERT_FALSE(source.errors().empty());
    EXPECT_NE(source.errors()[0].find("GoodCRC id"), std::string::npos);
}

TEST_F(ScriptedSink, PpsContractWithoutKeepAliveEndsInHardReset) {
    source.plug(pd_profile_5v_9v_pps(), 1);
    attach(1);
    ASSERT_EQ(capabilities().size(), 3u);
    // Object 3 is the PPS offer. 9000 mV is 450 steps of 20 mV and 2000 mA is 40 steps of 50 mA,
    // both inside 3300 to 11000 mV and 3000 mA.
    const uint32_t pps = 3u << 28 | 1u << 25 | 1u << 24 | (9000 / 20) << 9 | (2000 / 50);
    send(PdDataRequest, id++, {pps});
    receive(false);
    ASSERT_EQ(receive()->header.type, PdControlAccept);
    ASSERT_EQ(receive()->header.type, PdControlPsRdy);
    EXPECT_TRUE(source.contract().pps);
    // Passes the keep-alive deadline without a real wait; the source's thread reads the clock
    // again every few milliseconds.
    sim_clock_advance_ms(PdSourceModel::kPpsTimeoutMs + 100);
    auto reset = receive();
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->header.type, 0xFF);
    EXPECT_EQ(source.hard_resets(), 1u);
    EXPECT_TRUE(vbus.becomes(0));
    sim_clock_advance_ms(PdSourceModel::kHardResetOffMs + 10);
    EXPECT_EQ(capabilities().size(), 3u); // negotiation starts again
    // VBUS returns when the source attaches again, before the new capabilities are sent.
    EXPECT_EQ(vbus.mv, 5000u);
}

TEST_F(ScriptedSink, GetSinkCapIsRecorded) {
    source.plug(pd_profile_5v(), 1);
    attach(1);
    ASSERT_EQ(capabilities().size(), 1u);
    source.send_get_sink_cap();
    auto m = receive();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.type, PdControlGetSinkCap);
    EXPECT_EQ(m->header.objects, 0);
    // Fixed objects of 5000 mV and 9000 mV, both at 3000 mA.
    send(PdDataSinkCapabilities, id++, {0x0401912C, 0x0402D12C});
    ASSERT_TRUE(source.wait_sink_message(PdDataSinkCapabilities, true, 1, 2000));
    // The wait above ends when the message is logged on arrival, while the list is filled later by
    // the source's thread, so it has to be polled.
    const auto start = std::chrono::steady_clock::now();
    while(source.sink_capabilities().empty() && std::chrono::steady_clock::now() - start < 2s)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(source.sink_capabilities(), (std::vector<uint32_t>{0x0401912C, 0x0402D12C}));
}

TEST_F(ScriptedSink, TransmitFaultsSendNothing) {
    source.plug(pd_profile_5v(), 1);
    attach(1);
    ucpd.set_tx_fault(UcpdTxFault::Discard, 1);
    send_control(PdControlNotSupported, 0);
    // Readable straight away, as tx() raises the flag on this thread before returning.
    EXPECT_TRUE(ucpd.take_flags() & UcpdFlagTxDiscarded);
    ucpd.set_tx_fault(UcpdTxFault::Abort, 1);
    send_control(PdControlNotSupported, 0);
    EXPECT_TRUE(ucpd.take_flags() & UcpdFlagTxAborted);
    EXPECT_TRUE(source.sink_messages().empty());
    // Each fault was armed for one transmission, so this one goes through.
    send_control(PdControlNotSupported, 1);
    EXPECT_TRUE(ucpd.take_flags() & UcpdFlagTxDone);
}

} // namespace
