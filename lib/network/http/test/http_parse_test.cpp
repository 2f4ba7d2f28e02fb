// Request and response heads, headers and query variables.

#include <network/http_parse.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

// Parsed views lie inside the input buffer, as the fuzz test checks, so text must outlive hm
// wherever the fields are read afterwards. A call with a string literal builds a temporary that
// dies with the statement, which is enough only when just the returned length is used.
long parse(const std::string& text, NetHttpMessage* hm) {
    return net_http_parse_request(text.data(), text.size(), hm);
}

TEST(HttpParseRequest, Table) {
    struct Case {
        const char* text;
        long result;  // head length, 0 = incomplete, -1 = invalid
    };
    // Results count every byte up to and including the blank line. "GET / HTTP/1.1" is 14 bytes,
    // so two CRLF pairs give 18 and two bare LFs give 16; skipped leading empty lines count too,
    // hence 22. Repeated Content-Length headers pass only if they agree: 17 + 19 + 19 + 2 = 57 for
    // the equal pair, -1 for 1 against 2. The texts become std::string through a char pointer, so
    // a NUL byte cannot be put in a case here.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", 18},
        {"GET / HTTP/1.1\n\n", 16},
        {"GET / HTTP/1.1\nHost: x\r\n\r\n", 26},  // mixed line ends
        {"GET / HTTP/1.0\r\nA: b\n\n", 22},
        {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", 22},      // empty lines before the request are skipped
        {"GET / HTTP/1.1\r\n", 0},
        {"GET / HTTP/1.1\r\n\r", 0},
        {"GET / HTTP/1.1\r\nHost: x", 0},
        {"", 0},
        {"GET /", 0},
        {"GET / HTTP/1.1 \r\n\r\n", -1},
        {"GET / HTTP/11\r\n\r\n", -1},
        {"GET / http/1.1\r\n\r\n", -1},
        {"GET / FTP/1.1\r\n\r\n", -1},
        {"GET /\r\n\r\n", -1},
        {"GET\r\n\r\n", -1},
        {"GET  /  HTTP/1.1\r\n\r\n", 20},           // runs of spaces between the tokens
        {"GET /a\x01 HTTP/1.1\r\n\r\n", -1},        // control character in the URI
        {"GET /\x01", -1},                          // found before the head is complete
        {"G\x7f T / HTTP/1.1\r\n\r\n", -1},
        {"GET /caf\xc3\xa9 HTTP/1.1\r\n\r\n", 23},  // UTF-8 in the URI
        {"GET /\xc3 HTTP/1.1\r\n\r\n", -1},         // cut UTF-8 sequence
        {"GET /\xc0\xaf HTTP/1.1\r\n\r\n", -1},     // overlong form
        {"GET /\xed\xa0\x80 HTTP/1.1\r\n\r\n", -1}, // surrogate
        {"GET /\xff HTTP/1.1\r\n\r\n", -1},
        {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", -1},
        {"GET / HTTP/1.1\r\n: empty name\r\n\r\n", -1},
        {"GET / HTTP/1.1\r\nA: b\r\n folded\r\n\r\n", -1},
        {"GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", -1},  // bare CR inside a value
        {"GET / HTTP/1.1\r\nA: \xe9t\xe9\r\n\r\n", 26},  // other bytes in values are kept
        {"GET / HTTP/1.1\r\nA:\tb\r\n\r\n", 24},
        {"POST / HTTP/1.1\r\nContent-Length: 12a\r\n\r\n", -1},
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", -1},
        {"POST / HTTP/1.1\r\nContent-Length: \r\n\r\n", -1},
        {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", -1},
        {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", -1},
        {"POST / HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\n", 57},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", -1},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", -1},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n", 47},
    };
    for(const auto& c : cases) {
        // A fresh message for each case keeps fields from one row from influencing the next.
        NetHttpMessage hm;
        EXPECT_EQ(parse(c.text, &hm), c.result) << c.text;
    }
}

TEST(HttpParseRequest, Parts) {
    // The spaces around "h" must be trimmed, the empty header still counts as one of three, and
    // ten bytes follow the head although the declared length is 5.
    const std::string text = "PUT /api/x?a=1&b=%20 HTTP/1.0\r\nHost:  h \r\nX-Empty:\r\nContent-Length: 5\r\n\r\nhelloEXTRA";
    NetHttpMessage hm;
    const long n = parse(text, &hm);
    // Must be fatal: n is cast to size_t below, where -1 would turn into a huge length.
    ASSERT_GT(n, 0);
    EXPECT_EQ(hm.method, "PUT");
    EXPECT_EQ(hm.uri, "/api/x");
    EXPECT_EQ(hm.query, "a=1&b=%20");
    EXPECT_EQ(hm.proto, "HTTP/1.0");
    // Fatal as well, because the next lines index the header array and would read unset entries if
    // fewer were parsed.
    ASSERT_EQ(hm.header_count, 3u);
    EXPECT_EQ(hm.headers[0].name, "Host");
    EXPECT_EQ(hm.headers[0].value, "h");
    EXPECT_EQ(hm.headers[1].value, "");
    EXPECT_EQ(hm.body_len, 5u);
    EXPECT_EQ(hm.body, "hello");
    // The return value covers the head alone, blank line included and body excluded, so it is also
    // the offset at which the body starts.
    EXPECT_EQ(hm.head.size(), static_cast<size_t>(n));
    // The message is head plus declared body, n + 5 bytes; "EXTRA" belongs to whatever follows on
    // the connection and must stay out.
    EXPECT_EQ(hm.message, text.substr(0, static_cast<size_t>(n) + 5));
    EXPECT_FALSE(hm.chunked);
}

TEST(HttpParseRequest, QueryMarkSplitsAtTheFirstOne) {
    NetHttpMessage hm;
    const std::string two = "GET /a?b?c HTTP/1.1\r\n\r\n";
    ASSERT_GT(parse(two, &hm), 0);
    EXPECT_EQ(hm.uri, "/a");
    EXPECT_EQ(hm.query, "b?c");
    // The same hm is parsed into again on purpose: the query "b?c" left by the first request has
    // to be replaced by an empty one.
    const std::string empty = "GET /a? HTTP/1.1\r\n\r\n";
    ASSERT_GT(parse(empty, &hm), 0);
    EXPECT_EQ(hm.uri, "/a");
    EXPECT_EQ(hm.query, "");
}

TEST(HttpParseRequest, BodyLengthRules) {
    struct Case {
        const char* method;
        const char* headers;
        size_t body_len;
        bool chunked;
    };
    // Without any length header, POST and PUT report an unknown length while the other methods
    // listed, PATCH included, report 0. An explicit Content-Length holds for GET too, and chunked
    // encoding overrides it: the last row declares 3 but still expects unknown.
    const Case cases[] = {
        {"GET", "", 0, false},
        {"DELETE", "", 0, false},
        {"OPTIONS", "", 0, false},
        {"HEAD", "", 0, false},
        {"PATCH", "", 0, false},
        {"POST", "", kNetHttpBodyUnknown, false},
        {"PUT", "", kNetHttpBodyUnknown, false},
        {"POST", "Content-Length: 0\r\n", 0, false},
        {"GET", "Content-Length: 7\r\n", 7, false},
        {"POST", "Transfer-Encoding: chunked\r\n", kNetHttpBodyUnknown, true},
        {"POST", "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", kNetHttpBodyUnknown, true},
    };
    for(const auto& c : cases) {
        // Each headers string brings its own line end, so the final CRLF forms the blank line.
        // With no headers it directly follows the request line and still completes the head.
        const std::string text = std::string(c.method) + " / HTTP/1.1\r\n" + c.headers + "\r\n";
        NetHttpMessage hm;
        ASSERT_GT(parse(text, &hm), 0) << text;
        EXPECT_EQ(hm.body_len, c.body_len) << text;
        EXPECT_EQ(hm.chunked, c.chunked) << text;
    }
}

TEST(HttpParseRequest, AtMostThirtyHeadersAreKept) {
    std::string text = "GET / HTTP/1.1\r\n";
    // Writes H0 to H34, which makes the Content-Length added afterwards the 36th header, well past
    // the limit.
    for(int i = 0; i < 35; i++) text += "H" + std::to_string(i) + ": v" + std::to_string(i) + "\r\n";
    text += "Content-Length: 3\r\n\r\nabc";
    NetHttpMessage hm;
    ASSERT_GT(parse(text, &hm), 0);
    EXPECT_EQ(hm.header_count, kNetHttpMaxHeaders);
    // Index 29 is the last kept slot, so H30 is the first name that cannot be looked up. These
    // literals depend on a limit of 30 and have to change together with kNetHttpMaxHeaders.
    EXPECT_EQ(hm.headers[29].name, "H29");
    EXPECT_EQ(net_http_get_header(&hm, "H30"), nullptr);
    // Headers past the limit are ignored for lookups but still count for the body length.
    EXPECT_EQ(net_http_get_header(&hm, "Content-Length"), nullptr);
    EXPECT_EQ(hm.body_len, 3u);
}

TEST(HttpParseResponse, Table) {
    struct Case {
        const char* text;
        long result;
        int status;
        size_t body_len;
    };
    // The first row is 17 + 19 + 2 = 38 bytes, with "hi" not counted. Statuses 101, 204 and 304
    // mean an empty body even without a length header, while 200 and 404 leave it unknown. The
    // reason phrase may be missing, but the status must be exactly three digits after a single
    // space.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi", 38, 200, 2},
        {"HTTP/1.1 200 OK\r\n\r\n", 19, 200, kNetHttpBodyUnknown},
        {"HTTP/1.1 204 No Content\r\n\r\n", 27, 204, 0},
        {"HTTP/1.1 304 Not Modified\r\n\r\n", 29, 304, 0},
        {"HTTP/1.1 101 Switching Protocols\r\n\r\n", 36, 101, 0},
        {"HTTP/1.1 404\r\n\r\n", 16, 404, kNetHttpBodyUnknown},
        {"HTTP/1.1 404 \r\n\r\n", 17, 404, kNetHttpBodyUnknown},
        {"HTTP/1.1 2x0 OK\r\n\r\n", -1, 0, 0},
        {"HTTP/1.1 2000 OK\r\n\r\n", -1, 0, 0},
        {"HTTP/1.1  200 OK\r\n\r\n", -1, 0, 0},
        {"GET / HTTP/1.1\r\n\r\n", -1, 0, 0},
    };
    for(const auto& c : cases) {
        NetHttpMessage hm;
        // A named copy, not a temporary, because the status and body checks below read hm after
        // the parse call has returned.
        const std::string text = c.text;
        EXPECT_EQ(net_http_parse_response(text.data(), text.size(), &hm), c.result) << c.text;
        // For a rejected head the status and body_len columns are only fillers, so they are not
        // compared.
        if(c.result <= 0) continue;
        EXPECT_EQ(net_http_status(&hm), c.status) << c.text;
        EXPECT_EQ(hm.body_len, c.body_len) << c.text;
    }
}

TEST(HttpParseResponse, RequestIsNotAResponseAndBack) {
    NetHttpMessage hm;
    const std::string text = "HTTP/1.1 200 OK\r\n\r\n";
    // Read as a request, this line has "OK" where the protocol version belongs.
    EXPECT_EQ(net_http_parse_request(text.data(), text.size(), &hm), -1);
    const std::string request = "GET / HTTP/1.1\r\n\r\n";
    ASSERT_GT(parse(request, &hm), 0);
    // Asking a parsed request for its status gives 0, which callers can use to tell it from a
    // response.
    EXPECT_EQ(net_http_status(&hm), 0);
}

TEST(HttpHeaders, LookupAndTokens) {
    NetHttpMessage hm;
    const std::string text = "GET / HTTP/1.1\r\nX-API-Token: abc\r\nx-api-token: second\r\nConnection: keep-alive, Close\r\n\r\n";
    ASSERT_GT(parse(text, &hm), 0);
    const std::string_view* v = net_http_get_header(&hm, "x-Api-TOKEN");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*v, "abc");  // the first one wins
    // Names must match over their whole length: "X-API" is a prefix of a header that is present
    // and still finds nothing.
    EXPECT_EQ(net_http_get_header(&hm, "X-API"), nullptr);
    // The token is the second item of a comma-separated list and is written "Close" there, so this
    // covers both splitting and case folding. A partial token such as "clos" must not match, and
    // an absent header counts as not having the token.
    EXPECT_TRUE(net_http_header_has_token(&hm, "connection", "close"));
    EXPECT_TRUE(net_http_header_has_token(&hm, "Connection", "KEEP-ALIVE"));
    EXPECT_FALSE(net_http_header_has_token(&hm, "Connection", "clos"));
    EXPECT_FALSE(net_http_header_has_token(&hm, "Upgrade", "websocket"));
}

