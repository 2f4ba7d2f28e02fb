// The storage and asset routes on a card of their own, through the real route tables: streamed
// writes, reads, lists, removal, folders, the outside-path rules, and the asset folders.

#include "web_test_support.h"

#include "web_server/web_srv_root.h"

#include <card_test/card_fixture.h>
#include <cjson/cJSON.h>
#include <storage_test/storage_fixture.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using web_test::exchange;
using web_test::request;
using web_test::Response;

constexpr const char* kBadRequest = "{\"error\":\"Bad Request\"}\n";
constexpr const char* kOk = "{\"result\":\"OK\"}\n";
constexpr const char* kOpenFailed = "{\"error\":\"Failed to open file for writing\"}\n";

class StorageRoutesTest : public storage_test::StorageTest {
protected:
    void SetUp() override {
        storage_test::StorageTest::SetUp();
        server_ = std::make_unique<web_test::ServerThread>(&web_srv_root_table);
    }
    void TearDown() override {
        server_.reset();
        storage_test::StorageTest::TearDown();
    }

    Response call(const std::string& method, const std::string& target, const std::string& body = "") {
        return exchange(server_->port(), request(method, target, "", body));
    }

    std::string host(const std::string& relative) {
        return board_.volume(1, relative);
    }

    std::unique_ptr<web_test::ServerThread> server_;
};

TEST_F(StorageRoutesTest, WriteReadListRemove) {
    const std::string content(600000, 'z');  // more than the receive limit: streamed to the file
    EXPECT_EQ(call("POST", "/api/storage/write?path=/ext/big.bin", content).body, kOk);
    EXPECT_EQ(read("/ext/big.bin"), content);

    Response r = call("GET", "/api/storage/read?path=/ext/big.bin");
    EXPECT_EQ(r.status, 200) << r.raw.size() << " bytes: " << r.raw.substr(0, 300);
    EXPECT_EQ(r.body.size(), content.size());
    EXPECT_NE(r.head.find("Content-Type: application/octet-stream\r\n"), std::string::npos);
    EXPECT_NE(r.head.find("Content-Disposition: attachment; filename=\"big.bin\"\r\n"), std::string::npos);

    EXPECT_EQ(call("POST", "/api/storage/mkdir?path=/ext/dir/").body, kOk);
    EXPECT_EQ(call("POST", "/api/storage/mkdir?path=/ext/dir").body, kBadRequest);
    EXPECT_EQ(call("POST", "/api/storage/write?path=/ext/dir/empty.txt", "").body, kOk);
    r = call("GET", "/api/storage/list?path=/ext/dir");
    EXPECT_EQ(r.body, "{\"list\":[{\"type\":\"file\",\"name\":\"empty.txt\",\"size\":0}]}\n");

    EXPECT_EQ(call("DELETE", "/api/storage/remove?path=/ext/dir").body, kOk);
    EXPECT_FALSE(storage_dir_exists(storage_, "/ext/dir"));
    EXPECT_EQ(call("DELETE", "/api/storage/remove?path=/ext/dir").body, kBadRequest);
    EXPECT_EQ(call("DELETE", "/api/storage/remove?path=/ext/big.bin").body, kOk);
}

TEST_F(StorageRoutesTest, ListEscapesNamesAndGivesSizes) {
    // The card's file system has no quotes or backslashes in names; a name the card does allow
    // must come back byte for byte.
    ASSERT_TRUE(card_test::write_host_file(host("it's (1) caf\xC3\xA9.txt"), "12345"));
    ASSERT_TRUE(card_test::write_host_file(host("plain.txt"), "1"));
    ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/folder"));
    const std::string long_name(100, 'n');
    ASSERT_TRUE(card_test::write_host_file(host(long_name), ""));
    const Response r = call("GET", "/api/storage/list?path=/ext");
    cJSON* json = cJSON_Parse(r.body.c_str());
    ASSERT_NE(json, nullptr) << r.body;
    const cJSON* list = cJSON_GetObjectItem(json, "list");
    std::string seen;
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, list) {
        seen += std::string(cJSON_GetObjectItem(item, "type")->valuestring) + ":" +
                cJSON_GetObjectItem(item, "name")->valuestring;
        const cJSON* size = cJSON_GetObjectItem(item, "size");
        if(size) seen += "=" + std::to_string(size->valueint);
        seen += " ";
    }
    cJSON_Delete(json);
    EXPECT_NE(seen.find("file:it's (1) caf\xC3\xA9.txt=5 "), std::string::npos) << seen;
    EXPECT_NE(seen.find("file:plain.txt=1 "), std::string::npos) << seen;
    EXPECT_NE(seen.find("dir:folder "), std::string::npos) << seen;
    // Names are whole, however long.
    EXPECT_NE(seen.find("file:" + long_name + "=0 "), std::string::npos) << seen;
}

