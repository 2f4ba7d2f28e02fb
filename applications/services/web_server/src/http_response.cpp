/*
 * Builds the JSON answers that request handlers send. Object members are gathered as bare text in
 * a string, the add functions put in the commas, and the braces come only when the object is sent.
 * Keys, string values and error messages share one escaping routine, so quotes, control characters
 * and broken UTF-8 cannot spoil the JSON around them. Body strings made here are freed here, while
 * the members string stays with the caller.
 */
#include "web_server/http_response.h"

#include <network/http_conn.h>
#include <teko/core/check.h>

#include <cstdint>

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at the start of `text`, 0 when it is not one.
size_t utf8_sequence(std::string_view text) {
    // Reads the first byte at once, so `text` must not be empty.
    const auto b0 = static_cast<uint8_t>(text[0]);
    size_t length = 0;
    uint32_t min = 0;
    if(b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        min = 0x80;
    } else if(b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        min = 0x800;
    } else if(b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if(text.size() < length) return 0;
    // Keeps the payload bits of the lead byte. For E2 82 AC the mask is 0xFF >> 4 = 0x0F, so the
    // code grows from 0x2 to 0x82 and then 0x20AC.
    uint32_t code = b0 & (0xFF >> (length + 1));
    for(size_t i = 1; i < length; i++) {
        const auto b = static_cast<uint8_t>(text[i]);
        if((b & 0xC0) != 0x80) return 0;
        code = (code << 6) | (b & 0x3F);
    }
    // Refuses longer forms than needed (E0 80 80 gives 0, below 0x800), surrogates, and codes past
    // the end of Unicode.
    if(code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

void http_reply_json(NetConn* c, int status, std::string_view body) {
    net_http_reply_body(c, status, HTTP_JSON_HEADERS, body);
}

void http_reply_ok(NetConn* c) {
    http_reply_json(c, 200, "{\"result\":\"OK\"}\n");
}

void http_reply_error(NetConn* c, int status, std::string_view message) {
    TekoString* body = teko_string_alloc_set_str("{\"error\":\"");
    http_json_escape_cat(body, message);
    teko_string_cat_str(body, "\"}\n");
    http_reply_json(c, status, std::string_view(teko_string_get_cstr(body), teko_string_size(body)));
    teko_string_free(body);
}

// `members` comes without braces; an empty string gives "{}".
void http_reply_json_object(NetConn* c, int status, const TekoString* members) {
    teko_check(members);
    TekoString* body = teko_string_alloc_set_str("{");
    teko_string_cat(body, members);
    teko_string_cat_str(body, "}\n");
    http_reply_json(c, status, std::string_view(teko_string_get_cstr(body), teko_string_size(body)));
    teko_string_free(body);
}

void http_reply_unavailable(NetConn* c) {
    http_reply_error(c, 503, "Service Unavailable");
}

void http_json_escape_cat(TekoString* out, std::string_view text) {
    teko_check(out);
    size_t i = 0;
    while(i < text.size()) {
        const auto ch = static_cast<uint8_t>(text[i]);
        if(ch >= 0x80) {
            const size_t length = utf8_sequence(text.substr(i));
            if(length == 0) {
                // Steps over one byte only, so a good sequence right after a bad byte is still
                // kept: FF FE becomes two replacement escapes.
                teko_string_cat_str(out, "\\ufffd");
                i++;
            } else {
                for(size_t k = 0; k < length; k++) teko_string_push_back(out, text[i + k]);
                i += length;
            }
            continue;
        }
        switch(ch) {
        case '"':
            teko_string_cat_str(out, "\\\"");
            break;
        case '\\':
            teko_string_cat_str(out, "\\\\");
            break;
        case '\n':
            teko_string_cat_str(out, "\\n");
            break;
        case '\r':
            teko_string_cat_str(out, "\\r");
            break;
        case '\t':
            teko_string_cat_str(out, "\\t");
            break;
        default:
            if(ch < 0x20) {
                const char escape[] = {'\\', 'u', '0', '0', kHex[ch >> 4], kHex[ch & 15], '\0'};
                teko_string_cat_str(out, escape);
            } else {
                teko_string_push_back(out, static_cast<char>(ch));
            }
        }
        i++;
    }
}

void http_json_add_raw(TekoString* members, const char* key, std::string_view value) {
    teko_check(members && key);
    // An empty string marks the first member, so `members` must start empty or hold only earlier
    // members.
    if(!teko_string_empty(members)) teko_string_push_back(members, ',');
    teko_string_push_back(members, '"');
    http_json_escape_cat(members, key);
    teko_string_cat_str(members, "\":");
    // The value goes in unescaped and must already be JSON. The length is given because a
    // string_view need not end in a zero.
    teko_string_cat_printf(members, "%.*s", static_cast<int>(value.size()), value.data());
}

void http_json_add_str(TekoString* members, const char* key, std::string_view value) {
    teko_check(members && key);
    if(!teko_string_empty(members)) teko_string_push_back(members, ',');
    teko_string_push_back(members, '"');
    http_json_escape_cat(members, key);
    teko_string_cat_str(members, "\":\"");
    http_json_escape_cat(members, value);
    teko_string_push_back(members, '"');
}

void http_refuse(NetConn* c, const NetHttpMessage* hm) {
    teko_check(c && hm);
    net_http_takeover(c, hm);
    c->is_draining = true;
}

int http_get_var(const NetHttpMessage* hm, const char* name, char* buf, size_t size) {
    teko_check(hm && name && buf && size > 0);
    const int n = net_http_get_var(hm->query, name, buf, size);
    // Leaves an empty string on failure, so `buf` can be read whatever the result.
    if(n < 0) buf[0] = '\0';
    return n;
}
