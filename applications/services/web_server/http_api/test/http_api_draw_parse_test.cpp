// The draw request body: every rule of the element parser, bounds against huge input, and a
// fixed-seed fuzz of random JSON and of mutated valid bodies.

#include <http_api/http_api_draw_parse.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// The app_id is pasted in as raw JSON, quotes included, and elements as the raw inside of the
// array. That lets a test pass an over-long id, a non-object such as 5, or several elements joined
// by commas.
std::string body_of(const std::string& elements, const std::string& app_id = "\"app\"") {
    return "{\"app_id\":" + app_id + ",\"elements\":[" + elements + "]}";
}

// The smallest text element the parser takes: EveryRefusal shows that leaving out any of the four
// keys is refused.
const std::string kText = R"({"id":"t","type":"text","text":"Hi","font":"small"})";

// Copies the element out only on success, so a failed parse leaves the caller's object with its
// former content. The tests therefore stop with ASSERT_TRUE before they read it.
bool parse_one(const std::string& element, CanvasElement* out = nullptr) {
    std::string app_id;
    CanvasElementsArray elements;
    const bool ok = http_api_draw_parse(body_of(element), &app_id, &elements);
    if(ok && out) *out = elements.front();
    return ok;
}

TEST(DrawParse, TextWithDefaults) {
    // Only the required keys are given, so the values from the colour on are defaults. A 0 stands
    // for none in timeout and display_until, and for as wide as the text in width.
    CanvasElement e;
    ASSERT_TRUE(parse_one(kText, &e));
    EXPECT_EQ(e.id, "t");
    EXPECT_EQ(e.type, CanvasElementTypeText);
    EXPECT_EQ(e.text.text_str, "Hi");
    EXPECT_EQ(e.text.font, GuiFontBf4x5);
    EXPECT_EQ(e.text.color.r, 255);
    EXPECT_EQ(e.text.color.a, 255);
    EXPECT_EQ(e.text.width, 0u);
    EXPECT_EQ(e.text.scroll_rate_cpm, 0u);
    EXPECT_EQ(e.display, GuiDisplayIdFront);
    EXPECT_EQ(e.align, AlignDefault);
    EXPECT_EQ(e.x, 0);
    EXPECT_EQ(e.timeout, 0u);
    EXPECT_EQ(e.display_until, 0);
}