TEST(HttpGetVar, Table) {
    struct Case {
        const char* query;
        const char* name;
        size_t len;
        int result;
        const char* value;  // buffer contents afterwards
    };
    // len includes the terminating NUL: ten digits fit a length of 11, while a length of 10 gives
    // the invalid result and leaves the first nine digits in the buffer. Callers must therefore
    // check the result and not just the text. In every row the buffer ends up terminated, also
    // when the variable is absent.
    const Case cases[] = {
        {"mode=key&key=abcd", "mode", 11, 3, "key"},
        {"mode=key&key=abcd", "key", 11, 4, "abcd"},
        {"Mode=key", "mode", 11, 3, "key"},           // names ignore case
        {"a=1&a=2", "a", 11, 1, "1"},                 // the first one wins
        {"x=a+b%21", "x", 11, 4, "a b!"},
        {"x=", "x", 11, 0, ""},
        {"x", "x", 11, kNetHttpVarAbsent, ""},        // a name without "=" is no variable
        {"xx=1", "x", 11, kNetHttpVarAbsent, ""},
        {"ax=1&x=2", "x", 11, 1, "2"},
        {"b=1", "a", 11, kNetHttpVarAbsent, ""},
        {"", "a", 11, kNetHttpVarNoQuery, ""},
        {"a=%zz", "a", 11, kNetHttpVarInvalid, ""},
        {"path=/ext/a%00.png", "path", 32, kNetHttpVarInvalid, ""},  // a NUL would cut the path short
        {"display=10", "display", 2, kNetHttpVarInvalid, "1"},  // too long: the buffer keeps len-1 bytes
        {"display=1", "display", 2, 1, "1"},
        {"key=0123456789", "key", 10, kNetHttpVarInvalid, "012345678"},
        {"key=0123456789", "key", 11, 10, "0123456789"},
        {"a=1", "", 11, kNetHttpVarBadArgs, ""},
    };
    for(const auto& c : cases) {
        char buf[32];
        // Prefilling with X makes the empty-string expectations meaningful, since the terminator
        // can then only come from the call itself. No row may use a len above the 32 bytes of buf.
        memset(buf, 'X', sizeof(buf));
        EXPECT_EQ(net_http_get_var(c.query, c.name, buf, c.len), c.result) << c.query << " / " << c.name;
        EXPECT_STREQ(buf, c.value) << c.query << " / " << c.name;
    }
    EXPECT_EQ(net_http_get_var("a=1", "a", nullptr, 4), kNetHttpVarBadArgs);
    char one[1] = {'X'};
    EXPECT_EQ(net_http_get_var("a=1", "a", one, 0), kNetHttpVarBadArgs);
    // With a length of 0 not even a terminator may be written, so the byte keeps its old value.
    EXPECT_EQ(one[0], 'X');
}

