/*
 * Finds a value in JSON text by scanning from the start with a small state machine and a fixed
 * stack of open containers, so the search itself allocates nothing. The path is split into
 * segments first, and each open container remembers whether it still lies on that path; the scan
 * returns as soon as the first matching value ends. The typed getters run this scan afresh on
 * every call and then convert the token it found. The iterator applies the same scan to the
 * remainder of a container, one element at a time. Results are offsets or views into the caller's
 * text, which must stay alive while they are used.
 */
#include <network/json_get.h>

#include <climits>
#include <cstdint>

namespace {

// One step of a path: key is meaningful only when is_index is false, index only when it is true.
// The key is a view into the path string.
struct Segment {
    bool is_index;
    std::string_view key;
    size_t index;
};

constexpr size_t kNpos = std::string_view::npos;

// Turns "$.a.b[2]" into key a, key b and index 2 with a count of 3; "$" alone gives 0. The
// segments array needs room for kNetJsonMaxDepth entries, and count is written only on success. A
// dot or an opening bracket ends a key, so members with these characters in their names cannot be
// addressed.
bool parse_path(std::string_view path, Segment* segments, int* count) {
    if(path.empty() || path[0] != '$') return false;
    size_t i = 1;
    int n = 0;
    while(i < path.size()) {
        // A path deeper than the nesting limit cannot match anything.
        if(n >= kNetJsonMaxDepth) return false;
        if(path[i] == '.') {
            size_t j = i + 1;
            while(j < path.size() && path[j] != '.' && path[j] != '[') j++;
            // An empty key, as in "$." or "$..a", makes the path malformed.
            if(j == i + 1) return false;
            segments[n++] = {false, path.substr(i + 1, j - i - 1), 0};
            i = j;
        } else if(path[i] == '[') {
            size_t j = i + 1;
            size_t value = 0;
            if(j >= path.size() || path[j] < '0' || path[j] > '9') return false;
            while(j < path.size() && path[j] >= '0' && path[j] <= '9') {
                // Checked before multiplying: up to this bound, value * 10 + 9 still fits in
                // size_t, so a long index is refused instead of wrapping round to a small one.
                if(value > (SIZE_MAX - 9) / 10) return false;
                value = value * 10 + static_cast<size_t>(path[j] - '0');
                j++;
            }
            if(j >= path.size() || path[j] != ']') return false;
            segments[n++] = {true, {}, value};
            i = j + 1;
        } else {
            return false;
        }
    }
    *count = n;
    return true;
}

size_t skip_ws(std::string_view s, size_t i) {
    while(i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) i++;
    return i;
}

bool is_digit(char ch) {
    return ch >= '0' && ch <= '9';
}

// Past the closing quote of the string starting at s[i], or kNpos.
size_t string_end(std::string_view s, size_t i) {
    for(i++; i < s.size(); i++) {
        const auto ch = static_cast<uint8_t>(s[i]);
        if(ch == '\\') {
            // Steps over the escaped byte so that \" does not end the string. The escape itself is
            // not checked here; net_json_get_str does that when it decodes. A backslash as the
            // last byte moves i past the end, and the string counts as unterminated.
            i++;
        } else if(ch == '"') {
            return i + 1;
        } else if(ch < 0x20) {
            return kNpos;
        }
    }
    return kNpos;
}

size_t digits_end(std::string_view s, size_t i) {
    while(i < s.size() && is_digit(s[i])) i++;
    return i;
}

size_t number_end(std::string_view s, size_t i) {
    if(i < s.size() && s[i] == '-') i++;
    if(i >= s.size() || !is_digit(s[i])) return kNpos;
    // A leading zero ends the integer part. In "[012]" the token is just "0", and the scan then
    // fails on the "1" because it is neither a comma nor a bracket.
    i = s[i] == '0' ? i + 1 : digits_end(s, i);
    if(i < s.size() && s[i] == '.') {
        const size_t end = digits_end(s, i + 1);
        if(end == i + 1) return kNpos;
        i = end;
    }
    if(i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        i++;
        if(i < s.size() && (s[i] == '+' || s[i] == '-')) i++;
        const size_t end = digits_end(s, i);
        if(end == i) return kNpos;
        i = end;
    }
    return i;
}

// Needs i inside the text, since the first byte selects the kind of token. Words are matched as
// prefixes: in "[trueX]" the token ends after "true" and the following state rejects the X.
size_t scalar_end(std::string_view s, size_t i) {
    const char ch = s[i];
    if(ch == '"') return string_end(s, i);
    if(ch == '-' || is_digit(ch)) return number_end(s, i);
    for(std::string_view word : {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
        if(s.substr(i, word.size()) == word) return i + word.size();
    }
    return kNpos;
}

struct Frame {
    bool object;
    bool on_path;  // this container matched the path so far
    size_t index;
};

// The on_path test has to come first: it is set only for containers whose level is below the
// number of segments, so it keeps the code from reading entries that parse_path never filled. An
// index step does not match an object member, nor a key step an array element.
bool child_matches(const Frame& f, const Segment* segments, int level, bool is_index, std::string_view key,
    size_t index) {
    if(!f.on_path) return false;
    const Segment& seg = segments[level];
    return is_index ? (seg.is_index && seg.index == index) : (!seg.is_index && seg.key == key);
}

// Expects a token already accepted by number_end. For "12.5e1" it builds 12, adds 0.5 and
// multiplies by 10 once, giving 125.
double parse_number(std::string_view s) {
    size_t i = 0;
    bool negative = false;
    if(i < s.size() && s[i] == '-') {
        negative = true;
        i++;
    }
    double value = 0;
    while(i < s.size() && is_digit(s[i])) value = value * 10 + (s[i++] - '0');
    if(i < s.size() && s[i] == '.') {
        double scale = 0.1;
        for(i++; i < s.size() && is_digit(s[i]); i++) {
            value += (s[i] - '0') * scale;
            scale /= 10;
        }
    }
    if(i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        i++;
        bool exp_negative = false;
        if(i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
        int exponent = 0;
        for(; i < s.size() && is_digit(s[i]); i++) {
            exponent = exponent * 10 + (s[i] - '0');
            // Clamping inside the loop keeps the int from overflowing on long exponents and limits
            // the scaling loop below to 307 rounds, so 1e400 is read as 1e307.
            if(exponent > 307) exponent = 307;
        }
        for(int k = 0; k < exponent; k++) value = exp_negative ? value / 10 : value * 10;
    }
    return negative ? -value : value;
}

int hex4(std::string_view s, size_t i) {
    if(i + 4 > s.size()) return -1;
    int v = 0;
    for(size_t k = i; k < i + 4; k++) {
        const char ch = s[k];
        int d = -1;
        if(ch >= '0' && ch <= '9') d = ch - '0';
        if(ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
        if(ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
        if(d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

} // namespace

int net_json_get(std::string_view json, std::string_view path, int* toklen) {
    if(toklen) *toklen = 0;
    Segment segments[kNetJsonMaxDepth];
    int nseg = 0;
    if(!parse_path(path, segments, &nseg)) return kNetJsonNotFound;
    // Offset and length are returned as int, so a longer text could not be described.
    if(json.size() > INT_MAX) return kNetJsonInvalid;

    Frame stack[kNetJsonMaxDepth];
    int depth = 0;
    bool capturing = false;
    size_t found_start = 0;
    int found_level = 0;
    bool match = true;  // the next value lies on the path so far
    enum class State { Value, Key, AfterValue } state = State::Value;
    size_t i = 0;
    for(;;) {
        switch(state) {
        case State::Value: {
            i = skip_ws(json, i);
            if(i >= json.size()) return kNetJsonInvalid;
            // Depth equals the number of matched steps when match holds. For $.a.b[1] in
            // {"a":{"b":[5,6]}} the three containers are on the path, and the 6 is reached at
            // depth 3, the segment count; the result is offset 13 with length 1.
            if(!capturing && match && depth == nseg) {
                capturing = true;
                found_start = i;
                found_level = depth;
            }
            const char ch = json[i];
            if(ch != '{' && ch != '[') {
                const size_t end = scalar_end(json, i);
                if(end == kNpos) return kNetJsonInvalid;
                i = end;
                state = State::AfterValue;
                break;
            }
            // Tested before the write, as the stack has exactly this many frames. It also applies
            // to nesting inside a value that is already being captured.
            if(depth >= kNetJsonMaxDepth) return kNetJsonTooDeep;
            // While capturing, match is still true from the value found, so inner containers are
            // explicitly kept off the path.
            stack[depth] = Frame{ch == '{', match && !capturing && depth < nseg, 0};
            depth++;
            i = skip_ws(json, i + 1);
            if(i >= json.size()) return kNetJsonInvalid;
            if(json[i] == (ch == '{' ? '}' : ']')) {
                depth--;
                i++;
                state = State::AfterValue;
            } else if(ch == '{') {
                state = State::Key;
            } else {
                // No comma precedes element 0, so its match is decided here; later elements are
                // decided when their comma is read.
                match = child_matches(stack[depth - 1], segments, depth - 1, true, {}, 0);
            }
            break;
        }
        case State::Key: {
            i = skip_ws(json, i);
            if(i >= json.size() || json[i] != '"') return kNetJsonInvalid;
            const size_t end = string_end(json, i);
            if(end == kNpos) return kNetJsonInvalid;
            const std::string_view key = json.substr(i + 1, end - i - 2);
            i = skip_ws(json, end);
            if(i >= json.size() || json[i] != ':') return kNetJsonInvalid;
            i++;
            // Evaluated anew for every key, so an earlier dead end does not stop the search: in
            // {"a":1,"a":{"b":2}} the path $.a.b finds the 2 under the second "a".
            match = child_matches(stack[depth - 1], segments, depth - 1, false, key, 0);
            state = State::Value;
            break;
        }
        case State::AfterValue: {
            // Done before whitespace is skipped, so the length ends at the value's last byte and
            // nothing after it is examined.
            if(capturing && depth == found_level) {
                if(toklen) *toklen = static_cast<int>(i - found_start);
                return static_cast<int>(found_start);
            }
            if(depth == 0) return kNetJsonNotFound;
            i = skip_ws(json, i);
            if(i >= json.size()) return kNetJsonInvalid;
            Frame& f = stack[depth - 1];
            if(json[i] == ',') {
                i++;
                f.index++;
                if(f.object) {
                    state = State::Key;
                } else {
                    match = child_matches(f, segments, depth - 1, true, {}, f.index);
                    state = State::Value;
                }
            } else if(json[i] == (f.object ? '}' : ']')) {
                i++;
                // The state stays AfterValue: the container just closed is itself a finished
                // value, possibly the one being captured.
                depth--;
            } else {
                return kNetJsonInvalid;
            }
            break;
        }
        }
    }
}

bool net_json_get_num(std::string_view json, std::string_view path, double* value) {
    int len = 0;
    const int ofs = net_json_get(json, path, &len);
    if(ofs < 0) return false;
    const std::string_view token = json.substr(static_cast<size_t>(ofs), static_cast<size_t>(len));
    // The first byte is enough to identify a number, because the scan has already checked the rest
    // of the token's syntax.
    if(token.empty() || (token[0] != '-' && !is_digit(token[0]))) return false;
    if(value) *value = parse_number(token);
    return true;
}

bool net_json_get_bool(std::string_view json, std::string_view path, bool* value) {
    int len = 0;
    const int ofs = net_json_get(json, path, &len);
    if(ofs < 0) return false;
    const std::string_view token = json.substr(static_cast<size_t>(ofs), static_cast<size_t>(len));
    if(token != "true" && token != "false") return false;
    if(value) *value = token == "true";
    return true;
}

long net_json_get_long(std::string_view json, std::string_view path, long dflt) {
    double v = 0;
    if(!net_json_get_num(json, path, &v)) return dflt;
    // Converting a double outside the range of long is undefined: saturate instead.
    if(v >= static_cast<double>(LONG_MAX)) return LONG_MAX;
    if(v <= static_cast<double>(LONG_MIN)) return LONG_MIN;
    return static_cast<long>(v);
}

bool net_json_get_str(std::string_view json, std::string_view path, std::string* value) {
    int len = 0;
    const int ofs = net_json_get(json, path, &len);
    if(ofs < 0 || len < 2 || json[static_cast<size_t>(ofs)] != '"') return false;
    const std::string_view raw = json.substr(static_cast<size_t>(ofs) + 1, static_cast<size_t>(len) - 2);
    // Decoding goes into a local string so that the caller's value stays untouched when a bad
    // escape makes the call fail. Each escape shrinks to one byte, so the reserved raw size is
    // always enough.
    std::string out;
    out.reserve(raw.size());
    for(size_t i = 0; i < raw.size(); i++) {
        if(raw[i] != '\\') {
            out += raw[i];
            continue;
        }
        if(++i >= raw.size()) return false;
        switch(raw[i]) {
        case '"':
        case '\\':
        case '/':
            out += raw[i];
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            const int code = hex4(raw, i + 1);
            if(code < 0 || code > 0xFF) return false;
            out += static_cast<char>(code);
            // The index rests on the "u"; adding 4 puts it on the last hex digit, and the loop
            // increment moves past it.
            i += 4;
            break;
        }
        default:
            return false;
        }
    }
    if(value) *value = std::move(out);
    return true;
}

// For "[10, 20]" the first call yields "10" and returns 4, the second yields "20" and returns 7,
// and the third meets the closing bracket and returns 0. Malformed text also returns 0, so a
// caller cannot tell it from the end. A returned offset is valid only for the same container.
size_t net_json_next(std::string_view container, size_t ofs, std::string_view* key, std::string_view* val) {
    if(container.empty() || (container[0] != '{' && container[0] != '[')) return 0;
    const bool object = container[0] == '{';
    size_t i = skip_ws(container, ofs == 0 ? 1 : ofs);
    if(i >= container.size() || container[i] == '}' || container[i] == ']') return 0;
    std::string_view k;
    if(object) {
        if(container[i] != '"') return 0;
        const size_t end = string_end(container, i);
        if(end == kNpos) return 0;
        k = container.substr(i + 1, end - i - 2);
        i = skip_ws(container, end);
        if(i >= container.size() || container[i] != ':') return 0;
        i++;
    }
    int len = 0;
    // The path "$" matches the first value of the remaining text, and the scan stops at its end,
    // so the siblings behind it do no harm. Nesting is counted from this element, not from the
    // container.
    const int at = net_json_get(container.substr(i), "$", &len);
    if(at < 0) return 0;
    if(key) *key = k;
    if(val) *val = container.substr(i + static_cast<size_t>(at), static_cast<size_t>(len));
    i = skip_ws(container, i + static_cast<size_t>(at) + static_cast<size_t>(len));
    if(i < container.size() && container[i] == ',') i++;
    return i;
}
