// The HTTP API on the whole firmware: the real services behind every route of this build, reached
// through the real server with curl, raw sockets and Python's WebSocket client.

#include "web_test_support.h"

#include "web_server/http_response.h"

#include "host_testing/firmware_runner.h"
#include "host_testing/simulated_board.h"
#include "input/input.h"
#include "teko/core/log.h"
#include "teko/core/memmgr.h"
#include "teko/core/record.h"

#include <cjson/cJSON.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Zero until SetUpTestSuite takes the port from the board; the request helpers and the Python
// clients then use it.
uint16_t g_port = 0;

using web_test::Response;

// Whole bodies, newline included, since the tests compare them exactly. They match what
// http_reply_ok and http_reply_error build.
constexpr const char* kOk = "{\"result\":\"OK\"}\n";
constexpr const char* kBadRequest = "{\"error\":\"Bad Request\"}\n";
constexpr const char* kNotAllowed = "{\"error\":\"Method Not Allowed\"}\n";

// True when `text` has the shape of `pattern`: "9" stands for any digit, "+" for "+" or "-",
// every other character for itself.
bool has_shape(std::string_view text, std::string_view pattern) {
    // Equal lengths come first, as the loop uses one index for both strings. "+05:45" fits
    // "+99:99", but "+5:45" does not.
    if(text.size() != pattern.size()) return false;
    for(size_t i = 0; i < text.size(); i++) {
        const char p = pattern[i];
        const char t = text[i];
        const bool ok = p == '9' ? (t >= '0' && t <= '9') : p == '+' ? (t == '+' || t == '-') : t == p;
        if(!ok) return false;
    }
    return true;
}

void write_file(const std::string& path, const std::string& content) {
    // An ofstream does not create folders, so they must exist before the file is opened.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream is closed at the end of the statement, so the file is complete when the
    // function returns.
    std::ofstream(path, std::ios::binary) << content;
}

// Shared between the thread that publishes input events and the test that reads them, so `events`
// is touched only with the mutex held.
struct InputLog {
    std::mutex mutex;
    std::vector<std::string> events;
};

// Subscriber for input events; `context` is the test's InputLog, which must outlive the
// subscription.
void on_input(const void* message, void* context) {
    MemmgrHostAllocScope host;  // the test's memory, not the publishing thread's
    const auto* event = static_cast<const InputEvent*>(message);
    auto* log = static_cast<InputLog*>(context);
    // Presses and releases of the keys; the simulator's switch reports are the switch's keys.
    if(event->type != InputTypePress && event->type != InputTypeRelease) return;
    // Compares enum values: InputKeyDova and the keys after it are left out of the log.
    if(event->key >= InputKeyDova) return;
    std::lock_guard<std::mutex> lock(log->mutex);
    // Stores one "name:Press" or "name:Release" entry per event, the form the tests join and
    // compare.
    log->events.push_back(std::string(input_get_key_name(event->key)) + (event->type == InputTypePress ? ":Press" : ":Release"));
}

// One firmware, booted once, serves the whole suite. Settings changed by one test are still there
// in the next, so tests put back what others rely on, such as the device name and the access mode.
class FirmwareApiTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The co-processor simulator brings the link up, and with it the input service.
        board_ = new host_testing::SimulatedBoard({
            .http_api = true,
            .prepare_card =
                [](const std::string& ext) {
                    // The card is filled before the firmware boots, so the services find the sound
                    // file from the start.
                    ext_ = ext;
                    // 8820 zero bytes, the one sound that the audio test can play as app_id=chime
                    // and path=ding.snd.
                    write_file(ext_ + "/assets/chime/ding.snd", std::string(4410 * 2, '\0'));
                },
        });
        g_port = board_->http_port();
        runner_ = &board_->runner();
        ASSERT_TRUE(board_->boot());
    }
    static void TearDownTestSuite() {
        // The firmware runs until the process ends (one boot per process).
    }

    // One request over a raw socket. Mind the order: the body comes before the headers here, but
    // after them in web_test::request.
    static Response call(const std::string& method, const std::string& target, const std::string& body = "",
        const std::string& headers = "") {
        return web_test::exchange(g_port, web_test::request(method, target, headers, body));
    }

    static std::string url(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(g_port) + path;
    }

    static std::string input_script(const std::string& steps);

    static host_testing::SimulatedBoard* board_;  // never deleted: the firmware runs until the process ends
    // Belongs to the board and is used for its console text.
    static FirmwareRunner* runner_;
    static std::string ext_;
};

host_testing::SimulatedBoard* FirmwareApiTest::board_ = nullptr;
FirmwareRunner* FirmwareApiTest::runner_ = nullptr;
std::string FirmwareApiTest::ext_;