// Fixed-seed mutations of valid heads: the parser never reads past its input and its views
// stay inside it.
TEST(HttpSecrets, MaskedQueryTable) {
    struct Case {
        const char* query;
        const char* logged;
    };
    // A secret value becomes three asterisks whatever its length, so even the empty one in "key="
    // is masked and the log does not reveal how long it was. Names are compared after unescaping
    // (%6B is "k") but logged as they were written, and empty pairs and trailing separators stay
    // in place.
    const Case cases[] = {
        {"", ""},
        {"mode=key&key=abcdefghij", "mode=key&key=***"},
        {"KEY=abc&x-api-token=zzz&X-Api-Token=yyy", "KEY=***&x-api-token=***&X-Api-Token=***"},
        {"ssid=home&password=hunter22&passphrase=p", "ssid=home&password=***&passphrase=***"},
        {"token=t&session_id=s&pin=1234&code=987654", "token=***&session_id=***&pin=***&code=***"},
        {"%6Bey=secret&k%65y=other", "%6Bey=***&k%65y=***"},  // escaped names are still names
        {"key", "key"},                                        // no value to hide
        {"key=&front=30", "key=***&front=30"},
        {"keys=1&monkey=2&key2=3", "keys=1&monkey=2&key2=3"},  // whole names only
        {"a=1&&key=x&", "a=1&&key=***&"},
    };
    for(const Case& c : cases) EXPECT_EQ(net_http_masked_query(c.query), c.logged) << c.query;
    EXPECT_TRUE(net_http_is_secret_name("Passphrase"));
    EXPECT_FALSE(net_http_is_secret_name("display"));
}