TEST(DrawParse, EveryKeyOfEachKind) {
    CanvasElement e;
    // Fractions are cut, not rounded: 30.9 gives 30 and 120.5 gives 120. 70000 is above the
    // INT16_MAX of 32767 and is brought down to it. The colour digits are red, green, blue and
    // alpha, in that order.
    ASSERT_TRUE(parse_one(R"({"id":"a","type":"text","text":"x","font":"big","color":"#10203040","width":30.9,
        "scroll_rate":120.5,"x":-3,"y":70000,"align":"bottom_right","display":"back","timeout":-5})", &e));
    EXPECT_EQ(e.text.font, GuiFontBf7x10);
    EXPECT_EQ(e.text.color.r, 0x10);
    EXPECT_EQ(e.text.color.g, 0x20);
    EXPECT_EQ(e.text.color.b, 0x30);
    EXPECT_EQ(e.text.color.a, 0x40);
    EXPECT_EQ(e.text.width, 30u);
    EXPECT_EQ(e.text.scroll_rate_cpm, 120u);
    EXPECT_EQ(e.x, -3);
    EXPECT_EQ(e.y, INT16_MAX);  // clipped
    EXPECT_EQ(e.align, AlignBottomRight);
    EXPECT_EQ(e.display, GuiDisplayIdBack);
    EXPECT_EQ(e.timeout, 0u);  // negative counts as none

    // An image path lands below the folder of the request's app_id, here the default "app" from
    // body_of. A builtin_image names a folder and a picture; the parser puts "images" between them
    // and adds ".bin".
    ASSERT_TRUE(parse_one(R"({"id":"i","type":"image","path":"pics/cat.bin","display_until":"1700000000"})", &e));
    EXPECT_EQ(e.image.file_path, "/ext/assets/app/pics/cat.bin");
    EXPECT_EQ(e.display_until, 1700000000);
    ASSERT_TRUE(parse_one(R"({"id":"i","type":"image","builtin_image":"desktop/logo"})", &e));
    EXPECT_EQ(e.image.file_path, "/ext/apps_assets/desktop/images/logo.bin");

    // The timestamp is a JSON string; the bare number 5 is refused in EveryRefusal. The timeout of
    // 1e12 is above 4294967295 and is clipped to it rather than refused.
    ASSERT_TRUE(parse_one(R"({"id":"c","type":"countdown","timestamp":"1800000000","direction":"time_since",
        "show_hours":"when_non_zero","color":"#ff000080","timeout":1e12})", &e));
    EXPECT_EQ(e.countdown.timestamp, 1800000000);
    EXPECT_EQ(e.countdown.direction, CountdownDirectionTimeSince);
    EXPECT_EQ(e.countdown.hours, CountdownShowHourWhenNonZero);
    EXPECT_EQ(e.countdown.color.r, 0xff);
    EXPECT_EQ(e.countdown.color.a, 0x80);
    EXPECT_EQ(e.timeout, UINT32_MAX);
    // Unknown words of the two choices take the first.
    ASSERT_TRUE(parse_one(R"({"id":"c","type":"countdown","timestamp":"5","direction":"up","show_hours":"x"})", &e));
    EXPECT_EQ(e.countdown.direction, CountdownDirectionTimeLeft);
    EXPECT_EQ(e.countdown.hours, CountdownShowHourAlways);
}

TEST(DrawParse, NamesOfTheTables) {
    // The word order of a name and its constant can differ, so each pair is pinned: "mid_left" is
    // AlignLeftMid, but "top_mid" is AlignTopMid.
    const std::pair<const char*, Align> aligns[] = {{"top_left", AlignTopLeft}, {"top_mid", AlignTopMid},
        {"top_right", AlignTopRight}, {"bottom_left", AlignBottomLeft}, {"bottom_mid", AlignBottomMid},
        {"bottom_right", AlignBottomRight}, {"mid_left", AlignLeftMid}, {"mid_right", AlignRightMid},
        {"center", AlignCenter}};
    for(const auto& [name, align] : aligns) {
        CanvasElement e;
        // The raw literal ends right after the opening quote of the align value, so the name and
        // the closing quote and brace complete the JSON. The name is also the failure message,
        // because the line number alone would not tell which row failed.
        ASSERT_TRUE(parse_one(R"({"id":"t","type":"text","text":"a","font":"small","align":")" + std::string(name) + "\"}", &e))
            << name;
        EXPECT_EQ(e.align, align) << name;
    }
    const std::pair<const char*, GuiFont> fonts[] = {{"small", GuiFontBf4x5},
        {"medium_condensed", GuiFontBf5x7CondensedNumerals}, {"medium", GuiFontBf5x7}, {"big", GuiFontBf7x10}};
    for(const auto& [name, font] : fonts) {
        CanvasElement e;
        ASSERT_TRUE(parse_one(R"({"id":"t","type":"text","text":"a","font":")" + std::string(name) + "\"}", &e)) << name;
        EXPECT_EQ(e.text.font, font) << name;
    }
}

