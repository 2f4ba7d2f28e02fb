/*
 * Runs Chromium as a child process on a temporary profile and steers it with DevTools messages
 * over a WebSocket. The constructor works in steps, each needing the one before: fork, read the
 * debugging port from the profile, find the page's target over HTTP, connect. A step that fails
 * stores an error and leaves the connection closed, which makes the later calls return at once.
 * Requests go out through the network loop; replies come back to the handler, which files them by
 * id in a map where the caller polls for its own.
 */
#include "browser.h"

#include <network/json_get.h>
#include <network/testing/net_test_support.h>
#include <network/ws.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace browser_test {

namespace {

// Escapes quotes, backslashes and newlines only. Other control characters pass through unchanged,
// and JSON does not allow them raw inside a string, so callers must keep them out.
std::string json_escape(const std::string& text) {
    std::string out;
    for(const char c : text) {
        switch(c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A plain HTTP GET on loopback; the body of the answer.
std::string http_get(uint16_t port, const std::string& path) {
    const int fd = net_test::tcp_connect(port, nullptr);
    if(fd < 0) return "";
    net_test::send_all(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n");
    // Until the announced length has arrived (or the server closes).
    const std::string answer = net_test::recv_until(fd, [](const std::string& data) {
        // The length counts only if its field stands before the blank line, so the same words in a
        // body are not taken for a header. With the head ending at 100 and a length of 50, the
        // answer is complete at 154 bytes.
        const size_t head = data.find("\r\n\r\n");
        const size_t field = data.find("Content-Length:");
        if(head == std::string::npos || field == std::string::npos || field > head) return false;
        return data.size() >= head + 4 + std::stoul(data.substr(field + 15));
    });
    close(fd);
    const size_t body = answer.find("\r\n\r\n");
    return body == std::string::npos ? "" : answer.substr(body + 4);
}

}  // namespace

// Shared between the handler and the calling test: conn and open are atomic, while replies and
// next_id are guarded by the mutex.
struct Browser::Impl {
    pid_t pid = -1;
    std::string profile;
    NetMgr* mgr = nullptr;
    std::unique_ptr<net_test::LoopThread> loop;
    std::atomic<uint64_t> conn{0};
    std::atomic<bool> open{false};
    std::mutex mutex;
    std::map<long, std::string> replies;
    long next_id = 1;
    std::string error;

    static void handler(NetConn* c, NetEvent ev, void* ev_data, void* fn_data) {
        Impl* self = static_cast<Impl*>(fn_data);
        if(ev == NetEventWsOpen) {
            // The id is kept instead of the pointer, so call() can look the connection up and find
            // nothing once it has gone.
            self->conn = c->id;
            self->open = true;
        } else if(ev == NetEventWsMsg) {
            const std::string_view data = static_cast<NetWsMessage*>(ev_data)->data;
            const long id = net_json_get_long(data, "$.id", -1);
            // Messages without an id are events that answer no request.
            if(id < 0) return;
            std::lock_guard<std::mutex> lock(self->mutex);
            self->replies[id] = std::string(data);
        } else if(ev == NetEventClose) {
            self->open = false;
        }
    }

    // Returns the raw reply, or "" when none arrives in time, which is also how a lost connection
    // shows. Ids are not reused, so a reply that comes after its timeout stays in the map and is
    // never taken for the answer to a later call.
    std::string call(const std::string& method, const std::string& params, int timeout_ms) {
        long id;
        {
            std::lock_guard<std::mutex> lock(mutex);
            id = next_id++;
        }
        const std::string message =
            "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params + "}";
        loop->run([&] {
            if(NetConn* c = net_conn_find(mgr, conn)) net_ws_send(c, message.data(), message.size(), NetWsOpText);
        });
        std::string reply;
        net_test::wait_until([&] {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = replies.find(id);
            if(it == replies.end()) return false;
            reply = it->second;
            replies.erase(it);
            return true;
        }, timeout_ms);
        return reply;
    }
};

bool Browser::installed() {
    return access(kChromium, X_OK) == 0;
}

Browser::Browser(const std::string& url)
    : impl_(std::make_unique<Impl>()) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/dova-browser-XXXXXX";
    if(!mkdtemp(pattern)) {
        impl_->error = "no profile folder";
        return;
    }
    impl_->profile = pattern;
    const std::string profile_arg = "--user-data-dir=" + impl_->profile;
    impl_->pid = fork();
    if(impl_->pid == 0) {
        // Its messages go to a file beside the profile; no background connections, which a
        // closed network refuses.
        const int log = open((impl_->profile + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execl(kChromium, kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--remote-debugging-port=0", "--remote-debugging-address=127.0.0.1", profile_arg.c_str(), url.c_str(),
            static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the exit handlers and stream buffers copied
        // from the test process; the parent notices through the port wait below running out.
        _exit(127);
    }
    // Chromium writes its debugging port into the profile folder.
    uint16_t port = 0;
    net_test::wait_until([&] {
        std::ifstream in(impl_->profile + "/DevToolsActivePort");
        unsigned value = 0;
        if(!(in >> value) || value == 0 || value > 65535) return false;
        port = static_cast<uint16_t>(value);
        return true;
    }, 20000);
    if(port == 0) {
        impl_->error = "Chromium did not open its debugging port";
        return;
    }
    std::string page;
    // Polled because the tab may not be listed yet, or may not have our URL yet. The first index
    // without a type ends the list. The URL is compared as a prefix, and page is filled last, so
    // an empty page means that no target matched.
    net_test::wait_until([&] {
        const std::string targets = http_get(port, "/json/list");
        for(int i = 0; i < 16; i++) {
            const std::string base = "$[" + std::to_string(i) + "]";
            std::string type;
            std::string at;
            if(!net_json_get_str(targets, base + ".type", &type)) break;
            // The tab showing our page, not one of the browser's own.
            if(type == "page" && net_json_get_str(targets, base + ".url", &at) && at.rfind(url, 0) == 0 &&
                net_json_get_str(targets, base + ".webSocketDebuggerUrl", &page)) {
                return true;
            }
        }
        return false;
    }, 10000);
    if(page.empty()) {
        impl_->error = "no page target on port " + std::to_string(port);
        return;
    }
    impl_->mgr = net_mgr_alloc();
    impl_->loop = std::make_unique<net_test::LoopThread>(impl_->mgr);
    impl_->loop->run([&] { net_ws_connect(impl_->mgr, page.c_str(), nullptr, nullptr, Impl::handler, impl_.get()); });
    if(!net_test::wait_until([&] { return impl_->open.load(); }, 10000)) impl_->error = "no connection to " + page;
}

Browser::~Browser() {
    if(impl_->loop) {
        // The loop must stop before its manager is freed, and both before impl_ goes, since the
        // handler holds a pointer to it.
        impl_->loop->stop();
        net_mgr_free(impl_->mgr);
    }
    if(impl_->pid > 0) {
        kill(impl_->pid, SIGKILL);
        // Reaps the child, so no zombie is left and the process has ended before its folder is
        // removed.
        waitpid(impl_->pid, nullptr, 0);
    }
    if(!impl_->profile.empty()) {
        // The error_code overloads report failures instead of throwing, which a destructor must
        // not do.
        std::error_code ignored;
        std::filesystem::remove_all(impl_->profile, ignored);
        std::filesystem::remove(impl_->profile + ".log", ignored);
    }
}

bool Browser::ready() const {
    return impl_->open;
}

std::string Browser::error() const {
    return impl_->error;
}

std::string Browser::log() const {
    std::ifstream in(impl_->profile + ".log");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the lines that are not about the missing system message bus.
    std::string kept;
    size_t start = 0;
    while(start < text.size()) {
        size_t end = text.find('\n', start);
        if(end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if(line.find("dbus") == std::string::npos) kept += line + "\n";
        start = end + 1;
    }
    // The tail is kept, at most 4000 bytes.
    return kept.size() > 4000 ? kept.substr(kept.size() - 4000) : kept;
}

std::string Browser::evaluate(const std::string& expression, int timeout_ms) {
    if(!ready()) return "";
    const std::string reply = impl_->call("Runtime.evaluate",
        "{\"expression\":\"" + json_escape(expression) + "\",\"returnByValue\":true,\"awaitPromise\":true}", timeout_ms);
    int length = 0;
    // The value is cut out as raw JSON, so a string keeps its quotes: the script result 255,0,0
    // comes back as "255,0,0" with them. A script that throws or yields undefined has no value and
    // gives "".
    const int at = net_json_get(reply, "$.result.result.value", &length);
    return at < 0 ? "" : reply.substr(static_cast<size_t>(at), static_cast<size_t>(length));
}

bool Browser::press_key(const std::string& key, const std::string& code, int key_code) {
    if(!ready()) return false;
    // Each half waits for its reply before the next is sent, so the release cannot overtake the
    // press.
    for(const char* type : {"keyDown", "keyUp"}) {
        const std::string params = std::string("{\"type\":\"") + type + "\",\"key\":\"" + json_escape(key) +
                                   "\",\"code\":\"" + code + "\",\"windowsVirtualKeyCode\":" + std::to_string(key_code) + "}";
        if(impl_->call("Input.dispatchKeyEvent", params, 5000).empty()) return false;
    }
    return true;
}

}  // namespace browser_test
