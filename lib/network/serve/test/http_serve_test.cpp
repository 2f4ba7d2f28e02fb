// Static files from a host folder: answers byte for byte in-process, big files and ranges over
// loopback with curl.

#include <network/http_serve.h>
#include <network/testing/net_test_support.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

// Each header ends in its own line break and no blank line follows, so the text can go into a
// response head as it stands. The expected answers below add the closing "\r\n" themselves.
constexpr const char* kCors =
    "Access-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, PUT, DELETE\r\n"
    "Access-Control-Allow-Headers: *\r\n";

// Sets a fixed modification time because the Etag is built from it; with the real time no test
// could spell out a whole head. The stream is a temporary that closes at the end of its statement,
// so the data is written before the time is set. A write after utimensat would move the time
// again.
void write_file(const fs::path& path, const std::string& data, time_t mtime = 1700000000) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
    timespec times[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Each test gets a fresh folder and an in-process connection. A request goes into c->recv, the
// attached HTTP server raises NetEventHttpMsg, handler() answers from opts, and the answer is read
// back from c->send. The curl test shares the folder, handler() and opts but listens through a
// manager of its own.
class HttpServeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side out of each other's folder.
        // Whatever an earlier process with the same id left there is removed first.
        root = fs::path(::testing::TempDir()) / ("net_serve_" + std::to_string(getpid()));
        fs::remove_all(root);
        write_file(root / "index.html", "<p>home</p>");
        write_file(root / "app.js", "let a = 1;");
        // The .gz files hold marker text rather than real gzip data, so the body alone shows which
        // file was picked.
        write_file(root / "app.js.gz", "GZDATA");
        write_file(root / "data.bin", "0123456789");
        write_file(root / "empty.txt", "");
        write_file(root / "sub" / "note.TXT", "note");
        write_file(root / "zipped" / "index.html.gz", "GZINDEX");
        write_file(root / "shtml" / "index.shtml", "shtml");
        fs::create_directories(root / "sub" / "deeper");
        // opts only points into root_text, so the string is a member and must not change while
        // requests are served.
        root_text = root.string() + "/";
        opts = NetHttpServeOpts{root_text.c_str(), kCors, nullptr, nullptr};

        mgr = net_mgr_alloc();
        c = net_pseudo_conn_alloc(mgr, handler, this);
        net_http_attach_server(c);
    }
    void TearDown() override {
        net_mgr_free(mgr);
        fs::remove_all(root);
    }

    // fn_data is the fixture itself. opts is read anew for each request, so a test may change it
    // before it asks.
    static void handler(NetConn* conn, NetEvent ev, void* ev_data, void* fn_data) {
        if(ev != NetEventHttpMsg) return;
        auto* self = static_cast<HttpServeTest*>(fn_data);
        net_http_serve_dir(conn, static_cast<NetHttpMessage*>(ev_data), &self->opts);
    }

    // `headers` must consist of whole lines ending in "\r\n", because the blank line that closes
    // the head follows directly. Nothing polls here, so the tests depend on the complete answer
    // being in c->send when net_call returns.
    std::string get(const std::string& uri, const std::string& headers = "", const std::string& method = "GET") {
        const std::string request = method + " " + uri + " HTTP/1.1\r\n" + headers + "\r\n";
        net_iobuf_add(&c->recv, c->recv.len, request.data(), request.size());
        size_t n = request.size();
        net_call(c, NetEventRead, &n);
        std::string out(reinterpret_cast<const char*>(c->send.buf), c->send.len);
        // The next get() uses the same connection, and its result would otherwise begin with this
        // answer.
        net_iobuf_del(&c->send, 0, c->send.len);
        return out;
    }

    fs::path root;
    std::string root_text;
    NetHttpServeOpts opts{};
    NetMgr* mgr = nullptr;
    NetConn* c = nullptr;
};

// Modification time in seconds, a dot and the size in bytes, with the quotes: data.bin has 10
// bytes and the default time of write_file. Changing either there breaks every test that uses this
// tag.
const std::string kEtag = "\"1700000000.10\"";

TEST_F(HttpServeTest, FileHeadIsExact) {
    // Pins the order of the head too: type, Etag, length, the extra headers from opts, then the
    // blank line.
    EXPECT_EQ(get("/data.bin"), std::string("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nEtag: ") +
                                    kEtag + "\r\nContent-Length: 10\r\n" + kCors + "\r\n0123456789");
}

