// Secrets by name: every log line about a request goes through here, so a value named as a
// secret (the access key, passphrases, tokens, session ids, PINs) never reaches a log.

#include <network/http_parse.h>
#include <network/net_text.h>

#include <iterator>

namespace {

constexpr std::string_view kSecretNames[] = {
    "x-api-token", "key", "access_key", "password", "passphrase", "psk", "token", "session_id", "pin", "code",
};

constexpr std::string_view kMask = "***";

}  // namespace

bool net_http_is_secret_name(std::string_view name) {
    for(std::string_view secret : kSecretNames) {
        if(net_http_equal_nocase(name, secret)) return true;
    }
    return false;
}

std::string net_http_masked_query(std::string_view query) {
    std::string out;
    out.reserve(query.size());
    size_t start = 0;
    for(;;) {
        size_t end = query.find('&', start);
        if(end == std::string_view::npos) end = query.size();
        const std::string_view pair = query.substr(start, end - start);
        const size_t eq = pair.find('=');
        if(start > 0) out += '&';
        // Names arrive as the client wrote them: a percent-escaped name is compared decoded.
        char name[32];
        const std::string_view raw = pair.substr(0, eq);
        const long length = net_url_decode(raw, name, sizeof(name), true);
        const std::string_view decoded = length >= 0 ? std::string_view(name, static_cast<size_t>(length)) : raw;
        if(eq != std::string_view::npos && net_http_is_secret_name(decoded)) {
            out.append(pair.substr(0, eq + 1));
            out += kMask;
        } else {
            out.append(pair);
        }
        if(end == query.size()) return out;
        start = end + 1;
    }
}
