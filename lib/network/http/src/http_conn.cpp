/*
 * Runs HTTP/1.1 on a connection's recv and send buffers through one protocol handler, http_pfn,
 * whose HttpState hangs on pfn_data. A read event starts a loop that parses the head at the front
 * of recv, gathers the body, raises the head and message events and then deletes the message. On a
 * server, is_resp holds that loop back until net_http_response_done clears it, and a poll event
 * resumes it. A user handler may detach the state during an event, so the loops compare
 * state_of(c) with st after each event they raise and leave st alone when it differs.
 */
#include <network/http_conn.h>

#include <teko/core/check.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Pieces of a served body kept queued ahead of the socket.
constexpr size_t kBodyQueueHigh = 8 * kNetIoSize;
// Longest chunk-size line accepted (size digits plus extensions).
constexpr size_t kMaxChunkLine = 256;

// State of one HTTP connection, freed only by net_http_detach. It describes the message at the
// front of recv; the parsed head is not kept, so each read parses it again and relies on these
// fields to know how far it had got.
struct HttpState {
    bool client = false;
    bool is_resp = false;       // a request waits for its response
    bool resume = false;        // look at buffered requests at the next poll
    bool close_after = false;   // the current request asked for "Connection: close"
    bool head_request = false;  // the current request is HEAD
    // Set while a process loop runs: a nested read event then starts no second loop over the same
    // buffer, and a reply from inside a handler leaves going on to the running loop.
    bool in_process = false;
    size_t head_events = 0;     // head events raised for the current request
    // Kept between reads, because the next chunk-size line starts at the head length plus this
    // count.
    size_t dechunked = 0;       // de-chunked body bytes kept right behind the head
    bool have_source = false;
    NetHttpBodySource source{};
    uint64_t head_since = 0;    // one after the moment the first byte of an unfinished head came; 0: none
};

void http_pfn(NetConn* c, NetEvent ev, void* ev_data, void* pfn_data);

// The comparison of pfn shows that pfn_data really is an HttpState; after a detach, or under
// another protocol handler, the result is null.
HttpState* state_of(const NetConn* c) {
    return c->pfn == http_pfn ? static_cast<HttpState*>(c->pfn_data) : nullptr;
}

enum class Chunks { Incomplete, Complete, Error };