// Whole answers are compared, so padding counts: the fixed replies fill Content-Length with spaces
// to eleven characters ("10" and nine spaces), while file heads do not. The 400 and 403 replies
// come without the extra headers from opts.
TEST_F(HttpServeTest, DirectoryAnswers) {
    struct Case {
        const char* uri;
        std::string expected;
    };
    // A folder with an index file answers with that file. index.html.gz is sent with
    // Content-Encoding although the request did not accept gzip, as no plain index stands beside
    // it. /sub lacks its slash and is redirected; /sub/ has no index and is refused. Paths are
    // judged after decoding: "%2e%2e" fails like a literal "..", a backslash separates components
    // too, and "%zz" cannot be decoded at all.
    const Case cases[] = {
        {"/", "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nEtag: \"1700000000.11\"\r\nContent-Length: 11\r\n" +
                  std::string(kCors) + "\r\n<p>home</p>"},
        {"/sub", "HTTP/1.1 301 Moved Permanently\r\nLocation: /sub/\r\n" + std::string(kCors) +
                     "Content-Length: 0          \r\n\r\n"},
        {"/sub/", "HTTP/1.1 403 Forbidden\r\nContent-Length: 10         \r\n\r\nForbidden\n"},
        {"/missing", "HTTP/1.1 404 Not Found\r\n" + std::string(kCors) + "Content-Length: 10         \r\n\r\nNot found\n"},
        {"/sub/deeper/x", "HTTP/1.1 404 Not Found\r\n" + std::string(kCors) + "Content-Length: 10         \r\n\r\nNot found\n"},
        {"/../etc/passwd", "HTTP/1.1 400 Bad Request\r\nContent-Length: 12         \r\n\r\nInvalid path"},
        {"/sub/%2e%2e/%2e%2e/x", "HTTP/1.1 400 Bad Request\r\nContent-Length: 12         \r\n\r\nInvalid path"},
        {"/sub\\..\\x", "HTTP/1.1 400 Bad Request\r\nContent-Length: 12         \r\n\r\nInvalid path"},
        {"/bad%zz", "HTTP/1.1 400 Bad Request\r\nContent-Length: 12         \r\n\r\nInvalid path"},
        {"/shtml/", "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nEtag: \"1700000000.5\"\r\nContent-Length: 5\r\n" +
                        std::string(kCors) + "\r\nshtml"},
        {"/zipped/", "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nEtag: \"1700000000.7\"\r\nContent-Length: 7\r\n"
                     "Content-Encoding: gzip\r\n" + std::string(kCors) + "\r\nGZINDEX"},
        {"/sub/note%2ETXT", "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nEtag: \"1700000000.4\"\r\nContent-Length: 4\r\n" +
                                std::string(kCors) + "\r\nnote"},
    };
    for(const auto& t : cases) EXPECT_EQ(get(t.uri), t.expected) << t.uri;
}

TEST_F(HttpServeTest, PathLimit) {
    const std::string long_uri = "/" + std::string(kNetPathMax, 'a');
    EXPECT_EQ(get(long_uri), "HTTP/1.1 400 Bad Request\r\nContent-Length: 18         \r\n\r\nExceeded path size");
    // This URI is shorter than kNetPathMax by itself, but the limit covers the full host path:
    // root_text, the slash and the letters add up to kNetPathMax + 1.
    const std::string just_over = "/" + std::string(kNetPathMax - root_text.size(), 'a');
    EXPECT_EQ(get(just_over), "HTTP/1.1 400 Bad Request\r\nContent-Length: 18         \r\n\r\nExceeded path size");
}

