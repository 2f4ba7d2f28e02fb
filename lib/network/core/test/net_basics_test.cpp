// I/O buffers, addresses and URLs.

#include <network/net_addr.h>
#include <network/net_iobuf.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string text(const NetIoBuf& io) {
    return std::string(reinterpret_cast<const char*>(io.buf), io.len);
}

// The last initializer is the step that the buffer's size is rounded up to. Text is inserted in
// front, appended and cut out, and each call returns the number of bytes it really added or
// removed.
TEST(NetIoBuf, AddInsertDelete) {
    NetIoBuf io{nullptr, 0, 0, 16};
    EXPECT_EQ(net_iobuf_add(&io, 0, "world", 5), 5u);
    EXPECT_EQ(net_iobuf_add(&io, 0, "hello ", 6), 6u);
    EXPECT_EQ(net_iobuf_add(&io, 99, "!", 1), 1u);  // past the end appends
    EXPECT_EQ(text(io), "hello world!");
    EXPECT_EQ(io.size % 16, 0u);
    EXPECT_EQ(net_iobuf_del(&io, 5, 6), 6u);
    EXPECT_EQ(text(io), "hello!");
    // The count is clipped to what is there: three of the six bytes follow offset 3.
    EXPECT_EQ(net_iobuf_del(&io, 3, 100), 3u);
    EXPECT_EQ(text(io), "hel");
    EXPECT_EQ(net_iobuf_del(&io, 3, 1), 0u);
    EXPECT_TRUE(net_iobuf_resize(&io, 2));  // rounds up to one step, which holds the data
    EXPECT_EQ(io.size, 16u);
    net_iobuf_free(&io);
    // With a step of 1 nothing is rounded up, so a size of 2 really is below the 3 bytes held and
    // the resize is refused.
    NetIoBuf exact{nullptr, 0, 0, 1};
    net_iobuf_add(&exact, 0, "abc", 3);
    EXPECT_FALSE(net_iobuf_resize(&exact, 2));  // below the length
    EXPECT_EQ(text(exact), "abc");
    net_iobuf_free(&exact);
    // Freeing also resets the fields, so the struct holds no dangling pointer.
    EXPECT_EQ(io.buf, nullptr);
    EXPECT_EQ(io.len, 0u);
}

// A step of 1 leaves the least slack, so the contents must survive many growths. The cycling
// letters would show a lost or shifted byte.
TEST(NetIoBuf, ManyAppendsKeepTheData) {
    NetIoBuf io{nullptr, 0, 0, 1};
    std::string expected;
    for(int i = 0; i < 5000; i++) {
        const char ch = static_cast<char>('a' + i % 26);
        net_iobuf_add(&io, io.len, &ch, 1);
        expected += ch;
    }
    EXPECT_EQ(text(io), expected);
    net_iobuf_free(&io);
}

TEST(NetUrl, Parse) {
    struct Case {
        const char* url;
        bool ok;
        const char* scheme;
        const char* host;
        uint16_t port;
        const char* uri;
    };
    // Rows that fail check the result alone; their other fields are fillers. The good rows cover
    // default ports, the "/" used when no path is given, a dropped user part, brackets taken off
    // an IPv6 host and a missing scheme. 65536 is one more than a 16-bit port can hold.
    const Case cases[] = {
        {"http://127.0.0.1", true, "http", "127.0.0.1", 80, "/"},
        {"http://127.0.0.1:8080/api/x?y=1", true, "http", "127.0.0.1", 8080, "/api/x?y=1"},
        {"tcp://0.0.0.0:0", true, "tcp", "0.0.0.0", 0, "/"},
        {"ws://localhost/api/input", true, "ws", "localhost", 80, "/api/input"},
        {"mqtts://broker.example:8883", true, "mqtts", "broker.example", 8883, "/"},
        {"mqtt://10.0.4.21:1883", true, "mqtt", "10.0.4.21", 1883, "/"},
        {"http://[::1]:99/", true, "http", "::1", 99, "/"},
        {"http://user@host:1", true, "http", "host", 1, "/"},
        {"127.0.0.1:5", true, "", "127.0.0.1", 5, "/"},
        {"tcp://:80", false, "", "", 0, ""},
        {"http://host:65536", false, "", "", 0, ""},
        {"http://host:8x", false, "", "", 0, ""},
        {"http://host:", false, "", "", 0, ""},
        {"http://[::1", false, "", "", 0, ""},
        {"http://[::1]x", false, "", "", 0, ""},
        {"", false, "", "", 0, ""},
    };
    for(const auto& c : cases) {
        // A fresh value for each row, so nothing parsed earlier can make a later row pass.
        NetUrl url{};
        ASSERT_EQ(net_url_parse(c.url, &url), c.ok) << c.url;
        if(!c.ok) continue;
        EXPECT_EQ(url.scheme, c.scheme) << c.url;
        EXPECT_EQ(url.host, c.host) << c.url;
        EXPECT_EQ(url.port, c.port) << c.url;
        EXPECT_EQ(url.uri, c.uri) << c.url;
    }
}

TEST(NetAddr, ParseFormatCompare) {
    NetAddr a{};
    ASSERT_TRUE(net_addr_parse_ip("10.0.4.22", &a));
    a.port = 80;
    // Same address but port 1234 against 80: the comparison must ignore the port.
    const NetAddr b = net_addr_ipv4(10, 0, 4, 22, 1234);
    EXPECT_TRUE(net_addr_same_ip(&a, &b));
    char buf[64];
    net_addr_format(&a, true, buf, sizeof(buf));
    EXPECT_STREQ(buf, "10.0.4.22:80");
    net_addr_format(&a, false, buf, sizeof(buf));
    EXPECT_STREQ(buf, "10.0.4.22");
    // Room for four characters and the terminator. The result is the length written, 4, not the 9
    // that the full text needs.
    char tiny[5];
    EXPECT_EQ(net_addr_format(&a, false, tiny, sizeof(tiny)), 4u);
    EXPECT_STREQ(tiny, "10.0");

    NetAddr v6{};
    ASSERT_TRUE(net_addr_parse_ip("::1", &v6));
    EXPECT_TRUE(v6.is_ip6);
    EXPECT_FALSE(net_addr_same_ip(&a, &v6));
    v6.port = 8;
    net_addr_format(&v6, true, buf, sizeof(buf));
    // The brackets keep the port's colon apart from those of the address.
    EXPECT_STREQ(buf, "[::1]:8");

    // Too few parts, a part over 255, a name, a trailing space and a digit that is not
    // hexadecimal: the whole string has to be an address.
    for(const char* bad : {"", "1.2.3", "256.1.1.1", "host", "1.2.3.4 ", "::g"}) {
        EXPECT_FALSE(net_addr_parse_ip(bad, &a)) << bad;
    }
}

} // namespace
