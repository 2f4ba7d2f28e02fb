// Standard output and input of firmware threads.

#include "teko/core/check.h"
#include "teko/core/thread.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

bool is_firmware_thread() {
    // A thread counts as firmware when the runtime knows a current thread for it; for other host
    // threads the lookup gives null.
    return teko_thread_get_current() != nullptr;
}

template <typename Function>
Function next_symbol(const char* name) {
    // RTLD_NEXT looks for the symbol after this library in the search order, so a wrapper below
    // reaches the standard function instead of calling itself.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int write_text(const char* text, size_t size) {
    teko_thread_stdout_write(text, size);
    return static_cast<int>(size);
}

int format_to_thread(const char* format, va_list args) {
    char small[256];
    // The first vsnprintf uses up args, so a second pass over the same arguments needs its own
    // copy. Each return path has to end that copy.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(small, sizeof(small), format, args);
    if(length < 0) {
        va_end(copy);
        return length;
    }
    // vsnprintf returns the length without the terminator: 255 characters still fit the 256 bytes,
    // while 256 take the heap path and are formatted again.
    if(static_cast<size_t>(length) < sizeof(small)) {
        va_end(copy);
        return write_text(small, static_cast<size_t>(length));
    }
    char* large = new char[static_cast<size_t>(length) + 1];
    std::vsnprintf(large, static_cast<size_t>(length) + 1, format, copy);
    va_end(copy);
    write_text(large, static_cast<size_t>(length));
    delete[] large;
    return length;
}

int read_byte() {
    char c;
    // Blocks until a byte arrives. The cast keeps byte 0xFF as 255, so it can't be mistaken for
    // EOF, which is negative.
    return teko_thread_stdin_read(&c, 1, TekoWaitForever) == 1 ? static_cast<unsigned char>(c) : EOF;
}

}  // namespace

extern "C" {

int vprintf(const char* format, va_list args) {
    // Goes through vfprintf because a call to vprintf here would come back to this function.
    if(!is_firmware_thread()) return std::vfprintf(stdout, format, args);
    return format_to_thread(format, args);
}

int printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = vprintf(format, args);
    va_end(args);
    return result;
}

int puts(const char* text) {
    if(!is_firmware_thread()) {
        static auto real = next_symbol<int (*)(const char*)>("puts");
        return real(text);
    }
    write_text(text, std::strlen(text));
    write_text("\n", 1);
    return 1;
}

int putchar(int c) {
    if(!is_firmware_thread()) {
        static auto real = next_symbol<int (*)(int)>("putchar");
        return real(c);
    }
    const char byte = static_cast<char>(c);
    write_text(&byte, 1);
    return static_cast<unsigned char>(byte);
}

// glibc's optimised headers turn putchar and getchar into putc and getc on the standard streams.
int putc(int c, FILE* stream) {
    // Only stdout is redirected; a firmware thread writing to stderr or a file still reaches the
    // real function.
    if(stream == stdout && is_firmware_thread()) return putchar(c);
    static auto real = next_symbol<int (*)(int, FILE*)>("putc");
    return real(c, stream);
}

int fputc(int c, FILE* stream) {
    if(stream == stdout && is_firmware_thread()) return putchar(c);
    static auto real = next_symbol<int (*)(int, FILE*)>("fputc");
    return real(c, stream);
}

int fflush(FILE* stream) {
    if(stream == stdout && is_firmware_thread()) {
        teko_thread_stdout_flush();
        return 0;
    }
    static auto real = next_symbol<int (*)(FILE*)>("fflush");
    return real ? real(stream) : 0;
}

int fgetc(FILE* stream) {
    // For a firmware thread a stream other than stdin gives EOF without being read.
    if(is_firmware_thread()) return stream == stdin ? read_byte() : EOF;
    static auto real = next_symbol<int (*)(FILE*)>("fgetc");
    return real(stream);
}

int getc(FILE* stream) {
    return fgetc(stream);
}

int getchar(void) {
    if(is_firmware_thread()) return read_byte();
    static auto real = next_symbol<int (*)(FILE*)>("fgetc");
    return real(stdin);
}

// The standard library's assertion handler.
[[noreturn]] void __assert_fail(const char* assertion, const char*, unsigned int, const char*) noexcept {
    // The failed expression's text becomes the crash message; file, line and function are dropped.
    teko_crash(assertion);
}

}  // extern "C"
