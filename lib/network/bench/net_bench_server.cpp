// A trivial HTTP server on the network core, for load generators such as wrk:
//   net_bench_server [port]   (default 8181; answers every request with a small JSON body)

#include <network/http_conn.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void on_signal(int) {
    g_stop = 1;
}

void handler(NetConn* c, NetEvent ev, void*, void*) {
    if(ev == NetEventHttpMsg) {
        net_http_reply(c, 200,
            "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, PUT, DELETE\r\n"
            "Access-Control-Allow-Headers: *\r\nContent-Type: application/json\r\n",
            "{\"api_semver\":\"4.1.0\"}\n");
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::string port = argc > 1 ? argv[1] : "8181";
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    NetMgr* mgr = net_mgr_alloc();
    const std::string url = "http://127.0.0.1:" + port;
    if(!net_http_listen(mgr, url.c_str(), handler, nullptr)) {
        std::fprintf(stderr, "cannot listen on %s\n", url.c_str());
        return 1;
    }
    while(!g_stop) net_mgr_poll(mgr, 1000);
    net_mgr_free(mgr);
    return 0;
}
