/*
 * Splits paths into name, extension and folder, joins them, and creates missing folders. The
 * splitting works on text alone, by the last slash and the last dot, and puts results in storage
 * the caller supplies. Joining and taking the folder part first clean the path, so that a trailing
 * slash does not count as a separator.
 */
#include "toolbox/path.h"

#include <teko/core/check.h>
#include <teko/core/log.h>

#include <cstring>
#include <vector>

#define TAG "Path"

namespace {

constexpr const char* kWhiteSpace = " \n\r\t";

void trim_trailing_slashes(TekoString* path) {
    while(teko_string_end_with_str(path, "/")) teko_string_left(path, teko_string_size(path) - 1);
}

} // namespace

void path_cleanup(TekoString* path) {
    teko_check(path);
    // Whitespace goes first, since a trailing space would hide the slash before it. A path of
    // slashes alone ends up empty.
    teko_string_trim(path, kWhiteSpace);
    trim_trailing_slashes(path);
}

void path_extract_filename_no_ext(const char* path, TekoString* filename) {
    teko_check(path);
    teko_check(filename);
    teko_string_set_str(filename, path);
    const size_t slash = teko_string_search_rchar(filename, '/', 0);
    if(slash != TEKO_STRING_FAILURE) teko_string_right(filename, slash + 1);
    // Searched after the folders are cut off, so a dot in a folder name does not count. For
    // /ext/a.tar.gz the result is a.tar.
    const size_t dot = teko_string_search_rchar(filename, '.', 0);
    if(dot != TEKO_STRING_FAILURE) teko_string_left(filename, dot);
}

void path_extract_filename(TekoString* path, TekoString* name, bool trim_ext) {
    teko_check(path);
    teko_check(name);
    const size_t slash = teko_string_search_rchar(path, '/', 0);
    if(slash == TEKO_STRING_FAILURE) {
        teko_string_set(name, path);
    } else if(slash > 0) {
        // For /ext/a.txt the slash is at 4 and the size is 10, so 5 characters are copied from
        // index 5.
        teko_string_set_n(name, path, slash + 1, teko_string_size(path) - slash - 1);
    }
    if(trim_ext) {
        const size_t dot = teko_string_search_rchar(name, '.', 0);
        // Position 0 is excluded so that a name like .cfg stays whole;
        // path_extract_filename_no_ext would return it empty.
        if(dot != TEKO_STRING_FAILURE && dot > 0) teko_string_left(name, dot);
    }
}

void path_extract_extension(TekoString* path, char* ext, size_t ext_len_max) {
    teko_check(path);
    teko_check(ext);
    const size_t dot = teko_string_search_rchar(path, '.', 0);
    const size_t slash = teko_string_search_rchar(path, '/', 0);
    if(dot == TEKO_STRING_FAILURE || ext_len_max == 0) return;
    // The dot belongs to a folder, as in /ext/v1.2/data, so there is no extension and ext is left
    // unchanged.
    if(slash != TEKO_STRING_FAILURE && dot < slash) return;
    const char* text = teko_string_get_cstr(path) + dot;
    // One byte is kept for the terminator: with ext_len_max 4, .json is stored as .js.
    const size_t length = strnlen(text, ext_len_max - 1);
    std::memcpy(ext, text, length);
    ext[length] = '\0';
}

void path_extract_dirname(const char* path, TekoString* dirname) {
    teko_check(path);
    teko_check(dirname);
    teko_string_set_str(dirname, path);
    // Without this, /ext/a/ would give /ext/a instead of /ext.
    path_cleanup(dirname);
    const size_t slash = teko_string_search_rchar(dirname, '/', 0);
    if(slash != TEKO_STRING_FAILURE) teko_string_left(dirname, slash);
}

void path_append(TekoString* path, const char* suffix) {
    teko_check(path);
    teko_check(suffix);
    path_cleanup(path);
    TekoString* tail = teko_string_alloc_set_str(suffix);
    teko_string_trim(tail, kWhiteSpace);
    // Both sides are stripped, so /ext/ and /a/b/ join as /ext/a/b with one slash between them.
    teko_string_trim(tail, "/");
    teko_string_cat_printf(path, "/%s", teko_string_get_cstr(tail));
    teko_string_free(tail);
}

void path_concat(const char* path, const char* suffix, TekoString* out_path) {
    teko_check(path);
    teko_check(out_path);
    teko_string_set_str(out_path, path);
    path_append(out_path, suffix);
}

FS_Error path_recursive_create_dir(Storage* storage, const char* path) {
    teko_check(storage);
    teko_check(path);
    // The missing folders, deepest first; then they are made from the top down.
    std::vector<TekoString*> missing;
    TekoString* current = teko_string_alloc_set_str(path);
    FileInfo info{};
    // If only /ext exists, /ext/a/b is collected before /ext/a, and taking from the back then
    // creates /ext/a first. Any stat failure counts as missing.
    while(!teko_string_empty(current) && storage_common_stat(storage, teko_string_get_cstr(current), &info) != FSE_OK) {
        missing.push_back(teko_string_alloc_set(current));
        const size_t slash = teko_string_search_rchar(current, '/', 0);
        if(slash == TEKO_STRING_FAILURE) break;
        teko_string_left(current, slash);
    }
    teko_string_free(current);

    FS_Error error = FSE_OK;
    // Runs to the end even after a failure, because each string still has to be freed; only the
    // mkdir calls stop.
    while(!missing.empty()) {
        TekoString* folder = missing.back();
        missing.pop_back();
        const char* text = teko_string_get_cstr(folder);
        // The two storage prefixes themselves are not created, even when stat failed on them.
        if(error == FSE_OK && strcmp(text, STORAGE_EXT_PATH_PREFIX) != 0 && strcmp(text, STORAGE_BKP_PATH_PREFIX) != 0) {
            error = storage_common_mkdir(storage, text);
            if(error == FSE_OK) TEKO_LOG_D(TAG, "Created directory: %s", text);
            else TEKO_LOG_E(TAG, "Failed to create directory: %s", text);
        }
        teko_string_free(folder);
    }
    return error;
}
