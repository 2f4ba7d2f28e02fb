#pragma once
// Standard file calls on the card: descriptors (the lowest free number from 0) over storage
// handles, and standard I/O streams (FILE*) on top of them.
//
// Open flags: O_RDONLY / O_WRONLY / O_RDWR; O_CREAT creates a missing file, O_CREAT | O_TRUNC
// also empties an existing one, O_CREAT | O_EXCL fails on an existing one, O_TRUNC alone empties
// an existing file, O_APPEND writes at the end.

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>

int storage_posix_open(const char* filename, int oflag);
int storage_posix_close(int fd);
// -1 on a bad descriptor; otherwise the byte count (short on errors).
long storage_posix_read(int fd, void* buffer, size_t size);
long storage_posix_write(int fd, const void* buffer, size_t size);
// SEEK_SET, SEEK_CUR, SEEK_END (a negative result becomes 0); other values go to 0.
long storage_posix_lseek(int fd, long position, int whence);
int storage_posix_fstat(int fd, struct stat* st);
int storage_posix_isatty(int fd);

// A standard I/O stream on a card file; mode as for fopen ("r", "w", "a", "r+", "w+", "a+").
FILE* storage_posix_fopen(const char* filename, const char* mode);
