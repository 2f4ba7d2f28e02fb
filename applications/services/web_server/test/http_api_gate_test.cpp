// The "/api" gate with the real route tables on a card of its own: access modes and the access
// file, the version check, OPTIONS, refusals at head time, oversize and slow clients.

#include "web_test_support.h"

#include "web_server/http_response.h"
#include <http_api/http_api.h>
#include "web_server/web_srv_root.h"

#include <storage_test/storage_fixture.h>
#include <teko/core/log.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using storage_test::LogCapture;
using web_test::exchange;
using web_test::request;
using web_test::Response;

// The tests write this file to choose the starting mode and read it back to see what the server
// stored, so it has to name the path the server itself uses.
constexpr const char* kAccessFile = "/ext/apps_data/web_server/access.json";
constexpr const char* kNetwork = "127.0.0.2";
constexpr const char* kLocal = "127.0.0.1";

// Gives the exact bytes of a whole answer, so header order and padding count in the comparison.
// The length is appended straight after `headers`, which must therefore end with its own line
// break.
std::string reply_bytes(const std::string& status_line, const std::string& headers, const std::string& body) {
    char length[32];
    // The number is left-aligned in ten columns and followed by a space, so a 3-byte body gives
    // "3" and ten spaces. The buffer fits exactly: 16 for the name, 10 for the number, 1 space, 4
    // for the line ends and 1 for the terminator.
    std::snprintf(length, sizeof(length), "Content-Length: %-10zu \r\n\r\n", body.size());
    return "HTTP/1.1 " + status_line + "\r\n" + headers + length + body;
}

std::string json_reply(const std::string& status_line, const std::string& body) {
    return reply_bytes(status_line, HTTP_JSON_HEADERS, body);
}

// The server is not started with the fixture, so a test can put an access file on the card first
// and then see how it is loaded.
class GateTest : public storage_test::StorageTest {
protected:
    // The server keeps its access file on the storage of the base fixture, so it has to be gone
    // before the base takes that down.
    void TearDown() override {
        server_.reset();
        storage_test::StorageTest::TearDown();
    }

    // The assertion leaves only this helper: if it fails, the failure is recorded but the calling
    // test runs on.
    void start() {
        server_ = std::make_unique<web_test::ServerThread>(&web_srv_root_table);
        ASSERT_NE(server_->port(), 0);
    }

    // The old server is destroyed first, because the assignment in start() would build the new one
    // while the old one was still alive. With no server yet the reset does nothing, so this also
    // serves as a first start.
    void restart() {
        server_.reset();
        start();
    }

    // Parent directories are made one level at a time. The mkdir results are not checked, since
    // later calls in the same test find the directories there; a card that cannot be written shows
    // up in the assertion on the file.
    void write_access(const std::string& json) {
        storage_simply_mkdir(storage_, "/ext/apps_data");
        storage_simply_mkdir(storage_, "/ext/apps_data/web_server");
        ASSERT_TRUE(write(kAccessFile, json));
    }

    // `from` is the source address of the connection, which is what the gate judges. `headers`
    // holds complete lines, so a caller must end them with a line break.
    Response get(const std::string& target, const char* from, const std::string& headers = "") {
        return exchange(server_->port(), request("GET", target, headers), from);
    }

    Response post(const std::string& target, const char* from, const std::string& headers = "") {
        return exchange(server_->port(), request("POST", target, headers), from);
    }

    // Null until start() has run; get() and post() use it without a check.
    std::unique_ptr<web_test::ServerThread> server_;
};

// A missing file means mode "disabled". That shuts out the network but not the device's own
// loopback, and the same request is sent from both sides to show that only the address decides.
TEST_F(GateTest, WithoutAccessFileNetworkClientsAreRefusedLocalOnesPass) {
    start();
    EXPECT_EQ(get("/api/version", kNetwork).raw, json_reply("403 Forbidden", "{\"error\":\"Forbidden\"}\n"));
    EXPECT_EQ(get("/api/version", kLocal).raw, json_reply("200 OK", "{\"api_semver\":\"4.1.0\"}\n"));
    // The file is not made up: it still does not exist.
    EXPECT_FALSE(storage_file_exists(storage_, kAccessFile));
}

