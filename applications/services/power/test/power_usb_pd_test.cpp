// The USB PD sink on the UCPD port against the charger on the simulated cable: contracts with
// the chargers a person can plug in, Get_Sink_Cap, PPS keep-alive, hard resets, detach and
// attach, malformed messages, and transmissions that end discarded or aborted.

#include "power/power_usb_pd.h"

#include "board_control/power_control.h"
#include "intercom_test/harness.h"
#include "teko/core/event_loop.h"
#include "teko/core/log.h"
#include "teko_hal/host_power_models.h"

#include <host_kernel/sim_clock.h>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace intercom_test;
using board_control::UsbCharger;
using Update = std::pair<uint32_t, uint32_t>;

// Data and control messages number their types separately, so 4 is Sink_Capabilities with objects
// and Reject without; lookups need to know which kind is meant.
constexpr uint8_t kDataRequest = 2;
constexpr uint8_t kDataSinkCaps = 4;
constexpr uint8_t kControlReject = 4;
constexpr uint8_t kControlNotSupported = 16;

// Bits 5 and 8 mark the sender as the data host and the power source, without which the sink sends
// no GoodCRC. The message id is left at 0. For example, type 1 with two objects at revision 2
// gives 0x21A1.
uint16_t source_header(uint8_t type, uint8_t objects, uint8_t revision = 2, bool extended = false) {
    return static_cast<uint16_t>(type | 1u << 5 | revision << 6 | 1u << 8 | objects << 12 | (extended ? 1u << 15 : 0));
}

// Objects follow the two header bytes, low byte first, so object 0 starts at byte 2. The caller
// makes sure the message is long enough.
uint32_t object_of(const std::vector<uint8_t>& message, size_t index) {
    const size_t at = 2 + 4 * index;
    return message[at] | message[at + 1] << 8 | message[at + 2] << 16 | static_cast<uint32_t>(message[at + 3]) << 24;
}

uint8_t type_of(const std::vector<uint8_t>& message) {
    return message[0] & 0x1F;
}

// Runs the sink without the power service: an event loop on its own thread handles the sink's
// queue, and the callback collects each voltage and current it reports.
class UsbPdSink : public ::testing::Test {
protected:
    void SetUp() override {
        teko_log_set_level(TekoLogLevelDebug);
        host_power_models().charger.power_on_reset();
        board_control::set_battery_present(true);
        // Clears a transmit fault that an earlier test may have left only partly used up.
        board_control::set_ucpd_tx_fault(board_control::UcpdTxFault::None, 0);
    }
    void TearDown() override {
        stop();
        teko_log_set_level(TekoLogLevelWarn);
    }

    // The source's log is emptied after plugging in, so it holds only what follows.
    void plug(UsbCharger charger, uint8_t cc_line = 1) {
        board_control::set_usb_charger(charger, cc_line);
        host_power_models().source.clear_log();
    }
    // The sink on a thread of its own, started as the power service starts it.
    void start() {
        service = std::make_unique<ServiceThread>("PowerSrv", [this] {
            TekoEventLoop* created = teko_event_loop_alloc();
            TekoMessageQueue* queue = nullptr;
            PowerUsbPd* sink = power_usb_pd_alloc(&queue, on_update, this);
            // The loop must know the queue before it runs, since this handler is what carries the
            // sink's messages to it.
            teko_event_loop_subscribe_message_queue(
                created, queue, TekoEventLoopEventIn,
                [](void*, void* context) { power_usb_pd_msg_handler(static_cast<PowerUsbPd*>(context)); }, sink);
            {
                // Published last, when the sink is fully wired up, because the test thread starts
                // it as soon as it sees the pointer.
                std::lock_guard<std::mutex> lock(mutex);
                loop = created;
                pd = sink;
            }
            teko_event_loop_run(created);
            // Taken apart in reverse: the queue came from the sink, so it leaves the loop before
            // the sink is freed, and the loop goes last.
            teko_event_loop_unsubscribe(created, queue);
            power_usb_pd_free(sink);
            teko_event_loop_free(created);
        });
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return pd != nullptr;
        }));
        power_usb_pd_start(pd);
    }
    void stop() {
        if(!service) return;
        // Ends teko_event_loop_run, after which the thread frees the sink; neither pointer may be
        // used after the join.
        teko_event_loop_stop(loop);
        service->join();
        service.reset();
    }
    // Called by the sink and not by the test thread, so the list is guarded by the mutex.
    static void on_update(uint32_t voltage_mv, uint32_t current_ma, void* context) {
        UsbPdSink* self = static_cast<UsbPdSink*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->updates.emplace_back(voltage_mv, current_ma);
    }
    std::vector<Update> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return updates;
    }
    // Waits for at least this many updates; tests that need an exact number compare the list
    // afterwards.
    bool wait_updates(size_t count) {
        return eventually([&] { return seen().size() >= count; });
    }
    bool last_update_is(const Update& update) {
        const auto told = seen();
        return !told.empty() && told.back() == update;
    }
    // The type alone is ambiguous, so a message must also have objects or lack them as asked.
    std::vector<std::vector<uint8_t>> sink_messages_of(uint8_t type, bool data) {
        std::vector<std::vector<uint8_t>> out;
        for(auto& message : board_control::pd_sink_messages()) {
            const bool has_objects = (message[1] & 0x70) != 0;
            if(type_of(message) == type && has_objects == data) out.push_back(message);
        }
        return out;
    }
    PowerUsbPdCapability capabilities() {
        PowerUsbPdCapability caps{};
        power_usb_pd_get_capabilities(pd, &caps);
        return caps;
    }

    LogCapture log;
    std::mutex mutex;
    std::vector<Update> updates;
    TekoEventLoop* loop = nullptr;
    PowerUsbPd* pd = nullptr;
    std::unique_ptr<ServiceThread> service;
};

