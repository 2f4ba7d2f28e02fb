/*
 * Runs the WebSocket protocol on top of a NetConn, for both ends. net_ws_upgrade and
 * net_ws_connect install ws_pfn with a heap-allocated WsState on the connection; the server state
 * starts open, the client state waits for the 101 answer. Read and poll events then drive
 * process_frames, which parses a head, lets frame_refusal judge it, and passes a complete frame to
 * handle_frame to unmask and report. Payloads of an unfinished message gather at the front of
 * `recv`, so the next frame is looked for at offset fragment_len. Handlers may end the connection
 * during an event, so state_of is asked again before the state is touched.
 */
#include <network/ws.h>

#include <network/net_text.h>

#include <teko/core/check.h>

#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>

namespace {

constexpr const char* kWsGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Owned by the connection through pfn_data: attach creates it and the close event deletes it.
struct WsState {
    bool client = false;
    bool open = false;        // handshake done
    // A frame stays in `recv` while its handler runs, so a nested read or poll event must not
    // start on it a second time.
    bool in_process = false;
    bool in_fragment = false;
    size_t fragment_len = 0;  // reassembled payload kept at the start of `recv`
    uint8_t fragment_flags = 0;
    // Filled by net_ws_connect from its own key and compared in process_handshake.
    char expected_accept[29] = {};
    std::minstd_rand mask_rng;
};

void ws_pfn(NetConn* c, NetEvent ev, void* ev_data, void* pfn_data);

// Also tells whether a state is still alive: the close event clears pfn, so comparing the result
// with a saved pointer needs no access to freed memory.
WsState* state_of(const NetConn* c) {
    return c->pfn == ws_pfn ? static_cast<WsState*>(c->pfn_data) : nullptr;
}

// header_len includes the mask key, so the payload starts exactly header_len bytes after the
// frame's first byte.
struct FrameHead {
    size_t header_len;
    uint64_t payload_len;
    uint8_t b0;
    bool masked;
    uint8_t mask[4];
};

enum class Parse { Incomplete, Ok, TooLarge };

// Control frames carry at most this much (and are never fragmented).
constexpr uint64_t kMaxControlPayload = 125;

// Reads nothing beyond `avail` and sets both lengths only on Ok. For 81 FE 01 00 plus a 4-byte
// key, the 7-bit length is 126, so the next two bytes give 256 and header_len is 8.
Parse parse_frame_head(const uint8_t* p, size_t avail, FrameHead* fh) {
    if(avail < 2) return Parse::Incomplete;
    fh->b0 = p[0];
    fh->masked = (p[1] & 0x80) != 0;
    uint64_t len = p[1] & 0x7F;
    size_t pos = 2;
    if(len == 126) {
        if(avail < 4) return Parse::Incomplete;
        len = (uint64_t{p[2]} << 8) | p[3];
        pos = 4;
    } else if(len == 127) {
        if(avail < 10) return Parse::Incomplete;
        len = 0;
        for(int i = 0; i < 8; i++) len = (len << 8) | p[2 + i];
        pos = 10;
    }
    // Tested before the mask key is awaited, and it keeps the later sums of lengths far from
    // overflow.
    if(len > kNetWsMaxFrame) return Parse::TooLarge;
    if(fh->masked) {
        if(avail < pos + 4) return Parse::Incomplete;
        memcpy(fh->mask, p + pos, 4);
        pos += 4;
    }
    fh->header_len = pos;
    fh->payload_len = len;
    return Parse::Ok;
}

// The message is a view into `recv` and lives on this stack frame, so a handler must copy what it
// wants to keep.
void raise(NetConn* c, NetEvent ev, const uint8_t* data, size_t len, uint8_t flags) {
    NetWsMessage msg{std::string_view(reinterpret_cast<const char*>(data), len), flags};
    net_call(c, ev, &msg);
}

// Handles the complete frames in `recv`; false when the connection must stop.
bool handle_frame(NetConn* c, WsState* st, const FrameHead& fh) {
    NetIoBuf& io = c->recv;
    const size_t pos = st->fragment_len;
    const auto len = static_cast<size_t>(fh.payload_len);
    uint8_t* payload = io.buf + pos + fh.header_len;
    if(fh.masked) {
        // XOR in place: a second pass would mask the payload again, so a frame may come through
        // here only once.
        for(size_t i = 0; i < len; i++) payload[i] ^= fh.mask[i & 3];
    }
    const uint8_t op = fh.b0 & 15;
    const bool fin = (fh.b0 & kNetWsFin) != 0;
    switch(op) {
    case NetWsOpContinue:
        if(!st->in_fragment) {
            net_error(c, "WS protocol error");
            return false;
        }
        // Dropping the head joins the payload to the earlier fragments: "Hel", head, "lo " becomes
        // "Hello " and fragment_len goes from 3 to 6. `payload` no longer points at the data after
        // this, hence io.buf + pos below.
        net_iobuf_del(&io, pos, fh.header_len);
        st->fragment_len += len;
        raise(c, NetEventWsCtl, io.buf + pos, len, fh.b0);
        // The handler of the control event may have closed the connection and freed `st`.
        if(fin && state_of(c) == st) {
            raise(c, NetEventWsMsg, io.buf, st->fragment_len, st->fragment_flags);
            net_iobuf_del(&io, 0, st->fragment_len);
            st->fragment_len = 0;
            st->in_fragment = false;
        }
        return true;
    case NetWsOpText:
    case NetWsOpBinary:
        if(st->in_fragment) {
            net_error(c, "WS protocol error");
            return false;
        }
        if(fin) {
            raise(c, NetEventWsMsg, payload, len, fh.b0);
            net_iobuf_del(&io, pos, fh.header_len + len);
        } else {
            // The first fragment raises no event; its payload stays in `recv` and its flags wait
            // for the finished message.
            st->in_fragment = true;
            st->fragment_flags = fh.b0;
            net_iobuf_del(&io, pos, fh.header_len);
            st->fragment_len += len;
        }
        return true;
    case NetWsOpClose:
        // Report and echo both read the payload from `recv`, so it is deleted last.
        raise(c, NetEventWsCtl, payload, len, fh.b0);
        net_ws_send(c, payload, len, NetWsOpClose);
        net_iobuf_del(&io, pos, fh.header_len + len);
        c->is_draining = true;
        return false;
    case NetWsOpPing:
        // Answering first puts the PONG ahead of anything the handler sends for this event.
        net_ws_send(c, payload, len, NetWsOpPong);
        raise(c, NetEventWsCtl, payload, len, fh.b0);
        net_iobuf_del(&io, pos, fh.header_len + len);
        return true;
    case NetWsOpPong:
        raise(c, NetEventWsCtl, payload, len, fh.b0);
        net_iobuf_del(&io, pos, fh.header_len + len);
        return true;
    default:
        net_error(c, "WS unknown opcode %u", static_cast<unsigned>(op));
        return false;
    }
}

// A frame head the connection must not go on from; the error text, or none.
const char* frame_refusal(const NetConn* c, const WsState* st, const FrameHead& fh) {
    // Clients mask every frame; an unmasked one is not from a WebSocket client.
    if(!st->client && !fh.masked) return "WS unmasked frame";
    // Bit 3 of the opcode marks a control frame. 0x09 is a PING without FIN and is refused here
    // whatever its length.
    if((fh.b0 & 8) != 0 && (fh.payload_len > kMaxControlPayload || (fh.b0 & kNetWsFin) == 0)) {
        return "WS bad control frame";
    }
    // A message that could never fit the receive buffer is refused before any of it is read.
    if(st->fragment_len + fh.header_len + fh.payload_len >= net_mgr_limits(c->mgr)->recv_max) {
        return "WS frame too large";
    }
    return nullptr;
}

void process_frames(NetConn* c, WsState* st) {
    st->in_process = true;
    // While the peer leaves our frames unread, its own wait (answers to PINGs among them).
    while(state_of(c) == st && !c->is_closing && !c->is_draining && !net_send_is_over(c)) {
        // Bytes before `pos` belong to the unfinished message and are not a frame head.
        const size_t pos = st->fragment_len;
        if(c->recv.len <= pos) break;
        FrameHead fh{};
        const Parse r = parse_frame_head(c->recv.buf + pos, c->recv.len - pos, &fh);
        if(r == Parse::TooLarge) {
            net_error(c, "WS frame too large");
            break;
        }
        // Judged on the head alone, before waiting for a payload that would be refused anyway.
        if(r == Parse::Ok) {
            if(const char* refusal = frame_refusal(c, st, fh)) {
                net_error(c, "%s", refusal);
                break;
            }
        }
        // An Ok head lies wholly within the available bytes, so the subtraction cannot wrap. A
        // partial frame stays in `recv` and its head is parsed again on the next event.
        if(r == Parse::Incomplete || c->recv.len - pos - fh.header_len < fh.payload_len) break;
        if(!handle_frame(c, st, fh)) break;
    }
    if(state_of(c) == st) st->in_process = false;
}

// Client side: waits for the server's 101 answer.
void process_handshake(NetConn* c, WsState* st) {
    NetHttpMessage hm;
    // Zero means the answer is still incomplete, a negative value that it is malformed, and a
    // positive one is its length in bytes.
    const long n = net_http_parse_response(reinterpret_cast<const char*>(c->recv.buf), c->recv.len, &hm);
    if(n == 0) return;
    const std::string_view* accept = n > 0 ? net_http_get_header(&hm, "Sec-WebSocket-Accept") : nullptr;
    if(n < 0 || net_http_status(&hm) != 101 || !accept || *accept != st->expected_accept) {
        net_error(c, "WS handshake error");
        return;
    }
    st->open = true;
    c->is_websocket = true;
    net_call(c, NetEventWsOpen, &hm);
    // Deleted after the event because `hm` refers to these bytes. Frames that came right behind
    // the answer remain, and ws_pfn goes on to them in the same event.
    if(state_of(c) == st) net_iobuf_del(&c->recv, 0, static_cast<size_t>(n));
}

void ws_pfn(NetConn* c, NetEvent ev, void*, void* pfn_data) {
    auto* st = static_cast<WsState*>(pfn_data);
    if(!st) return;
    switch(ev) {
    case NetEventRead:
    // Polls matter too: frames held back while too much was unsent may get no further read event
    // to wake them.
    case NetEventPoll:
        if(st->in_process || c->recv.len == 0) break;
        if(!st->open) {
            if(ev == NetEventRead) process_handshake(c, st);
            if(!st->open || state_of(c) != st) break;
        }
        process_frames(c, st);
        break;
    case NetEventClose:
        delete st;
        c->pfn = nullptr;
        c->pfn_data = nullptr;
        break;
    default:
        break;
    }
}

WsState* attach(NetConn* c, bool client) {
    auto* st = new WsState();
    st->client = client;
    if(client) {
        std::random_device rd;
        st->mask_rng.seed(rd());
    }
    c->pfn = ws_pfn;
    c->pfn_data = st;
    return st;
}

} // namespace