TEST_F(GateTest, UsbPoolAddressesAreTrusted) {
    struct Case {
        NetAddr addr;
        bool trusted;
    };
    NetAddr mapped{};
    mapped.is_ip6 = true;
    mapped.ip[10] = 0xFF;
    mapped.ip[11] = 0xFF;
    mapped.ip[12] = 10;
    mapped.ip[13] = 0;
    mapped.ip[14] = 4;
    mapped.ip[15] = 22;
    const Case cases[] = {
        {net_addr_ipv4(10, 0, 4, 21, 1), true},  {net_addr_ipv4(10, 0, 4, 22, 1), true},
        {net_addr_ipv4(10, 0, 4, 23, 1), true},  {net_addr_ipv4(10, 0, 4, 20, 1), false},
        {net_addr_ipv4(10, 0, 4, 24, 1), false}, {net_addr_ipv4(10, 0, 5, 21, 1), false},
        {net_addr_ipv4(127, 0, 0, 1, 1), false}, {mapped, true},
    };
    for(const Case& c : cases) EXPECT_EQ(http_api_is_usb_pool_address(&c.addr), c.trusted);
}

TEST_F(GateTest, OptionsAnswersTheCorsHeadersOnlyToAllowedClients) {
    start();
    // The path has no route of its own, so the answer cannot depend on one being found. The access
    // check still comes first: the network client gets 403 instead of the CORS headers.
    const std::string options = request("OPTIONS", "/api/anything");
    EXPECT_EQ(exchange(server_->port(), options, kLocal).raw, reply_bytes("200 OK", HTTP_CORS_HEADERS, ""));
    EXPECT_EQ(exchange(server_->port(), options, kNetwork).status, 403);
}

TEST_F(GateTest, VersionCheck) {
    start();
    struct Case {
        const char* target;
        const char* version;
        int status;
        const char* body;
    };
    // Only the major number is compared, so "4.99" passes against 4.1.0 and "04.0" reads as 4. The
    // twenty-digit number must count as too large and not wrap round to some other value, hence
    // 405. Text that does not start with a digit is malformed and gives 400. /api/version answers
    // even to "3.0.0", so a mismatched client can still find out what the server speaks.
    const Case cases[] = {
        {"/api/version", "3.0.0", 200, "{\"api_semver\":\"4.1.0\"}\n"},
        {"/api/status/ble", "3.0.0", 405, "{\"error\":\"Incompatible API version\"}\n"},
        {"/api/status/ble", "4", 200, "{\"state\":\"not implemented\"}\n"},
        {"/api/status/ble", "4.1.0", 200, "{\"state\":\"not implemented\"}\n"},
        {"/api/status/ble", "4.99", 200, "{\"state\":\"not implemented\"}\n"},
        {"/api/status/ble", "04.0", 200, "{\"state\":\"not implemented\"}\n"},
        {"/api/status/ble", "5.0.0", 405, "{\"error\":\"Incompatible API version\"}\n"},
        {"/api/status/ble", "99999999999999999999.1", 405, "{\"error\":\"Incompatible API version\"}\n"},
        {"/api/status/ble", "abc", 400, "{\"error\":\"Bad Request\"}\n"},
        {"/api/status/ble", ".4", 400, "{\"error\":\"Bad Request\"}\n"},
        {"/api/status/ble", "+4", 400, "{\"error\":\"Bad Request\"}\n"},
        {"/api/status/ble", "", 400, "{\"error\":\"Bad Request\"}\n"},
    };
    for(const Case& c : cases) {
        // The header line is sent even when the version is empty, so that case tests an empty
        // value, which is refused, and not a missing header, which passes.
        const Response r = get(c.target, kLocal, std::string("X-API-Sem-Ver: ") + c.version + "\r\n");
        EXPECT_EQ(r.status, c.status) << c.target << " " << c.version;
        EXPECT_EQ(r.body, c.body) << c.target << " " << c.version;
    }
    // No header at all passes.
    EXPECT_EQ(get("/api/status/ble", kLocal).status, 200);
}

