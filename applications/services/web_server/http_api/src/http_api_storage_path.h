#pragma once
// Which card paths the storage and asset routes may touch.

#include <teko/core/string.h>

#include <string_view>

// A path for the storage routes: "/ext" or below it (one trailing "/" is dropped), made of safe
// names, and not inside the applications' private data ("/ext/apps_data", in any letter case),
// which holds every service's settings and secrets, the access settings among them.
bool http_api_storage_path_allowed(std::string_view path, TekoString* out);