TEST_F(StorageRoutesTest, PathsOutsideTheAllowedPlacesAreRefused) {
    ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/apps_data"));
    ASSERT_TRUE(storage_simply_mkdir(storage_, "/ext/apps_data/web_server"));
    ASSERT_TRUE(write("/ext/apps_data/web_server/access.json", "{\"access_mode\":1}"));
    const char* paths[] = {
        "/int/x",
        "x",
        "/extra",
        "/ext/../bkp/x",
        "/ext/a/../../x",
        "/ext/..",
        "/ext//x",
        "/ext/a\\..\\x",
        "/ext/apps_data/web_server/access.json",
        "/ext/APPS_DATA/web_server/access.json",
        "/ext/Apps_Data",
        "/ext/apps_data./web_server/access.json",
        "/ext/apps_data /x",
        "/ext/x%00y",
        "/bkp/x",
        "/data/access.json",
        "/assets/www/index.html",
    };
    for(const char* path : paths) {
        std::string target = "?path=";
        for(const char* p = path; *p; p++) target += *p == ' ' ? std::string("%20") : std::string(1, *p);
        EXPECT_EQ(call("GET", "/api/storage/read" + target).body, kBadRequest) << path;
        EXPECT_EQ(call("GET", "/api/storage/list" + target).body, kBadRequest) << path;
        EXPECT_EQ(call("POST", "/api/storage/mkdir" + target).body, kBadRequest) << path;
        EXPECT_EQ(call("DELETE", "/api/storage/remove" + target).body, kBadRequest) << path;
        EXPECT_EQ(call("POST", "/api/storage/write" + target, "evil").body, kBadRequest) << path;
    }
    // The volume itself is neither removed nor written.
    EXPECT_EQ(call("DELETE", "/api/storage/remove?path=/ext").body, kBadRequest);
    EXPECT_EQ(call("DELETE", "/api/storage/remove?path=/ext/").body, kBadRequest);
    EXPECT_EQ(call("POST", "/api/storage/write?path=/ext", "x").body, kBadRequest);
    // A path longer than the query buffer is refused, not cut.
    EXPECT_EQ(call("POST", "/api/storage/write?path=/ext/" + std::string(70, 'a'), "x").body, kBadRequest);
    EXPECT_EQ(read("/ext/apps_data/web_server/access.json"), "{\"access_mode\":1}");
    EXPECT_EQ(call("GET", "/api/storage/list?path=/ext/").status, 200);
}

TEST_F(StorageRoutesTest, WriteEdgeCases) {
    // Content-Length 0: an empty file, answered at once.
    EXPECT_EQ(call("POST", "/api/storage/write?path=/ext/zero", "").body, kOk);
    bool ok = false;
    EXPECT_EQ(read("/ext/zero", &ok), "");
    EXPECT_TRUE(ok);
    // The parent folder is made, one level.
    EXPECT_EQ(call("POST", "/api/storage/write?path=/ext/new/f.txt", "abc").body, kOk);
    EXPECT_EQ(read("/ext/new/f.txt"), "abc");
    EXPECT_EQ(call("POST", "/api/storage/write?path=/ext/n1/n2/f.txt", "abc").body, kOpenFailed);
    // An existing file is replaced; a folder is not.
    EXPECT_EQ(call("POST", "/api/storage/write?path=/ext/new/f.txt", "z").body, kOk);
    EXPECT_EQ(read("/ext/new/f.txt"), "z");
    EXPECT_EQ(call("POST", "/api/storage/write?path=/ext/new", "z").body, kOpenFailed);
    EXPECT_TRUE(storage_dir_exists(storage_, "/ext/new"));
    // Reading something that is not a file.
    EXPECT_EQ(call("GET", "/api/storage/read?path=/ext/new").body, kBadRequest);
    EXPECT_EQ(call("GET", "/api/storage/read?path=/ext/none").body, kBadRequest);
    EXPECT_EQ(call("GET", "/api/storage/read").body, kBadRequest);
}