void net_ws_accept_key(std::string_view key, char out[29]) {
    teko_check(out);
    std::string text(key);
    text += kWsGuid;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    const int ok = EVP_Digest(text.data(), text.size(), digest, &digest_len, EVP_sha1(), nullptr);
    teko_check(ok == 1 && digest_len == 20);
    // 20 digest bytes become 28 base64 characters, which with the terminator fill `out` exactly.
    net_base64_encode(digest, digest_len, out, 29);
}

bool net_ws_upgrade(NetConn* c, const NetHttpMessage* hm, const char* extra_headers) {
    teko_check(c);
    teko_check(hm);
    const std::string_view* key = net_http_get_header(hm, "Sec-WebSocket-Key");
    if(!key) {
        net_http_reply(c, 426, "", "%s", "WS upgrade expected\n");
        c->is_draining = true;
        return false;
    }
    char accept[29];
    net_ws_accept_key(*key, accept);
    std::string out = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ";
    out += accept;
    out += "\r\n";
    if(const std::string_view* protocols = net_http_get_header(hm, "Sec-WebSocket-Protocol")) {
        // The answer names one protocol: the client's first choice.
        std::string_view first = protocols->substr(0, protocols->find(','));
        while(!first.empty() && (first.back() == ' ' || first.back() == '\t')) first.remove_suffix(1);
        // A value starting with a comma leaves an empty first name, and then no protocol header is
        // sent.
        if(!first.empty()) {
            out += "Sec-WebSocket-Protocol: ";
            out += first;
            out += "\r\n";
        }
    }
    if(extra_headers) out += extra_headers;
    out += "\r\n";
    // Queued before the open event, so frames sent by its handler follow the handshake.
    net_send(c, out.data(), out.size());

    // Where the request sits in `recv`, to drop it once the open event has seen it.
    const auto* base = reinterpret_cast<const char*>(c->recv.buf);
    // The caller may pass a message stored elsewhere; then nothing is removed from `recv`.
    const bool in_recv = base && hm->message.data() >= base && hm->message.data() + hm->message.size() <= base + c->recv.len;
    const size_t offset = in_recv ? static_cast<size_t>(hm->message.data() - base) : 0;
    const size_t size = hm->message.size();

    net_http_detach(c);
    WsState* st = attach(c, false);
    st->open = true;
    c->is_websocket = true;
    net_call(c, NetEventWsOpen, const_cast<NetHttpMessage*>(hm));
    if(in_recv) net_iobuf_del(&c->recv, offset, size);
    return true;
}

