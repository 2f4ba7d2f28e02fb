#pragma once
// Digest of a whole file through an OpenSSL message digest.

#include <storage/storage.h>

#include <openssl/evp.h>

#include <cstddef>

bool file_digest_calc(File* file, const char* path, const EVP_MD* md, size_t block_size, uint8_t* output,
    FS_Error* file_error);
void file_digest_to_hex(const uint8_t* digest, size_t size, TekoString* output);
