// GET and PUT /api/dova/snapshot: the focus timer as a snapshot.
//
// A PUT that brings the Dova application forward is answered once the application shows the
// timer (or bringing it forward is given up): the request is parked on its connection and the
// timer's word comes back through the connection's wake-up; the web thread does not wait.

#include "http_api_common.h"
#include "http_api_modules.h"

#include <web_server/connection_context.h>
#include <web_server/http_response.h>
#include <web_server/web_server.h>

#include <dova_timer/dova_timer.h>
#include <teko/core/memmgr.h>

#include <cstring>

namespace {

// Timer thread: the adoption is over; wakes the connection whose id `context` holds.
void snapshot_adopted(void* context) {
    auto* conn_id = static_cast<uint64_t*>(context);
    web_srv_wakeup(*conn_id, nullptr, 0);
    delete conn_id;
}

void parked_wakeup(NetConn* c, const void*, size_t, void*) {
    connection_context_clear(c);
    http_reply_ok(c);
}

void parked_close(NetConn* c, void*) {
    connection_context_clear(c);
}

const ConnectionHandlers kParkedHandlers = {nullptr, nullptr, nullptr, parked_close, parked_wakeup};

bool snapshot_get(const TekoString* path, NetConn* c, NetHttpMessage*, void*) {
    if(!http_path_is_empty(path)) return false;
    HttpApiRecord<DovaTimer> timer(RECORD_DOVA_TIMER);
    if(!timer) {
        http_reply_unavailable(c);
        return true;
    }
    DovaTimerSnapshot snapshot{};
    dova_timer_get_snapshot(timer.get(), &snapshot);
    char* text = dova_timer_snapshot_serialize(&snapshot);
    http_reply_json(c, 200, text);
    memmgr_free(text);
    return true;
}

bool snapshot_put(const TekoString* path, NetConn* c, NetHttpMessage* hm, void*) {
    if(!http_path_is_empty(path)) return false;
    if(hm->body.size() > kHttpApiJsonMax) {
        http_reply_error(c, 413, "Payload Too Large");
        return true;
    }
    // The reader wants terminated text; the body is taken with its exact length.
    char* text = static_cast<char*>(memmgr_malloc(hm->body.size() + 1));
    std::memcpy(text, hm->body.data(), hm->body.size());
    text[hm->body.size()] = '\0';
    DovaTimerSnapshot snapshot{};
    // A snapshot the timer cannot take (out of its ranges) would be dropped there unseen; the
    // client hears of it here instead.
    const bool parsed = std::strlen(text) == hm->body.size() && dova_timer_snapshot_deserialize(&snapshot, text) &&
                        dova_timer_snapshot_is_valid(&snapshot);
    memmgr_free(text);
    if(!parsed) {
        http_reply_error(c, 400, "Failed to parse snapshot");
        return true;
    }
    HttpApiRecord<DovaTimer> timer(RECORD_DOVA_TIMER);
    if(!timer) {
        http_reply_unavailable(c);
        return true;
    }
    connection_context_set(c, &kParkedHandlers, nullptr);
    dova_timer_set_snapshot_then(timer.get(), &snapshot, snapshot_adopted, new uint64_t(c->id));
    return true;
}

constexpr HttpHandler kRows[] = {
    HTTP_API_ROW("snapshot", "GET", snapshot_get),
    HTTP_API_ROW("snapshot", "PUT", snapshot_put),
};

}  // namespace

const HttpHandlerTable http_api_dova_table = {kRows, std::size(kRows)};
HTTP_API_MODULE_ALLOC(dova)