size_t net_ws_send(NetConn* c, const void* data, size_t len, int op) {
    teko_check(c);
    teko_check(data || len == 0);
    teko_check(op >= 0 && op < 16);
    WsState* st = state_of(c);
    const bool mask = st && st->client;
    // The longest head: 2 bytes, 8 of extended length and 4 of mask key.
    uint8_t header[14];
    size_t n = 0;
    header[n++] = static_cast<uint8_t>(kNetWsFin | op);
    const uint8_t mask_bit = mask ? 0x80 : 0;
    // Picks the shortest length form: 125 fits the second byte, 126 is sent as 126 then 00 7E, and
    // 65536 needs the eight-byte form.
    if(len < 126) {
        header[n++] = static_cast<uint8_t>(mask_bit | len);
    } else if(len < 65536) {
        header[n++] = static_cast<uint8_t>(mask_bit | 126);
        header[n++] = static_cast<uint8_t>(len >> 8);
        header[n++] = static_cast<uint8_t>(len);
    } else {
        header[n++] = static_cast<uint8_t>(mask_bit | 127);
        for(int i = 7; i >= 0; i--) header[n++] = static_cast<uint8_t>(static_cast<uint64_t>(len) >> (8 * i));
    }
    if(!mask) {
        if(!net_send(c, header, n) || !net_send(c, data, len)) return 0;
        return n + len;
    }
    uint8_t key[4];
    const uint32_t r = static_cast<uint32_t>(st->mask_rng());
    memcpy(key, &r, 4);
    memcpy(header + n, key, 4);
    n += 4;
    // Masks a copy, as the caller's bytes must stay intact: a PING payload is still reported from
    // `recv` after its PONG was sent.
    std::string masked(static_cast<const char*>(data), len);
    for(size_t i = 0; i < len; i++) masked[i] = static_cast<char>(masked[i] ^ key[i & 3]);
    if(!net_send(c, header, n) || !net_send(c, masked.data(), len)) return 0;
    return n + len;
}

