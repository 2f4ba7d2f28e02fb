// A long run of the whole firmware with a mix of clients: draws, timer snapshots, the screen
// stream, storage writes and reads, console sessions and key presses, over simulated time. Prints
// the heap in use and its high-water mark, every thread's stack high-water mark, the process's
// descriptors and resident memory at the start and at the end; none of them should grow.
//   soak_bench [simulated minutes, default 60]

#include "host_testing/simulated_board.h"

#include "teko/core/memmgr.h"
#include "teko/core/thread.h"

#include <host_kernel/sim_clock.h>
#include <network/testing/net_test_support.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct Figures {
    size_t heap_in_use = 0;
    size_t heap_high_water = 0;
    size_t descriptors = 0;
    size_t resident_kib = 0;
    std::map<std::string, size_t> stack_used;  // the deepest use of each thread's stack, by name
};

size_t count_descriptors() {
    size_t n = 0;
    if(DIR* dir = opendir("/proc/self/fd")) {
        while(const dirent* entry = readdir(dir)) n += entry->d_name[0] != '.';
        closedir(dir);
    }
    return n - 1;  // the listing's own
}

size_t resident_kib() {
    long pages = 0;
    long resident = 0;
    if(FILE* f = std::fopen("/proc/self/statm", "r")) {
        if(std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE)) / 1024;
}

Figures measure() {
    Figures f;
    const size_t total = memmgr_get_total_heap();
    f.heap_in_use = total - memmgr_get_free_heap();
    f.heap_high_water = total - memmgr_get_minimum_free_heap();
    f.descriptors = count_descriptors();
    f.resident_kib = resident_kib();
    TekoThreadList* list = teko_thread_list_alloc();
    teko_thread_enumerate(list);
    for(size_t i = 0; i < teko_thread_list_size(list); i++) {
        const TekoThreadListItem* item = teko_thread_list_get_at(list, i);
        // Threads of one name (shells, console clients) count by their deepest.
        size_t& used = f.stack_used[item->name];
        used = std::max(used, item->stack_size - item->stack_min_free);
    }
    teko_thread_list_free(list);
    return f;
}

// One request on a connection of its own; the status code, or 0 when there was no answer.
int http(uint16_t port, const std::string& method, const std::string& target, const std::string& body = "") {
    const int fd = net_test::tcp_connect(port, "127.0.0.1");
    if(fd < 0) return 0;
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if(!body.empty() || method != "GET") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    net_test::send_all(fd, request);
    const std::string answer = net_test::recv_to_close(fd);
    close(fd);
    return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
}

// A console session: the prompt, one command, its answer, the end.
bool console_session(uint16_t port, const char* command) {
    const int fd = net_test::tcp_connect(port, "127.0.0.1");
    if(fd < 0) return false;
    const auto prompt = [](const std::string& s) { return s.size() >= 3 && s.compare(s.size() - 3, 3, ">: ") == 0; };
    bool ok = prompt(net_test::recv_until(fd, prompt));
    ok = ok && net_test::send_all(fd, std::string(command) + "\r");
    ok = ok && prompt(net_test::recv_until(fd, prompt));
    close(fd);
    return ok;
}

