// The lazy JSON getters.

#include <network/json_get.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Turns a lookup into one comparable string: the raw text of the value, quotes and escapes kept,
// or the negative result in angle brackets. In the tables below <-1> is malformed text, <-2>
// nesting past the limit and <-3> a path that leads to nothing.
std::string token(std::string_view json, std::string_view path) {
    int len = 0;
    const int ofs = net_json_get(json, path, &len);
    if(ofs < 0) return "<" + std::to_string(ofs) + ">";
    return std::string(json.substr(static_cast<size_t>(ofs), static_cast<size_t>(len)));
}

TEST(JsonGet, Paths) {
    // The blanks around the outer braces show that "$" excludes them. The repeated "a" and the two
    // spellings of app_id set up the duplicate and case rows.
    const std::string doc = R"( {"a": {"b": [10, {"c": "x"}, [1, 2]], "n": null}, "App_ID": 1, "app_id": "y", "a": 2, "e": {}, "f": []} )";
    struct Case {
        const char* path;
        const char* expected;
    };
    // A malformed path such as "$.a.b[x]", an index past the end and a step into the wrong kind of
    // value give the same -3, so a caller cannot tell a mistyped path from an absent value.
    const Case cases[] = {
        {"$", R"({"a": {"b": [10, {"c": "x"}, [1, 2]], "n": null}, "App_ID": 1, "app_id": "y", "a": 2, "e": {}, "f": []})"},
        {"$.a.b", R"([10, {"c": "x"}, [1, 2]])"},
        {"$.a.b[0]", "10"},
        {"$.a.b[1].c", "\"x\""},
        {"$.a.b[2][1]", "2"},
        {"$.a.b[3]", "<-3>"},
        {"$.a.n", "null"},
        {"$.a", R"({"b": [10, {"c": "x"}, [1, 2]], "n": null})"},  // the first "a" wins
        {"$.app_id", "\"y\""},                                      // case-sensitive
        {"$.APP_ID", "<-3>"},
        {"$.App_ID", "1"},
        {"$.app", "<-3>"},
        {"$.e", "{}"},
        {"$.f", "[]"},
        {"$.f[0]", "<-3>"},
        {"$.a[0]", "<-3>"},
        {"$[0]", "<-3>"},
        {"$.", "<-3>"},
        {"a", "<-3>"},
        {"$.a.b[x]", "<-3>"},
        {"$.a.b[1", "<-3>"},
        {"", "<-3>"},
    };
    for(const auto& c : cases) EXPECT_EQ(token(doc, c.path), c.expected) << c.path;
}

// Scanning stops at the value asked for, so errors behind it go unnoticed, while errors met on the
// way give -1. With {"a":1, garbage the path $.a yields 1, but $.b has to read past the comma and
// fails.
TEST(JsonGet, LazyAndStrictness) {
    struct Case {
        const char* json;
        const char* path;
        const char* expected;
    };
    // An element counts as missing only once its array is seen to close: [1,2 still yields 2 for
    // $[1], but $[2] runs into the end of the text and is malformed, not missing.
    const Case cases[] = {
        {R"({"app_id":"a","elements":[1]} xyz)", "$.elements", "[1]"},  // trailing garbage is not seen
        {R"({"a":1, garbage)", "$.a", "1"},                             // nor anything after the value
        {R"({"a":1, garbage)", "$.b", "<-1>"},
        {R"({"a" 1})", "$.a", "<-1>"},
        {R"({a:1})", "$.a", "<-1>"},
        {R"({"a":01})", "$.a", "0"},                                // the token ends at "0"; what follows is not looked at
        {R"({"a":1.})", "$.a", "<-1>"},
        {R"({"a":-})", "$.a", "<-1>"},
        {R"({"a":1e})", "$.a", "<-1>"},
        {R"({"a":-1.5e+3})", "$.a", "-1.5e+3"},
        {R"({"a":tru})", "$.a", "<-1>"},
        {R"({"a":"x)", "$.a", "<-1>"},
        {"{\"a\":\"x\ny\"}", "$.a", "<-1>"},
        {R"({"a":"q\"uote"})", "$.a", R"("q\"uote")"},
        {R"({"k\"ey":1})", "$.k\\\"ey", "1"},                       // raw key text compared
        {R"({"a":1,})", "$.b", "<-1>"},
        {"", "$", "<-1>"},
        {"   ", "$", "<-1>"},
        {"5", "$", "5"},
        {"5", "$.a", "<-3>"},
        {R"([1,2)", "$[1]", "2"},
        {R"([1,2)", "$[2]", "<-1>"},
    };
    for(const auto& c : cases) EXPECT_EQ(token(c.json, c.path), c.expected) << c.json << " " << c.path;
}

