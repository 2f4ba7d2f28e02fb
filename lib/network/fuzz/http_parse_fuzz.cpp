// Coverage-guided fuzzing of the HTTP head parser, header lookup and query variables.
#include <network/http_parse.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

// The same bytes go through the request parser and then the response parser, and only a complete
// head reaches the lookups.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* text = reinterpret_cast<const char*>(data);
    NetHttpMessage hm;
    for(int kind = 0; kind < 2; kind++) {
        const long n = kind == 0 ? net_http_parse_request(text, size, &hm) : net_http_parse_response(text, size, &hm);
        if(n <= 0) continue;
        if(static_cast<size_t>(n) > size) __builtin_trap();
        net_http_get_header(&hm, "Content-Length");
        net_http_header_has_token(&hm, "Connection", "close");
        // Ten characters and the terminator fit, so longer values exercise the result for a value
        // that does not fit.
        char buf[11];
        net_http_get_var(hm.query, "x-api-token", buf, sizeof(buf));
        if(strlen(buf) >= sizeof(buf)) __builtin_trap();
    }
    return 0;
}
