#pragma once
// Pictures for reference-image tests: PNG reading and writing, and comparison with the
// references checked in beside the tests.

#include <lumen/display.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumen_test {

/** Pixels as R, G, B (or one grey byte each when grey). */
struct Picture {
    int width = 0;
    int height = 0;
    bool grey = false;
    std::vector<uint8_t> pixels;

    int channels() const {
        return grey ? 1 : 3;
    }
};

bool png_write(const std::string& path, const Picture& picture);
bool png_read(const std::string& path, Picture* picture);

/** The display's frame: RGB888 buffers (stored B, G, R) become R, G, B; L8 stays grey. */
Picture picture_of(LumenDisplay* display);

/**
 * Compares with ref/<name>.png. On a mismatch (or a missing reference) the actual picture is
 * written to the build's test-output folder. With LUMEN_UPDATE_REFS=1 in the environment the
 * reference is (re)written instead and the comparison passes.
 */
::testing::AssertionResult matches_reference(const std::string& name, const Picture& actual);

} // namespace lumen_test