TEST(JsonGet, DepthLimit) {
    auto nested = [](int levels) { return std::string(static_cast<size_t>(levels), '[') + "1" + std::string(static_cast<size_t>(levels), ']'); };
    // Thirty open arrays are the most accepted; one more is refused even though the text is well
    // formed.
    EXPECT_EQ(token(nested(30), "$"), nested(30));
    EXPECT_EQ(token(nested(31), "$"), "<-2>");
    EXPECT_EQ(token(nested(100000), "$.x"), "<-2>");  // no recursion, no stack growth
    std::string path = "$";
    // Each [0] enters one array, so 29 of them leave the innermost [1] of the 30, and one more
    // reaches the 1 itself.
    for(int i = 0; i < 29; i++) path += "[0]";
    EXPECT_EQ(token(nested(30), path), "[1]");
    EXPECT_EQ(token(nested(30), path + "[0]"), "1");
}

TEST(JsonGet, Numbers) {
    struct Case {
        const char* json;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {R"({"x":5})", true, 5},
        {R"({"x":-12.25})", true, -12.25},
        {R"({"x":0})", true, 0},
        {R"({"x":2e3})", true, 2000},
        {R"({"x":25E-1})", true, 2.5},
        {R"({"x":"5"})", false, 0},  // a string is no number
        {R"({"x":true})", false, 0},
        {R"({"x":null})", false, 0},
        {R"({"y":1})", false, 0},
    };
    for(const auto& c : cases) {
        double v = -1;
        EXPECT_EQ(net_json_get_num(c.json, "$.x", &v), c.ok) << c.json;
        if(c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.json;
        }
    }
    double huge = 0;
    ASSERT_TRUE(net_json_get_num(R"({"x":1e999})", "$.x", &huge));
    EXPECT_DOUBLE_EQ(huge, 1e307);  // the exponent is capped
    ASSERT_TRUE(net_json_get_num(R"({"x":1e-999})", "$.x", &huge));
    // 1e-999 is below the smallest positive double and would round to zero, so the cap has to hold
    // for negative exponents too.
    EXPECT_GT(huge, 0.0);
}

// The last argument of the long getter is the fallback when the value is not a number, as 7 for
// "12". Fractions are cut toward zero, so -12.9 gives -12 and not -13.
TEST(JsonGet, LongAndBool) {
    EXPECT_EQ(net_json_get_long(R"({"x":12.9})", "$.x", 7), 12);
    EXPECT_EQ(net_json_get_long(R"({"x":-12.9})", "$.x", 7), -12);
    EXPECT_EQ(net_json_get_long(R"({"x":"12"})", "$.x", 7), 7);
    // Converting a double outside the range of long is undefined in C++, so the getter has to
    // clamp first.
    EXPECT_EQ(net_json_get_long(R"({"x":1e300})", "$.x", 7), LONG_MAX);
    EXPECT_EQ(net_json_get_long(R"({"x":-1e300})", "$.x", 7), LONG_MIN);
    bool b = false;
    EXPECT_TRUE(net_json_get_bool(R"({"x":true})", "$.x", &b));
    EXPECT_TRUE(b);
    // b is still true from the call before, so the check after this one proves that false is
    // really written.
    EXPECT_TRUE(net_json_get_bool(R"({"x":false})", "$.x", &b));
    EXPECT_FALSE(b);
    EXPECT_FALSE(net_json_get_bool(R"({"x":1})", "$.x", &b));
    EXPECT_FALSE(net_json_get_bool(R"({"x":"true"})", "$.x", &b));
}

TEST(JsonGet, Strings) {
    struct Case {
        const char* json;
        bool ok;
        std::string value;
    };
    const Case cases[] = {
        {R"({"s":"plain"})", true, "plain"},
        {R"({"s":""})", true, ""},
        {R"({"s":"a\"b\\c\/d"})", true, "a\"b\\c/d"},
        {R"({"s":"\b\f\n\r\t"})", true, "\b\f\n\r\t"},
        {R"({"s":"caf\u00e9"})", true, "caf\xe9"},  // one raw byte, not UTF-8
        {R"({"s":"\u0041\u00ff"})", true, "A\xff"},
        {R"({"s":"nul\u0000"})", true, std::string("nul\0", 4)},
        {R"({"s":"\u263A"})", false, ""},
        {R"({"s":"\u0100"})", false, ""},
        {R"({"s":"\u00"})", false, ""},
        {R"({"s":"\x"})", false, ""},
        {R"({"s":5})", false, ""},
        {R"({"s":null})", false, ""},
        {R"({"t":"x"})", false, ""},
        {"{\"s\":\"h\xc3\xa9\"}", true, "h\xc3\xa9"},  // raw UTF-8 passes through
    };
    for(const auto& c : cases) {
        // A marker that shows whether a failed call leaves the caller's string alone.
        std::string v = "unchanged";
        EXPECT_EQ(net_json_get_str(c.json, "$.s", &v), c.ok) << c.json;
        if(c.ok) {
            EXPECT_EQ(v, c.value) << c.json;
        } else {
            EXPECT_EQ(v, "unchanged") << c.json;
        }
    }
}