TEST_F(FirmwareApiTest, VersionAndStatus) {
    EXPECT_EQ(call("GET", "/api/version").body, "{\"api_semver\":\"4.1.0\"}\n");

    Response r = call("GET", "/api/status");
    ASSERT_EQ(r.status, 200) << r.raw;
    // rfind with position 0 looks only at the start of the string, so a result of 0 means "begins
    // with". The tests below use the same form.
    EXPECT_EQ(r.body.rfind("{\"system\":{\"version\":\"", 0), 0u) << r.body;
    cJSON* json = cJSON_Parse(r.body.c_str());
    ASSERT_NE(json, nullptr) << r.body;
    const cJSON* section = json->child;
    std::string order;
    // Walks the top-level members as cJSON linked them, in the order of the text. Each name is
    // followed by a space, hence the one at the end of the expected string.
    for(; section; section = section->next) order += std::string(section->string) + " ";
    EXPECT_EQ(order, "system power ble ");
    const cJSON* power = cJSON_GetObjectItem(json, "power");
    const std::string state = cJSON_GetObjectItem(power, "state")->valuestring;
    EXPECT_TRUE(state == "charging" || state == "charged" || state == "discharging") << state;
    for(const char* key : {"battery_charge", "battery_voltage", "battery_current", "usb_voltage"}) {
        EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(power, key))) << key;
    }
    // Frees the whole tree. `state` was copied into a std::string, so it does not point into it.
    cJSON_Delete(json);

    r = call("GET", "/api/status/system");
    EXPECT_EQ(r.body.rfind("{\"version\":\"", 0), 0u) << r.body;
    const size_t uptime = r.body.find("\"uptime\":\"");
    ASSERT_NE(uptime, std::string::npos) << r.body;
    // The tail must have the pattern's exact length, so uptime has to be the last member and each
    // of its four numbers has to have two digits.
    EXPECT_TRUE(has_shape(std::string_view(r.body).substr(uptime), "\"uptime\":\"99d 99h 99m 99s\"}\n")) << r.body;
    EXPECT_EQ(call("GET", "/api/status/ble").body, "{\"state\":\"not implemented\"}\n");
    EXPECT_EQ(call("GET", "/api/status/power").body.rfind("{\"state\":\"", 0), 0u);
    // Any other section is declined and ends in the static folder.
    r = call("GET", "/api/status/other");
    EXPECT_EQ(r.status, 404);
    // The plain text, not a JSON error, shows that the static folder gave this answer.
    EXPECT_EQ(r.body, "Not found\n");
    EXPECT_EQ(call("POST", "/api/status").body, kBadRequest);
}

TEST_F(FirmwareApiTest, DovaSnapshot) {
    Response r = call("GET", "/api/dova/snapshot");
    ASSERT_EQ(r.status, 200) << r.raw;
    cJSON* json = cJSON_Parse(r.body.c_str());
    ASSERT_NE(json, nullptr) << r.body;
    cJSON_Delete(json);
    // Kept as a copy, since `r` is reused for the answers that follow.
    const std::string snapshot = r.body;

    // An empty body, plain text, an object without the needed members, a cut-off object and an
    // array: each gets the same error, whatever is wrong with it.
    const char* bad[] = {"", "not json", "{}", "{\"state\":", "[1,2]"};
    for(const char* body : bad) {
        r = call("PUT", "/api/dova/snapshot", body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.body, "{\"error\":\"Failed to parse snapshot\"}\n") << body;
    }
    // A zero byte inside the body is not a shorter snapshot.
    r = call("PUT", "/api/dova/snapshot", snapshot + std::string(1, '\0'));
    // The appended zero counts towards the body length. A parser that took the body as a C string
    // would stop there and accept the good snapshot before it.
    EXPECT_EQ(r.status, 400);
    // What GET returned must be accepted unchanged by PUT.
    EXPECT_EQ(call("PUT", "/api/dova/snapshot", snapshot).body, kOk);
    EXPECT_EQ(call("POST", "/api/dova/snapshot", snapshot).body, kBadRequest);

    // A snapshot the timer could not take is refused, not silently dropped.
    json = cJSON_Parse(snapshot.c_str());
    // The device's own time for its snapshot. The later ones use this plus 10 and plus 20, so they
    // are newer than the one read here.
    const double stamp = cJSON_GetObjectItem(json, "snapshot_timestamp_ms")->valuedouble;
    cJSON_Delete(json);
    // Builds a paused SIMPLE snapshot. A millisecond timestamp is a whole number that a double
    // holds exactly, and %.0f prints it without fraction or exponent.
    auto simple = [](uint64_t left_ms, const char* card, double when) {
        char text[256];
        std::snprintf(text, sizeof(text),
            "{\"snapshot\":{\"type\":\"SIMPLE\",\"card_id\":\"%s\",\"is_paused\":true,\"time_left_ms\":%llu},"
            "\"snapshot_timestamp_ms\":%.0f}",
            card, static_cast<unsigned long long>(left_ms), when);
        return std::string(text);
    };
    const char* card = "0123abcd-0000-4000-8000-00000000cafe";
    // 24 hours are 86400000 ms, so this is one millisecond too long. The card id is good, which
    // leaves the time as the only reason to refuse.
    EXPECT_EQ(call("PUT", "/api/dova/snapshot", simple(86400001, card, stamp + 10)).status, 400);
    // Here the time is fine and the card id has a "g" where a hex digit belongs.
    EXPECT_EQ(call("PUT", "/api/dova/snapshot", simple(60000, "0123abcg-0000-4000-8000-00000000cafe", stamp + 10)).status, 400);
    // A valid one is taken: the timer shows it when asked.
    EXPECT_EQ(call("PUT", "/api/dova/snapshot", simple(600000, card, stamp + 10)).body, kOk);
    // The answer to PUT does not mean that the timer already shows the snapshot, so the test polls
    // for it.
    EXPECT_TRUE(net_test::wait_until([&] {
        return call("GET", "/api/dova/snapshot").body.find("\"type\":\"SIMPLE\",\"card_id\"") != std::string::npos;
    }));
    r = call("GET", "/api/dova/snapshot");
    // The snapshot is paused, so the time left is still exactly 600000 however long the polling
    // took.
    EXPECT_NE(r.body.find("\"is_paused\":true,\"time_left_ms\":600000}"), std::string::npos) << r.body;
    // Puts the timer back to NOT_STARTED for the tests that follow.
    char stop[128];
    std::snprintf(stop, sizeof(stop), "{\"snapshot\":{\"type\":\"NOT_STARTED\"},\"snapshot_timestamp_ms\":%.0f}", stamp + 20);
    EXPECT_EQ(call("PUT", "/api/dova/snapshot", stop).body, kOk);
    EXPECT_TRUE(net_test::wait_until([&] {
        return call("GET", "/api/dova/snapshot").body.find("NOT_STARTED") != std::string::npos;
    }));
}

