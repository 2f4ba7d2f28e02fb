// The board page's server: one thread owns the network manager, the viewers and the pictures
// last sent; a second thread talks to the co-processor simulator, whose answers may take time.

#include "board_page/board_page.h"

#include "board_control/audio_control.h"
#include "board_control/board_control.h"
#include "board_control/coproc_control.h"
#include "board_control/display_control.h"
#include "board_page/board_commands.h"
#include "board_page/board_state.h"
#include "board_page/speaker_meter.h"
#include "teko_hal/host_board.h"

#include <network/http_conn.h>
#include <network/net_mgr.h>
#include <network/ws.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The array's size is unknown here, so the text has to end with a zero for the reply to find its
// length.
extern const char kBoardPageHtml[];

namespace board_page {

namespace {

constexpr uint64_t kStateIntervalMs = 1000;
// Also bounds how long an idle loop takes to notice `stop`, and sets the grain of the timers: with
// full 10 ms waits, a 33 ms refresh comes due at about 40 ms.
constexpr uint32_t kPollMs = 10;
// A viewer that has this much unsent still gets no new pictures until it catches up.
constexpr size_t kViewerBacklog = 256 * 1024;
constexpr int kControlConnectMs = 200;
constexpr int kControlReplyMs = 2000;
constexpr auto kControlStatePeriod = std::chrono::seconds(1);

// Requests for the simulator's control socket, sent in order on a thread of their own.
class ControlWorker {
public:
    // Without a path no thread is started. The thread starts in the constructor's body, when the
    // mutex, queue and state it uses already exist.
    explicit ControlWorker(std::string path)
        : path_(std::move(path)) {
        if(!path_.empty()) thread_ = std::thread([this] { loop(); });
    }
    ~ControlWorker() {
        {
            // Set under the lock, so the worker cannot check `stop_`, miss the change and then
            // sleep through the notification. Lines still queued are dropped; a round already
            // talking to the simulator is waited for.
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if(thread_.joinable()) thread_.join();
    }
    ControlWorker(const ControlWorker&) = delete;
    ControlWorker& operator=(const ControlWorker&) = delete;

    bool available() const {
        return !path_.empty();
    }
    // Returns without waiting for the simulator, which keeps the page's thread free. Call it only
    // when available(): without a worker nothing would empty the queue.
    void post(std::string line) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(line));
        }
        changed_.notify_all();
    }
    bool connected() const {
        return connected_;
    }
    // What the simulator's last `state` reply said (the switch kept while it does not answer).
    CoprocState state() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_;
    }

private:
    // Each round takes all queued lines, sends them in order and then asks for the state. A round
    // starts when a line is posted or after a second without one, so a request's effect is read
    // back right away and the state stays fresh when nobody clicks.
    void loop() {
        board_control::CoprocControl control;
        bool connected = false;
        std::unique_lock<std::mutex> lock(mutex_);
        while(!stop_) {
            changed_.wait_for(lock, kControlStatePeriod, [this] { return stop_ || !queue_.empty(); });
            if(stop_) break;
            std::deque<std::string> lines;
            // Takes the whole queue in one step, so the lock can be let go while the socket is
            // used; post() and state() then never wait for a slow reply.
            lines.swap(queue_);
            lock.unlock();
            // At most one attempt to connect per round. If it fails, the lines taken in this round
            // are dropped rather than kept, so old clicks are not replayed when the simulator
            // comes back.
            if(!connected) connected = control.connect(path_, kControlConnectMs);
            for(const std::string& line : lines) {
                if(!connected) break;
                const std::string reply = control.request(line, kControlReplyMs);
                // An empty reply counts as a lost connection and ends the sending. A reply that
                // does not begin with OK is only logged, and the connection stays in use.
                if(reply.empty()) connected = false;
                else if(reply.rfind("OK", 0) != 0) std::fprintf(stderr, "board page: %s: %s\n", line.c_str(), reply.c_str());
            }
            CoprocState state;
            if(connected) {
                const std::string reply = control.request("state", kControlReplyMs);
                if(reply.empty()) connected = false;
                else state = coproc_state_parse(reply);
            }
            if(!connected) control.close();
            connected_ = connected;
            lock.lock();
            // The new state starts out unknown, so after a failed round the lights and Matter go
            // back to unknown while the last switch position is carried over.
            if(state.switch_position.empty()) state.switch_position = state_.switch_position;
            state_ = std::move(state);
        }
    }

    const std::string path_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> queue_;
    CoprocState state_;
    std::atomic<bool> connected_{false};
    bool stop_ = false;
    std::thread thread_;
};

// The firmware's HTTP API as "address:port" for the page's live view of the firmware's own
// stream; "" when it is off (or not an address the page could use).
std::string firmware_http_address() {
    char host[64];
    uint16_t port = 0;
    if(!host_board_listen_address(host_board_config().http_api, host, sizeof(host), &port)) return "";
    const std::string text = host;
    // Only characters of a numeric address pass; a name such as "localhost" gives "".
    if(text.find_first_not_of("0123456789abcdefABCDEF.:") != std::string::npos) return "";
    const bool ip6 = text.find(':') != std::string::npos;
    return (ip6 ? "[" + text + "]" : text) + ":" + std::to_string(port);
}

