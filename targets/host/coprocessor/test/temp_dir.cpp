/*
 * Creates a uniquely named folder under /tmp and deletes it with its contents on destruction,
 * ignoring errors.
 */
#include <cstdlib>
#include <filesystem>

#include "chip_harness.h"

namespace coproc_test {

TempDir::TempDir() {
    char tmpl[] = "/tmp/coproc_testXXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace coproc_test