TEST_F(UsbPdSink, FiveVoltOnlyChargerGivesA5VoltContract) {
    plug(UsbCharger::Pd5V);
    start();
    ASSERT_TRUE(board_control::pd_wait_contract(5000, 3000));
    ASSERT_TRUE(wait_updates(2));
    EXPECT_EQ(seen(), (std::vector<Update>{{5000, 3000}, {5000, 3000}})); // Type-C current, then the contract
    const auto requests = sink_messages_of(kDataRequest, true);
    ASSERT_EQ(requests.size(), 1u);
    // Position 1 in the top bits, the two request flags in bits 24 and 25, then 300 x 10 mA = 3 A
    // as both operating and maximum current.
    EXPECT_EQ(object_of(requests[0], 0), 1u << 28 | 3u << 24 | 300u << 10 | 300u);
    const PowerUsbPdCapability caps = capabilities();
    EXPECT_EQ(caps.cap_number, 1);
    EXPECT_EQ(caps.cap_id_current, 1);
    EXPECT_EQ(caps.cc_line, 1);
    EXPECT_TRUE(board_control::pd_errors().empty());
}

TEST_F(UsbPdSink, NineVoltsFromTheFixedEntryThenPpsWithKeepAlive) {
    plug(UsbCharger::Pd5V9VPps, 2);
    start();
    ASSERT_TRUE(board_control::pd_wait_contract(5000, 3000));
    ASSERT_TRUE(wait_updates(2));
    // A current of 0 accepts whatever the entry offers. The PPS range also covers 9 V, but the
    // fixed entry at position 2 is preferred.
    power_usb_pd_request_power(pd, 9000, 0);
    ASSERT_TRUE(board_control::pd_wait_contract(9000, 3000));
    ASSERT_TRUE(wait_updates(3));
    EXPECT_EQ(seen().back(), (Update{9000, 3000}));
    EXPECT_FALSE(board_control::pd_contract().pps);
    EXPECT_EQ(board_control::pd_contract().position, 2);
    EXPECT_EQ(capabilities().cc_line, 2);

    power_usb_pd_request_power(pd, 7000, 2000);
    ASSERT_TRUE(board_control::pd_wait_contract(7000, 3000));
    ASSERT_TRUE(wait_updates(4));
    // The update reports the 2 A that was asked for, not the 3 A the charger could give.
    EXPECT_EQ(seen().back(), (Update{7000, 2000}));
    EXPECT_TRUE(board_control::pd_contract().pps);
    // Counted before the clock moves, so index requests - 1 below is the original PPS request to
    // which the repeated one is compared.
    const size_t requests = sink_messages_of(kDataRequest, true).size();
    // The keep-alive repeats the request every 10 s; its PS_RDY is no new contract.
    sim_clock_advance_ms(10100);
    ASSERT_TRUE(board_control::pd_wait_sink_message(kDataRequest, true, requests + 1, 3000));
    EXPECT_EQ(object_of(sink_messages_of(kDataRequest, true).back(), 0),
        object_of(sink_messages_of(kDataRequest, true)[requests - 1], 0));
    sim_clock_advance_ms(200);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(board_control::pd_contract().pps);
    // Still the four updates from before: the repeated request renews the contract without
    // reporting it again.
    EXPECT_EQ(seen().size(), 4u);
    EXPECT_EQ(board_control::pd_hard_resets(), 0u);
    EXPECT_TRUE(board_control::pd_errors().empty());
}

