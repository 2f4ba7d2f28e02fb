// In-process throughput of the HTTP and WebSocket layers and the JSON getters.

#include <network/http_conn.h>
#include <network/json_get.h>
#include <network/ws.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Each header line, the last included, carries its own CRLF.
constexpr const char* kJsonHeaders =
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, PUT, DELETE\r\n"
    "Access-Control-Allow-Headers: *\r\nContent-Type: application/json\r\n";

// The blank line at the end completes the request; there is no body.
constexpr const char* kRequest =
    "GET /api/version HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUser-Agent: bench/1.0\r\nAccept: */*\r\n"
    "X-API-Sem-Ver: 4.1.0\r\nX-API-Token: secret\r\n\r\n";

void BM_ParseRequest(benchmark::State& state) {
    const std::string text = kRequest;
    for(auto _ : state) {
        NetHttpMessage hm;
        // DoNotOptimize keeps the compiler from discarding the parse as unused work.
        benchmark::DoNotOptimize(net_http_parse_request(text.data(), text.size(), &hm));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseRequest);

// Answers only a complete HTTP message and ignores the other events.
void reply_version(NetConn* c, NetEvent ev, void*, void*) {
    if(ev == NetEventHttpMsg) net_http_reply(c, 200, kJsonHeaders, "{\"api_semver\":\"4.1.0\"}\n");
}

// One request in, one reply out, through the whole server connection logic.
void BM_ParseAndReply(benchmark::State& state) {
    NetMgr* mgr = net_mgr_alloc();
    // This connection has no socket, so the loop plays that part: it fills recv, raises the read
    // event and empties send.
    NetConn* c = net_pseudo_conn_alloc(mgr, reply_version, nullptr);
    net_http_attach_server(c);
    const std::string text = kRequest;
    size_t bytes = 0;
    for(auto _ : state) {
        // Appends the request as a socket read would; the event then carries the number of new
        // bytes.
        net_iobuf_add(&c->recv, c->recv.len, text.data(), text.size());
        size_t n = text.size();
        net_call(c, NetEventRead, &n);
        // Counted before the buffer is emptied, so the reported throughput covers reply bytes, not
        // requests.
        bytes += c->send.len;
        // Nothing else drains send here; without this, replies would pile up and earlier ones
        // would be counted again.
        net_iobuf_del(&c->send, 0, c->send.len);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    net_mgr_free(mgr);
}
BENCHMARK(BM_ParseAndReply);

void echo_ws(NetConn* c, NetEvent ev, void* ev_data, void*) {
    if(ev == NetEventHttpMsg) net_ws_upgrade(c, static_cast<NetHttpMessage*>(ev_data), nullptr);
    if(ev == NetEventWsMsg) {
        auto* m = static_cast<NetWsMessage*>(ev_data);
        // The mask keeps the low four bits, where the first byte of a WebSocket frame holds its
        // opcode, 2 for binary.
        net_ws_send(c, m->data.data(), m->data.size(), m->flags & 15);
    }
}

// Masked client frames of the given size in, unmasked echoes out.
void BM_WsEcho(benchmark::State& state) {
    NetMgr* mgr = net_mgr_alloc();
    NetConn* c = net_pseudo_conn_alloc(mgr, echo_ws, nullptr);
    net_http_attach_server(c);
    const std::string upgrade = "GET / HTTP/1.1\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    // The handshake runs once outside the timed loop, because frames can only be handled after the
    // upgrade.
    net_iobuf_add(&c->recv, 0, upgrade.data(), upgrade.size());
    size_t n = upgrade.size();
    net_call(c, NetEventRead, &n);
    // Drops the handshake answer, so the loop starts with an empty send buffer.
    net_iobuf_del(&c->send, 0, c->send.len);

    const auto size = static_cast<size_t>(state.range(0));
    std::string frame;
    // Final-fragment bit plus opcode 2, a binary message.
    frame += static_cast<char>(0x82);
    if(size < 126) {
        // The top bit marks the frame as masked, which client frames must be; size 16 gives 0x90.
        frame += static_cast<char>(0x80 | size);
    } else {
        // The value 126 announces a 16-bit length, high byte first: 1024 follows as 04 00. Sizes
        // above 65535 would need the 64-bit form.
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(size >> 8);
        frame += static_cast<char>(size & 0xFF);
    }
    // The masking key. The receiver XORs the payload with it, so the first 'x' (0x78) is echoed as
    // 'y' (0x79).
    frame += std::string("\x01\x02\x03\x04", 4);
    frame += std::string(size, 'x');
    for(auto _ : state) {
        net_iobuf_add(&c->recv, c->recv.len, frame.data(), frame.size());
        n = frame.size();
        net_call(c, NetEventRead, &n);
        net_iobuf_del(&c->send, 0, c->send.len);
    }
    // Counts payload bytes in one direction, without frame headers.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
    net_mgr_free(mgr);
}
// Size 16 takes the short length form, the other two the 16-bit one.
BENCHMARK(BM_WsEcho)->Arg(16)->Arg(1024)->Arg(7000);

// One item is two lookups in the same body: a string at its start and a number in the last of
// eight elements, which lies behind the other seven.
void BM_JsonDrawRequest(benchmark::State& state) {
    std::string body = R"({"app_id":"my_app","elements":[)";
    for(int i = 0; i < 8; i++) {
        if(i) body += ",";
        body += R"({"id":"e)" + std::to_string(i) +
                R"(","type":"text","text":"Hello world","x":10,"y":2,"color":"#FF00FF","display":"front"})";
    }
    body += "]}";
    for(auto _ : state) {
        std::string app;
        benchmark::DoNotOptimize(net_json_get_str(body, "$.app_id", &app));
        double x = 0;
        benchmark::DoNotOptimize(net_json_get_num(body, "$.elements[7].x", &x));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JsonDrawRequest);

} // namespace

// Supplies main, which runs the benchmarks that the BENCHMARK lines registered during static
// initialisation.
BENCHMARK_MAIN();
