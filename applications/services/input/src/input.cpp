/*
 * Turns key reports into ordered key events by handing them from the calling thread to a single
 * event loop. The press, release and toggle functions only note what happened and raise a custom
 * event; the loop's callback numbers each press, runs a periodic timer per key for Long and
 * Repeat, and publishes. Sequence numbers and press counters belong to the loop while it runs and
 * need no lock, whereas the step counters and the last switch position cross threads and are
 * atomic.
 */
#include "input/input.h"

#include "teko/core/check.h"
#include "teko/core/event_loop.h"
#include "teko/core/event_loop_timer.h"
#include "teko/core/log.h"
#include "teko/core/record.h"

#include <atomic>

#define TAG "InputSrv"

namespace {

constexpr uint32_t kPressPeriodMs = 150;
constexpr uint8_t kLongAt = 2;  // timer periods: Long at 300 ms, then Repeat every period
// Press bits take 0 to 11 and release bits 12 to 23, so Back (5) is pressed with bit 5 and
// released with bit 17.
constexpr uint32_t kReleaseShift = InputKeyMAX;
// Steps of the wheel are counted, not carried as bits: two steps that reach the input thread in
// one event word would otherwise be one.
constexpr uint32_t kEventSteps = 1u << 31;
// Keeps bit 31 free for the wheel steps: 12 + 12 = 24 now, and each key added to the enum takes
// two more bits.
static_assert(kReleaseShift + InputKeyMAX <= 31);

// Indexed by the enum's value, so the order must follow InputKey; a forgotten entry would compile
// and be null.
constexpr const char* kKeyNames[InputKeyMAX] = {"InputKeyUp", "InputKeyDown", "InputKeyRight", "InputKeyLeft",
    "InputKeyOk", "InputKeyBack", "InputKeyStart", "InputKeyDova", "InputKeyCustom", "InputKeyOff", "InputKeyApps",
    "InputKeySettings"};
constexpr const char* kTypeNames[InputTypeMAX] = {
    "InputTypePress", "InputTypeRelease", "InputTypeShort", "InputTypeLong", "InputTypeRepeat"};

}  // namespace

typedef struct {
    TekoEventLoopTimer* press_timer;
    uint32_t sequence;
    InputKey key;
    // Timer periods since the press, held at kLongAt. It must be 0 when a press starts, or Long
    // would come too early.
    uint8_t press_counter;
    Input* input;
} InputPinState;

struct Input {
    TekoPubSub* event_pubsub;
    TekoState* switch_pos;
    TekoEventLoop* event_loop;
    InputPinState pin_states[InputKeyMAX];
    uint32_t sequence;
    Intercom* intercom;
    IntercomChannel* channel;
    // The switch position the link reported last. Turns that arrive before the input thread runs
    // merge into one event word, whose bits carry no order: the position is taken from here.
    std::atomic<uint8_t> last_switch_pos;
    std::atomic<uint32_t> steps[InputKeyMAX];  // toggles of keys other than the switch's, not yet published
};

namespace {

void publish(Input* input, InputKey key, InputType type, uint32_t sequence) {
    InputEvent event = {key, type, 0, sequence};
    teko_pubsub_publish(input->event_pubsub, &event);
}

bool is_switch_key(InputKey key) {
    return key >= InputKeyDova && key <= InputKeySettings;
}

// The switch keys' press bits of an event word.
constexpr uint32_t kSwitchPressMask = ((1u << (InputKeySettings + 1)) - 1) & ~((1u << InputKeyDova) - 1);

void note_switch_key(Input* input, InputKey key) {
    if(is_switch_key(key)) input->last_switch_pos.store(static_cast<uint8_t>(key - InputKeyDova));
}

void input_press_timer_callback(void* context) {
    InputPinState* pin = static_cast<InputPinState*>(context);
    pin->press_counter++;
    if(pin->press_counter == kLongAt) {
        publish(pin->input, pin->key, InputTypeLong, pin->sequence);
    } else if(pin->press_counter > kLongAt) {
        // Stepping back to 2 lets the next period reach 3 and repeat again: 1 gives nothing, 2
        // Long, 3 Repeat, then 3 Repeat once more. Left to grow, the 8-bit counter would wrap in
        // the end and give a second Long.
        pin->press_counter = kLongAt;
        publish(pin->input, pin->key, InputTypeRepeat, pin->sequence);
    }
}

void input_custom_event_callback(uint32_t events, void* context) {
    Input* input = static_cast<Input*>(context);
    // Once per event word, however many turns it holds, before the keys' events go out.
    if(events & kSwitchPressMask) {
        const uint8_t position = input->last_switch_pos.load();
        teko_state_set(input->switch_pos, &position);
    }
    for(uint32_t k = 0; k < InputKeyMAX && (events & kEventSteps); k++) {
        // Reads and clears the count in one atomic step. A step added at the same moment is either
        // in this count or stays for the event its caller raises next, so none is lost.
        for(uint32_t n = input->steps[k].exchange(0); n > 0; n--) {
            const uint32_t sequence = ++input->sequence;
            publish(input, static_cast<InputKey>(k), InputTypePress, sequence);
            publish(input, static_cast<InputKey>(k), InputTypeShort, sequence);
            publish(input, static_cast<InputKey>(k), InputTypeRelease, sequence);
        }
    }
    for(uint32_t k = 0; k < InputKeyMAX; k++) {
        InputPinState* pin = &input->pin_states[k];
        const InputKey key = static_cast<InputKey>(k);
        if(events & (1u << k)) {
            input->sequence++;
            pin->sequence = input->sequence;
            teko_event_loop_timer_start(pin->press_timer, kPressPeriodMs);
            publish(input, key, InputTypePress, pin->sequence);
        }
        // Handled after the press bit, so that a word holding both gives Press, Short, Release in
        // that order.
        if(events & (1u << (k + kReleaseShift))) {
            teko_event_loop_timer_stop(pin->press_timer);
            // Below two periods no Long has gone out, so the press was short. Released at 200 ms
            // the counter is 1 and Short is sent; at 320 ms it is 2 and only Release follows.
            if(pin->press_counter < kLongAt) publish(input, key, InputTypeShort, pin->sequence);
            pin->press_counter = 0;
            publish(input, key, InputTypeRelease, pin->sequence);
        }
    }
}

// On the link's receive thread: only events for the input thread.
void input_rx_callback(const uint8_t* data, uint16_t size, void* context) {
    Input* input = static_cast<Input*>(context);
    InputKey key = InputKeyUp;
    switch(input_report_decode(data, size, &key)) {
    case InputReportPress:
        input_key_press(input, key);
        break;
    case InputReportRelease:
        input_key_release(input, key);
        break;
    case InputReportToggle:
        input_key_toggle(input, key);
        break;
    case InputReportNone:
        // Reading the first byte is in range here, since only a report of the full size can give
        // InputReportNone.
        TEKO_LOG_D(TAG, "Report of kind %u ignored", data[0]);
        break;
    case InputReportInvalid:
        // A malformed report from the other chip is dropped; it must not stop this one.
        TEKO_LOG_E(TAG, "Invalid report dropped (%u bytes)", size);
        break;
    }
}

}  // namespace