// One sequence on one server: the steps build on the settings left by those before, so their order
// matters.
TEST_F(GateTest, AccessSettingsThroughTheApi) {
    start();
    // Refused changes leave everything as it was.
    const char* refused[] = {
        "/api/access",
        "/api/access?key=abcd",
        "/api/access?mode=key",
        "/api/access?mode=enabled&key=abc",
        "/api/access?mode=key&key=abcdefghijk",
        "/api/access?mode=open",
        "/api/access?mode=enabledx",
        "/api/access?mode=",
    };
    // A key must have 4 to 10 characters, so "abc" and the eleven-letter one fail. Key mode is
    // refused while no key is stored, and the mode name must match in full, so "enabledx" is no
    // match. A bad key voids the whole request, even beside a valid mode.
    for(const char* target : refused) {
        EXPECT_EQ(post(target, kLocal).raw, json_reply("400 Bad Request", "{\"error\":\"Bad Request\"}\n")) << target;
    }
    EXPECT_EQ(get("/api/access", kLocal).body, "{\"mode\":\"disabled\",\"key_valid\":false}\n");
    EXPECT_FALSE(storage_file_exists(storage_, kAccessFile));

    // Open mode needs no key, so key_valid stays false while the network client is let in without
    // a token.
    EXPECT_EQ(post("/api/access?mode=enabled", kLocal).body, "{\"result\":\"OK\"}\n");
    EXPECT_EQ(get("/api/access", kLocal).body, "{\"mode\":\"enabled\",\"key_valid\":false}\n");
    EXPECT_EQ(get("/api/version", kNetwork).status, 200);

    // The query is percent-decoded, so the stored key is "s3cr3t!". The token header below carries
    // that decoded text. The new mode applies at once, without a restart.
    EXPECT_EQ(post("/api/access?mode=key&key=s3cr3t%21", kLocal).body, "{\"result\":\"OK\"}\n");
    EXPECT_EQ(get("/api/access", kLocal).body, "{\"mode\":\"key\",\"key_valid\":true}\n");
    EXPECT_EQ(get("/api/version", kNetwork).status, 403);
    EXPECT_EQ(get("/api/version", kNetwork, "X-API-Token: s3cr3t!\r\n").status, 200);

    // Other methods are not the access endpoint's: they end as any unknown request.
    EXPECT_EQ(exchange(server_->port(), request("DELETE", "/api/access"), kLocal).body, "{\"error\":\"Bad Request\"}\n");

    // Settings survive a restart; the key is not kept in clear anywhere.
    restart();
    EXPECT_EQ(get("/api/access", kLocal).body, "{\"mode\":\"key\",\"key_valid\":true}\n");
    EXPECT_EQ(get("/api/version", kNetwork, "X-API-Token: s3cr3t!\r\n").status, 200);
    const std::string file = read(kAccessFile);
    // Leaving the last character out of the search text catches the key in its decoded and its
    // percent-encoded form.
    EXPECT_EQ(file.find("s3cr3t"), std::string::npos) << file;
    EXPECT_NE(file.find("\"access_mode\""), std::string::npos) << file;
}

TEST_F(GateTest, KeyModeCases) {
    write_access("{\"access_mode\": 2, \"access_key\": \"0123456789\"}");
    // The capture begins before the server starts, so lines logged while the plain key is loaded
    // from the file are searched too.
    LogCapture log;
    teko_log_set_level(TekoLogLevelDebug);
    start();
    struct Case {
        const char* from;
        std::string headers;
        const char* target;
        int status;
    };
    // The local client needs no key even in this mode, and the header name is matched without
    // regard to case. The nine- and eleven-digit tokens would pass if the comparison stopped at
    // the shorter length, and the last wrong one differs only in its final digit.
    const Case cases[] = {
        {kLocal, "", "/api/version", 200},
        {kNetwork, "", "/api/version", 403},
        {kNetwork, "X-API-Token: 0123456789\r\n", "/api/version", 200},
        {kNetwork, "x-api-token: 0123456789\r\n", "/api/version", 200},
        {kNetwork, "X-API-Token: 012345678\r\n", "/api/version", 403},
        {kNetwork, "X-API-Token: 01234567890\r\n", "/api/version", 403},
        {kNetwork, "X-API-Token: 0123456788\r\n", "/api/version", 403},
        {kNetwork, "X-API-Token: \r\n", "/api/version", 403},
        // The query is for WebSocket upgrades only.
        {kNetwork, "", "/api/version?x-api-token=0123456789", 403},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(get(c.target, c.from, c.headers).status, c.status) << c.from << " " << c.headers << c.target;
    }
    // A WebSocket upgrade carries the key (all ten characters) in the query.
    const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    // The socket is handled by hand because a 101 answer has no body and leaves the connection
    // open. Reading stops at the blank line that ends the head.
    const int fd = net_test::tcp_connect(server_->port(), kNetwork);
    net_test::send_all(fd, request("GET", "/api/input?x-api-token=0123456789", upgrade));
    const std::string answer = net_test::recv_until(fd, [](const std::string& d) { return d.find("\r\n\r\n") != std::string::npos; });
    close(fd);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 101") << answer;
    // Cut to ten characters this value would equal the key, so an overlong one must be refused and
    // not shortened.
    EXPECT_EQ(get("/api/input?x-api-token=01234567890", kNetwork, upgrade).status, 403);
    EXPECT_EQ(get("/api/input?x-api-token=0123456788", kNetwork, upgrade).status, 403);
    EXPECT_EQ(get("/api/input", kNetwork, upgrade).status, 403);

    teko_log_set_level(TekoLogLevelWarn);
    // The key never shows in the log, not even where the query is logged.
    EXPECT_TRUE(log.contains("Query x-api-token=***"));
    // The eleven-digit attempts contain this text as well, so the check also covers rejected keys
    // that were logged.
    EXPECT_FALSE(log.contains("0123456789"));
    // A plain key written by hand works, and is then kept only as a digest.
    const std::string file = read(kAccessFile);
    EXPECT_EQ(file.find("0123456789"), std::string::npos) << file;
    EXPECT_NE(file.find("access_key_hash"), std::string::npos) << file;
}

