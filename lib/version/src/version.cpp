/*
 * Holds one constant record for the running build, filled mainly from macros, and hands out its
 * address or its fields. Most accessors resolve their argument through or_build, so they take a
 * record or null alike.
 */
#include "version/version.h"

#include "version_build.h"

namespace {

const Version kBuildVersion = {
    .magic = VERSION_MAGIC,
    .major = VERSION_MAJOR,
    .minor = VERSION_MINOR,
    .git_hash = VERSION_BUILD_GIT_HASH,
    .git_branch = VERSION_BUILD_GIT_BRANCH,
    .build_date = VERSION_BUILD_DATE,
    .version = VERSION_BUILD_VERSION,
    .target = VERSION_BUILD_TARGET,
    .build_is_dirty = VERSION_BUILD_DIRTY,
    .firmware_origin = "Official",
    .git_origin = VERSION_BUILD_GIT_ORIGIN,
};

// The result is never null, so the accessors dereference it at once.
const Version* or_build(const Version* v) {
    return v ? v : &kBuildVersion;
}

}  // namespace

const Version* version_get(void) {
    return &kBuildVersion;
}

const char* version_get_githash(const Version* v) {
    return or_build(v)->git_hash;
}

const char* version_get_gitbranch(const Version* v) {
    return or_build(v)->git_branch;
}

// The argument is unnamed because the answer is the same for every record.
const char* version_get_gitbranchnum(const Version*) {
    return "0";
}

const char* version_get_builddate(const Version* v) {
    return or_build(v)->build_date;
}

const char* version_get_version(const Version* v) {
    return or_build(v)->version;
}

uint8_t version_get_target(const Version* v) {
    return or_build(v)->target;
}

bool version_get_dirty_flag(const Version* v) {
    return v ? v->build_is_dirty : false;
}

const char* version_get_firmware_origin(const Version* v) {
    // Same literal as in kBuildVersion; change both together, or null and the build's record would
    // give different answers.
    return v ? v->firmware_origin : "Official";
}

const char* version_get_git_origin(const Version* v) {
    return or_build(v)->git_origin;
}