TEST_F(FirmwareApiTest, AudioVolumeAndPlay) {
    // 53 is kept as a fraction just below 0.53; it reads back as 53.
    for(int volume : {0, 1, 29, 53, 57, 99, 100}) {
        // Each volume must come back as the same whole number, both ends of the range included.
        EXPECT_EQ(call("POST", "/api/audio/volume?volume=" + std::to_string(volume)).body, kOk);
        EXPECT_EQ(call("GET", "/api/audio/volume").body, "{\"volume\":" + std::to_string(volume) + "}\n");
    }
    // Out of range, not a number, empty, or with something after the digits. "1e2" would be 100 to
    // a parser that accepts floating-point text, and is refused here.
    for(const char* value : {"101", "-1", "abc", "", "5x", "1e2", "00100", "0100", "%35"}) {
        const Response r = call("POST", std::string("/api/audio/volume?volume=") + value);
        // "%35" is "5" once decoded, and "0100" is 100; "00100" does not fit the 4 characters.
        if(std::strcmp(value, "%35") == 0 || std::strcmp(value, "0100") == 0) {
            EXPECT_EQ(r.body, kOk) << value;
        } else {
            EXPECT_EQ(r.body, kBadRequest) << value;
        }
    }
    // A missing variable is refused just like an empty one.
    EXPECT_EQ(call("POST", "/api/audio/volume").body, kBadRequest);

    // Plays the file that SetUpTestSuite put on the card.
    EXPECT_EQ(call("POST", "/api/audio/play?app_id=chime&path=ding.snd").body, kOk);
    EXPECT_EQ(call("DELETE", "/api/audio/play").body, kOk);
    // The first three lack a variable or name a missing file. The others try to leave the app's
    // folder or give an absolute path. Some would reach the real sound if followed:
    // chime/../chime/ding.snd is the file played above, so a missing file is not what stops them.
    const char* refused[] = {
        "app_id=chime",
        "path=ding.snd",
        "app_id=chime&path=none.snd",
        "app_id=..&path=chime/ding.snd",
        "app_id=chime&path=../chime/ding.snd",
        "app_id=chime&path=%2e%2e/chime/ding.snd",
        "app_id=chime/..&path=chime/ding.snd",
        "app_id=chime&path=/ding.snd",
    };
    for(const char* query : refused) {
        EXPECT_EQ(call("POST", std::string("/api/audio/play?") + query).body, kBadRequest) << query;
    }
}