TEST_F(GateTest, OtherServicesReadTheSameSettings) {
    // What the console's gate would see, from a thread that is not the web server's.
    ApiAccessSettings settings{};
    // No server runs and no file exists yet, so this reads the defaults.
    http_api_access_read(&settings);
    EXPECT_EQ(settings.mode, ApiAccessDisabled);
    EXPECT_FALSE(settings.key.valid);

    // A plain key written by hand.
    write_access("{\"access_mode\": 2, \"access_key\": \"hand1\"}");
    http_api_access_read(&settings);
    EXPECT_EQ(settings.mode, ApiAccessKeyRequired);
    EXPECT_TRUE(api_access_key_matches(&settings.key, "hand1"));
    EXPECT_FALSE(api_access_key_matches(&settings.key, "hand2"));
    EXPECT_FALSE(api_access_key_matches(&settings.key, "hand11"));
    // The reader changes nothing; the server moves the key to its digest when it loads it.
    EXPECT_NE(read(kAccessFile).find("hand1"), std::string::npos);
    // The file is read right after this call, so the test relies on the server having loaded and
    // rewritten it by the time start() returns.
    start();
    EXPECT_EQ(read(kAccessFile).find("hand1"), std::string::npos);
    http_api_access_read(&settings);
    EXPECT_EQ(settings.mode, ApiAccessKeyRequired);
    EXPECT_TRUE(api_access_key_matches(&settings.key, "hand1"));

    // A key set through the API.
    EXPECT_EQ(post("/api/access?mode=key&key=viaapi", kLocal).body, "{\"result\":\"OK\"}\n");
    // The struct is the caller's own copy, so it is filled again after a change. The new key
    // replaces the old one; they are not both accepted.
    http_api_access_read(&settings);
    EXPECT_TRUE(api_access_key_matches(&settings.key, "viaapi"));
    EXPECT_FALSE(api_access_key_matches(&settings.key, "hand1"));
    EXPECT_EQ(post("/api/access?mode=enabled", kLocal).body, "{\"result\":\"OK\"}\n");
    http_api_access_read(&settings);
    EXPECT_EQ(settings.mode, ApiAccessEnabled);

    // Unusable in different ways: no JSON, a root that is not an object, a key that is too short,
    // a mode given as a string. The struct still says Enabled when the loop begins, so a reader
    // that left it untouched on a bad file would fail here.
    for(const char* json : {"not json", "[1]", "{\"access_mode\": 2, \"access_key\": \"abc\"}", "{\"access_mode\": \"1\"}"}) {
        write_access(json);
        http_api_access_read(&settings);
        EXPECT_EQ(settings.mode, ApiAccessDisabled) << json;
    }
}

TEST_F(GateTest, PreflightOfEveryModuleGetsTheCorsAnswer) {
    start();
    // The targets belong to different modules. Comparing the whole answer would show a module that
    // replied to OPTIONS with headers of its own.
    for(const char* target : {"/api/name", "/api/input", "/api/status", "/api/dova/snapshot", "/api/storage/write"}) {
        EXPECT_EQ(exchange(server_->port(), request("OPTIONS", target), kLocal).raw,
            reply_bytes("200 OK", HTTP_CORS_HEADERS, "")) << target;
    }
}

