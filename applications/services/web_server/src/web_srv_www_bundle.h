#pragma once
// The device's page as built into the firmware (generated from the repository's www folder).

#include <cstddef>
#include <cstdint>

typedef struct {
    const char* name;  // relative to the page's folder
    const uint8_t* data;
    size_t size;
} WebWwwFile;

extern const WebWwwFile web_www_files[];
extern const size_t web_www_file_count;
// Identifies the bundle (a digest of names and contents).
extern const char web_www_stamp[];