// Returns a Python client that takes the port and then its steps from the command line. The words
// it knows are actions, and anything else is sent as a text message. `steps` itself only lands in
// a comment on the last line.
std::string FirmwareApiTest::input_script(const std::string& steps) {
    return R"PY(
import sys, time, websocket
ws = websocket.create_connection("ws://127.0.0.1:%s/api/input" % sys.argv[1], timeout=5)
for step in sys.argv[2:]:
    if step == "ping":
        ws.ping("p")
    elif step == "pong":
        ws.pong("p")
    elif step == "pause":
        time.sleep(0.2)
    elif step == "expect-close":
        try:
            ws.recv()
            print("still open")
        except Exception:
            print("closed by server")
    else:
        ws.send(step)
ws.close()
print("done")
)PY" + std::string("#") + steps;
}

TEST_F(FirmwareApiTest, InputPostAndWebSocket) {
    // Listens to the same events as the device's own services, so the test sees what a request
    // really published. The record is closed again at the end.
    auto* events = static_cast<TekoPubSub*>(teko_record_open(RECORD_INPUT_EVENTS));
    InputLog log;
    TekoPubSubSubscription* subscription = teko_pubsub_subscribe(events, on_input, &log);
    // Returns as soon as there are at least `count` events. It does not notice surplus ones; the
    // exact comparison with take() does.
    auto wait_for = [&](size_t count) {
        return net_test::wait_until([&] {
            std::lock_guard<std::mutex> lock(log.mutex);
            return log.events.size() >= count;
        });
    };
    // Reads and clears under one lock, so no event is lost in between, and each check sees only
    // what came after the previous one.
    auto take = [&] {
        std::lock_guard<std::mutex> lock(log.mutex);
        std::string all;
        for(const std::string& e : log.events) all += e + " ";
        log.events.clear();
        return all;
    };

    // "d" selects "down", which sends the wheel's Up.
    EXPECT_EQ(call("POST", "/api/input?key=d").body, kOk);
    // One POST gives two events, a press and a release.
    ASSERT_TRUE(wait_for(2));
    EXPECT_EQ(take(), std::string(input_get_key_name(InputKeyUp)) + ":Press " + input_get_key_name(InputKeyUp) + ":Release ");
    EXPECT_EQ(call("POST", "/api/input?key=o").body, kOk);
    ASSERT_TRUE(wait_for(2));
    EXPECT_EQ(take(), std::string(input_get_key_name(InputKeyOk)) + ":Press " + input_get_key_name(InputKeyOk) + ":Release ");
    // A letter that starts no key name, an empty key, no key at all, and values that run past a
    // key name.
    for(const char* query : {"?key=x", "?key=", "", "?key=settingsx", "?key=okokokokokok"}) {
        EXPECT_EQ(call("POST", std::string("/api/input") + query).body, kBadRequest) << query;
    }
    EXPECT_EQ(call("GET", "/api/input").body, kNotAllowed);
    EXPECT_EQ(call("PUT", "/api/input", "x").body, kNotAllowed);
    // None of the refused requests has pressed a key.
    EXPECT_EQ(take(), "");

    const std::string script = testing::TempDir() + "input_ws.py";
    // Written once; each run below passes its own steps as arguments.
    write_file(script, input_script(""));
    // The steps go through a shell, so the JSON among them must come quoted. Error output is
    // joined to the normal output, so a Python traceback shows up in the failure message.
    auto run = [&](const std::string& steps) {
        int status = 0;
        const std::string out = net_test::run_command(
            "/usr/bin/python3 " + script + " " + std::to_string(g_port) + " " + steps + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        return out;
    };
    // Held as std::string, so the expected texts below can be joined with +.
    const std::string ok = input_get_key_name(InputKeyOk);
    const std::string back = input_get_key_name(InputKeyBack);
    // Pressed once however often it is sent; PING and PONG frames change nothing and keep the
    // connection; closing while Back is held releases it.
    EXPECT_EQ(run("'{\"ok\":1}' '{\"ok\":1}' ping pong '{\"ok\":0}' '{\"back\":1,\"ok\":7,\"nokey\":1}' pause"),
        "done\n");
    // Four events: the first ok:1 presses and the second adds nothing, ok:0 releases, back:1
    // presses, and the close releases Back. The value 7 and the unknown key leave no trace.
    ASSERT_TRUE(wait_for(4));
    EXPECT_EQ(take(), ok + ":Press " + ok + ":Release " + back + ":Press " + back + ":Release ");
    // Anything that is not JSON closes the connection, and the held key is let go.
    EXPECT_EQ(run("'{\"start\":1}' 'not json' expect-close"), "closed by server\ndone\n");
    ASSERT_TRUE(wait_for(2));
    const std::string start = input_get_key_name(InputKeyStart);
    EXPECT_EQ(take(), start + ":Press " + start + ":Release ");
    // The colour reset stands between the tag and the message in the console text, so the search
    // has to include it.
    EXPECT_NE(runner_->console().find("[HttpInput] \033[0mWS close"), std::string::npos);
    std::remove(script.c_str());

    // Held keys belong to their connection: another client's 0 does not let go of them, and the
    // key goes up when the last client holding it leaves.
    const std::string two = testing::TempDir() + "input_ws_two.py";
    // Client a presses OK. The 0 from b changes nothing, as b does not hold the key, and its 1
    // gives no second press. When b leaves, a still holds the key, so the release comes only with
    // a's close. The pauses keep the frames of the two connections in this order.
    write_file(two, R"PY(
import sys, time, websocket
url = "ws://127.0.0.1:%s/api/input" % sys.argv[1]
a = websocket.create_connection(url, timeout=5)
b = websocket.create_connection(url, timeout=5)
a.send('{"ok":1}')
time.sleep(0.2)
b.send('{"ok":0}')
b.send('{"ok":1}')
time.sleep(0.2)
b.close()
time.sleep(0.2)
a.close()
print("done")
)PY");
    int status = 0;
    EXPECT_EQ(net_test::run_command("/usr/bin/python3 " + two + " " + std::to_string(g_port) + " 2>&1", &status), "done\n");
    ASSERT_TRUE(wait_for(2));
    // wait_for is satisfied by two events. The extra time lets a wrong third one arrive, so that
    // take() would show it.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(take(), ok + ":Press " + ok + ":Release ");
    std::remove(two.c_str());

    // `log` lives on this stack frame, so the subscription must end before the test returns.
    teko_pubsub_unsubscribe(events, subscription);
    teko_record_close(RECORD_INPUT_EVENTS);
}

TEST_F(FirmwareApiTest, TimeAndTimeZone) {
    // Shape of the whole answer: local time without fractions, then the offset with its sign.
    const char* stamp = "{\"timestamp\":\"9999-99-99T99:99:99+99:99\"}\n";
    EXPECT_EQ(call("POST", "/api/time/timezone?timezone=0:00").body, kOk);
    Response r = call("GET", "/api/time");
    EXPECT_TRUE(has_shape(r.body, stamp)) << r.body;
    EXPECT_NE(r.body.find("+00:00\"}"), std::string::npos) << r.body;

    struct Zone {
        const char* value;
        const char* shown;  // the end of GET /api/time, or null when refused
    };
    // The accepted range runs from -12:00 to 14:00, and one minute beyond either end is refused.
    // So are a value without minutes, letters, 60 minutes, an empty value and three minute digits.
    const Zone zones[] = {
        {"-3:30", "-03:30"},
        {"0:30", "-00:30"},
        {"5:45", "+05:45"},
        {"-12:00", "-12:00"},
        {"14:00", "+14:00"},
        {"15:00", nullptr},
        {"-12:01", nullptr},
        {"14:01", nullptr},
        {"3", nullptr},
        {"a:b", nullptr},
        {"3:60", nullptr},
        {"", nullptr},
        {"+10:000", nullptr},
    };
    for(const Zone& zone : zones) {
        // A bare plus in a query means a space, so a leading one is sent as %2B, followed by the
        // rest of the value: "+10:000" goes out as "%2B10:000".
        r = call("POST", std::string("/api/time/timezone?timezone=") + (zone.value[0] == '+' ? "%2B" : "") +
                             (zone.value[0] == '+' ? zone.value + 1 : zone.value));
        if(!zone.shown) {
            EXPECT_EQ(r.body, kBadRequest) << zone.value;
            continue;
        }
        EXPECT_EQ(r.body, kOk) << zone.value;
        // The closing quote and brace tie the offset to the end of the answer.
        EXPECT_NE(call("GET", "/api/time").body.find(std::string(zone.shown) + "\"}"), std::string::npos) << zone.value;
    }

    // With an offset of one hour, 10:00:00Z must read back as 11:00:00 local time.
    EXPECT_EQ(call("POST", "/api/time/timezone?timezone=1:00").body, kOk);
    EXPECT_EQ(call("POST", "/api/time/timestamp?timestamp=2025-01-31T10:00:00Z").body, kOk);
    r = call("GET", "/api/time");
    // The last digit of the seconds is left out, so the clock may run on for a few seconds before
    // it is read.
    EXPECT_EQ(r.body.rfind("{\"timestamp\":\"2025-01-31T11:00:0", 0), 0u) << r.body;
    EXPECT_NE(r.body.find("+01:00\"}"), std::string::npos) << r.body;
    // Without the Z the time is taken as local, so 08:30 reads back as 08:30 and not 09:30.
    EXPECT_EQ(call("POST", "/api/time/timestamp?timestamp=2025-02-01T08:30:00").body, kOk);
    EXPECT_EQ(call("GET", "/api/time").body.rfind("{\"timestamp\":\"2025-02-01T08:30:0", 0), 0u);
    // A day that February lacks, hour 24, missing seconds, a word, an empty value, a space instead
    // of the T, and month 13.
    for(const char* value : {"2025-02-30T10:00:00", "2025-01-31T24:00:00", "2025-01-31T10:00", "yesterday", "",
             "2025-01-31%2010:00:00", "2025-13-01T00:00:00"}) {
        EXPECT_EQ(call("POST", std::string("/api/time/timestamp?timestamp=") + value).body, kBadRequest) << value;
    }
    // Back to a zero offset for the tests that follow.
    EXPECT_EQ(call("POST", "/api/time/timezone?timezone=0:00").body, kOk);
}

TEST_F(FirmwareApiTest, DeviceName) {
    EXPECT_EQ(call("GET", "/api/name").body, "{\"name\":\"DOVA Box\"}\n");
    // One refused body and the exact answer expected for it.
    struct Case {
        std::string body;
        std::string answer;
    };
    // 21 letters are one over the limit of 20. The escaped quote is decoded to a plain one,
    // refused, and escaped again in the error text. Text after a complete object spoils the body
    // as well.
    const Case cases[] = {
        {"{\"name\":\"Desk #1\"}", "{\"error\":\"Disallowed character: #\"}\n"},
        {"{\"name\":\"   \"}", "{\"error\":\"Name can't consist of only spaces\"}\n"},
        {"{\"name\":\"" + std::string(21, 'a') + "\"}", "{\"error\":\"Name exceeds 20 characters\"}\n"},
        {"{\"name\":\"\"}", "{\"error\":\"Name is empty\"}\n"},
        {"{\"name\":\"a\\\"b\"}", "{\"error\":\"Disallowed character: \\\"\"}\n"},
        {"{\"name\":5}", kBadRequest},
        {"{\"other\":\"x\"}", kBadRequest},
        {"not json", kBadRequest},
        {"", kBadRequest},
        {"{\"name\":\"ok\"} trailing", kBadRequest},
    };
    for(const Case& c : cases) EXPECT_EQ(call("POST", "/api/name", c.body).body, c.answer) << c.body;
    // None of the refused bodies has changed the name.
    EXPECT_EQ(call("GET", "/api/name").body, "{\"name\":\"DOVA Box\"}\n");

    // An apostrophe, spaces, a digit and brackets are allowed, and they come back unchanged.
    EXPECT_EQ(call("POST", "/api/name", "{\"name\":\"Ann's desk (2)\"}").body, kOk);
    EXPECT_EQ(call("GET", "/api/name").body, "{\"name\":\"Ann's desk (2)\"}\n");
    EXPECT_EQ(call("DELETE", "/api/name").body, kNotAllowed);
    // Later tests expect this name, so it has to be restored.
    EXPECT_EQ(call("POST", "/api/name", "{\"name\":\"DOVA Box\"}").body, kOk);
}

TEST_F(FirmwareApiTest, DisplayRoutes) {
#if DOVA_WEB_DISPLAYS
    // Front and back are set separately: each request leaves the other value as it was. Numbers
    // are returned as strings, like "auto".
    EXPECT_EQ(call("POST", "/api/display/brightness?front=auto").body, kOk);
    EXPECT_EQ(call("POST", "/api/display/brightness?back=40").body, kOk);
    EXPECT_EQ(call("GET", "/api/display/brightness").body, "{\"front\":\"auto\",\"back\":\"40\"}\n");
    // A good front value given with a bad back value is applied before the refusal.
    EXPECT_EQ(call("POST", "/api/display/brightness?front=50&back=x").body, kBadRequest);
    EXPECT_EQ(call("GET", "/api/display/brightness").body, "{\"front\":\"50\",\"back\":\"40\"}\n");
    // Over the range, below it, "auto" with a letter too many, empty, "5%" once decoded, and a
    // number that is far too large.
    for(const char* query : {"front=101", "front=-1", "back=autox", "front=", "front=5%25", "back=100000"}) {
        EXPECT_EQ(call("POST", std::string("/api/display/brightness?") + query).body, kBadRequest) << query;
    }
    // Still the values from before the loop, so no refused request has touched them.
    EXPECT_EQ(call("GET", "/api/display/brightness").body, "{\"front\":\"50\",\"back\":\"40\"}\n");
    // Returns both displays to automatic brightness.
    EXPECT_EQ(call("POST", "/api/display/brightness?front=auto&back=auto").body, kOk);
#else
    // A build without the display services: brightness is not there.
    EXPECT_EQ(call("GET", "/api/display/brightness").status, 503);
    EXPECT_EQ(call("POST", "/api/display/brightness?front=50").status, 503);
#endif
    // Holds in both builds: a bad value gets 400 even where a good one gets 503, so the query is
    // checked before the display service matters.
    EXPECT_EQ(call("POST", "/api/display/brightness?front=101").body, kBadRequest);
    EXPECT_EQ(call("POST", "/api/display/brightness").body, kBadRequest);
    // Nothing is drawn without the canvas: removing succeeds.
    EXPECT_EQ(call("DELETE", "/api/display/draw?app_id=x").body, kOk);
    // The app_id may be left out when removing.
    EXPECT_EQ(call("DELETE", "/api/display/draw").body, kOk);
}

TEST_F(FirmwareApiTest, CurlAsLocalAndNetworkClient) {
    int status = 0;
    EXPECT_EQ(web_test::curl(url("/api/version"), &status), "{\"api_semver\":\"4.1.0\"}\n");
    EXPECT_EQ(status, 0);
    // No access file on a fresh card: network clients are refused, before and after a key is set.
    EXPECT_EQ(web_test::curl("--interface 127.0.0.2 " + url("/api/version")), "{\"error\":\"Forbidden\"}\n");
    // An empty -d makes curl send a POST with a body length of zero. The quotes around the address
    // keep the shell from taking the & for its own.
    EXPECT_EQ(web_test::curl("-d '' '" + url("/api/access?mode=key&key=abcdefghij") + "'"), kOk);
    // Setting a key does not open the device by itself: without the header the client is still
    // refused, and with it the next request passes.
    EXPECT_EQ(web_test::curl("--interface 127.0.0.2 " + url("/api/version")), "{\"error\":\"Forbidden\"}\n");
    EXPECT_EQ(web_test::curl("--interface 127.0.0.2 -H 'X-API-Token: abcdefghij' " + url("/api/name")),
        "{\"name\":\"DOVA Box\"}\n");
    // The key is never returned.
    const std::string access = web_test::curl(url("/api/access"));
    // Says only that a key exists, not what it is.
    EXPECT_EQ(access, "{\"mode\":\"key\",\"key_valid\":true}\n");
    EXPECT_EQ(runner_->console().find("abcdefghij"), std::string::npos);
    EXPECT_EQ(web_test::curl("-d '' '" + url("/api/access?mode=disabled") + "'"), kOk);
    // A POST without any body length ("curl -X POST" without data) is answered 411.
    EXPECT_EQ(web_test::curl("-o /dev/null -w '%{http_code}' -X POST '" + url("/api/input?key=ok") + "'"), "411");
    // The header that worked before is refused once the mode is disabled.
    EXPECT_EQ(web_test::curl("--interface 127.0.0.2 -H 'X-API-Token: abcdefghij' " + url("/api/name")),
        "{\"error\":\"Forbidden\"}\n");
}

// At the most verbose log level, the access key goes through the query, the token variable and
// the header, and reaches neither the log nor an answer.
TEST_F(FirmwareApiTest, SecretsStayOutOfTheLogAtEveryLevel) {
    // Saved so that it can be put back below. The checks in between are EXPECT and not ASSERT, so
    // a failed one does not leave the firmware at trace level.
    const TekoLogLevel level = teko_log_get_level();
    teko_log_set_level(TekoLogLevelTrace);
    // Marks the end of the console text so far, so the search below covers only what this test
    // caused.
    const size_t at = runner_->console().size();
    const std::string key = "Zq7Secret1";
    EXPECT_EQ(web_test::curl("-d '' '" + url("/api/access?mode=key&key=" + key) + "'"), kOk);
    // The token variable counts for WebSocket upgrades only; logged all the same.
    EXPECT_EQ(web_test::curl("--interface 127.0.0.2 '" + url("/api/name?x-api-token=" + key) + "'"),
        "{\"error\":\"Forbidden\"}\n");
    EXPECT_EQ(web_test::curl("--interface 127.0.0.2 -H 'X-API-Token: " + key + "' '" + url("/api/name?front=1") + "'"),
        "{\"name\":\"DOVA Box\"}\n");
    EXPECT_EQ(web_test::curl(url("/api/access")).find(key), std::string::npos);
    EXPECT_EQ(web_test::curl("-d '' '" + url("/api/access?mode=disabled") + "'"), kOk);
    teko_log_set_level(level);
    const std::string log = runner_->console().substr(at);
    // The masked forms must be there. Without them, the search for the key would also succeed on a
    // log that never recorded the requests.
    EXPECT_NE(log.find("key=***"), std::string::npos) << log;  // the requests were logged
    EXPECT_NE(log.find("x-api-token=***"), std::string::npos) << log;
    EXPECT_EQ(log.find(key), std::string::npos) << log;
}

TEST_F(FirmwareApiTest, DevicePageInHeadlessChromium) {
    int status = 0;
    // The script's path is a string literal from the build, joined to the command at compile time.
    // The script gets the port and drives the page in a real browser.
    const std::string out = net_test::run_command(
        "/usr/bin/python3 " DOVA_PAGE_TEST " " + std::to_string(g_port) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    // Besides the exit status, the script must have printed its last line.
    EXPECT_NE(out.find("done\n"), std::string::npos) << out;
    // What the page did reached the device.
    EXPECT_EQ(call("GET", "/api/audio/volume").body, "{\"volume\":40}\n");
    EXPECT_NE(call("GET", "/api/dova/snapshot").body.find("NOT_STARTED"), std::string::npos);
}

TEST_F(FirmwareApiTest, DevicePageIsServed) {
    Response r = call("GET", "/");
    EXPECT_EQ(r.status, 200) << r.raw;
    // The root path has no file name, yet it must be answered as an HTML page.
    EXPECT_NE(r.head.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    // The files of the repository's page, byte for byte, the API description among them.
    for(const char* name : {"index.html", "app.js", "style.css", "openapi.json"}) {
        // Binary mode on this side too, since the comparison is byte for byte.
        std::ifstream file(std::string(DOVA_WWW_DIR "/") + name, std::ios::binary);
        // The extra brackets around the first iterator keep the line from being read as a function
        // declaration.
        const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(call("GET", std::string("/") + name).body, content) << name;
    }
    r = call("GET", "/nonexistent");
    EXPECT_EQ(r.status, 404);
    // The static row of the root table takes only GET and the path is not below /api, so no
    // handler accepts it and the server's event handler answers 400.
    EXPECT_EQ(call("DELETE", "/nonexistent").body, kBadRequest);
}

// Last, as it changes settings at random: requests made of the routes' own pieces, with odd
// queries and bodies. Every one gets a whole answer of a known status, and the server goes on.
TEST_F(FirmwareApiTest, FuzzOfTheRealRoutes) {
    // A fixed seed, so a failing request comes up again in the next run of the same build.
    std::mt19937 random(20261215);
    const char* methods[] = {"GET", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"};
    const char* paths[] = {"/api", "/api/", "/api/version", "/api/access", "/api/status", "/api/status/system",
        "/api/status/power", "/api/dova/snapshot", "/api/display/brightness", "/api/display/draw", "/api/audio/play",
        "/api/audio/volume", "/api/input", "/api/time", "/api/time/timestamp", "/api/time/timezone", "/api/name",
        "/api/assets/upload", "/api/storage/list", "/api/storage/read", "/api/storage/mkdir", "/api/storage/remove",
        "/api/storage/status", "/api/storage/write", "/", "/index.html", "/x"};
    // Names the routes know, one in capitals and one empty.
    const char* names[] = {"key", "mode", "volume", "app_id", "path", "file", "front", "back", "timestamp", "timezone",
        "x-api-token", "KEY", ""};
    // Good values for some routes mixed with paths that climb out of a folder, broken percent
    // codes, an encoded zero byte and one overlong text.
    const char* values[] = {"", "ok", "o", "..", "../x", "%2e%2e", "/ext", "/ext/a", "/ext/apps_data", "auto", "50",
        "101", "-1", "1:30", "2025-01-01T00:00:00Z", "%", "%zz", "%00", "a%20b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"};
    // Valid and broken JSON, and at the end two bytes that are not UTF-8.
    const char* bodies[] = {"", "{}", "{\"name\":\"x\"}", "{\"ok\":1}", "[", "null", "{\"snapshot\":{\"type\":\"NOT_STARTED\"},"
        "\"snapshot_timestamp_ms\":1}", "\xff\xfe"};
    // A status outside this set fails the test.
    const std::set<int> known = {200, 206, 301, 304, 400, 403, 404, 405, 411, 413, 416, 500, 503};
    // Takes the list by reference, so an array keeps its size and std::size works on it.
    auto pick = [&](const auto& list) { return list[random() % std::size(list)]; };
    for(int i = 0; i < 1500; i++) {
        const std::string method = pick(methods);
        std::string target = pick(paths);
        // About one request in four gets a second path behind the first, such as
        // "/api/time/api/name", which reaches the handling of unknown subpaths.
        if(random() % 4 == 0) target += pick(paths);
        // From none to three variables, where the same name may come up more than once.
        const int vars = static_cast<int>(random() % 4);
        for(int v = 0; v < vars; v++) {
            target += (v == 0 ? "?" : "&") + std::string(pick(names)) + "=" + pick(values);
        }
        // Only POST and PUT carry a body; it may be empty even for them.
        const std::string body = (method == "POST" || method == "PUT") ? pick(bodies) : "";
        const Response r = call(method, target, body);
        // Stops at the first odd status and shows the method, the target and the raw answer.
        ASSERT_TRUE(known.count(r.status)) << method << " " << target << " -> " << r.raw;
    }
    // After 1500 requests the server must still give a normal answer.
    EXPECT_EQ(call("GET", "/api/version").body, "{\"api_semver\":\"4.1.0\"}\n");
}

}  // namespace
