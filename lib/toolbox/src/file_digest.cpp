/*
 * Hashes whole files with an OpenSSL digest and can give the result as lowercase hex. The MD5 and
 * SHA-256 functions choose algorithm and block size and share one read loop. The string variants
 * hash into a local array first, so their output stays untouched on failure. The caller supplies
 * the file object, which is opened and closed here.
 */
#include "file_digest.h"

#include "toolbox/md5_calc.h"
#include "toolbox/sha256_calc.h"

#include <teko/core/check.h>
#include <teko/core/memmgr.h>

namespace {

constexpr size_t kMd5BlockSize = 512;
constexpr size_t kSha256BlockSize = 32768;

} // namespace

bool file_digest_calc(File* file, const char* path, const EVP_MD* md, size_t block_size, uint8_t* output,
    FS_Error* file_error) {
    teko_check(file);
    teko_check(path);
    teko_check(output);
    bool ok = storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING);
    if(ok) {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        ok = context && EVP_DigestInit_ex(context, md, nullptr) == 1;
        auto* buffer = static_cast<uint8_t*>(memmgr_malloc(block_size));
        while(ok) {
            const size_t read = storage_file_read(file, buffer, block_size);
            // A read of 0 bytes may be the end or a failure, so the error is checked before the
            // loop may end as a success.
            if(storage_file_get_error(file) != FSE_OK) ok = false;
            if(!ok || read == 0) break;
            ok = EVP_DigestUpdate(context, buffer, read) == 1;
        }
        unsigned int size = 0;
        if(ok) ok = EVP_DigestFinal_ex(context, output, &size) == 1;
        memmgr_free(buffer);
        // Accepts null, so a failed EVP_MD_CTX_new needs no path of its own.
        EVP_MD_CTX_free(context);
    }
    // Fetched before the close, so that it reflects the open or the reads. A failure inside
    // OpenSSL shows only in the return value.
    if(file_error) *file_error = storage_file_get_error(file);
    storage_file_close(file);
    return ok;
}

void file_digest_to_hex(const uint8_t* digest, size_t size, TekoString* output) {
    teko_check(output);
    teko_string_reset(output);
    // The zero padding keeps two characters per byte: 0x0a becomes 0a.
    for(size_t i = 0; i < size; i++) teko_string_cat_printf(output, "%02x", digest[i]);
}

bool md5_calc_file(File* file, const char* path, uint8_t output[kMd5Size], FS_Error* file_error) {
    return file_digest_calc(file, path, EVP_md5(), kMd5BlockSize, output, file_error);
}

bool md5_string_calc_file(File* file, const char* path, TekoString* output, FS_Error* file_error) {
    uint8_t digest[kMd5Size];
    if(!md5_calc_file(file, path, digest, file_error)) return false;
    file_digest_to_hex(digest, sizeof(digest), output);
    return true;
}

bool sha256_calc_file(File* file, const char* path, uint8_t output[kSha256Size], FS_Error* file_error) {
    return file_digest_calc(file, path, EVP_sha256(), kSha256BlockSize, output, file_error);
}

bool sha256_string_calc_file(File* file, const char* path, TekoString* output, FS_Error* file_error) {
    uint8_t digest[kSha256Size];
    if(!sha256_calc_file(file, path, digest, file_error)) return false;
    file_digest_to_hex(digest, sizeof(digest), output);
    return true;
}