// The screen stream's client: Python's WebSocket client, reading frames until it is stopped.
pid_t start_stream_reader(uint16_t port) {
    const pid_t pid = fork();
    if(pid == 0) {
        const std::string script = "import sys, websocket\n"
                                   "ws = websocket.create_connection('ws://127.0.0.1:" +
                                   std::to_string(port) +
                                   "/api/screen/ws', timeout=30)\n"
                                   "ws.send('{\"display\": 0}')\n"
                                   "while True:\n"
                                   "    ws.recv()\n";
        execl("/usr/bin/python3", "python3", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

std::string snapshot(const char* type, uint64_t left_ms, uint64_t stamp_ms) {
    char text[256];
    if(std::string(type) == "NOT_STARTED") {
        std::snprintf(text, sizeof(text), "{\"snapshot\":{\"type\":\"NOT_STARTED\"},\"snapshot_timestamp_ms\":%llu}",
            static_cast<unsigned long long>(stamp_ms));
    } else {
        std::snprintf(text, sizeof(text),
            "{\"snapshot\":{\"type\":\"SIMPLE\",\"card_id\":\"0123abcd-0000-4000-8000-00000000cafe\",\"is_paused\":false,"
            "\"time_left_ms\":%llu},\"snapshot_timestamp_ms\":%llu}",
            static_cast<unsigned long long>(left_ms), static_cast<unsigned long long>(stamp_ms));
    }
    return text;
}

void print(const Figures& start, const Figures& end) {
    auto row = [](const char* what, size_t a, size_t b) {
        std::printf("%-28s %12zu %12zu %s\n", what, a, b, b > a ? "grew" : "");
    };
    std::printf("%-28s %12s %12s\n", "", "start", "end");
    row("heap in use (bytes)", start.heap_in_use, end.heap_in_use);
    row("heap high-water (bytes)", start.heap_high_water, end.heap_high_water);
    row("descriptors", start.descriptors, end.descriptors);
    row("resident memory (KiB)", start.resident_kib, end.resident_kib);
    std::printf("stack high-water by thread (bytes used):\n");
    for(const auto& [name, used] : end.stack_used) {
        const auto before = start.stack_used.find(name);
        std::printf("  %-26s %12s %12zu\n", name.c_str(),
            before == start.stack_used.end() ? "-" : std::to_string(before->second).c_str(), used);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int minutes = argc > 1 ? std::atoi(argv[1]) : 60;
    host_testing::SimulatedBoard board({.http_api = true, .tcp_console = true});
    board.boot_or_exit();
    const uint16_t port = board.http_port();
    // A first power-on waits for Start; the clients then take turns at the front.
    board.runner().wait_for_console("First power-on: waiting for Start", 10s);
    board.control().request("wait open 0 5000");
    board.control().click(board_control::Button::Start);
    board.control().set_switch(board_control::SwitchPosition::Status);
    std::this_thread::sleep_for(2s);
    const Figures start = measure();

    const pid_t stream = start_stream_reader(port);
    const auto began = std::chrono::steady_clock::now();
    std::map<std::string, size_t> failures;
    std::map<std::string, std::string> first_failure;
    auto expect = [&](bool ok, const char* what, const std::string& detail = "") {
        if(ok) return;
        if(failures[what]++ == 0) first_failure[what] = detail;
    };
    const uint64_t stamp = 1700000000000ull;
    const int steps = minutes * 60;
    for(int second = 0; second < steps; second++) {
        // A second in quarters, each given a moment of real time: a frame on the link to the
        // co-processor must not see a whole second go by in one jump (its watchdog would take
        // the link for dead, which no real clock does).
        for(int quarter = 0; quarter < 4; quarter++) {
            sim_clock_advance_ms(250);
            std::this_thread::sleep_for(2ms);
        }
        switch(second % 6) {
        case 0: {
            const std::string body = "{\"app_id\":\"soak\",\"elements\":[{\"id\":\"t\",\"type\":\"text\",\"text\":\"" +
                                     std::to_string(second) + "\",\"font\":\"big\",\"timeout\":3}]}";
            const int status = http(port, "POST", "/api/display/draw", body);
            expect(status == 200 || status == 423 || status == 503, "draw", std::to_string(status));
            break;
        }
        case 1: {
            const std::string path = "/api/storage/write?path=/ext/soak" + std::to_string(second % 10) + ".txt";
            expect(http(port, "POST", path, std::string(2048, static_cast<char>('a' + second % 26))) == 200, "storage write");
            expect(http(port, "GET", "/api/storage/read?path=/ext/soak" + std::to_string(second % 10) + ".txt") == 200,
                "storage read");
            break;
        }
        case 2:
            expect(console_session(board.console_port(), second % 12 == 2 ? "free" : "uptime"), "console");
            break;
        case 3:
        {
            const std::string reply = board.control().request(second % 12 == 3 ? "wheel 1 1" : "click ok 50");
            expect(reply.rfind("OK", 0) == 0, "key press", reply);
            if(getenv("SOAK_DEBUG") && reply.rfind("OK", 0) != 0 && failures["key press"] == 1) {
                const std::string console = board.runner().console();
                std::fprintf(stderr, "second %d\n%s\n", second, console.substr(console.size() > 6000 ? console.size() - 6000 : 0).c_str());
            }
        }
            break;
        case 4: {
            // A focus run now and then, stopped again a minute later.
            const bool run = second % 240 == 4;
            const bool stop = second % 240 == 64;
            if(run || stop) {
                const std::string body = run ? snapshot("SIMPLE", 600000, stamp + second) : snapshot("NOT_STARTED", 0, stamp + second);
                expect(http(port, "PUT", "/api/dova/snapshot", body) == 200, "snapshot");
            } else {
                expect(http(port, "GET", "/api/status") == 200, "status");
            }
            break;
        }
        default:
            expect(http(port, "GET", "/api/screen?display=" + std::to_string(second % 2)) == 200, "screen");
            break;
        }
    }
    kill(stream, SIGTERM);
    waitpid(stream, nullptr, 0);
    // Clients gone, canvas timed out: the device settles before the last reading.
    for(int i = 0; i < 40; i++) {
        sim_clock_advance_ms(250);
        std::this_thread::sleep_for(25ms);
    }
    std::this_thread::sleep_for(1s);
    const Figures end = measure();
    const double real_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("%d simulated minutes in %.0f s of real time\n", minutes, real_s);
    print(start, end);
    for(const auto& [what, n] : failures) std::printf("failed: %s x%zu (first: %s)\n", what.c_str(), n, first_failure[what].c_str());
    std::fflush(stdout);
    _exit(failures.empty() ? 0 : 1);
}