TEST_F(UsbPdSink, GetSinkCapIsAnsweredWithTheTwoSinkObjects) {
    plug(UsbCharger::Pd5V);
    start();
    ASSERT_TRUE(board_control::pd_wait_contract(5000, 3000));
    board_control::pd_send_get_sink_cap();
    ASSERT_TRUE(board_control::pd_wait_sink_message(kDataSinkCaps, true, 1, 3000));
    ASSERT_TRUE(eventually([] { return board_control::pd_sink_capabilities().size() == 2; }));
    // The order counts too: the 5 V object comes first, then 9 V, both at 3 A.
    EXPECT_EQ(board_control::pd_sink_capabilities(), (std::vector<uint32_t>{0x0401912C, 0x0402D12C}));
}

TEST_F(UsbPdSink, ThreeHardResetsFallBackToPassiveMode) {
    plug(UsbCharger::Pd5V9VPps);
    start();
    ASSERT_TRUE(board_control::pd_wait_contract(5000, 3000));
    // The clock stands still between the resets, so no new contract comes in between and they
    // count as a row.
    for(int i = 1; i <= 3; i++) {
        board_control::pd_send_hard_reset();
        // Each reset must be handled before the next is sent, hence the wait for the i-th line.
        ASSERT_TRUE(log.wait_for("HRST", 3s, static_cast<size_t>(i)));
    }
    ASSERT_TRUE(log.wait_for("Fallback to passive mode", 3s));
    ASSERT_TRUE(eventually([&] { return !seen().empty() && seen().back() == Update{5000, 3000}; }));
    // In passive mode the receiver is off and the charger's list is gone; what remains is the
    // current advertised by the Type-C source.
    EXPECT_FALSE(host_power_models().ucpd.rx_enabled());
    EXPECT_EQ(capabilities().cap_number, 0);
    EXPECT_EQ(capabilities().passive_mode_current, 3000u);
}

TEST_F(UsbPdSink, AContractEndsARowOfHardResets) {
    plug(UsbCharger::Pd5V);
    start();
    ASSERT_TRUE(board_control::pd_wait_contract(5000, 3000));
    for(int i = 1; i <= 3; i++) {
        board_control::pd_send_hard_reset();
        ASSERT_TRUE(log.wait_for("HRST", 3s, static_cast<size_t>(i)));
        // Time for the source to offer its capabilities again. The contract that follows clears
        // the count, so three resets in this test do not lead to passive mode.
        sim_clock_advance_ms(800);
        ASSERT_TRUE(board_control::pd_wait_contract(5000, 3000));
    }
    EXPECT_EQ(log.count("Fallback to passive mode"), 0u);
    EXPECT_TRUE(host_power_models().ucpd.rx_enabled());
}

// The single update carries the Type-C current; with no PD messages the capability list stays
// empty.
TEST_F(UsbPdSink, TypeCSourceWithoutPdGivesItsCurrent) {
    plug(UsbCharger::TypeC1500mA);
    start();
    ASSERT_TRUE(wait_updates(1));
    EXPECT_EQ(seen()[0], (Update{5000, 1500}));
    EXPECT_EQ(capabilities().passive_mode_current, 1500u);
    EXPECT_EQ(capabilities().cap_number, 0);
}

TEST_F(UsbPdSink, DetachAndAttachFollowTheCable) {
    plug(UsbCharger::Pd5V);
    start();
    ASSERT_TRUE(board_control::pd_wait_contract(5000, 3000));
    ASSERT_TRUE(wait_updates(2));
    // With nothing attached the sink must fall back to 5 V and 500 mA and switch its receiver off.
    board_control::set_usb_charger(UsbCharger::None);
    ASSERT_TRUE(log.wait_for("CC change line:0 level:0", 3s));
    // A contract may be told once more before the detach on a slow host: the newest update counts.
    ASSERT_TRUE(eventually([&] { return last_update_is(Update{5000, 500}); })) << testing::PrintToString(seen());
    EXPECT_FALSE(host_power_models().ucpd.rx_enabled());
    // The detectors are armed again by the 500 ms poll.
    board_control::set_usb_charger(UsbCharger::TypeC1500mA, 2);
    // Just past the 500 ms poll; without this step the new cable would go unnoticed.
    sim_clock_advance_ms(600);
    ASSERT_TRUE(log.wait_for("CC change line:2 level:2", 3s));
    ASSERT_TRUE(eventually([&] { return last_update_is(Update{5000, 1500}); })) << testing::PrintToString(seen());
    // The plug went in the other way round, so the sink has to move to the second line and not
    // stay on the old one.
    EXPECT_EQ(host_power_models().ucpd.selected_cc(), 2);
}

