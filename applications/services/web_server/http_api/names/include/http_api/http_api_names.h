#pragma once
// Names that clients give for files and folders inside one of our folders.

#include <string_view>

// Not empty, no leading "/", no component that is empty, "." or "..", or that ends in "." or " "
// (the card's file system drops those), no "\", ":" or control character. With `nested`, "/"
// separates sub-folders; otherwise it is refused.
bool http_api_name_is_safe(std::string_view name, bool nested);