// The last message handed to broadcast(), kept whole so that refresh() can compare bytes and skip
// a picture that did not change.
struct Sent {
    bool any = false;
    std::vector<uint8_t> message;
};

}  // namespace

// `options` is declared before `control` because the worker's path is taken from it during
// construction. `stop` and `port` are atomic as they cross between the page's thread and the
// callers of BoardPage.
struct BoardPage::Impl {
    explicit Impl(BoardPageOptions o)
        : options(std::move(o))
        , control(options.coproc_control) {
    }

    BoardPageOptions options;
    ControlWorker control;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<uint16_t> port{0};

    // Owned by the page's thread.
    NetMgr* mgr = nullptr;
    std::vector<uint64_t> viewers;
    std::vector<std::string> origins;
    Sent front;
    Sent back;
    uint64_t last_state_ms = 0;
    SpeakerMeter speaker_meter;
    SpeakerState speaker;

    void run(std::promise<bool>* started);
    static void handler(NetConn* c, NetEvent ev, void* ev_data, void* fn_data);
    void on_request(NetConn* c, const NetHttpMessage* hm);
    void on_viewer_message(NetConn* c, const NetWsMessage* message);
    void refresh(bool force);
    void broadcast(const std::vector<uint8_t>& message, int op, uint64_t only = 0);
    std::string state_line() const;
};

// Body of the page's thread. It reports through `started` exactly once, whether listening worked
// or not, because start() blocks until then.
void BoardPage::Impl::run(std::promise<bool>* started) {
    mgr = net_mgr_alloc();
    const std::string url = "http://" + options.listen;
    NetConn* listener = net_http_listen(mgr, url.c_str(), handler, this);
    if(!listener) {
        net_mgr_free(mgr);
        mgr = nullptr;
        started->set_value(false);
        return;
    }
    // Read back from the listener, since port 0 in the options lets the system choose. Stored
    // before the promise is set, so port() is valid once start() has returned true.
    port = listener->loc.port;
    started->set_value(true);
    for(const char* host : {"127.0.0.1", "localhost"}) origins.push_back("http://" + std::string(host) + ":" + std::to_string(port));
    uint64_t last_refresh = 0;
    while(!stop) {
        net_mgr_poll(mgr, kPollMs);
        const uint64_t now = net_mgr_now(mgr);
        if(now - last_refresh >= options.refresh_ms) {
            last_refresh = now;
            refresh(false);
        }
        if(now - last_state_ms >= kStateIntervalMs) {
            last_state_ms = now;
            // Done each second even with no viewers, so the meter's "since the previous look"
            // keeps meaning about one second.
            speaker = speaker_meter.look(board_control::audio_view(), board_control::audio_samples);
            const std::string line = state_line();
            broadcast(std::vector<uint8_t>(line.begin(), line.end()), NetWsOpText);
        }
    }
    net_mgr_free(mgr);
    mgr = nullptr;
}

// A static function, as the library calls back through a plain pointer; the Impl comes back as
// `fn_data`. It runs inside net_mgr_poll on the page's thread, so the viewer list needs no lock.
void BoardPage::Impl::handler(NetConn* c, NetEvent ev, void* ev_data, void* fn_data) {
    Impl* self = static_cast<Impl*>(fn_data);
    switch(ev) {
    case NetEventHttpMsg:
        self->on_request(c, static_cast<const NetHttpMessage*>(ev_data));
        break;
    case NetEventWsOpen:
        self->viewers.push_back(c->id);
        // Forced, because a new viewer would otherwise see nothing until a picture changes. The id
        // goes into the list first: refresh() does nothing while the list is empty.
        self->refresh(true);
        break;
    case NetEventWsMsg:
        self->on_viewer_message(c, static_cast<const NetWsMessage*>(ev_data));
        break;
    case NetEventClose:
        // Plain HTTP connections close through here as well; their ids are not in the list and
        // nothing is erased.
        std::erase(self->viewers, c->id);
        break;
    default:
        break;
    }
}

void BoardPage::Impl::on_request(NetConn* c, const NetHttpMessage* hm) {
    if(hm->method != "GET") {
        net_http_reply(c, 405, "Allow: GET\r\n", "Method not allowed\n");
    } else if(hm->uri == "/" || hm->uri == "/index.html") {
        net_http_reply_body(c, 200, "Content-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n", kBoardPageHtml);
    } else if(hm->uri == "/state") {
        net_http_reply_body(c, 200, "Content-Type: application/json\r\nCache-Control: no-store\r\n", state_line());
    } else if(hm->uri == "/ws") {
        // Another site open in the same browser must not drive the board.
        const std::string_view* origin = net_http_get_header(hm, "Origin");
        // Browsers send Origin when they open a WebSocket, so a request without one is taken as
        // coming from another kind of client and let in.
        const bool own = !origin || std::find(origins.begin(), origins.end(), *origin) != origins.end();
        if(own) net_ws_upgrade(c, hm, nullptr);
        else net_http_reply(c, 403, "", "Forbidden\n");
    } else {
        net_http_reply(c, 404, "", "Not found\n");
    }
}