TEST_F(UsbPdSink, UnsupportedMessagesAreRefusedByRevision) {
    plug(UsbCharger::Pd5V);
    start();
    ASSERT_TRUE(board_control::pd_wait_contract(5000, 3000));
    struct Case {
        uint16_t header;
        std::vector<uint8_t> payload;
        uint8_t answer;
        const char* warning;
    };
    // Revision 2 has a Not_Supported message, while a revision 1 source is answered with Reject.
    // The same data type 15 appears with both to show that the revision alone decides.
    const Case cases[] = {
        {source_header(2, 1, 2, true), {0x02, 0x80, 0, 0}, kControlNotSupported, "Unsupported ext msg 2"},
        {source_header(15, 1), {0, 0, 0, 0}, kControlNotSupported, "Unsupported data msg 15"},
        {source_header(20, 0), {}, kControlNotSupported, "Unsupported control msg 20"},
        {source_header(15, 1, 1), {0, 0, 0, 0}, kControlReject, "Unsupported data msg 15"},
        {source_header(5, 0, 1), {}, kControlReject, "Unsupported control msg 5"},
    };
    size_t answers = 0;
    for(const Case& c : cases) {
        // Several cases expect the same answer, so each waits for one more than there were before
        // it.
        const size_t before = sink_messages_of(c.answer, false).size();
        board_control::pd_send_message(c.header, c.payload);
        ASSERT_TRUE(board_control::pd_wait_sink_message(c.answer, false, before + 1, 3000)) << c.warning;
        EXPECT_TRUE(log.wait_for(c.warning, 3s)) << c.warning;
        answers++;
    }
    EXPECT_EQ(answers, std::size(cases));
}

TEST_F(UsbPdSink, MalformedMessagesAreDroppedWithoutGoodCrc) {
    plug(UsbCharger::Pd5V);
    start();
    ASSERT_TRUE(board_control::pd_wait_contract(5000, 3000));
    // Any reply to the bad messages would raise this number, a GoodCRC included.
    const size_t sent = board_control::pd_sink_messages().size();
    const size_t goodcrcs = host_power_models().source.log().size();
    // Two objects announced, one given; then a bad CRC.
    board_control::pd_send_message(source_header(1, 2), {0x2C, 0x91, 0x01, 0x08});
    ASSERT_TRUE(log.wait_for("Rx error", 3s));
    // The length is right this time, so only the checksum can make the sink drop it.
    board_control::pd_send_corrupted(source_header(1, 1), {0x2C, 0x91, 0x01, 0x08});
    ASSERT_TRUE(log.wait_for("Rx error", 3s, 2));
    // Gives a wrong reply time to appear before the count is compared.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(board_control::pd_sink_messages().size(), sent);
    EXPECT_GE(host_power_models().source.log().size(), goodcrcs + 2);
    // Still in business.
    board_control::pd_send_get_sink_cap();
    // A proper answer shows that the receiver recovered after both errors.
    ASSERT_TRUE(board_control::pd_wait_sink_message(kDataSinkCaps, true, 1, 3000));
}

TEST_F(UsbPdSink, DiscardedOrAbortedTransmissionsDoNotStallTheSink) {
    plug(UsbCharger::Pd5V);
    start();
    ASSERT_TRUE(board_control::pd_wait_contract(5000, 3000));
    for(auto fault : {board_control::UcpdTxFault::Discard, board_control::UcpdTxFault::Abort}) {
        // Taken anew for each fault, since the answer from the first round stays in the list.
        const size_t answered = sink_messages_of(kDataSinkCaps, true).size();
        // The GoodCRC and the first Sink_Capabilities are lost; the source asks again.
        board_control::set_ucpd_tx_fault(fault, 2);
        board_control::pd_send_get_sink_cap();
        // Lets both faulted transmissions finish, so the second question meets a working
        // transmitter.
        std::this_thread::sleep_for(300ms);
        board_control::pd_send_get_sink_cap();
        ASSERT_TRUE(board_control::pd_wait_sink_message(kDataSinkCaps, true, answered + 1, 3000));
    }
    // A discarded or aborted transmission must free the transmitter by itself; getting going again
    // only through the timeout would count as a stall.
    EXPECT_EQ(log.count("Tx idle timeout"), 0u);
}

} // namespace