// Each of these bodies breaks one rule.
TEST(DrawParse, EveryRefusal) {
    const std::string refused[] = {
        "",
        "not json",
        "{}",
        R"({"elements":[)" + kText + "]}",                                   // no app_id
        R"({"app_id":5,"elements":[)" + kText + "]}",                        // app_id not a string
        R"({"App_ID":"a","elements":[)" + kText + "]}",                      // keys are case-sensitive
        R"({"app_id":"a"})",                                                 // no elements
        R"({"app_id":"a","elements":[]})",                                   // none
        R"({"app_id":"a","elements":{}})",                                   // not an array
        R"({"app_id":"a","elements":"[x]"})",                                // a string
        body_of(kText, "\"" + std::string(kCanvasAppIdMax + 1, 'a') + "\""),  // app_id too long
        body_of("5"),                                                        // element not an object
        body_of(R"({"type":"text","text":"Hi","font":"small"})"),            // no id
        body_of(R"({"id":5,"type":"text","text":"Hi","font":"small"})"),     // id not a string
        body_of(R"({"id":")" + std::string(kCanvasIdMax + 1, 'i') + R"(","type":"text","text":"Hi","font":"small"})"),
        body_of(R"({"id":"t","text":"Hi","font":"small"})"),                 // no type
        body_of(R"({"id":"t","type":"Text","text":"Hi","font":"small"})"),   // unknown type
        body_of(R"({"id":"t","type":"line"})"),
        body_of(R"({"id":"t","type":"text","font":"small"})"),               // no text
        body_of(R"({"id":"t","type":"text","text":"\u263A","font":"small"})"),  // escape above 0xFF
        body_of(R"({"id":"t","type":"text","text":7,"font":"small"})"),
        body_of(R"({"id":"t","type":"text","text":"Hi"})"),                  // no font
        body_of(R"({"id":"t","type":"text","text":"Hi","font":"huge"})"),
        body_of(R"({"id":"t","type":"text","text":"Hi","font":"small","color":"#fff"})"),
        body_of(R"({"id":"t","type":"text","text":"Hi","font":"small","color":"#gg000000"})"),
        body_of(R"({"id":"t","type":"text","text":"Hi","font":"small","color":"#ff0000001"})"),
        body_of(R"({"id":"t","type":"text","text":"Hi","font":"small","width":0})"),
        body_of(R"({"id":"t","type":"text","text":"Hi","font":"small","width":-4})"),
        body_of(R"({"id":"t","type":"text","text":"Hi","font":"small","width":1e-17})"),
        body_of(R"({"id":"t","type":"text","text":"Hi","font":"small","scroll_rate":-1})"),
        body_of(R"({"id":"t","type":"text","text":"Hi","font":"small","align":"middle"})"),
        body_of(R"({"id":"t","type":"text","text":"Hi","font":"small","display":"side"})"),
        body_of(R"({"id":"t","type":"text","text":"Hi","font":"small","display":"Front"})"),
        body_of(R"({"id":"t","type":"text","text":"Hi","font":"small","timeout":5,"display_until":"99"})"),
        body_of(R"({"id":"t","type":"text","text":"Hi","font":"small","display_until":"soon"})"),
        body_of(R"({"id":"t","type":"text","text":"Hi","font":"small","display_until":"99999999999999999999"})"),
        body_of(R"({"id":"i","type":"image"})"),                             // neither source
        body_of(R"({"id":"i","type":"image","path":"a.bin","builtin_image":"d/x"})"),  // both
        body_of(R"({"id":"i","type":"image","builtin_image":"logo"})"),      // no folder
        body_of(R"({"id":"i","type":"image","path":"../other/a.bin"})"),     // out of the app's assets
        body_of(R"({"id":"i","type":"image","path":"/etc/passwd"})"),
        body_of(R"({"id":"i","type":"image","path":"a/../../b"})"),
        body_of(R"({"id":"i","type":"image","path":"a\\b"})"),
        body_of(R"({"id":"i","type":"image","builtin_image":"../web_server/logo"})"),
        body_of(R"({"id":"i","type":"image","builtin_image":"a/b/logo"})"),
        body_of(R"({"id":"i","type":"image","builtin_image":"desktop/.."})"),
        body_of(R"({"id":"i","type":"image","builtin_image":"desktop/"})"),
        body_of(R"({"id":"c","type":"countdown","direction":"time_left","show_hours":"always"})"),  // no timestamp
        body_of(R"({"id":"c","type":"countdown","timestamp":5,"direction":"time_left","show_hours":"always"})"),
        body_of(R"({"id":"c","type":"countdown","timestamp":"5x","direction":"time_left","show_hours":"always"})"),
        body_of(R"({"id":"c","type":"countdown","timestamp":"-5","direction":"time_left","show_hours":"always"})"),
        body_of(R"({"id":"c","type":"countdown","timestamp":"5","show_hours":"always"})"),
        body_of(R"({"id":"c","type":"countdown","timestamp":"5","direction":"time_left"})"),
        body_of(R"({"id":"c","type":"countdown","timestamp":"5","direction":"time_left","show_hours":"always","color":"red"})"),
        body_of(kText + "," + R"({"id":"u","type":"nope"})"),  // the second of two
    };
    // Each body gets fresh outputs, so nothing is carried over. EXPECT keeps the loop going after
    // a wrongly accepted body, which the message prints.
    for(const std::string& body : refused) {
        std::string app_id;
        CanvasElementsArray elements;
        EXPECT_FALSE(http_api_draw_parse(body, &app_id, &elements)) << body;
    }
}

// Behaviours of the getters the parser is built on.
TEST(DrawParse, GetterBehaviours) {
    CanvasElement e;
    // A number given as a string is no number: the default stays.
    ASSERT_TRUE(parse_one(R"({"id":"t","type":"text","text":"Hi","font":"small","x":"5","width":"0"})", &e));
    EXPECT_EQ(e.x, 0);
    // The number 0 is refused as a width, but the string "0" is passed over like a missing key, so
    // the body is accepted.
    EXPECT_EQ(e.text.width, 0u);
    // \u00XX is one raw byte; the other escapes are decoded.
    ASSERT_TRUE(parse_one(R"({"id":"t","type":"text","text":"\u00e9\n\"","font":"small"})", &e));
    // Three bytes are expected: 0xE9 alone, not its two-byte UTF-8 form, then a newline and a
    // quote.
    EXPECT_EQ(e.text.text_str, "\xe9\n\"");
    // Trailing bytes after the value are not looked at; the first of two equal keys wins.
    std::string app_id;
    CanvasElementsArray elements;
    EXPECT_TRUE(http_api_draw_parse(body_of(kText) + " xyz", &app_id, &elements));
    ASSERT_TRUE(parse_one(R"({"id":"first","id":"second","type":"text","text":"Hi","font":"small"})", &e));
    EXPECT_EQ(e.id, "first");
    // A width below one pixel is taken and truncated to "as wide as the text".
    ASSERT_TRUE(parse_one(R"({"id":"t","type":"text","text":"Hi","font":"small","width":0.5})", &e));
    EXPECT_EQ(e.text.width, 0u);
    // A rate of -1 is refused, yet one this close to zero is taken and becomes 0. For the width,
    // nearness to zero works the other way: 1e-17 is refused while 0.5 is taken.
    ASSERT_TRUE(parse_one(R"({"id":"t","type":"text","text":"Hi","font":"small","scroll_rate":-1e-20})", &e));
    EXPECT_EQ(e.text.scroll_rate_cpm, 0u);
}

TEST(DrawParse, HugeValuesAreClipped) {
    CanvasElement e;
    // Casting a double outside the range of an integer type is undefined in C++, so the limits
    // have to be applied before the conversion. 1e300 is past all of them and still a finite
    // double.
    ASSERT_TRUE(parse_one(R"({"id":"t","type":"text","text":"Hi","font":"small","x":-1e300,"y":1e300,
        "width":1e300,"scroll_rate":1e300,"timeout":1e300})", &e));
    EXPECT_EQ(e.x, INT16_MIN);
    EXPECT_EQ(e.y, INT16_MAX);
    EXPECT_EQ(e.text.width, kCanvasMaxTextWidth);
    EXPECT_EQ(e.text.scroll_rate_cpm, UINT32_MAX);
    EXPECT_EQ(e.timeout, UINT32_MAX);
    // As a string the value keeps all 64 bits, which a double could not hold exactly. A negative
    // time is accepted here, while a countdown's timestamp of "-5" is refused.
    ASSERT_TRUE(parse_one(R"({"id":"t","type":"text","text":"Hi","font":"small","display_until":"-9223372036854775807"})", &e));
    EXPECT_EQ(e.display_until, INT64_MIN + 1);
}

TEST(DrawParse, ElementCountIsBounded) {
    std::string list;
    // The ids e0, e1 and so on keep the elements distinct. Exactly the maximum passes; the last
    // check adds kText as one more, and the whole body is refused rather than cut to the limit.
    for(size_t i = 0; i < kCanvasMaxElements; i++) {
        if(!list.empty()) list += ",";
        list += R"({"id":"e)" + std::to_string(i) + R"(","type":"text","text":"a","font":"small"})";
    }
    std::string app_id;
    CanvasElementsArray elements;
    ASSERT_TRUE(http_api_draw_parse(body_of(list), &app_id, &elements));
    EXPECT_EQ(elements.size(), kCanvasMaxElements);
    EXPECT_EQ(app_id, "app");
    EXPECT_FALSE(http_api_draw_parse(body_of(list + "," + kText), &app_id, &elements));
}

// Random JSON built from the request's own words, and valid bodies with bytes changed: the parser
// answers every one, and what it accepts keeps its bounds.
class RandomJson {
public:
    explicit RandomJson(uint32_t seed)
        : rng_(seed) {
    }

    std::string document() {
        std::string out;
        value(&out, 0);
        return out;
    }

    // Works on a copy and changes it one to six times. The position is drawn anew each round
    // because the length changes, and the loop stops when the text runs empty, as there is no
    // position left to draw. erase and substr clamp a count that runs past the end.
    std::string mutate(std::string text) {
        const int changes = pick(1, 6);
        for(int i = 0; i < changes && !text.empty(); i++) {
            const size_t at = static_cast<size_t>(pick(0, static_cast<int>(text.size()) - 1));
            switch(pick(0, 3)) {
            case 0: text[at] = static_cast<char>(pick(0, 255)); break;
            case 1: text.erase(at, static_cast<size_t>(pick(1, 8))); break;
            case 2: text.insert(at, word()); break;
            default: text.insert(at, text.substr(at, static_cast<size_t>(pick(1, 40)))); break;
            }
        }
        return text;
    }

private:
    // Both ends are included, which is why callers subtract 1 from a size. The C++ standard fixes
    // the engine's sequence but not the distribution's, so the same seed can give other bodies
    // with another standard library.
    int pick(int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng_);
    }

    std::string word() {
        // The words go in unescaped, so a lone quote or backslash inside a string breaks the JSON
        // around it, and the generator yields malformed documents as well as valid ones.
        static const char* const kWords[] = {"app_id", "elements", "id", "type", "text", "image", "countdown",
            "timeout", "display_until", "x", "y", "align", "display", "front", "back", "font", "small", "big",
            "medium", "color", "#ff00ff80", "width", "scroll_rate", "path", "builtin_image", "desktop/logo", "../..",
            "timestamp", "direction", "time_since", "show_hours", "when_non_zero", "center", "\\u263A", "\\u00e9",
            "\\", "\"", "[", "]", "{", "}", ",", ":", "1e308", "-0", "NaN"};
        return kWords[pick(0, static_cast<int>(std::size(kWords)) - 1)];
    }

    void value(std::string* out, int depth) {
        // Past depth 6 only strings, numbers and literals are drawn, which ends the recursion: at
        // most seven containers sit inside each other. A value above that depth has 0.2 * 2.5 +
        // 0.2 * 4 = 1.3 children on average, so documents stay small.
        const int kind = depth > 6 ? pick(0, 2) : pick(0, 4);
        switch(kind) {
        case 0: *out += "\"" + word() + "\""; break;
        case 1: {
            // Chosen around the limits of the fields: 70000 and -32769 do not fit 16 signed bits,
            // 4294967296 is one past 32 unsigned bits, 1e-400 is too small for a double, and the
            // last one is too large for 64 bits.
            static const char* const kNumbers[] = {"0", "-1", "5", "0.5", "1e300", "-1e300", "2.2e-16", "70000",
                "-32769", "4294967296", "1e-400", "9999999999999999999999"};
            *out += kNumbers[pick(0, static_cast<int>(std::size(kNumbers)) - 1)];
            break;
        }
        case 2: *out += pick(0, 1) ? "true" : "null"; break;
        case 3: {
            *out += "[";
            const int n = pick(0, 5);
            for(int i = 0; i < n; i++) {
                if(i) *out += ",";
                value(out, depth + 1);
            }
            *out += "]";
            break;
        }
        default: {
            *out += "{";
            const int n = pick(0, 8);
            for(int i = 0; i < n; i++) {
                if(i) *out += ",";
                *out += "\"" + word() + "\":";
                value(out, depth + 1);
            }
            *out += "}";
            break;
        }
        }
    }

    std::mt19937 rng_;
};

// A refused body passes, since only accepted ones have bounds to keep. ASSERT returns from this
// function alone, so the calling loop has to ask HasFatalFailure itself.
void expect_bounded(const std::string& body) {
    std::string app_id;
    CanvasElementsArray elements;
    if(!http_api_draw_parse(body, &app_id, &elements)) return;
    ASSERT_FALSE(elements.empty()) << body;
    ASSERT_LE(elements.size(), kCanvasMaxElements) << body;
    ASSERT_LE(app_id.size(), kCanvasAppIdMax) << body;
    for(const CanvasElement& e : elements) {
        ASSERT_LE(e.id.size(), kCanvasIdMax) << body;
        ASSERT_FALSE(e.timeout != 0 && e.display_until != 0) << body;
        if(e.type == CanvasElementTypeText) {
            ASSERT_LE(e.text.width, kCanvasMaxTextWidth) << body;
        }
        if(e.type == CanvasElementTypeImage) {
            // The added slash catches a path that ends in "..": "/ext/assets/app/.." contains no
            // "/../" until it is there.
            ASSERT_EQ((e.image.file_path + "/").find("/../"), std::string::npos) << body;
        }
    }
}

TEST(DrawParse, FixedSeedRandomJson) {
    RandomJson random(0xD0A7);
    const std::string valid[] = {
        body_of(kText),
        body_of(R"({"id":"i","type":"image","builtin_image":"desktop/logo","display":"back","align":"center"})"),
        body_of(R"({"id":"c","type":"countdown","timestamp":"1800000000","direction":"time_left","show_hours":"always",
            "display_until":"1800000100","x":36,"y":8})"),
    };
    int accepted = 0;
    for(int i = 0; i < 4000; i++) {
        const std::string doc = random.document();
        expect_bounded(doc);
        // Placed in a valid envelope, the same random text is tried as an element list, so the
        // element rules are reached even when the document fails as a whole body.
        expect_bounded(body_of(doc));
        // The three valid bodies take turns: i = 4 gives index 1, the image.
        const std::string mutated = random.mutate(valid[i % std::size(valid)]);
        std::string app_id;
        CanvasElementsArray elements;
        // Parsed here for the count, and once more in expect_bounded for the limits.
        if(http_api_draw_parse(mutated, &app_id, &elements)) accepted++;
        expect_bounded(mutated);
        if(HasFatalFailure()) return;
    }
    // The mutations keep some bodies valid, so both outcomes are exercised.
    EXPECT_GT(accepted, 0);
}

}  // namespace
