// The screen stream with four clients on the firmware in this process: frames and bytes per
// second each client receives, and the CPU share of the web server thread ("WebSrv") and of the
// frame thread ("FrameUpd") while they stream, against the web thread's share with no client.
// Two pictures: what the firmware shows after start (mostly dark, compresses well) and noise
// redrawn on both displays every 100 ms (compresses badly, the most bytes there can be).
//   screen_stream_bench [seconds per measurement, default 5]

#include "../test/ws_test_client.h"

#include "gui/gui.h"
#include "gui/modules/canvas.h"
#include "host_testing/simulated_board.h"
#include "teko/core/record.h"

#include <host_kernel/kernel.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

uint16_t g_port = 0;

// CPU time of a task (microseconds) and the run-time counter, at one moment.
struct CpuSample {
    uint64_t web = 0;
    uint64_t frame = 0;
    uint64_t total = 0;
};

CpuSample cpu_sample() {
    std::vector<KernelTaskStatus> tasks(kernel_task_count() + 16);
    uint32_t total = 0;
    const size_t n = kernel_task_get_system_state(tasks.data(), tasks.size(), &total);
    CpuSample s;
    s.total = total;
    for(size_t i = 0; i < n; i++) {
        const std::string name = tasks[i].name ? tasks[i].name : "";
        if(name == "WebSrv") s.web = tasks[i].runtime_counter;
        if(name == "FrameUpd") s.frame = tasks[i].runtime_counter;
    }
    return s;
}

// One client on its own thread: chooses a display, then counts what arrives and answers PINGs.
class Viewer {
public:
    explicit Viewer(int display)
        : display_(display) {
        thread_ = std::thread([this] { run(); });
    }
    ~Viewer() {
        stop_ = true;
        thread_.join();
    }
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    bool ready() const {
        return ready_;
    }
    void reset() {
        frames_ = 0;
        bytes_ = 0;
    }
    uint64_t frames() const {
        return frames_;
    }
    uint64_t bytes() const {
        return bytes_;
    }

private:
    void run() {
        ws_test::Client client;
        if(client.open(g_port, "/api/screen/ws") != 101) {
            std::fprintf(stderr, "no stream: %s\n", client.head().c_str());
            return;
        }
        client.send_text("{\"display\":" + std::to_string(display_) + "}");
        if(client.next_of(ws_test::kOpText, 5000).payload != "Start streaming...") return;
        ready_ = true;
        while(!stop_) {
            const ws_test::Frame frame = client.next(100);
            if(frame.op == ws_test::kOpBinary) {
                frames_++;
                bytes_ += frame.payload.size() + (frame.payload.size() < 126 ? 2 : 4);  // with the frame header
            } else if(frame.op == ws_test::kOpPing) {
                client.send(ws_test::kOpPong, frame.payload);
            } else if(frame.op == ws_test::kClosed) {
                return;
            }
        }
    }

    int display_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ready_{false};
    std::atomic<uint64_t> frames_{0};
    std::atomic<uint64_t> bytes_{0};
};

// Random pixels on the System layer of both displays, redrawn every 100 ms while it lives.
class Noise {
public:
    explicit Noise(Gui* gui)
        : gui_(gui) {
        gui_lock(gui_);
        GuiLayer* layer = gui_get_layer(gui_, GuiLayerIdSystem);
        front_ = canvas_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront), 72, 16);
        back_ = canvas_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack), 160, 80);
        gui_unlock(gui_);
        thread_ = std::thread([this] {
            while(!stop_) {
                draw();
                std::this_thread::sleep_for(100ms);
            }
        });
    }
    ~Noise() {
        stop_ = true;
        thread_.join();
        gui_lock(gui_);
        widget_free(canvas_get_base(front_));
        widget_free(canvas_get_base(back_));
        gui_unlock(gui_);
    }
    Noise(const Noise&) = delete;
    Noise& operator=(const Noise&) = delete;

private:
    void draw() {
        gui_lock(gui_);
        for(Canvas* canvas : {front_, back_}) {
            const int width = canvas == front_ ? 72 : 160;
            const int height = canvas == front_ ? 16 : 80;
            canvas_draw_begin(canvas);
            for(int y = 0; y < height; y++) {
                for(int x = 0; x < width; x++) {
                    canvas_set_line_color(canvas, color_hex_to_rgb(random_() & 0xFFFFFF));
                    canvas_draw_pixel(canvas, x, y);
                }
            }
            canvas_draw_end(canvas);
        }
        gui_unlock(gui_);
    }

    Gui* gui_;
    Canvas* front_ = nullptr;
    Canvas* back_ = nullptr;
    std::mt19937 random_{20261215};
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

double share(uint64_t cpu_us, uint64_t wall_us) {
    return wall_us ? 100.0 * static_cast<double>(cpu_us) / static_cast<double>(wall_us) : 0.0;
}

// Four viewers on the given displays for `seconds`; one line of figures.
void measure(const char* label, const int (&displays)[4], int seconds) {
    std::vector<std::unique_ptr<Viewer>> viewers;
    for(int display : displays) viewers.push_back(std::make_unique<Viewer>(display));
    for(auto& v : viewers) {
        for(int i = 0; i < 100 && !v->ready(); i++) std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(1s);  // past the start of the frame thread
    for(auto& v : viewers) v->reset();
    const CpuSample before = cpu_sample();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const CpuSample after = cpu_sample();
    std::printf("%-28s", label);
    for(size_t i = 0; i < viewers.size(); i++) {
        std::printf("  %s %5.1f f/s %6.1f KiB/s", displays[i] == 0 ? "F" : "B", static_cast<double>(viewers[i]->frames()) / seconds,
            static_cast<double>(viewers[i]->bytes()) / 1024.0 / seconds);
    }
    const uint64_t wall = static_cast<uint32_t>(after.total - before.total);
    std::printf("  | WebSrv %5.2f %%  FrameUpd %5.2f %%\n", share(static_cast<uint32_t>(after.web - before.web), wall),
        share(static_cast<uint32_t>(after.frame - before.frame), wall));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    host_testing::SimulatedBoard board({.simulator = false, .http_api = true});
    board.boot_or_exit();
    g_port = board.http_port();
    std::this_thread::sleep_for(1s);
    auto* gui = static_cast<Gui*>(teko_record_open(RECORD_GUI));

    {
        const CpuSample before = cpu_sample();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const CpuSample after = cpu_sample();
        std::printf("no client: WebSrv %.2f %% of one core\n",
            share(static_cast<uint32_t>(after.web - before.web), static_cast<uint32_t>(after.total - before.total)));
    }
    std::printf("four clients (F front, B back); frames and bytes per second each, CPU share of one core:\n");
    const int front[4] = {0, 0, 0, 0};
    const int both[4] = {0, 1, 0, 1};
    measure("start screen, all front", front, seconds);
    measure("start screen, two and two", both, seconds);
    {
        Noise noise(gui);
        measure("noise, all front", front, seconds);
        measure("noise, two and two", both, seconds);
    }
    teko_record_close(RECORD_GUI);
    _exit(0);
}