TEST_F(StorageRoutesTest, UploadWithoutLengthIsRefusedAtHeadTime) {
    const std::string heads[] = {
        "POST /api/storage/write?path=/ext/nolen HTTP/1.1\r\nHost: d\r\n\r\nabc",
        "POST /api/storage/write?path=/ext/nolen HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
        "POST /api/assets/upload?app_id=a&file=nolen HTTP/1.1\r\nHost: d\r\n\r\nabc",
    };
    for(const std::string& head : heads) {
        const Response r = exchange(server_->port(), head);
        EXPECT_EQ(r.body, kBadRequest) << head;
    }
    EXPECT_FALSE(storage_common_exists(storage_, "/ext/nolen"));
    EXPECT_FALSE(storage_common_exists(storage_, "/ext/assets/a/nolen"));
}

// An upload goes to a temporary file: while it runs, and after it broke off, the old file is
// there as it was and readers of it are served; nothing waits for the upload's file.
TEST_F(StorageRoutesTest, BrokenOffUploadLeavesTheOldFile) {
    ASSERT_TRUE(write("/ext/old.bin", "old"));
    const int fd = net_test::tcp_connect(server_->port(), "127.0.0.1");
    net_test::send_all(fd, "POST /api/storage/write?path=/ext/old.bin HTTP/1.1\r\nContent-Length: 1000\r\n\r\npartial");
    ASSERT_TRUE(net_test::wait_until([&] {
        FileInfo info{};
        return storage_common_stat(storage_, "/ext/.old.bin.upload", &info) == FSE_OK && info.size == 7;
    }));
    EXPECT_EQ(call("GET", "/api/storage/read?path=/ext/old.bin").body, "old");
    // A second upload of the same file is turned away at once.
    const Response second = call("POST", "/api/storage/write?path=/ext/old.bin", "other");
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(second.body, "{\"error\":\"File is in use\"}\n");
    close(fd);
    ASSERT_TRUE(net_test::wait_until([&] { return !storage_common_exists(storage_, "/ext/.old.bin.upload"); }));
    EXPECT_EQ(read("/ext/old.bin"), "old");
    // A whole upload takes the name.
    EXPECT_EQ(call("POST", "/api/storage/write?path=/ext/old.bin", "new").body, kOk);
    EXPECT_EQ(read("/ext/old.bin"), "new");
    EXPECT_FALSE(storage_common_exists(storage_, "/ext/.old.bin.upload"));
}

// A download whose client does not read keeps its file open; another download of it is
// answered at once instead of waiting for the first.
TEST_F(StorageRoutesTest, SecondReaderOfAFileInUseIsAnsweredAtOnce) {
    // Larger than the socket buffers take: the server keeps the file open.
    ASSERT_TRUE(write("/ext/big.bin", std::string(32 * 1024 * 1024, 'b')));
    const int fd = net_test::tcp_connect(server_->port(), "127.0.0.1");
    net_test::send_all(fd, request("GET", "/api/storage/read?path=/ext/big.bin"));
    // The answer has begun: the server has the file open.
    EXPECT_EQ(net_test::recv_bytes(fd, 12).substr(0, 12), "HTTP/1.1 200");
    EXPECT_EQ(call("GET", "/api/storage/read?path=/ext/big.bin").status, 409);
    close(fd);
}

