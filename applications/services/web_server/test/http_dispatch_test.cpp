// Route lists and dispatch: table order, prefix rules, remaining paths, methods, head-only entries
// and contexts; a fixed-seed fuzz of dispatch and of query-variable reading.

#include "web_server/http_handler.h"
#include "web_server/http_response.h"

#include <network/http_parse.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Dispatches requests through a five-row handler table whose callbacks write down which entry was
// asked, with what remaining path and in which phase, so that tests can compare the exact order of
// calls. A row's context carries its name and the remaining path it accepts, and the callbacks
// append to the vector behind g_calls, which a test must set before it dispatches. Separate tests
// cover a module's sub list, JSON escaping and query variables. Both fuzz runs use fixed seeds, so
// a failure comes back with the same inputs.
struct Call {
    std::string entry;
    std::string rest;
    bool head;
};

// Points to a vector owned by the running test. record() uses it unchecked, so it has to stay set
// for as long as requests are dispatched.
std::vector<Call>* g_calls = nullptr;

// Entries named by their context; they take the request when the remaining path is `accept`
// (or always, for "*").
struct EntryCtx {
    std::string name;
    std::string accept;
};

// Logs the call before deciding, so entries that decline show up in the trace as well. Returning
// false lets dispatch go on to later rows.
bool record(const TekoString* path, void* context, bool head) {
    auto* ctx = static_cast<EntryCtx*>(context);
    const std::string rest = teko_string_get_cstr(path);
    g_calls->push_back({ctx->name, rest, head});
    return ctx->accept == "*" || rest == ctx->accept;
}

bool on_request(const TekoString* path, NetConn*, NetHttpMessage*, void* context) {
    return record(path, context, false);
}

bool on_headers(const TekoString* path, NetConn*, NetHttpMessage*, void* context) {
    return record(path, context, true);
}

int g_allocs = 0;
int g_frees = 0;

// The id becomes part of the function name and, as text, the entry's name: screen_ws gives
// alloc_screen_ws and traces as "screen_ws". Each row needs its own function because the callback
// takes no argument that could tell rows apart.
#define ENTRY_CTX(id, accept)                                                                                  \
    void* alloc_##id() {                                                                                       \
        g_allocs++;                                                                                            \
        return new EntryCtx{#id, accept};                                                                      \
    }
// An empty accept string means that nothing may remain after the row's uri: "status" is taken,
// while "statusx" leaves "x" and is declined.
ENTRY_CTX(status, "")
ENTRY_CTX(screen, "")
ENTRY_CTX(screen_ws, "")
ENTRY_CTX(upload, "")
ENTRY_CTX(any, "*")

void free_ctx(void* context) {
    g_frees++;
    // The cast must name the type the alloc functions create; its string members need their
    // destructors run.
    delete static_cast<EntryCtx*>(context);
}

// The order matters: "screen" stands before "screen/ws" so that a declined request can be seen
// moving on. The last row's empty uri is a prefix of every path, so it catches what earlier rows
// leave, but only for methods that begin with P.
constexpr HttpHandler kRows[] = {
    {"status", "GET", HttpHandlerCustom, nullptr, nullptr, nullptr, alloc_status, free_ctx, on_request, nullptr, nullptr},
    {"screen", "*", HttpHandlerCustom, nullptr, nullptr, nullptr, alloc_screen, free_ctx, on_request, nullptr, nullptr},
    {"screen/ws", "*", HttpHandlerCustom, nullptr, nullptr, nullptr, alloc_screen_ws, free_ctx, on_request, nullptr,
        nullptr},
    {"upload", "POST", HttpHandlerCustom, nullptr, nullptr, nullptr, alloc_upload, free_ctx, nullptr, on_headers, nullptr},
    {"", "P*", HttpHandlerCustom, nullptr, nullptr, nullptr, alloc_any, free_ctx, on_request, on_headers, nullptr},
};
constexpr HttpHandlerTable kTable = {kRows, std::size(kRows)};

