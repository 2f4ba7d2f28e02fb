#pragma once
// The file server's adapter over the storage service. Paths are storage paths ("/ext/...",
// "/assets/..." of the calling thread); every call runs on the caller's thread through the
// storage record.

#include <network/net_fs.h>

const NetFs* http_fs_get(void);