Input* input_alloc(Intercom* intercom) {
    teko_check(intercom);
    Input* input = new Input{};
    input->intercom = intercom;
    input->event_pubsub = teko_pubsub_alloc();
    input->event_loop = teko_event_loop_alloc();
    teko_record_create(RECORD_INPUT_EVENTS, input->event_pubsub);
    for(uint32_t k = 0; k < InputKeyMAX; k++) {
        InputPinState* pin = &input->pin_states[k];
        pin->key = static_cast<InputKey>(k);
        pin->input = input;
        pin->press_timer =
            teko_event_loop_timer_alloc(input->event_loop, input_press_timer_callback, TekoEventLoopTimerTypePeriodic, pin);
    }
    teko_event_loop_set_custom_event_callback(input->event_loop, input_custom_event_callback, input);
    input->switch_pos = teko_state_alloc(sizeof(uint8_t));
    // Set before the state can be reached from outside, so that an early reader sees "no position"
    // and not 0, which is Dova.
    const uint8_t unknown = InputSwitchPositionMAX;
    teko_state_set(input->switch_pos, &unknown);
    // Opened once the timers, the loop's callback and the switch state are in place, because from
    // here on reports can arrive on the link's thread and raise events.
    input->channel = intercom_channel_open(intercom, IntercomChannelIdInput, input_rx_callback, input);
    teko_record_create(RECORD_INPUT, input);
    return input;
}

void input_free(Input* input) {
    teko_check(input);
    // The channel closes first, as its callback raises events on the loop freed below. The timers
    // were allocated on that loop and go before it.
    intercom_channel_close(input->channel);
    teko_check(teko_record_destroy(RECORD_INPUT));
    teko_check(teko_record_destroy(RECORD_INPUT_EVENTS));
    for(InputPinState& pin : input->pin_states) {
        teko_event_loop_timer_stop(pin.press_timer);
        teko_event_loop_timer_free(pin.press_timer);
    }
    teko_state_free(input->switch_pos);
    teko_event_loop_free(input->event_loop);
    teko_pubsub_free(input->event_pubsub);
    delete input;
}

void input_run(Input* input) {
    teko_check(input);
    teko_event_loop_run(input->event_loop);
}

void input_stop(Input* input) {
    teko_check(input);
    teko_event_loop_stop(input->event_loop);
}

int32_t input_srv(void*) {
    Intercom* intercom = static_cast<Intercom*>(teko_record_open(RECORD_INTERCOM));
    Input* input = input_alloc(intercom);
    input_run(input);
    teko_crash("Input loop ended");
}

void input_key_press(Input* input, InputKey key) {
    teko_check(input && key < InputKeyMAX);
    // Stored before the event is raised; the other way round, the loop could wake first and
    // publish the old position.
    note_switch_key(input, key);
    teko_event_loop_set_custom_event(input->event_loop, 1u << key);
}

void input_key_release(Input* input, InputKey key) {
    teko_check(input && key < InputKeyMAX);
    teko_event_loop_set_custom_event(input->event_loop, 1u << (key + kReleaseShift));
}

void input_key_toggle(Input* input, InputKey key) {
    teko_check(input && key < InputKeyMAX);
    if(!is_switch_key(key)) {
        // Counted before the event for the same reason. Three quick steps may set the event bit
        // only once, yet the count of 3 still yields three presses.
        input->steps[key]++;
        teko_event_loop_set_custom_event(input->event_loop, kEventSteps);
        return;
    }
    note_switch_key(input, key);
    // Both bits go in one call, so the loop sees the press and its release together and the press
    // timer is stopped in the callback that started it.
    teko_event_loop_set_custom_event(input->event_loop, (1u << key) | (1u << (key + kReleaseShift)));
}

TekoState* input_get_switch_pos(Input* input) {
    teko_check(input);
    return input->switch_pos;
}

TekoPubSub* input_get_event_pubsub(Input* input) {
    teko_check(input);
    return input->event_pubsub;
}

const char* input_get_key_name(InputKey key) {
    teko_check(key < InputKeyMAX);
    return kKeyNames[key];
}

const char* input_get_type_name(InputType type) {
    teko_check(type < InputTypeMAX);
    return kTypeNames[type];
}