int hex_digit(char ch) {
    if(ch >= '0' && ch <= '9') return ch - '0';
    if(ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if(ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Finds the next LF at or after `from`; npos when the buffer ends first.
size_t find_lf(const NetIoBuf& io, size_t from) {
    for(size_t i = from; i < io.len; i++) {
        if(io.buf[i] == '\n') return i;
    }
    return std::string_view::npos;
}

// Turns the chunks behind the head into plain body bytes in place: the de-chunked body grows
// right after the head and the framing is removed from the buffer as each chunk completes.
Chunks dechunk(NetConn* c, size_t head_len, HttpState* st) {
    NetIoBuf& io = c->recv;
    for(;;) {
        const size_t pos = head_len + st->dechunked;
        const size_t lf = find_lf(io, pos);
        // The line may still be arriving, but with more than kMaxChunkLine bytes and no LF it can
        // no longer be an accepted one.
        if(lf == std::string_view::npos) return io.len - pos > kMaxChunkLine ? Chunks::Error : Chunks::Incomplete;
        if(lf - pos > kMaxChunkLine) return Chunks::Error;
        size_t size = 0;
        size_t digits = 0;
        for(size_t i = pos; i < lf; i++) {
            const int v = hex_digit(static_cast<char>(io.buf[i]));
            if(v < 0) break;
            // Fifteen hex digits stay below 2^60, so neither this value nor its later sum with a
            // buffer offset overflows a 64-bit size_t. Leading zeros count as digits too.
            if(++digits > 15) return Chunks::Error;
            size = size * 16 + static_cast<size_t>(v);
        }
        if(digits == 0) return Chunks::Error;
        // The digits stop at the LF at the latest, so this index is inside the buffer. "5;x=1"
        // passes with its extension ignored, "5g" does not.
        const char after = static_cast<char>(io.buf[pos + digits]);
        if(after != ';' && after != ' ' && after != '\t' && after != '\r' && after != '\n') return Chunks::Error;
        const size_t line_len = lf + 1 - pos;

        if(size == 0) {
            // Trailer lines up to an empty one; they are dropped.
            size_t line_start = lf + 1;
            // Nothing is deleted until the empty line is found, so after an early return the next
            // read starts again at the zero-size line.
            for(;;) {
                const size_t end = find_lf(io, line_start);
                if(end == std::string_view::npos) return Chunks::Incomplete;
                const bool empty = end == line_start || (end == line_start + 1 && io.buf[line_start] == '\r');
                line_start = end + 1;
                if(empty) break;
            }
            // A pipelined request that follows now starts right behind the de-chunked body.
            net_iobuf_del(&io, pos, line_start - pos);
            return Chunks::Complete;
        }

        // Index of the first byte behind the chunk data. With pos 100 and "5\r\nhello\r\n", lf is
        // 102 and data_end is 108, the CR after "hello".
        const size_t data_end = lf + 1 + size;
        if(io.len <= data_end) return Chunks::Incomplete;
        size_t tail = 0;
        if(io.buf[data_end] == '\n') {
            tail = 1;
        } else if(io.buf[data_end] == '\r') {
            if(io.len <= data_end + 1) return Chunks::Incomplete;
            if(io.buf[data_end + 1] != '\n') return Chunks::Error;
            tail = 2;
        } else {
            return Chunks::Error;
        }
        // The size line goes first, which moves the data down to pos and its line ending to pos +
        // size. In the example three bytes go at 100, then two at 105.
        net_iobuf_del(&io, pos, line_len);
        net_iobuf_del(&io, pos + size, tail);
        st->dechunked += size;
    }
}

// Fills in body and message views for what is buffered; true when the body is complete.
// False with `*failed` when the chunk framing is broken.
bool gather_body(NetConn* c, HttpState* st, size_t head_len, NetHttpMessage* hm, bool* failed) {
    *failed = false;
    const auto* base = reinterpret_cast<const char*>(c->recv.buf);
    bool complete = false;
    size_t have = 0;
    if(hm->chunked) {
        const Chunks r = dechunk(c, head_len, st);
        if(r == Chunks::Error) {
            *failed = true;
            return false;
        }
        have = st->dechunked;
        complete = r == Chunks::Complete;
        // Only now is the length known; until then handlers see kNetHttpBodyUnknown.
        if(complete) hm->body_len = have;
    } else {
        // This may include the start of a pipelined request, so it is cut to the announced length
        // below. With an unknown length the body never completes here, and the callers decide what
        // that means.
        have = c->recv.len - head_len;
        if(hm->body_len != kNetHttpBodyUnknown) {
            complete = have >= hm->body_len;
            if(have > hm->body_len) have = hm->body_len;
        }
    }
    // De-chunking moves bytes only behind the head, so the head views stay valid.
    hm->body = std::string_view(base + head_len, have);
    // The process loops delete this many bytes from recv after the message event; chunk framing is
    // already gone by then.
    hm->message = std::string_view(base, head_len + have);
    return complete;
}

// Answers a request that is not taken and lets the connection go (its further input is dropped).
void refuse(NetConn* c, int status) {
    net_http_reply(c, status, "", "%s", "");
    // The reply drains the connection by itself only when the request asked for close, so it is
    // set here in every case.
    c->is_draining = true;
}

// The checks a head passes before any handler sees it; false when it was refused.
bool head_acceptable(NetConn* c, const NetHttpMessage& hm, size_t head_len) {
    // A complete but oversized head can arrive in a single read and so miss the check on
    // unfinished heads in process_server.
    if(head_len > kNetHttpMaxHead) {
        refuse(c, 431);
        return false;
    }
    // Two ways of framing one body: peers that disagree about its end smuggle requests.
    if(hm.chunked && net_http_get_header(&hm, "Content-Length")) {
        refuse(c, 400);
        return false;
    }
    return true;
}

// A body announced larger than the receive buffer can ever hold is refused before it is read.
bool body_fits(NetConn* c, const NetHttpMessage& hm, size_t head_len) {
    if(hm.chunked || hm.body_len == kNetHttpBodyUnknown) return true;
    const size_t room = net_mgr_limits(c->mgr)->recv_max - kNetIoSize;
    // Subtracting on the side known to be large enough avoids head_len + body_len, which could
    // wrap for a Content-Length near SIZE_MAX.
    return head_len <= room && hm.body_len <= room - head_len;
}

// Handles buffered requests in order until the bytes run out, a response is owed, too many answers
// are unsent or the connection is ending. An incomplete request stays in recv and is parsed again
// at the next read.
void process_server(NetConn* c, HttpState* st) {
    st->in_process = true;
    // The state comparison has to come first: after a detach st is deleted, and the later terms
    // read it.
    while(state_of(c) == st && !c->is_closing && !c->is_draining && !st->is_resp && c->recv.len > 0 &&
          !net_send_is_over(c)) {
        NetHttpMessage hm;
        const long n = net_http_parse_request(reinterpret_cast<const char*>(c->recv.buf), c->recv.len, &hm);
        if(n < 0) {
            // Not HTTP: say nothing and let the connection go.
            c->is_draining = true;
            break;
        }
        if(n == 0) {
            // An unfinished head above the limit can only grow, so waiting for its end is
            // pointless.
            if(c->recv.len > kNetHttpMaxHead) {
                refuse(c, 431);
            } else if(st->head_since == 0) {
                st->head_since = net_mgr_now(c->mgr) + 1;  // one later, so that 0 stays "none"
            }
            break;
        }
        // The head timeout ends with the head; a slowly arriving body is not timed by it.
        st->head_since = 0;
        const auto head_len = static_cast<size_t>(n);
        if(st->head_events == 0 && !head_acceptable(c, hm, head_len)) break;
        // Both fields are set before the handlers run, because a reply sent from a handler reads
        // them.
        st->head_request = hm.method == "HEAD";
        st->close_after = net_http_header_has_token(&hm, "Connection", "close");
        bool failed = false;
        const bool complete = gather_body(c, st, head_len, &hm, &failed);
        if(failed) {
            c->is_draining = true;
            break;
        }

        // The flag is taken before the count goes up, so the first event sees false and the
        // repeats see true.
        hm.head_again = st->head_events > 0;
        st->head_events++;
        const size_t len_before = c->recv.len;
        net_call(c, NetEventHttpHdrs, &hm);
        if(state_of(c) != st) return;  // taken over or upgraded; the state is gone
        if(c->recv.len != len_before) {
            // The handler consumed bytes itself: the connection is raw from now on.
            net_http_detach(c);
            return;
        }
        // A head handler that has already answered a "Connection: close" request, or ended the
        // connection itself, gets no message event.
        if(c->is_draining || c->is_closing) break;
        // Checked after the head event, so that a handler can first take the connection over and
        // receive a body larger than the buffer.
        if(!complete && !body_fits(c, hm, head_len)) {
            refuse(c, 413);
            break;
        }
        if(!complete) {
            // Without an announced length the end of such a body cannot be seen. A chunked body
            // also has an unknown length but is read on.
            if(!hm.chunked && hm.body_len == kNetHttpBodyUnknown) {
                net_http_reply(c, 411, "", "%s", "");
                c->is_draining = true;
            }
            break;
        }

        st->head_events = 0;
        // Set before the event because the handler may reply inside it, which clears the flag; set
        // afterwards, it would leave an answered request pending for good.
        st->is_resp = true;
        const size_t message_len = hm.message.size();
        net_call(c, NetEventHttpMsg, &hm);
        if(state_of(c) != st) return;
        // The request goes even when its response is still pending, so a handler that answers
        // later must copy what it needs from the message during the event.
        net_iobuf_del(&c->recv, 0, message_len);
        st->dechunked = 0;
    }
    if(state_of(c) == st) st->in_process = false;
}

// Works like process_server, without the request checks and without waiting for answers, so
// buffered responses are raised back to back. The close event runs it once more with `at_close`
// for what is left in recv.
void process_client(NetConn* c, HttpState* st, bool at_close) {
    st->in_process = true;
    while(state_of(c) == st && c->recv.len > 0) {
        NetHttpMessage hm;
        const long n = net_http_parse_response(reinterpret_cast<const char*>(c->recv.buf), c->recv.len, &hm);
        if(n < 0) {
            net_error(c, "HTTP parse error");
            break;
        }
        if(n == 0) break;
        const auto head_len = static_cast<size_t>(n);
        bool failed = false;
        bool complete = gather_body(c, st, head_len, &hm, &failed);
        if(failed) {
            net_error(c, "HTTP parse error");
            break;
        }
        // A chunked body or one with a Content-Length that the close cuts short stays incomplete
        // and raises no message event.
        if(!complete && at_close && !hm.chunked && hm.body_len == kNetHttpBodyUnknown) {
            // The body of this response ends with the connection.
            hm.body_len = hm.body.size();
            complete = true;
        }
        if(!at_close) {
            hm.head_again = st->head_events > 0;
            st->head_events++;
            net_call(c, NetEventHttpHdrs, &hm);
            if(state_of(c) != st) return;
        }
        // The partial body stays in recv, so the next head event shows it again with the new bytes
        // added.
        if(!complete) break;
        st->head_events = 0;
        const size_t message_len = hm.message.size();
        net_call(c, NetEventHttpMsg, &hm);
        if(state_of(c) != st) return;
        net_iobuf_del(&c->recv, 0, message_len);
        st->dechunked = 0;
    }
    if(state_of(c) == st) st->in_process = false;
}

void finish_source(NetConn* c, HttpState* st, bool ok) {
    // Cleared before the callback, so that a detach from within it does not close the source a
    // second time.
    st->have_source = false;
    if(st->source.close) st->source.close(st->source.context);
    st->source = NetHttpBodySource{};
    if(ok) {
        net_http_response_done(c);
    } else {
        // The head is already queued, so closing is the only way left to signal the failure.
        c->is_closing = true;
    }
}

// Tops up the send queue and returns; write and poll events call it again. The limit is tested
// before each read, so one round can pass it by less than a chunk.
void pump_source(NetConn* c, HttpState* st) {
    while(st->have_source && c->send.len < kBodyQueueHigh && !c->is_closing) {
        // Tested before reading, so an empty source completes at once. When the last bytes fill
        // the queue, completion waits for a later write or poll event.
        if(st->source.remaining == 0) {
            finish_source(c, st, true);
            return;
        }
        uint8_t chunk[kNetIoSize];
        const size_t want = st->source.remaining < sizeof(chunk) ? st->source.remaining : sizeof(chunk);
        const size_t got = st->source.read(st->source.context, chunk, want);
        // A count above `want` cannot describe bytes held in chunk, so it is treated as a failure,
        // like 0.
        if(got == 0 || got > want) {
            finish_source(c, st, false);
            return;
        }
        net_send(c, chunk, got);
        st->source.remaining -= got;
    }
}

void http_pfn(NetConn* c, NetEvent ev, void* ev_data, void* pfn_data) {
    // The listener itself never gets an HttpState.
    if(c->is_listening) return;
    if(ev == NetEventOpen && !pfn_data) {
        // An accepted connection of an HTTP listener.
        c->pfn_data = new HttpState();
        return;
    }
    auto* st = static_cast<HttpState*>(pfn_data);
    if(!st) return;
    switch(ev) {
    case NetEventRead:
        if(st->in_process) break;
        if(st->client) {
            process_client(c, st, false);
        } else {
            process_server(c, st);
        }
        break;
    case NetEventPoll:
        // head_since is stored one too high, so the current time gets the same + 1. A head begun
        // at 5000 is stored as 5001 and expires at 15000, where 15001 >= 15001.
        if(st->head_since != 0 && *static_cast<const uint64_t*>(ev_data) + 1 >= st->head_since + kNetHttpHeadTimeoutMs) {
            // A head that trickles in (or never ends) holds a connection and its buffer.
            st->head_since = 0;
            refuse(c, 408);
            break;
        }
        if(st->have_source) pump_source(c, st);
        // Going on from the poll event, not from within net_http_response_done, means a late reply
        // does not enter the user's handler from its own call.
        if(st->resume && !st->in_process && state_of(c) == st) {
            st->resume = false;
            process_server(c, st);
        }
        break;
    case NetEventWrite:
        if(st->have_source) pump_source(c, st);
        // Requests left unread while the answers piled up go on once they drain.
        if(!st->client && !st->is_resp && c->recv.len > 0 && !net_send_is_over(c)) st->resume = true;
        break;
    case NetEventClose:
        // Has to come before the detach, since the state knows how much of the last response is
        // de-chunked.
        if(st->client && !st->in_process) process_client(c, st, true);
        // The detach also closes a body source that was still being sent.
        if(state_of(c) == st) net_http_detach(c);
        break;
    default:
        break;
    }
}

// Overwrites pfn and pfn_data without looking, so a handler already present would lose its state.
void attach(NetConn* c, bool client) {
    auto* st = new HttpState();
    st->client = client;
    c->pfn = http_pfn;
    c->pfn_data = st;
}

} // namespace

NetConn* net_http_listen(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data) {
    NetConn* c = net_listen(mgr, url, fn, fn_data);
    // No state is made here; http_pfn creates one for each accepted connection at its open event.
    if(c) c->pfn = http_pfn;
    return c;
}

NetConn* net_http_connect(NetMgr* mgr, const char* url, NetEventHandler fn, void* fn_data) {
    return net_http_connect_opts(mgr, url, nullptr, fn, fn_data);
}

NetConn* net_http_connect_opts(NetMgr* mgr, const char* url, const NetConnectOpts* opts, NetEventHandler fn,
    void* fn_data) {
    NetConn* c = net_connect_opts(mgr, url, opts, fn, fn_data);
    // With pfn_data filled in, a later open event does not create a second state.
    if(c) attach(c, true);
    return c;
}

void net_http_attach_server(NetConn* c) {
    teko_check(c);
    teko_check(!c->pfn);
    attach(c, false);
}

void net_http_takeover(NetConn* c, const NetHttpMessage* hm) {
    teko_check(c);
    teko_check(hm);
    const auto* base = reinterpret_cast<const char*>(c->recv.buf);
    // Only a head that lies inside the present recv is removed; a message parsed from another
    // buffer leaves the bytes alone.
    if(base && hm->head.data() >= base && hm->head.data() + hm->head.size() <= base + c->recv.len) {
        net_iobuf_del(&c->recv, static_cast<size_t>(hm->head.data() - base), hm->head.size());
    }
    net_http_detach(c);
}

// Does nothing without HTTP state, so it may be called twice. Callers further up the stack may
// still hold the deleted state and find out through state_of.
void net_http_detach(NetConn* c) {
    teko_check(c);
    HttpState* st = state_of(c);
    if(!st) return;
    if(st->have_source && st->source.close) st->source.close(st->source.context);
    delete st;
    c->pfn = nullptr;
    c->pfn_data = nullptr;
}

bool net_http_response_pending(const NetConn* c) {
    teko_check(c);
    const HttpState* st = state_of(c);
    return st && st->is_resp;
}

void net_http_response_done(NetConn* c) {
    teko_check(c);
    HttpState* st = state_of(c);
    if(!st || st->client) return;
    // Only a late reply to a pending request needs the poll event; during a handler the running
    // loop goes on by itself.
    const bool was_pending = st->is_resp;
    st->is_resp = false;
    if(st->close_after) {
        c->is_draining = true;
    } else if(was_pending && !st->in_process && c->recv.len > 0) {
        st->resume = true;
    }
}

bool net_http_is_head_request(const NetConn* c) {
    teko_check(c);
    const HttpState* st = state_of(c);
    return st && !st->client && st->head_request;
}

const char* net_http_status_text(int status) {
    struct Reason {
        int status;
        const char* text;
    };
    static constexpr Reason kReasons[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {204, "No Content"},
        {206, "Partial Content"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {304, "Not Modified"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {423, "Locked"},
        {426, "Upgrade Required"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
    };
    for(const auto& r : kReasons) {
        if(r.status == status) return r.text;
    }
    return "";
}

void net_http_reply_body(NetConn* c, int status, const char* headers, std::string_view body) {
    teko_check(c);
    // The longest status line, with 415, takes 37 characters, so n is never a truncated length.
    char head[64];
    const int n = snprintf(head, sizeof(head), "HTTP/1.1 %d %s\r\n", status, net_http_status_text(status));
    char length[48];
    // A 5-byte body gives "5", nine fill spaces and the fixed space. Even a 20-digit length needs
    // only 41 characters.
    const int m = snprintf(length, sizeof(length), "Content-Length: %-10zu \r\n\r\n", body.size());
    std::string out;
    out.reserve(static_cast<size_t>(n) + (headers ? strlen(headers) : 0) + static_cast<size_t>(m) + body.size());
    out.append(head, static_cast<size_t>(n));
    // Inserted as it is, so each header line must bring its own CRLF; null means no extra headers.
    if(headers) out.append(headers);
    out.append(length, static_cast<size_t>(m));
    if(!net_http_is_head_request(c)) out.append(body);
    net_send(c, out.data(), out.size());
    net_http_response_done(c);
}

void net_http_reply(NetConn* c, int status, const char* headers, const char* format, ...) {
    teko_check(c);
    teko_check(format);
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up args, so the writing pass needs its own copy, made beforehand.
    va_copy(copy, args);
    const int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // A formatting error gives a negative n and so an empty body.
    std::string body(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if(n > 0) vsnprintf(body.data(), body.size() + 1, format, copy);
    va_end(copy);
    net_http_reply_body(c, status, headers, body);
}

void net_http_send_body(NetConn* c, const NetHttpBodySource* source) {
    teko_check(c);
    teko_check(source && source->read);
    HttpState* st = state_of(c);
    // Needs a connection with HTTP state and no other source still being sent.
    teko_check(st && !st->have_source);
    st->have_source = true;
    // The struct is copied, but its context must stay valid until the close callback.
    st->source = *source;
    // A short body may be queued whole here, with the source closed and the response completed
    // before this returns.
    pump_source(c, st);
}