TEST(JsonNext, WalksArraysAndObjects) {
    const std::string doc = R"({"list": [1, "two", {"x": [3]}, []], "obj": {"a": 1, "b\"q": {"c": 2}}, "none": [], "nobj": {}})";
    int len = 0;
    const int at = net_json_get(doc, "$.list", &len);
    ASSERT_GE(at, 0);
    // The walk covers the container its text starts with, so the list is cut out first; given the
    // whole document it would step through the outer members.
    const std::string_view list = std::string_view(doc).substr(static_cast<size_t>(at), static_cast<size_t>(len));
    std::vector<std::string> values;
    std::string_view key;
    std::string_view val;
    // Zero serves both as start and as end: an offset returned for an element is past the opening
    // bracket and so cannot be 0.
    for(size_t ofs = net_json_next(list, 0, &key, &val); ofs != 0; ofs = net_json_next(list, ofs, &key, &val)) {
        EXPECT_TRUE(key.empty());
        values.emplace_back(val);
    }
    EXPECT_EQ(values, (std::vector<std::string>{"1", "\"two\"", R"({"x": [3]})", "[]"}));

    const int obj_at = net_json_get(doc, "$.obj", &len);
    const std::string_view obj = std::string_view(doc).substr(static_cast<size_t>(obj_at), static_cast<size_t>(len));
    std::vector<std::pair<std::string, std::string>> members;
    for(size_t ofs = net_json_next(obj, 0, &key, &val); ofs != 0; ofs = net_json_next(obj, ofs, &key, &val)) {
        members.emplace_back(key, val);
    }
    EXPECT_EQ(members, (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b\\\"q", R"({"c": 2})"}}));

    for(const char* empty : {"$.none", "$.nobj"}) {
        const int e = net_json_get(doc, empty, &len);
        EXPECT_EQ(net_json_next(std::string_view(doc).substr(static_cast<size_t>(e), static_cast<size_t>(len)), 0, &key, &val), 0u);
    }
    EXPECT_EQ(net_json_next("5", 0, &key, &val), 0u);
    EXPECT_EQ(net_json_next("", 0, &key, &val), 0u);
    // Offset 3 lies behind the comma, so the walk resumes right before the x.
    EXPECT_EQ(net_json_next("[1, x]", 3, &key, &val), 0u);  // a bad element ends the walk
}

// Fixed-seed random JSON-like text: every getter stays inside the text and never crashes.
TEST(JsonFuzz, RandomText) {
    std::mt19937 rng(99);
    const char alphabet[] = "{}[]\",:\\u0123456789abcdefEe+-.tfn \n";
    const char* paths[] = {"$", "$.a", "$.a[0]", "$[1].b", "$.a.b.c", "$[0][0][0]"};
    for(int round = 0; round < 100000; round++) {
        std::string text(rng() % 48, ' ');
        for(auto& ch : text) ch = alphabet[rng() % (sizeof(alphabet) - 1)];
        // About one text in four gets a valid start, so that paths beginning with $.a get past the
        // key.
        if(rng() % 4 == 0) text = "{\"a\":" + text;
        // The copy has no terminator: the last byte stays unset, so a getter that looks for a NUL
        // instead of using the view's length is not helped by one.
        const std::unique_ptr<char[]> copy(new char[text.size() + 1]);
        memcpy(copy.get(), text.data(), text.size());
        const std::string_view view(copy.get(), text.size());
        for(const char* path : paths) {
            // A success that forgets to write the length leaves -5 and fails the check below.
            int len = -5;
            const int ofs = net_json_get(view, path, &len);
            if(ofs >= 0) {
                ASSERT_GE(len, 0);
                ASSERT_LE(static_cast<size_t>(ofs) + static_cast<size_t>(len), view.size());
            } else {
                ASSERT_TRUE(ofs == kNetJsonInvalid || ofs == kNetJsonTooDeep || ofs == kNetJsonNotFound);
            }
            double d;
            bool b;
            std::string s;
            net_json_get_num(view, path, &d);
            net_json_get_bool(view, path, &b);
            net_json_get_str(view, path, &s);
            net_json_get_long(view, path, 0);
        }
        std::string_view key, val;
        size_t ofs = 0;
        // The text has at most 52 characters (47 and the 5 of the prefix), so 100 steps are enough
        // for a walk that advances, and one that does not still ends.
        for(int steps = 0; steps < 100; steps++) {
            ofs = net_json_next(view, ofs, &key, &val);
            if(ofs == 0) break;
            ASSERT_LE(ofs, view.size());
        }
    }
}

} // namespace
