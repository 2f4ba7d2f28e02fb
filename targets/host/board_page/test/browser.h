#pragma once
// Headless Chromium driven over its debugging protocol, for tests of web pages: open a page,
// evaluate script in it, type keys.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

struct NetMgr;

namespace browser_test {

class Browser {
public:
    static constexpr const char* kChromium = "/usr/bin/chromium";
    static bool installed();

    // Starts Chromium on `url`; check ready() before use.
    explicit Browser(const std::string& url);
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // True once the page's debugging connection is open.
    bool ready() const;
    // Why it is not ready.
    std::string error() const;
    // What Chromium printed (its message-bus complaints left out), for failure reports.
    std::string log() const;
    // Evaluates an expression (promises are awaited) and returns its value as JSON text, or ""
    // on failure.
    std::string evaluate(const std::string& expression, int timeout_ms = 5000);
    // Presses and releases a key ("Enter", "ArrowUp", " " ...) as the keyboard would.
    bool press_key(const std::string& key, const std::string& code, int key_code);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace browser_test
