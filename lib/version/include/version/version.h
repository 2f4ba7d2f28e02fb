/*
 * Describes a firmware build as a plain record, with accessors that answer from a record the
 * caller passes in. The text fields are bare pointers, so whoever fills a record must keep the
 * strings alive while it is read.
 */
#pragma once
// The build description.

#include <cstdint>

#define VERSION_MAGIC 0xBE40
#define VERSION_MAJOR 1
#define VERSION_MINOR 1

// version.cpp fills this with designated initializers, which C++ requires in declaration order, so
// moving a field here means moving it there.
typedef struct {
    uint16_t magic;
    uint8_t major;
    uint8_t minor;
    const char* git_hash;
    const char* git_branch;
    const char* build_date;
    const char* version;
    uint8_t target;
    bool build_is_dirty;
    const char* firmware_origin;
    const char* git_origin;
} Version;

// Each accessor takes a record; with none it answers the build's own value.
const Version* version_get(void);
const char* version_get_githash(const Version* v);
const char* version_get_gitbranch(const Version* v);
const char* version_get_gitbranchnum(const Version* v);
const char* version_get_builddate(const Version* v);
const char* version_get_version(const Version* v);
uint8_t version_get_target(const Version* v);
bool version_get_dirty_flag(const Version* v);
const char* version_get_firmware_origin(const Version* v);
const char* version_get_git_origin(const Version* v);