class DispatchTest : public testing::Test {
protected:
    void SetUp() override {
        g_calls = &calls_;
        g_allocs = g_frees = 0;
        // Adding the table already makes the contexts, so the counters must be reset before this
        // call.
        http_handler_add_table(&list_, &kTable);
    }
    void TearDown() override {
        // Also runs after a test that freed the list itself, so freeing an emptied list has to do
        // nothing.
        http_handler_list_free(&list_);
        g_calls = nullptr;
    }

    // The callbacks ignore the connection and the message, so a zeroed connection is enough. The
    // path text is freed before returning, which is why record() keeps its own copy of the
    // remaining path.
    bool dispatch(const char* method, const char* path, bool head = false) {
        NetHttpMessage hm{};
        hm.method = method;
        hm.uri = path;
        TekoString* text = teko_string_alloc_set_str(path);
        NetConn conn{};
        const bool taken = head ? http_handle_headers(text, &list_, &conn, &hm) : http_handle_request(text, &list_, &conn, &hm);
        teko_string_free(text);
        return taken;
    }

    // Every call ends with a space, the last one too, so expected traces need it: "H:upload(x)
    // H:any(uploadx) ". No calls give an empty string.
    std::string trace() const {
        std::string out;
        for(const Call& c : calls_) out += (c.head ? "H:" : "") + c.entry + "(" + c.rest + ") ";
        return out;
    }

    HttpHandlersList_t list_{};
    std::vector<Call> calls_;
};

TEST_F(DispatchTest, ContextsAreMadeOnceAndFreedWithTheList) {
    EXPECT_EQ(g_allocs, 5);
    http_handler_list_free(&list_);
    EXPECT_EQ(g_frees, 5);
    EXPECT_EQ(list_.head, nullptr);
}

TEST_F(DispatchTest, BodyDispatchCases) {
    struct Case {
        const char* method;
        const char* path;
        bool taken;
        const char* trace;
    };
    // One slash after the matched uri is dropped, and no more: "status/system" leaves "system",
    // "status//a" leaves "/a".
    const Case cases[] = {
        {"GET", "status", true, "status() "},
        {"GET", "status/system", false, "status(system) "},
        // Plain prefix: "statusx" reaches the status entry, which declines it.
        {"GET", "statusx", false, "status(x) "},
        {"GET", "status//a", false, "status(/a) "},
        {"POST", "status", true, "any(status) "},
        // "screen" declines "screen/ws", which the next entry then takes.
        {"GET", "screen/ws", true, "screen(ws) screen_ws() "},
        {"DELETE", "screen", true, "screen() "},
        // A head-only entry is skipped when the whole request is dispatched.
        {"POST", "upload", true, "any(upload) "},
        {"GET", "upload", false, ""},
        {"PUT", "", true, "any() "},
        {"PATCH", "x", true, "any(x) "},
        {"HEAD", "x", false, ""},
    };
    for(const Case& c : cases) {
        calls_.clear();
        EXPECT_EQ(dispatch(c.method, c.path), c.taken) << c.method << " " << c.path;
        EXPECT_EQ(trace(), c.trace) << c.method << " " << c.path;
    }
}

TEST_F(DispatchTest, HeadDispatchCallsOnlyHeadCallbacks) {
    EXPECT_TRUE(dispatch("POST", "upload", true));
    EXPECT_EQ(trace(), "H:upload() ");
    calls_.clear();
    EXPECT_TRUE(dispatch("POST", "uploadx", true));
    // The empty uri strips nothing, so after "upload" declines "x" the last entry sees the whole
    // "uploadx".
    EXPECT_EQ(trace(), "H:upload(x) H:any(uploadx) ");
    calls_.clear();
    // The status row matches but has no head callback, so nobody is asked.
    EXPECT_FALSE(dispatch("GET", "status", true));
    EXPECT_EQ(trace(), "");
}

TEST(DispatchSubList, ModuleContextDispatchesIntoItsOwnList) {
    std::vector<Call> calls;
    g_calls = &calls;
    HttpHandlerSubList* sub = http_handler_sub_list_alloc(&kTable);
    TekoString* path = teko_string_alloc_set_str("screen/ws");
    NetHttpMessage hm{};
    hm.method = "GET";
    NetConn conn{};
    EXPECT_TRUE(http_handler_sub_list_request(path, &conn, &hm, sub));
    // The only rows with head callbacks want POST or a method beginning with P, so a GET finds
    // none.
    EXPECT_FALSE(http_handler_sub_list_headers(path, &conn, &hm, sub));
    teko_string_free(path);
    http_handler_sub_list_free(sub);
    g_calls = nullptr;
}

