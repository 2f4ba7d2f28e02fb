// The published API description (www/openapi.json, served from the device's page folder) and the
// route tables the server dispatches through describe the same routes.

#include "web_server/web_srv_root.h"

#include <http_api/http_api.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// Turns the dispatch tables and the JSON description into sets of "<method> <path>" strings and
// compares them in both directions, then checks the version, summaries and answers that the
// description states. collect() walks nested tables, and routes() starts it at the root table and
// again at the access table. The fixture parses the description afresh for each test. Table
// methods are lowercased because the description's keys are lower case.
std::string lower(std::string text) {
    for(char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "<method> <path>" of every leaf row. Rows with the method "*" (answers for any other method)
// and the OPTIONS answer are not operations of their own.
void collect(const HttpHandlerTable* table, const std::string& prefix, std::set<std::string>* ops) {
    for(size_t i = 0; i < table->count; i++) {
        const HttpHandler& row = table->rows[i];
        std::string path = prefix;
        // A uri with a leading slash replaces the prefix, another is joined to it, and an empty
        // one keeps it: under "/api", "/x" gives "/x", "x" gives "/api/x" and "" stays "/api".
        if(row.uri[0] == '/') {
            path = row.uri;
        } else if(row.uri[0] != '\0') {
            path += "/" + std::string(row.uri);
        }
        if(row.type == HttpHandlerDir) {
            // The row's own path is left out, so directory rows with the same method become one
            // operation.
            ops->insert(lower(row.method) + " /{file}");
        } else if(row.sub_table) {
            // Tested before the method, so a row with a sub table is walked even when its method
            // is "*".
            collect(row.sub_table, path, ops);
        } else if(std::string(row.method) != "*" && std::string(row.method) != "OPTIONS") {
            ops->insert(lower(row.method) + " " + path);
        }
    }
}

std::set<std::string> routes() {
    std::set<std::string> ops;
    collect(&web_srv_root_table, "", &ops);
    // The access endpoint is reached from the "/api" entry itself.
    collect(&http_api_access_table, "/api", &ops);
    return ops;
}

class OpenApiTest : public testing::Test {
protected:
    void SetUp() override {
        std::ifstream file(DOVA_OPENAPI_FILE);
        std::stringstream text;
        text << file.rdbuf();
        // A file that cannot be opened leaves the text empty, which also parses to null, so the
        // assertion below catches both cases.
        doc_ = cJSON_Parse(text.str().c_str());
        ASSERT_NE(doc_, nullptr) << "not JSON: " << DOVA_OPENAPI_FILE;
    }
    void TearDown() override {
        // Runs even when SetUp's assertion failed; cJSON_Delete accepts null.
        cJSON_Delete(doc_);
    }
    cJSON* doc_ = nullptr;
};

// A path in the description may also hold keys that are not methods, such as "parameters", so only
// these names count as operations.
constexpr const char* kMethods[] = {"get", "put", "post", "delete", "options", "head", "patch", "trace"};

TEST_F(OpenApiTest, DescribesExactlyTheRoutesOfTheTables) {
    std::set<std::string> described;
    const cJSON* path = nullptr;
    cJSON_ArrayForEach(path, cJSON_GetObjectItemCaseSensitive(doc_, "paths")) {
        for(const char* method : kMethods) {
            if(cJSON_GetObjectItemCaseSensitive(path, method)) described.insert(std::string(method) + " " + path->string);
        }
    }
    const std::set<std::string> served = routes();
    for(const std::string& op : served) EXPECT_TRUE(described.count(op)) << "not described: " << op;
    for(const std::string& op : described) EXPECT_TRUE(served.count(op)) << "described, not served: " << op;
    // Two empty sets would agree with each other; this makes sure the tables were really walked.
    EXPECT_GT(served.size(), 20u);
}

TEST_F(OpenApiTest, EveryApiOperationStatesTheGateAndItsAnswers) {
    EXPECT_EQ(std::string(cJSON_GetObjectItemCaseSensitive(doc_, "openapi")->valuestring).substr(0, 2), "3.");
    // The description and HTTP_API_SEMVER have to be changed together.
    EXPECT_STREQ(cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(doc_, "info"), "version")->valuestring,
        HTTP_API_SEMVER);
    const cJSON* path = nullptr;
    cJSON_ArrayForEach(path, cJSON_GetObjectItemCaseSensitive(doc_, "paths")) {
        const bool api = std::string(path->string).rfind("/api/", 0) == 0;
        const cJSON* op = nullptr;
        // Takes every member of a path as an operation, so a key shared by the whole path would
        // fail here.
        cJSON_ArrayForEach(op, path) {
            const std::string name = std::string(op->string) + " " + path->string;
            EXPECT_TRUE(cJSON_IsString(cJSON_GetObjectItemCaseSensitive(op, "summary"))) << name;
            const cJSON* responses = cJSON_GetObjectItemCaseSensitive(op, "responses");
            ASSERT_TRUE(cJSON_IsObject(responses)) << name;
            // 101 counts as success for WebSocket routes, which answer with a protocol switch
            // instead of 200.
            const bool success = cJSON_GetObjectItemCaseSensitive(responses, "200") ||
                                 cJSON_GetObjectItemCaseSensitive(responses, "101");
            EXPECT_TRUE(success) << name;
            if(api) {
                EXPECT_TRUE(cJSON_GetObjectItemCaseSensitive(responses, "403")) << name;
            }
        }
    }
}

}  // namespace