TEST_F(GateTest, AccessFileFallbacks) {
    struct Case {
        const char* json;
        const char* mode;
        bool key_valid;
    };
    // Mode and key are judged separately. Mode 7 is unknown and falls back to "disabled", yet its
    // key "abcd" stays valid. Mode 2 without a usable key also becomes "disabled", never
    // "enabled", so a damaged file does not open the device to the network.
    const Case cases[] = {
        {"{\"access_mode\": 2, \"access_key\": \"abc\"}", "disabled", false},
        {"{\"access_mode\": 2, \"access_key\": \"abcdefghijk\"}", "disabled", false},
        {"{\"access_mode\": 2}", "disabled", false},
        {"{\"access_mode\": 2, \"access_key_hash\": \"zz\", \"access_key_salt\": \"00\"}", "disabled", false},
        {"{\"access_mode\": 7, \"access_key\": \"abcd\"}", "disabled", true},
        {"{\"access_mode\": 1}", "enabled", false},
        {"{\"access_mode\": 0, \"access_key\": \"abcd\"}", "disabled", true},
        {"{\"access_key\": \"abcd\"}", "disabled", true},
        {"not json", "disabled", false},
    };
    for(const Case& c : cases) {
        write_access(c.json);
        restart();
        char expected[96];
        std::snprintf(expected, sizeof(expected), "{\"mode\":\"%s\",\"key_valid\":%s}\n", c.mode,
            c.key_valid ? "true" : "false");
        EXPECT_EQ(get("/api/access", kLocal).body, expected) << c.json;
    }
}