TEST(JsonEscape, OrdinaryTextStaysTheSameOthersAreEscaped) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"DOVA Box", "DOVA Box"},
        {"a\"b", "a\\\"b"},
        {"back\\slash", "back\\\\slash"},
        {"line\nfeed\r\t", "line\\nfeed\\r\\t"},
        {std::string("nul\0x", 5), "nul\\u0000x"},
        {"\x1f", "\\u001f"},
        {"caf\xc3\xa9 \xe2\x88\x9e", "caf\xc3\xa9 \xe2\x88\x9e"},
        {"bad \xff \xc3", "bad \\ufffd \\ufffd"},
        {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},  // a UTF-16 surrogate is not UTF-8
    };
    for(const Case& c : cases) {
        TekoString* out = teko_string_alloc();
        http_json_escape_cat(out, c.in);
        // Compared by size, so that a raw NUL left in the output could not hide what follows it.
        EXPECT_EQ(std::string(teko_string_get_cstr(out), teko_string_size(out)), c.out);
        teko_string_free(out);
    }
    TekoString* members = teko_string_alloc();
    http_json_add_str(members, "name", "x\"y");
    // A raw value is added without quotes, and the comma appears only because a member is already
    // there.
    http_json_add_raw(members, "n", "5");
    EXPECT_STREQ(teko_string_get_cstr(members), "\"name\":\"x\\\"y\",\"n\":5");
    teko_string_free(members);
}

// Random methods and paths made of the characters that matter to the prefix rules.
TEST_F(DispatchTest, FuzzDispatchKeepsItsRules) {
    std::mt19937 random(12345);
    const char* methods[] = {"GET", "POST", "PUT", "DELETE", "OPTIONS", "PAT", "", "*", "G?T"};
    const std::string alphabet = "status/creenwsupload?*#%.x";
    for(int i = 0; i < 20000; i++) {
        std::string path;
        const size_t length = random() % 16;
        for(size_t k = 0; k < length; k++) path += alphabet[random() % alphabet.size()];
        const char* method = methods[random() % std::size(methods)];
        calls_.clear();
        const bool head = random() % 2;
        const bool taken = dispatch(method, path.c_str(), head);
        // Whoever took it was the last one asked, and every entry asked had a matching prefix.
        if(taken) {
            ASSERT_FALSE(calls_.empty());
        }
        for(const Call& c : calls_) {
            ASSERT_EQ(c.head, head);
            // Has to come before the suffix check, where the subtraction would wrap around if the
            // remaining path were longer than the path.
            ASSERT_LE(c.rest.size(), path.size());
            ASSERT_EQ(path.substr(path.size() - c.rest.size()), c.rest) << path;
        }
    }
}

TEST(QueryFuzz, VariablesAreAlwaysTerminatedAndBounded) {
    std::mt19937 random(777);
    const std::string alphabet = "ab=&%+20xX-";
    for(int i = 0; i < 50000; i++) {
        std::string query;
        const size_t length = random() % 40;
        for(size_t k = 0; k < length; k++) query += alphabet[random() % alphabet.size()];
        NetHttpMessage hm{};
        hm.query = query;
        // Room for five characters and the terminator, while queries run up to 39 characters, so
        // values too long for the buffer do occur.
        char buf[6];
        // With no zero byte in the buffer beforehand, a terminator found later must have been
        // written by the call.
        std::memset(buf, 'Z', sizeof(buf));
        const int n = http_get_var(&hm, "a", buf, sizeof(buf));
        if(n >= 0) {
            ASSERT_LT(static_cast<size_t>(n), sizeof(buf)) << query;
            ASSERT_EQ(buf[n], '\0') << query;
        } else {
            // A failed lookup must still leave an empty string behind.
            ASSERT_EQ(buf[0], '\0') << query;
        }
    }
}

}  // namespace