void BoardPage::Impl::on_viewer_message(NetConn* c, const NetWsMessage* message) {
    // The low four bits of the flags are the WebSocket opcode; anything but text is ignored
    // without an answer.
    if((message->flags & 15) != NetWsOpText) return;
    BoardCommand command;
    std::string error;
    if(!board_command_parse(message->data, &command, &error)) {
        const std::string reply = "error: " + error;
        net_ws_send(c, reply.data(), reply.size(), NetWsOpText);
        return;
    }
    if(command.kind == BoardCommandKind::Lux) {
        board_control::set_lux(command.lux);
    } else if(control.available()) {
        // Only queued: the viewer gets no answer, and sees the effect in a later state line.
        control.post(command.coprocessor_line);
    } else {
        const std::string reply = "error: no co-processor simulator";
        net_ws_send(c, reply.data(), reply.size(), NetWsOpText);
    }
}

void BoardPage::Impl::refresh(bool force) {
    // With nobody watching, the pictures are not even fetched. The stored ones may grow old
    // meanwhile, which does no harm, as the next viewer's arrival forces both out.
    if(viewers.empty()) return;
    const board_control::FrontPicture f = board_control::front_picture();
    std::vector<uint8_t> front_message = {'F', static_cast<uint8_t>(f.visible)};
    front_message.insert(front_message.end(), f.rgb.begin(), f.rgb.end());
    // The flag byte is part of the comparison, so a change of visibility alone is sent too. A
    // front message is 2 + 72 x 16 x 3 = 3458 bytes.
    if(force || !front.any || front_message != front.message) {
        front = {true, std::move(front_message)};
        broadcast(front.message, NetWsOpBinary);
    }
    const board_control::BackPicture b = board_control::back_picture();
    std::vector<uint8_t> back_message = {'B', static_cast<uint8_t>(b.on)};
    back_message.insert(back_message.end(), b.grey.begin(), b.grey.end());
    if(force || !back.any || back_message != back.message) {
        back = {true, std::move(back_message)};
        broadcast(back.message, NetWsOpBinary);
    }
}

void BoardPage::Impl::broadcast(const std::vector<uint8_t>& message, int op, uint64_t only) {
    for(const uint64_t id : viewers) {
        if(only != 0 && id != only) continue;
        // Viewers are kept by id and looked up each time, so a connection that has gone is skipped
        // instead of being reached through a stale pointer.
        NetConn* c = net_conn_find(mgr, id);
        if(!c || c->send.len > kViewerBacklog) continue;
        net_ws_send(c, message.data(), message.size(), op);
    }
}

// Must run on the page's thread, because `speaker` has no lock. That value is from the last
// one-second look, while the pictures' state and the light are read at the time of the call.
std::string BoardPage::Impl::state_line() const {
    const board_control::FrontPicture f = board_control::front_picture();
    const board_control::BackPicture b = board_control::back_picture();
    BoardState state;
    state.lux = board_control::lux();
    state.front_visible = f.visible;
    state.front_frames = f.frames;
    state.back_on = b.on;
    state.back_frames = b.frames;
    state.coprocessor = control.connected();
    state.coproc = control.state();
    state.speaker = speaker;
    state.http_api = firmware_http_address();
    return board_state_json(state);
}

BoardPage::BoardPage(BoardPageOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {
}

// The thread must be joined before impl_ goes: it works on the Impl, and destroying a joinable
// std::thread ends the process.
BoardPage::~BoardPage() {
    stop();
}

bool BoardPage::start() {
    if(impl_->thread.joinable()) return true;
    std::promise<bool> started;
    std::future<bool> result = started.get_future();
    // Cleared here so that the page can be started again after stop().
    impl_->stop = false;
    impl_->thread = std::thread([this, &started] { impl_->run(&started); });
    if(result.get()) return true;
    // Joined on failure too, which leaves the thread not joinable, so a later start() tries again
    // instead of reporting success.
    impl_->thread.join();
    return false;
}

// Does nothing when the page is not running. Not to be called from the page's own thread, which
// would then wait for itself.
void BoardPage::stop() {
    if(!impl_->thread.joinable()) return;
    impl_->stop = true;
    impl_->thread.join();
}

uint16_t BoardPage::port() const {
    return impl_->port;
}

bool board_page_start_for_process(const BoardPageOptions& options) {
    // Lives as long as the process: the firmware never ends, the process does.
    static BoardPage* page = nullptr;
    // Once the page runs, later calls return true and their options are ignored. After a failure
    // the pointer is null again, so another call may retry. The check takes no lock, so calls must
    // not overlap.
    if(page) return true;
    page = new BoardPage(options);
    if(!page->start()) {
        std::fprintf(stderr, "board page: cannot listen on %s\n", options.listen.c_str());
        delete page;
        page = nullptr;
        return false;
    }
    std::fprintf(stderr, "Board page: http://%s/\n", options.listen.c_str());
    return true;
}

}  // namespace board_page