TEST_F(GateTest, RefusedHeadNeverReadsTheBody) {
    start();
    const int fd = net_test::tcp_connect(server_->port(), kNetwork);
    ASSERT_GE(fd, 0);
    // Announces 104857600 bytes, which is 100 << 20, but sends only the head. The refusal
    // therefore has to come before a single body byte has arrived.
    net_test::send_all(fd, "PUT /api/dova/snapshot HTTP/1.1\r\nHost: d\r\nContent-Length: 104857600\r\n\r\n");
    std::string data = net_test::recv_until(fd, [](const std::string& d) {
        // take_response() works on the string through a pointer, so it gets a copy; the received
        // data must stay whole for the comparison below.
        std::string copy = d;
        Response r;
        return web_test::take_response(&copy, &r);
    });
    EXPECT_EQ(data, json_reply("403 Forbidden", "{\"error\":\"Forbidden\"}\n"));
    // The 100 MB body does not get far: the connection is closed and sending fails.
    const std::string chunk(1 << 20, 'x');
    size_t sent = 0;
    const auto start_time = std::chrono::steady_clock::now();
    while(sent < 100u << 20) {
        // Without MSG_NOSIGNAL, writing to the reset connection would raise SIGPIPE and end the
        // test process. With it the call returns an error and the loop stops.
        const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if(n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_time).count();
    close(fd);
    EXPECT_LT(sent, 100u << 20);
    // Printed and not checked, because the amount depends on the kernel's socket buffers.
    std::printf("[ figure ] refused 100 MB body: %zu bytes accepted by the kernel before the reset, %.3f s\n", sent,
        seconds);
}

TEST_F(GateTest, UnknownRequests) {
    start();
    // The method decides how an unknown request ends: GET gets a plain-text 404, while DELETE and
    // POST get the JSON 400.
    EXPECT_EQ(exchange(server_->port(), request("DELETE", "/nonexistent"), kLocal).raw,
        json_reply("400 Bad Request", "{\"error\":\"Bad Request\"}\n"));
    EXPECT_EQ(get("/nonexistent", kLocal).raw, reply_bytes("404 Not Found", HTTP_CORS_HEADERS, "Not found\n"));
    // Unknown API paths end the same way once the gate let them in.
    EXPECT_EQ(get("/api/nothing", kLocal).status, 404);
    EXPECT_EQ(post("/api/nothing", kLocal).body, "{\"error\":\"Bad Request\"}\n");
    // Prefixes are plain text: "/apix" reaches the API list and nothing takes it there.
    EXPECT_EQ(post("/apix", kLocal).status, 400);
    // A longer path does not fall back to the route it begins with, here /api/status and
    // /api/version.
    EXPECT_EQ(get("/api/status/other", kLocal).status, 404);
    EXPECT_EQ(get("/api/versionx", kLocal).status, 404);
}

TEST_F(GateTest, OversizeHeadIsAnsweredAndClosed) {
    start();
    const int fd = net_test::tcp_connect(server_->port(), kLocal);
    ASSERT_GE(fd, 0);
    std::string head = "GET /api/version HTTP/1.1\r\n";
    // A filler line is 1012 bytes, so 297 of them take the head past 300000. The blank line that
    // would end the head is never sent, so the server must refuse on size alone.
    const std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
    while(head.size() < 300000) head += line;
    net_test::send_all(fd, head);
    // This call reads until the peer closes, so its return also shows that the server dropped the
    // connection.
    EXPECT_EQ(net_test::recv_to_close(fd).substr(0, 12), "HTTP/1.1 431");
    close(fd);
    // The server goes on.
    EXPECT_EQ(get("/api/version", kLocal).status, 200);
}

// Bodies of endpoints that buffer them are refused from their Content-Length, before they are
// read, and the answer reaches the client before the close.
TEST_F(GateTest, OversizeBodyOfAnEndpointThatBuffersIsRefusedFromItsLength) {
    start();
    for(const size_t size : {size_t{300000}, size_t{20000}}) {
        // A run of "{" is not valid JSON, so a 413 shows that the size was judged and not the
        // content.
        const Response r = exchange(server_->port(), request("PUT", "/api/dova/snapshot", "", std::string(size, '{')), kLocal);
        EXPECT_EQ(r.status, 413) << size;
        EXPECT_EQ(r.body, "{\"error\":\"Payload Too Large\"}\n") << size;
    }
}

TEST_F(GateTest, SlowClientDoesNotHoldUpOthers) {
    start();
    const int slow = net_test::tcp_connect(server_->port(), kLocal);
    ASSERT_GE(slow, 0);
    const std::string text = request("GET", "/api/version");
    // Half the head now, the rest after another client has been served in full.
    net_test::send_all(slow, text.substr(0, text.size() / 2));
    // These complete while the first connection is still waiting for the rest of its head; a
    // server that blocked on one client would not get through them.
    for(int i = 0; i < 5; i++) EXPECT_EQ(get("/api/version", kLocal).status, 200);
    net_test::send_all(slow, text.substr(text.size() / 2));
    std::string data = net_test::recv_until(slow, [](const std::string& d) { return d.find("4.1.0") != std::string::npos; });
    close(slow);
    EXPECT_NE(data.find("{\"api_semver\":\"4.1.0\"}"), std::string::npos) << data;
}

TEST_F(GateTest, SlowBodyFigure) {
    start();
    // One client trickles a body a byte at a time while another asks again and again.
    std::atomic<bool> done{false};
    std::thread slow([&] {
        const int fd = net_test::tcp_connect(server_->port(), kLocal);
        net_test::send_all(fd, "PUT /api/dova/snapshot HTTP/1.1\r\nContent-Length: 100000\r\n\r\n");
        while(!done) {
            net_test::send_all(fd, " ");
            std::this_thread::sleep_for(1ms);
        }
        close(fd);
    });
    std::vector<double> ms;
    for(int i = 0; i < 200; i++) {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(get("/api/version", kLocal).status, 200);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    done = true;
    // The thread uses `done` by reference, so it must have ended before that goes out of scope.
    // Destroying a std::thread that was not joined would also terminate the program.
    slow.join();
    std::sort(ms.begin(), ms.end());
    // With 200 sorted samples the median is entry 100, p99 is entry 198 and the maximum is entry
    // 199. The times are only reported; the test fails on a wrong status, not on a slow answer.
    std::printf("[ figure ] /api/version beside a client sending a byte per ms: median %.2f ms, p99 %.2f ms, max %.2f ms\n",
        ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back());
}

TEST_F(GateTest, CurlSeesTheSameAnswers) {
    start();
    const std::string base = "http://127.0.0.1:" + std::to_string(server_->port());
    EXPECT_EQ(web_test::curl(base + "/api/version"), "{\"api_semver\":\"4.1.0\"}\n");
    // --interface sets the source address, which makes curl the network client.
    EXPECT_EQ(web_test::curl("--interface 127.0.0.2 " + base + "/api/version"), "{\"error\":\"Forbidden\"}\n");
    // The body is discarded and -w prints the status code, so the code is all that comes back.
    EXPECT_EQ(web_test::curl("-o /dev/null -w '%{http_code}' -X OPTIONS " + base + "/api/x"), "200");
}

}  // namespace
