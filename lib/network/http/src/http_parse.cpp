/*
 * Parses HTTP/1.x heads into views of the caller's buffer, so those bytes must stay in place and
 * unchanged while the message is used. Requests and responses share parse(), which first looks for
 * the empty line and goes on only with a complete head, then reads the start line and the headers
 * and derives the body length from them. Nothing is remembered between calls: a caller that
 * receives more bytes parses from the beginning again. The lookups work on a message already
 * parsed or on a bare query text.
 */
#include <network/http_parse.h>

#include <network/net_text.h>

#include <teko/core/check.h>

namespace {

enum class Kind { Request, Response };

bool is_space(char ch) {
    return ch == ' ' || ch == '\t';
}

std::string_view trim(std::string_view s) {
    while(!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while(!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

char lower(char ch) {
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// CR and LF count as controls here and the caller makes the exception for them; bytes from 0x80 up
// pass.
bool is_control(uint8_t ch) {
    return (ch < 0x20 && ch != '\t') || ch == 0x7F;
}

// Length of the head starting at `start` (through its empty line), 0 when incomplete, -1 on a
// byte that has no place in a head.
long find_head_end(const char* buf, size_t len, size_t start) {
    // The result counts from buf, not from `start`, so skipped empty lines are included. Line ends
    // may be mixed: "A\n\r\n" gives 4.
    for(size_t i = start; i < len; i++) {
        const auto ch = static_cast<uint8_t>(buf[i]);
        if(ch == '\n') {
            if(i + 1 < len && buf[i + 1] == '\n') return static_cast<long>(i + 2);
            if(i + 2 < len && buf[i + 1] == '\r' && buf[i + 2] == '\n') return static_cast<long>(i + 3);
        } else if(ch != '\r' && is_control(ch)) {
            // Reported even before the head is complete, so binary data is refused without waiting
            // for an empty line.
            return -1;
        }
    }
    return 0;
}

// Printable ASCII or well-formed UTF-8, no spaces.
bool is_token_text(std::string_view s) {
    if(s.empty()) return false;
    for(size_t i = 0; i < s.size(); i++) {
        const auto ch = static_cast<uint8_t>(s[i]);
        if(ch < 0x80) {
            if(ch <= 0x20 || ch == 0x7F) return false;
            continue;
        }
        size_t extra = 0;
        // Only the second byte's range depends on the lead byte; later ones run from 80 to BF. E0
        // 80 80 fails because 80 is below A0.
        uint8_t min2 = 0x80;
        uint8_t max2 = 0xBF;
        if(ch >= 0xC2 && ch <= 0xDF) {
            extra = 1;
        } else if(ch >= 0xE0 && ch <= 0xEF) {
            extra = 2;
            if(ch == 0xE0) min2 = 0xA0;  // no overlong forms
            if(ch == 0xED) max2 = 0x9F;  // no surrogates
        } else if(ch >= 0xF0 && ch <= 0xF4) {
            extra = 3;
            if(ch == 0xF0) min2 = 0x90;
            if(ch == 0xF4) max2 = 0x8F;  // nothing above U+10FFFF
        } else {
            return false;
        }
        // The sequence ends at i + extra, so one cut off by the end of the text is refused before
        // it is read.
        if(i + extra >= s.size()) return false;
        for(size_t k = 1; k <= extra; k++) {
            const auto next = static_cast<uint8_t>(s[i + k]);
            const uint8_t lo = k == 1 ? min2 : 0x80;
            const uint8_t hi = k == 1 ? max2 : 0xBF;
            if(next < lo || next > hi) return false;
        }
        i += extra;
    }
    return true;
}

// Checks the form only, so "HTTP/2.0" passes as well.
bool is_http_version(std::string_view s) {
    return s.size() == 8 && s.substr(0, 5) == "HTTP/" && s[5] >= '0' && s[5] <= '9' && s[6] == '.' && s[7] >= '0' &&
           s[7] <= '9';
}

bool parse_decimal(std::string_view s, size_t* value) {
    if(s.empty()) return false;
    size_t v = 0;
    for(char ch : s) {
        if(ch < '0' || ch > '9') return false;
        const auto digit = static_cast<size_t>(ch - '0');
        // Tested before multiplying, since a wrapped product could look like a valid small length.
        // With 64 bits, 1844674407370955161 may be followed by 5 but not by 6.
        if(v > (SIZE_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

// Splits off the next line (without its LF and a CR before it).
std::string_view next_line(std::string_view* rest) {
    const size_t nl = rest->find('\n');
    std::string_view line = rest->substr(0, nl);
    rest->remove_prefix(nl == std::string_view::npos ? rest->size() : nl + 1);
    // Only one CR is removed; a second one stays in the line for the callers to refuse.
    if(!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool parse_request_line(std::string_view line, NetHttpMessage* hm) {
    const size_t sp1 = line.find(' ');
    if(sp1 == std::string_view::npos) return false;
    hm->method = line.substr(0, sp1);
    std::string_view rest = line.substr(sp1);
    while(!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const size_t sp2 = rest.find(' ');
    if(sp2 == std::string_view::npos) return false;
    std::string_view target = rest.substr(0, sp2);
    rest.remove_prefix(sp2);
    while(!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    // Takes all that is left of the line, so a trailing space makes the version check fail.
    hm->proto = rest;
    if(!is_token_text(hm->method) || !is_token_text(target) || !is_http_version(hm->proto)) return false;
    // The first "?" splits: "/a?b?c" gives the URI "/a" and the query "b?c". Without one, npos
    // makes the URI the whole target.
    const size_t q = target.find('?');
    hm->uri = target.substr(0, q);
    hm->query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
    return true;
}

bool parse_status_line(std::string_view line, NetHttpMessage* hm) {
    // Twelve characters are the least, as in "HTTP/1.1 200": eight for the version, a space and
    // three digits. The reason may be missing or empty.
    if(line.size() < 12 || !is_http_version(line.substr(0, 8)) || line[8] != ' ') return false;
    hm->method = line.substr(0, 8);
    hm->uri = line.substr(9, 3);
    for(char ch : hm->uri) {
        if(ch < '0' || ch > '9') return false;
    }
    if(line.size() > 12 && line[12] != ' ') return false;
    hm->proto = line.size() > 13 ? line.substr(13) : std::string_view();
    hm->query = {};
    return true;
}

bool parse_header_line(std::string_view line, NetHttpHeader* header) {
    const size_t colon = line.find(':');
    if(colon == std::string_view::npos || colon == 0) return false;
    std::string_view name = line.substr(0, colon);
    while(!name.empty() && is_space(name.back())) name.remove_suffix(1);
    if(name.empty()) return false;
    for(char ch : name) {
        if(is_space(ch) || ch == '\r') return false;  // also refuses folded continuation lines
    }
    const std::string_view value = trim(line.substr(colon + 1));
    // next_line already took the CR before the LF, so one found here stands alone inside the
    // value.
    if(value.find('\r') != std::string_view::npos) return false;
    header->name = name;
    header->value = value;
    return true;
}

int status_of(const NetHttpMessage* hm) {
    size_t code = 0;
    if(hm->uri.size() != 3 || !parse_decimal(hm->uri, &code)) return 0;
    return static_cast<int>(code);
}

long parse(const char* buf, size_t len, NetHttpMessage* hm, Kind kind) {
    teko_check(buf || len == 0);
    teko_check(hm);
    *hm = NetHttpMessage{};
    size_t start = 0;
    while(start < len && (buf[start] == '\r' || buf[start] == '\n')) start++;
    const long head_len = find_head_end(buf, len, start);
    // Incomplete and invalid heads both leave here, with hm already reset and no headers in it.
    if(head_len <= 0) return head_len;

    std::string_view rest(buf + start, static_cast<size_t>(head_len) - start);
    const std::string_view first = next_line(&rest);
    if(first.find('\r') != std::string_view::npos) return -1;
    if(kind == Kind::Request ? !parse_request_line(first, hm) : !parse_status_line(first, hm)) return -1;

    size_t content_length = 0;
    bool has_length = false;
    // Ends at the empty line that find_head_end has already found.
    for(;;) {
        const std::string_view line = next_line(&rest);
        if(line.empty()) break;
        NetHttpHeader header;
        if(!parse_header_line(line, &header)) return -1;
        if(net_http_equal_nocase(header.name, "Content-Length")) {
            size_t value = 0;
            if(!parse_decimal(header.value, &value)) return -1;
            // The lengths are compared as numbers, so "5" and "05" agree.
            if(has_length && value != content_length) return -1;
            content_length = value;
            has_length = true;
        } else if(net_http_equal_nocase(header.name, "Transfer-Encoding")) {
            if(!net_http_equal_nocase(header.value, "chunked")) return -1;
            hm->chunked = true;
        }
        if(hm->header_count < kNetHttpMaxHeaders) hm->headers[hm->header_count++] = header;
    }

    // Chunked coding takes precedence over a Content-Length for the body length.
    if(hm->chunked) {
        hm->body_len = kNetHttpBodyUnknown;
    } else if(has_length) {
        hm->body_len = content_length;
    } else if(kind == Kind::Request) {
        hm->body_len = (hm->method == "POST" || hm->method == "PUT") ? kNetHttpBodyUnknown : 0;
    } else {
        const int status = status_of(hm);
        hm->body_len = (status < 200 || status == 204 || status == 304) ? 0 : kNetHttpBodyUnknown;
    }

    const size_t head_size = static_cast<size_t>(head_len);
    hm->head = std::string_view(buf, head_size);
    size_t available = len - head_size;
    if(hm->chunked) available = 0;  // framing, not body: the connection de-chunks it
    // What lies beyond the announced length belongs to the next message: with Content-Length 5 and
    // 12 bytes behind the head, the body view holds 5.
    if(hm->body_len != kNetHttpBodyUnknown && available > hm->body_len) available = hm->body_len;
    hm->body = std::string_view(buf + head_size, available);
    hm->message = std::string_view(buf, head_size + available);
    return head_len;
}

} // namespace

long net_http_parse_request(const char* buf, size_t len, NetHttpMessage* hm) {
    return parse(buf, len, hm, Kind::Request);
}

long net_http_parse_response(const char* buf, size_t len, NetHttpMessage* hm) {
    return parse(buf, len, hm, Kind::Response);
}

int net_http_status(const NetHttpMessage* hm) {
    teko_check(hm);
    // A request with a three-digit URI would otherwise be read as a status.
    if(hm->method.substr(0, 5) != "HTTP/") return 0;
    return status_of(hm);
}

// Only A to Z are folded, independent of the locale; bytes from 0x80 up must match exactly.
bool net_http_equal_nocase(std::string_view a, std::string_view b) {
    if(a.size() != b.size()) return false;
    for(size_t i = 0; i < a.size(); i++) {
        if(lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The result points into `hm` itself, so it lasts no longer than that message.
const std::string_view* net_http_get_header(const NetHttpMessage* hm, std::string_view name) {
    teko_check(hm);
    for(size_t i = 0; i < hm->header_count; i++) {
        if(net_http_equal_nocase(hm->headers[i].name, name)) return &hm->headers[i].value;
    }
    return nullptr;
}

// Only the first header of that name is searched. List items must match whole, so "closed" does
// not count as "close".
bool net_http_header_has_token(const NetHttpMessage* hm, std::string_view header, std::string_view token) {
    const std::string_view* value = net_http_get_header(hm, header);
    if(!value) return false;
    std::string_view rest = *value;
    while(!rest.empty()) {
        const size_t comma = rest.find(',');
        if(net_http_equal_nocase(trim(rest.substr(0, comma)), token)) return true;
        if(comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

int net_http_get_var(std::string_view query, std::string_view name, char* buf, size_t len) {
    if(!buf || len == 0 || name.empty()) {
        if(buf && len > 0) buf[0] = '\0';
        return kNetHttpVarBadArgs;
    }
    // Terminated before the search, so the exits without a match leave an empty text.
    buf[0] = '\0';
    if(query.empty()) return kNetHttpVarNoQuery;
    std::string_view rest = query;
    while(!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const size_t eq = pair.find('=');
        // The name is compared as it stands, without URL decoding, and a pair without "=" is
        // passed over. In "a=b=c" the value is "b=c".
        if(eq != std::string_view::npos && net_http_equal_nocase(pair.substr(0, eq), name)) {
            const long n = net_url_decode(pair.substr(eq + 1), buf, len, true);
            // The first match decides even when it is invalid; a later variable of the same name
            // is not tried.
            if(n < 0) return kNetHttpVarInvalid;
            // A NUL inside would cut the value short for every reader of the terminated text.
            if(std::string_view(buf, static_cast<size_t>(n)).find('\0') != std::string_view::npos) {
                buf[0] = '\0';
                return kNetHttpVarInvalid;
            }
            return static_cast<int>(n);
        }
        if(amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return kNetHttpVarAbsent;
}