TEST_F(StorageRoutesTest, StatusAddsUp) {
    const Response r = call("GET", "/api/storage/status");
    cJSON* json = cJSON_Parse(r.body.c_str());
    ASSERT_NE(json, nullptr) << r.body;
    const double used = cJSON_GetObjectItem(json, "used_bytes")->valuedouble;
    const double free_bytes = cJSON_GetObjectItem(json, "free_bytes")->valuedouble;
    const double total = cJSON_GetObjectItem(json, "total_bytes")->valuedouble;
    cJSON_Delete(json);
    EXPECT_GT(total, 0.0);
    EXPECT_EQ(used + free_bytes, total);
}

TEST_F(StorageRoutesTest, AssetsOnAFreshCard) {
    EXPECT_FALSE(storage_dir_exists(storage_, "/ext/assets"));
    EXPECT_EQ(call("POST", "/api/assets/upload?app_id=myapp&file=logo.bin", "LOGO").body, kOk);
    EXPECT_EQ(read("/ext/assets/myapp/logo.bin"), "LOGO");
    EXPECT_EQ(call("POST", "/api/assets/upload?app_id=myapp&file=images/big.bin", std::string(300000, 'i')).body, kOk);
    EXPECT_EQ(read("/ext/assets/myapp/images/big.bin").size(), 300000u);

    struct Case {
        const char* query;
        const char* body;
    };
    const Case refused[] = {
        {"app_id=myapp&file=../x", kOpenFailed},
        {"app_id=myapp&file=images/../../x", kOpenFailed},
        {"app_id=..&file=x", kOpenFailed},
        {"app_id=a/b&file=x", kOpenFailed},
        {"app_id=myapp&file=/abs", kOpenFailed},
        {"app_id=myapp&file=a\\..\\b", kOpenFailed},
        {"app_id=myapp", kBadRequest},
        {"file=x", kBadRequest},
        {"app_id=&file=x", kBadRequest},
        {"app_id=myapp&file=0123456789012345678901234567890123456789", kBadRequest},
    };
    for(const Case& c : refused) {
        EXPECT_EQ(call("POST", std::string("/api/assets/upload?") + c.query, "x").body, c.body) << c.query;
    }
    EXPECT_FALSE(storage_common_exists(storage_, "/ext/assets/x"));
    EXPECT_FALSE(storage_common_exists(storage_, "/ext/x"));

    // Removing: only a whole application's folder, and nothing outside.
    const char* refused_removals[] = {"", "?app_id=..", "?app_id=.", "?app_id=myapp/images", "?app_id=nothere"};
    for(const char* query : refused_removals) {
        EXPECT_EQ(call("DELETE", std::string("/api/assets/upload") + query).body, kBadRequest) << query;
    }
    EXPECT_TRUE(storage_dir_exists(storage_, "/ext/assets/myapp/images"));
    EXPECT_EQ(call("DELETE", "/api/assets/upload?app_id=myapp").body, kOk);
    EXPECT_FALSE(storage_dir_exists(storage_, "/ext/assets/myapp"));
    EXPECT_TRUE(storage_dir_exists(storage_, "/ext/assets"));
}

TEST_F(StorageRoutesTest, CurlUploadAndDownload) {
    const std::string file = board_.path() + "/upload.bin";
    std::string content;
    for(int i = 0; i < 200000; i++) content += static_cast<char>(i * 7);
    ASSERT_TRUE(card_test::write_host_file(file, content));
    const std::string base = "http://127.0.0.1:" + std::to_string(server_->port());
    // curl asks "Expect: 100-continue" for a large body; the server does not answer that, and curl
    // sends the body after its own short wait.
    EXPECT_EQ(web_test::curl("--data-binary @" + file + " '" + base + "/api/storage/write?path=/ext/c.bin'"), kOk);
    const std::string copy = board_.path() + "/download.bin";
    EXPECT_EQ(web_test::curl("-o " + copy + " -w '%{http_code}' '" + base + "/api/storage/read?path=/ext/c.bin'"), "200");
    const std::string downloaded = card_test::read_host_file(copy).value_or("");
    EXPECT_EQ(downloaded.size(), content.size());
    EXPECT_TRUE(downloaded == content);
}

}  // namespace
