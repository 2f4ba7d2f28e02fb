// Requests per second of the firmware's HTTP API against nginx serving a static JSON file with
// one worker, in one run on this machine: GET /api/version and GET /api/status, with keep-alive and
// with a new connection per request, measured with wrk. Also the firmware heap's high-water mark
// over the whole run.
//   web_api_bench [seconds per measurement, default 5]

#include "host_testing/free_port.h"
#include "host_testing/simulated_board.h"
#include "teko/core/memmgr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

uint16_t g_port = 0;

// Returns whatever the shell command prints, or an empty string if it cannot be launched. The exit
// status is dropped, so callers have to judge success by the text.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if(!pipe) return out;
    char buf[4096];
    size_t n = 0;
    while((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
    pclose(pipe);
    return out;
}

// A rate of 0 means that no figure was found. The percentiles stay as wrk's own text, unit
// included, since they are only printed.
struct Figures {
    double rate = 0;
    std::string p50;
    std::string p99;
};

// Reads "Requests/sec:" and the 50 % and 99 % lines of wrk's latency distribution.
Figures measure(const std::string& url, bool keep_alive, int seconds) {
    // One wrk thread drives 32 connections. Error output is merged in, so that a missing wrk or a
    // refused connection shows up in the text printed when the rate is 0.
    const std::string out = run("wrk -t1 -c32 -d" + std::to_string(seconds) + "s --latency " +
                                (keep_alive ? "" : "-H 'Connection: close' ") + url + " 2>&1");
    Figures f;
    size_t at = out.find("Requests/sec:");
    // 13 is the length of "Requests/sec:"; atof skips the blanks that follow it.
    if(at != std::string::npos) f.rate = std::atof(out.c_str() + at + 13);
    // From a line such as "     50%    1.20ms" this skips the label and the blanks and returns
    // "1.20ms"; a label that is not found gives "?".
    auto percentile = [&](const char* label) {
        const size_t p = out.find(label);
        if(p == std::string::npos) return std::string("?");
        size_t start = p + std::string(label).size();
        while(out[start] == ' ') start++;
        return out.substr(start, out.find('\n', start) - start);
    };
    // The leading space keeps the label from matching the tail of another figure, such as
    // "93.50%".
    f.p50 = percentile(" 50%");
    f.p99 = percentile(" 99%");
    if(f.rate == 0) std::fprintf(stderr, "wrk said:\n%s\n", out.c_str());
    return f;
}

// Writes a self-contained configuration under dir and starts nginx with it. With "daemon off"
// nginx stays in the forked process, so the returned pid is the one that main() can signal and
// wait for.
pid_t start_nginx(const std::string& dir, uint16_t port) {
    std::filesystem::create_directories(dir + "/www");
    // Both files are written through temporaries that close at the end of their statement, so they
    // are complete before the fork.
    std::ofstream(dir + "/www/version.json") << "{\"api_semver\":\"4.1.0\"}\n";
    std::ofstream(dir + "/nginx.conf")
        << "worker_processes 1;\ndaemon off;\nuser root;\npid " << dir << "/nginx.pid;\nerror_log " << dir
        << "/error.log;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n  client_body_temp_path " << dir
        << ";\n  proxy_temp_path " << dir << ";\n  fastcgi_temp_path " << dir << ";\n  uwsgi_temp_path " << dir
        << ";\n  scgi_temp_path " << dir << ";\n  server {\n    listen 127.0.0.1:" << port << ";\n    root " << dir
        << "/www;\n    location / { default_type application/json; }\n  }\n}\n";
    const pid_t pid = fork();
    if(pid == 0) {
        const std::string conf = dir + "/nginx.conf";
        execlp("nginx", "nginx", "-c", conf.c_str(), "-p", dir.c_str(), static_cast<char*>(nullptr));
        // Reached only if the first exec failed, for example because nginx is not on the PATH.
        execl("/usr/sbin/nginx", "nginx", "-c", conf.c_str(), "-p", dir.c_str(), static_cast<char*>(nullptr));
        // Leaves the child without running the exit handlers or flushing the buffers it inherited
        // from the parent.
        _exit(127);
    }
    // Gives nginx time to bind its port before the first measurement.
    std::this_thread::sleep_for(500ms);
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    host_testing::SimulatedBoard board({.simulator = false, .http_api = true});
    board.boot_or_exit();
    g_port = board.http_port();
    std::this_thread::sleep_for(1s);
    const size_t total = memmgr_get_total_heap();
    // The minimum free heap only ever falls, so total minus minimum is the peak use so far. Taken
    // here it covers the boot; taken again at the end it includes the load.
    const size_t high_before = total - memmgr_get_minimum_free_heap();

    // The process id keeps the directories of two simultaneous runs apart.
    const std::string dir = std::filesystem::temp_directory_path().string() + "/web_api_bench_nginx_" + std::to_string(getpid());
    const uint16_t nginx_port = free_port();
    const pid_t nginx = start_nginx(dir, nginx_port);

    const std::string device = "http://127.0.0.1:" + std::to_string(g_port);
    const std::string reference = "http://127.0.0.1:" + std::to_string(nginx_port) + "/version.json";
    std::printf("%-34s %12s %10s %10s %8s\n", "", "requests/s", "median", "p99", "vs nginx");
    for(const bool keep_alive : {true, false}) {
        const char* how = keep_alive ? "keep-alive" : "new connection";
        // Measured first in each connection mode, because both firmware paths are then divided by
        // this rate.
        const Figures base = measure(reference, keep_alive, seconds);
        std::printf("%-34s %12.0f %10s %10s %8s\n", (std::string("nginx static JSON, ") + how).c_str(), base.rate,
            base.p50.c_str(), base.p99.c_str(), "1.00");
        for(const char* path : {"/api/version", "/api/status"}) {
            const Figures f = measure(device + path, keep_alive, seconds);
            // With nginx at 50000 requests per second and the firmware at 10000 the last column
            // shows 0.20. A base of 0 prints 0.00 instead of dividing by zero.
            std::printf("%-34s %12.0f %10s %10s %8.2f\n", (std::string(path) + ", " + how).c_str(), f.rate,
                f.p50.c_str(), f.p99.c_str(), base.rate > 0 ? f.rate / base.rate : 0.0);
        }
    }
    const size_t high_after = total - memmgr_get_minimum_free_heap();
    std::printf("firmware heap high water: %zu bytes after boot, %zu bytes after the run (heap %zu)\n", high_before,
        high_after, total);
    // _exit() below does not flush stdio, so output still buffered would be lost without this.
    std::fflush(stdout);
    kill(nginx, SIGTERM);
    // nginx keeps its log and pid file in dir, so it must have ended before the directory is
    // removed.
    waitpid(nginx, nullptr, 0);
    std::filesystem::remove_all(dir);
    _exit(0);
}