TEST(HttpParseFuzz, MutatedHeads) {
    const std::string seeds[] = {
        "GET /api/status?x=1 HTTP/1.1\r\nHost: a\r\nX-API-Token: k\r\n\r\n",
        "POST /api/storage/write?path=/ext/a HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd",
        "PUT /x HTTP/1.0\nTransfer-Encoding: chunked\n\n4\nabcd\n0\n\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc",
    };
    // The standard fixes the output of mt19937 for a given seed, and plain % is used in place of
    // the library distributions, whose results may differ between implementations. A failing round
    // can thus be reproduced anywhere.
    std::mt19937 rng(20240601);
    // The set contains a NUL byte, so its length has to come from sizeof minus the terminator;
    // strlen would stop in the middle.
    const char specials[] = "\r\n :?%\x00\x80\xff-0123456789chunked";
    for(int round = 0; round < 50000; round++) {
        // The 4 is the number of seeds and must follow any change to that array.
        std::string text = seeds[rng() % 4];
        const int edits = 1 + static_cast<int>(rng() % 4);
        // Erasing can leave the text empty, and the modulo by its size would then divide by zero.
        for(int e = 0; e < edits && !text.empty(); e++) {
            const size_t pos = rng() % text.size();
            switch(rng() % 3) {
            case 0:
                text[pos] = specials[rng() % (sizeof(specials) - 1)];
                break;
            case 1:
                // erase shortens the count at the end of the string, so a position near the end
                // needs no extra check.
                text.erase(pos, 1 + rng() % 3);
                break;
            default:
                text.insert(pos, 1, specials[rng() % (sizeof(specials) - 1)]);
                break;
            }
        }
        // An exact-size heap copy lets the sanitizer build catch any read past the end.
        std::unique_ptr<char[]> copy(new char[text.size() ? text.size() : 1]);
        memcpy(copy.get(), text.data(), text.size());
        const char* begin = copy.get();
        const char* end = begin + text.size();
        NetHttpMessage hm;
        // Both parsers see the same bytes and share one hm, so each is also fed heads of the other
        // kind and leftovers of an earlier parse.
        for(int kind = 0; kind < 2; kind++) {
            const long n = kind == 0 ? net_http_parse_request(begin, text.size(), &hm)
                                     : net_http_parse_response(begin, text.size(), &hm);
            ASSERT_GE(n, -1);
            ASSERT_LE(n, static_cast<long>(text.size()));
            if(n <= 0) continue;
            // An edit can raise Content-Length beyond the bytes that are present, so body and
            // message in particular have to be cut at the end of the input.
            for(const std::string_view v : {hm.method, hm.uri, hm.query, hm.proto, hm.head, hm.body, hm.message}) {
                // An empty view may carry a null pointer, for which the range comparison would
                // mean nothing.
                if(v.empty()) continue;
                ASSERT_GE(v.data(), begin);
                ASSERT_LE(v.data() + v.size(), end);
            }
            for(size_t i = 0; i < hm.header_count; i++) {
                ASSERT_LE(hm.headers[i].value.data() + hm.headers[i].value.size(), end);
            }
            char buf[8];
            net_http_get_var(hm.query, "x", buf, sizeof(buf));
            // The result is ignored on purpose: whatever it is, the buffer must hold a terminator
            // within its 8 bytes.
            ASSERT_LT(strlen(buf), sizeof(buf));
        }
    }
}

} // namespace