TEST_F(HttpServeTest, GzipVariantOnlyWhenAccepted) {
    // Without Accept-Encoding the .gz neighbour is left alone.
    const std::string plain = get("/app.js");
    EXPECT_NE(plain.find("Content-Type: text/javascript; charset=utf-8\r\n"), std::string::npos);
    EXPECT_EQ(plain.find("Content-Encoding"), std::string::npos);
    EXPECT_NE(plain.find("let a = 1;"), std::string::npos);
    // The type still follows app.js and not the .gz name, whereas the length is that of the file
    // sent: 6 for "GZDATA" against 10 for the plain script.
    const std::string zipped = get("/app.js", "Accept-Encoding: deflate, gzip\r\n");
    EXPECT_NE(zipped.find("Content-Type: text/javascript; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(zipped.find("Content-Length: 6\r\nContent-Encoding: gzip\r\n"), std::string::npos);
    EXPECT_EQ(zipped.substr(zipped.size() - 6), "GZDATA");
    // data.bin has no .gz beside it, so accepting gzip changes nothing.
    EXPECT_EQ(get("/data.bin", "Accept-Encoding: gzip\r\n").find("Content-Encoding"), std::string::npos);
}

TEST_F(HttpServeTest, EtagAnswers304) {
    EXPECT_EQ(get("/data.bin", "If-None-Match: " + kEtag + "\r\n"),
        "HTTP/1.1 304 Not Modified\r\n" + std::string(kCors) + "Content-Length: 0          \r\n\r\n");
    // Same size but another time: the tags differ, and the file is sent again.
    EXPECT_NE(get("/data.bin", "If-None-Match: \"1.10\"\r\n").find("200 OK"), std::string::npos);
}

TEST_F(HttpServeTest, Ranges) {
    struct Case {
        const char* range;
        int status;
        const char* content_range;
        const char* body;
    };
    // The file has offsets 0 to 9. An end past 9 is cut to 9, and a suffix longer than the file
    // becomes the whole file, still as a 206. A start at 10 or a suffix of zero bytes selects
    // nothing and gets 416 with only the size. Lists, other units and malformed ranges are
    // answered as if there were no Range header.
    const Case cases[] = {
        {"bytes=2-5", 206, "bytes 2-5/10", "2345"},
        {"bytes=7-", 206, "bytes 7-9/10", "789"},
        {"bytes=8-100", 206, "bytes 8-9/10", "89"},
        {"bytes=-3", 206, "bytes 7-9/10", "789"},
        {"bytes=-30", 206, "bytes 0-9/10", "0123456789"},
        {"bytes=0-0", 206, "bytes 0-0/10", "0"},
        {"bytes=10-", 416, "bytes */10", ""},
        {"bytes=-0", 416, "bytes */10", ""},
        {"bytes=5-2", 200, nullptr, "0123456789"},   // not a valid range: the whole file
        {"bytes=0-1,4-5", 200, nullptr, "0123456789"},
        {"items=0-1", 200, nullptr, "0123456789"},
        {"bytes=x-1", 200, nullptr, "0123456789"},
    };
    for(const auto& t : cases) {
        const std::string out = get("/data.bin", std::string("Range: ") + t.range + "\r\n");
        // "HTTP/1.1 " takes nine characters, so the status code starts at offset 9.
        EXPECT_EQ(out.substr(9, 3), std::to_string(t.status)) << t.range;
        // A null content_range means that the header must be absent, not just different.
        if(t.content_range) {
            EXPECT_NE(out.find(std::string("Content-Range: ") + t.content_range + "\r\n"), std::string::npos) << t.range;
        } else {
            EXPECT_EQ(out.find("Content-Range"), std::string::npos) << t.range;
        }
        EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), t.body) << t.range;
    }
    // Content-Length counts the part that is sent, 4 bytes; the full size appears only in
    // Content-Range, and the Etag remains that of the whole file.
    EXPECT_EQ(get("/data.bin", "Range: bytes=2-5\r\n"),
        std::string("HTTP/1.1 206 Partial Content\r\nContent-Type: application/octet-stream\r\nEtag: ") + kEtag +
            "\r\nContent-Length: 4\r\nContent-Range: bytes 2-5/10\r\n" + kCors + "\r\n2345");
    // An empty file has no byte 0, so even an open range from 0 cannot be met.
    EXPECT_EQ(get("/empty.txt", "Range: bytes=0-\r\n").substr(0, 12), "HTTP/1.1 416");
}

TEST_F(HttpServeTest, HeadGetsTheHeadOnly) {
    // Content-Length still states the 10 bytes that a GET would send, though no body follows.
    EXPECT_EQ(get("/data.bin", "", "HEAD"), std::string("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nEtag: ") +
                                                kEtag + "\r\nContent-Length: 10\r\n" + kCors + "\r\n");
}

TEST_F(HttpServeTest, ServeFileWithOverridesAndMissingFile) {
    // "*" applies to any name, so it replaces the type that .html would get.
    opts.mime_types = "*=application/octet-stream";
    const std::string request = "GET /x HTTP/1.1\r\n\r\n";
    NetHttpMessage hm;
    ASSERT_GT(net_http_parse_request(request.data(), request.size(), &hm), 0);
    // The host path comes from the caller: the message asks for /x, yet index.html is sent.
    net_http_serve_file(c, &hm, (root / "index.html").c_str(), &opts);
    const std::string out(reinterpret_cast<const char*>(c->send.buf), c->send.len);
    EXPECT_NE(out.find("Content-Type: application/octet-stream\r\n"), std::string::npos);
    // The second answer is compared as a whole, so the first must leave the buffer.
    net_iobuf_del(&c->send, 0, c->send.len);
    net_http_serve_file(c, &hm, (root / "nothing").c_str(), &opts);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c->send.buf), c->send.len),
        "HTTP/1.1 404 Not Found\r\n" + std::string(kCors) + "Content-Length: 10         \r\n\r\nNot found\n");
}

