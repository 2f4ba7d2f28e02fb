#pragma once
// A stream over a file of the storage service.

#include "toolbox/stream/stream.h"

#include <storage/storage.h>

Stream* file_stream_alloc(Storage* storage);
bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);
bool file_stream_close(Stream* stream);
// The result of the last operation on the file.
FS_Error file_stream_get_error(Stream* stream);
