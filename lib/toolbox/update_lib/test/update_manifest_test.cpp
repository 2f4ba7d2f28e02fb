/*
 * Checks loading of the update manifest from memory and from an open file, and the prefixing of
 * its paths. The memory tests go through parse, which allocates a manifest, loads the text and
 * returns the owning pointer together with the result flag. One complete text serves as the
 * reference for the full read, as the base for random damage and as the contents of the file.
 */
#include <update_lib/update_manifest.h>

#include "storage_test/storage_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

namespace {

struct ManifestDeleter {
    void operator()(UpdateManifest* manifest) const {
        updater_manifest_free(manifest);
    }
};
using ManifestPtr = std::unique_ptr<UpdateManifest, ManifestDeleter>;

ManifestPtr parse(const std::string& text, bool* ok) {
    ManifestPtr manifest(updater_manifest_alloc());
    *ok = updater_manifest_init_from_memory(
        manifest.get(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
    // The manifest is returned after a failed load too, so callers look at the flag first.
    return manifest;
}

// Used by three tests. A changed value here must also be changed in their expectations, while the
// damage test takes any text that is not empty.
const char* kFull = R"({
	"version":	1,
	"target":	7,
	"updater_stage_crc32":	4000000000,
	"updater_stage":	"stage.bin",
	"updater_resources":	"resources.ths",
	"updater_sil_fw":	"sil.rps",
	"updater_sil_radio_fw":	"radio.rps",
	"updater_dfu":	"firmware.dfu",
	"update_name":	"Spring"
})";

TEST(UpdateManifest, ReadsEveryMember) {
    bool ok = false;
    ManifestPtr m = parse(kFull, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(updater_manifest_get_version(m.get()), 1u);
    EXPECT_EQ(updater_manifest_get_target(m.get()), 7u);
    // Above the signed 32-bit range: read from the wide number.
    EXPECT_EQ(updater_manifest_get_updater_stage_crc32(m.get()), 4000000000u);
    EXPECT_STREQ(updater_manifest_get_path(m.get(), UpdateManifestPathStage), "stage.bin");
    EXPECT_STREQ(updater_manifest_get_path(m.get(), UpdateManifestPathResources), "resources.ths");
    EXPECT_STREQ(updater_manifest_get_path(m.get(), UpdateManifestPath917), "sil.rps");
    EXPECT_STREQ(updater_manifest_get_path(m.get(), UpdateManifestPath917Radio), "radio.rps");
    EXPECT_STREQ(updater_manifest_get_path(m.get(), UpdateManifestPathDfu), "firmware.dfu");
    EXPECT_STREQ(updater_manifest_get_name(m.get()), "Spring");
}

TEST(UpdateManifest, MissingOrMistypedMembersReadAsZero) {
    bool ok = false;
    // Each member is wrong in its own way: a number given as text reads as 0, 263 is 256 + 7 and
    // keeps 7, a negative CRC reads as 0, and a path given as a number reads as empty.
    ManifestPtr m = parse(R"({"version": "1", "target": 263, "updater_stage_crc32": -5, "updater_stage": 12,
        "Updater_DFU": "case.dfu"})", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(updater_manifest_get_version(m.get()), 0u);
    EXPECT_EQ(updater_manifest_get_target(m.get()), 7u);  // low 8 bits
    EXPECT_EQ(updater_manifest_get_updater_stage_crc32(m.get()), 0u);
    EXPECT_STREQ(updater_manifest_get_path(m.get(), UpdateManifestPathStage), "");
    EXPECT_STREQ(updater_manifest_get_path(m.get(), UpdateManifestPathResources), "");
    // Member names match without regard to letter case.
    EXPECT_STREQ(updater_manifest_get_path(m.get(), UpdateManifestPathDfu), "case.dfu");
    // The assignment frees the first manifest. 1e12 does not fit in 32 bits and is held at the
    // largest value.
    m = parse(R"({"updater_stage_crc32": 1e12})", &ok);
    EXPECT_EQ(updater_manifest_get_updater_stage_crc32(m.get()), 0xFFFFFFFFu);
}

TEST(UpdateManifest, RefusesTextsThatAreNoManifest) {
    // An array at the top is refused anyway, so this text mainly shows that 5000 nested levels do
    // not bring the parser down.
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    // Covers empty and cut-off texts as well as valid JSON that is not an object. The last row is
    // malformed, since a brace directly inside an object has no member name.
    const std::string cases[] = {"", "{", R"({"version": 1,)", "[1, 2]", "\"text\"", "nul", deep,
        R"({"a": )" + std::string(100, '{') + std::string(100, '}') + "}"};
    for(const std::string& text : cases) {
        // Starts as true, so the false must come from the loader.
        bool ok = true;
        parse(text, &ok);
        EXPECT_FALSE(ok) << text.substr(0, 40);
    }
    // Text after the object is not looked at.
    bool ok = false;
    parse(R"({"version": 1} trailing)", &ok);
    EXPECT_TRUE(ok);
}

TEST(UpdateManifest, PathsArePrefixed) {
    bool ok = false;
    // The slashes and the blank around "/sub/fw.dfu/ " must not show up in the joined path, and
    // the slash that ends the directory must not be doubled.
    ManifestPtr m = parse(R"({"updater_stage": "stage.bin", "updater_dfu": "/sub/fw.dfu/ ", "update_name": "n"})", &ok);
    ASSERT_TRUE(ok);
    updater_manifest_prefix_paths(m.get(), "/ext/update/staging/");
    EXPECT_STREQ(updater_manifest_get_path(m.get(), UpdateManifestPathStage), "/ext/update/staging/stage.bin");
    EXPECT_STREQ(updater_manifest_get_path(m.get(), UpdateManifestPathDfu), "/ext/update/staging/sub/fw.dfu");
    // A missing path stays empty and does not become the bare directory.
    EXPECT_STREQ(updater_manifest_get_path(m.get(), UpdateManifestPathResources), "");
    // The name is no path, so prefixing leaves it alone.
    EXPECT_STREQ(updater_manifest_get_name(m.get()), "n");
}

TEST(UpdateManifest, RandomDamageNeverCrashes) {
    // The fixed seed gives the same number sequence on each run, so a crash can be repeated.
    std::mt19937 random(99);
    const std::string base = kFull;
    for(int round = 0; round < 5000; round++) {
        std::string text = base;
        const int edits = 1 + static_cast<int>(random() % 8);
        for(int i = 0; i < edits; i++) {
            // Needs a text that is not empty, because of the remainder by its size. The refill at
            // the end of the loop keeps that true for the next edit.
            const size_t at = random() % text.size();
            switch(random() % 3) {
            case 0:
                text[at] = static_cast<char>(random());
                break;
            case 1:
                // erase stops at the end of the string when fewer characters are left than asked
                // for.
                text.erase(at, 1 + random() % 8);
                break;
            default:
                // The literal has ten characters, and index 10 is its terminator, so a null byte
                // is sometimes inserted as well.
                text.insert(at, 1, "{}[]\",:\\u0"[random() % 11]);
                break;
            }
            if(text.empty()) text = "{";
        }
        bool ok = false;
        // The flag is not checked, because some damaged texts are still valid objects. Returning
        // without a crash is the whole test.
        parse(text, &ok);
    }
}

using UpdateManifestFileTest = storage_test::StorageTest;

TEST_F(UpdateManifestFileTest, FromAnOpenFile) {
    ASSERT_TRUE(write("/ext/update.json", kFull));
    ASSERT_TRUE(write("/ext/empty.json", ""));
    File* file = storage_file_alloc(storage_);
    ManifestPtr m(updater_manifest_alloc());
    ASSERT_TRUE(storage_file_open(file, "/ext/update.json", FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT_TRUE(updater_manifest_init_from_file(m.get(), file));
    EXPECT_EQ(updater_manifest_get_updater_stage_crc32(m.get()), 4000000000u);
    storage_file_close(file);
    // The same File object is opened again after the close above. The empty file is refused
    // because of its size, before anything is read.
    ASSERT_TRUE(storage_file_open(file, "/ext/empty.json", FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT_FALSE(updater_manifest_init_from_file(m.get(), file));
    storage_file_free(file);
}

}  // namespace