// Returns null when the URL does not parse or the connection cannot be created. A returned
// connection is not open yet: wait for NetEventWsOpen before sending frames.
NetConn* net_ws_connect(NetMgr* mgr, const char* url, const NetConnectOpts* opts, const char* extra_headers,
    NetEventHandler fn, void* fn_data) {
    teko_check(mgr);
    teko_check(url);
    NetUrl parts;
    if(!net_url_parse(url, &parts)) return nullptr;
    NetConn* c = net_connect_opts(mgr, url, opts, fn, fn_data);
    if(!c) return nullptr;
    // Must come before the nonce is drawn, since attach seeds the generator.
    WsState* st = attach(c, true);
    uint8_t nonce[16];
    for(auto& b : nonce) b = static_cast<uint8_t>(st->mask_rng());
    // 16 nonce bytes give 24 base64 characters and a terminator.
    char key[25];
    net_base64_encode(nonce, sizeof(nonce), key, sizeof(key));
    net_ws_accept_key(key, st->expected_accept);
    std::string request = "GET ";
    request += parts.uri;
    request += " HTTP/1.1\r\nHost: ";
    request += parts.host;
    request += ":" + std::to_string(parts.port);
    request += "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: ";
    request += key;
    request += "\r\n";
    if(extra_headers) request += extra_headers;
    request += "\r\n";
    net_send(c, request.data(), request.size());
    return c;
}