TEST(HttpMime, Table) {
    struct Case {
        const char* path;
        const char* overrides;
        const char* type;
    };
    // Extensions match in either case, and an unknown or absent one falls back to plain text; the
    // dot in "dir.d" belongs to the folder and does not count. Overrides are comma-separated
    // extension=type pairs that win over the built-in types. x.png with only a "bin" entry keeps
    // image/png, while "*" covers even a name without an extension.
    const Case cases[] = {
        {"/a/index.html", nullptr, "text/html; charset=utf-8"},
        {"/a/INDEX.HTM", nullptr, "text/html; charset=utf-8"},
        {"x.shtml", nullptr, "text/html; charset=utf-8"},
        {"x.css", nullptr, "text/css; charset=utf-8"},
        {"x.js", nullptr, "text/javascript; charset=utf-8"},
        {"x.json", nullptr, "application/json"},
        {"x.png", nullptr, "image/png"},
        {"x.jpg", nullptr, "image/jpeg"},
        {"x.jpeg", nullptr, "image/jpeg"},
        {"x.gif", nullptr, "image/gif"},
        {"x.svg", nullptr, "image/svg+xml"},
        {"x.ico", nullptr, "image/x-icon"},
        {"x.txt", nullptr, "text/plain; charset=utf-8"},
        {"x.woff", nullptr, "font/woff"},
        {"x.ttf", nullptr, "font/ttf"},
        {"x.gz", nullptr, "application/gzip"},
        {"x.zip", nullptr, "application/zip"},
        {"x.pdf", nullptr, "application/pdf"},
        {"x.wav", nullptr, "audio/wav"},
        {"x.mp3", nullptr, "audio/mpeg"},
        {"x.mp4", nullptr, "video/mp4"},
        {"x.unknown", nullptr, "text/plain; charset=utf-8"},
        {"noext", nullptr, "text/plain; charset=utf-8"},
        {"dir.d/noext", nullptr, "text/plain; charset=utf-8"},
        {"x.bin", "bin=application/x-dova,txt=a/b", "application/x-dova"},
        {"x.TXT", "bin=application/x-dova,txt=a/b", "a/b"},
        {"x.png", "bin=application/x-dova", "image/png"},
        {"x.png", "*=application/octet-stream", "application/octet-stream"},
        {"noext", "*=application/octet-stream", "application/octet-stream"},
    };
    for(const auto& t : cases) EXPECT_EQ(net_http_guess_mime(t.path, t.overrides), t.type) << t.path;
}

// A large file over real sockets: streamed through a connection whose receive side is tiny,
// whole, and in ranges; curl is the peer.
TEST_F(HttpServeTest, CurlDownloadsLargeFilesAndRanges) {
    // The fixed seed yields the same 3,000,000 bytes on every run.
    std::mt19937 rng(9);
    std::string big(3 * 1000 * 1000, '\0');
    for(auto& ch : big) ch = static_cast<char>(rng());
    write_file(root / "big.bin", big);

    NetMgr* real = net_mgr_alloc();
    // Port 0 lets the system pick a free port, which is then read back from l->loc.
    NetConn* l = net_http_listen(real, "http://127.0.0.1:0", handler, this);
    ASSERT_NE(l, nullptr);
    const std::string base = "http://127.0.0.1:" + std::to_string(l->loc.port);
    const std::string out = (root / "download.bin").string();
    {
        // The loop thread owns `real` until the end of this block, and handler() runs on it. The
        // destructor joins the thread, so the manager is freed only after polling has ended.
        net_test::LoopThread loop(real);
        int status = 0;
        net_test::run_command("curl -s --interface 127.0.0.2 -o " + out + " " + base + "/big.bin", &status);
        EXPECT_EQ(status, 0);
        // run_command returns after curl has exited, so the download is complete by now.
        std::ifstream in(out, std::ios::binary);
        const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of binary data; the
        // size is enough of a hint.
        EXPECT_TRUE(got == big) << got.size();

        // Both ends of a range are inclusive, so 1000-1999 is 1000 bytes.
        const std::string part = net_test::run_command("curl -s --interface 127.0.0.2 -r 1000-1999 " + base + "/big.bin");
        EXPECT_TRUE(part == big.substr(1000, 1000)) << part.size();
        // The start lies past the 3,000,000 bytes of the file, so no part can be sent.
        const std::string code = net_test::run_command(
            "curl -s --interface 127.0.0.2 -o /dev/null -w '%{http_code}' -r 5000000- " + base + "/big.bin");
        EXPECT_EQ(code, "416");
    }
    net_mgr_free(real);
}

} // namespace
