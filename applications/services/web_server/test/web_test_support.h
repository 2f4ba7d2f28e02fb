#pragma once
// Test helpers: a web server on a firmware thread of its own, and HTTP exchanges over loopback
// sockets and with curl.

#include "web_server/web_server.h"

#include <network/testing/net_test_support.h>
#include <teko/core/event_flag.h>
#include <teko/core/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace web_test {

// Runs a web server with the root table `root` on a thread whose application id is
// "web_server" (so its "/data" and "/assets" are the service's), listening on a free port of
// 127.0.0.1.
class ServerThread {
public:
    explicit ServerThread(const HttpHandlerTable* root)
        : root_(root) {
        ready_ = teko_event_flag_alloc();
        thread_ = teko_thread_alloc_ex("WebSrv", 8192, body, this);
        teko_thread_set_appid(thread_, "web_server");
        teko_thread_start(thread_);
        teko_event_flag_wait(ready_, 1, TekoFlagWaitAny, TekoWaitForever);
    }
    ~ServerThread() {
        if(server_) web_server_stop(server_);
        teko_thread_join(thread_);
        teko_thread_free(thread_);
        teko_event_flag_free(ready_);
    }
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

    uint16_t port() const {
        return port_;
    }

private:
    static int32_t body(void* context) {
        auto* self = static_cast<ServerThread*>(context);
        const WebServerConfig config = {"http://127.0.0.1:0", self->root_};
        self->server_ = web_server_alloc(&config);
        if(self->server_) self->port_ = web_server_get_port(self->server_);
        teko_event_flag_set(self->ready_, 1);
        if(!self->server_) return 1;
        web_server_run(self->server_);
        web_server_free(self->server_);
        return 0;
    }

    const HttpHandlerTable* root_;
    TekoEventFlag* ready_ = nullptr;
    TekoThread* thread_ = nullptr;
    WebServer* server_ = nullptr;
    uint16_t port_ = 0;
};

struct Response {
    int status = 0;
    std::string head;  // status line and headers, through the empty line
    std::string body;
    std::string raw;   // every byte received
};

// Splits the bytes of one response (with a Content-Length) off the front of `data`.
inline bool take_response(std::string* data, Response* out) {
    const size_t end = data->find("\r\n\r\n");
    if(end == std::string::npos) return false;
    const std::string head = data->substr(0, end + 4);
    size_t length = 0;
    const size_t at = head.find("Content-Length: ");
    if(at != std::string::npos) length = std::strtoul(head.c_str() + at + 16, nullptr, 10);
    if(data->size() < end + 4 + length) return false;
    out->head = head;
    out->body = data->substr(end + 4, length);
    out->raw = data->substr(0, end + 4 + length);
    out->status = std::atoi(head.c_str() + 9);
    data->erase(0, end + 4 + length);
    return true;
}

// Sends `request` from `bind_ip` and reads one response.
inline Response exchange(uint16_t port, const std::string& request, const char* bind_ip = "127.0.0.1") {
    Response response;
    const int fd = net_test::tcp_connect(port, bind_ip);
    if(fd < 0) return response;
    net_test::send_all(fd, request);
    std::string data = net_test::recv_until(fd, [](const std::string& d) {
        std::string copy = d;
        Response r;
        return take_response(&copy, &r);
    });
    close(fd);
    response.raw = data;
    take_response(&data, &response);
    return response;
}

inline std::string request(const std::string& method, const std::string& target, const std::string& headers = "",
    const std::string& body = "") {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: dova\r\n" + headers;
    if(!body.empty() || method == "POST" || method == "PUT") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

// curl with `args`; the output (-s, and whatever the arguments ask for).
inline std::string curl(const std::string& args, int* status = nullptr) {
    return net_test::run_command("curl -s --max-time 10 " + args, status);
}

}  // namespace web_test
