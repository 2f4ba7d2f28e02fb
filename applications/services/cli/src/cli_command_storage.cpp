// The storage command: "storage <cmd> <path> <args>".

#include "cli_commands_i.h"

#include "storage/storage.h"
#include "teko/core/kernel.h"
#include "teko/core/record.h"
#include "teko_hal/nvm.h"
#include "teko_hal/power.h"
#include "toolbox/dir_walk.h"
#include "toolbox/md5_calc.h"
#include "toolbox/strint.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>

namespace {

// Runs one storage subcommand, chosen by name from a table, against a path given on the command
// line. The entry point parses the name and the path, opens the storage record and hands both,
// with the pipe and the unparsed rest of the line, to a handler in a context that lives for that
// one call. Handlers return nothing and print their own results and errors. Interactive ones read
// their data or confirmation from the command's pipe, so they flush their prompt before they wait
// for input.
constexpr size_t kChunkSize = 1024;
constexpr size_t kReadPiece = 128;
constexpr size_t kWriteBufferSize = 512;
constexpr size_t kNameLength = 256;
// A transfer whose sender falls silent this long ends like a short one.
constexpr uint32_t kTransferIdleTimeoutMs = 10000;
constexpr uint32_t kRebootDelayMs = 100;

// Borrowed pointers for one handler call. The path points into a string owned by the entry point,
// so a handler must not keep it; args holds what follows the path and is parsed further by the
// handlers that need it.
struct StorageCliContext {
    Storage* storage;
    PipeSide* pipe;
    const char* path;
    TekoString* args;
};

typedef void (*StorageCliHandler)(StorageCliContext& context);

struct StorageCliCommand {
    const char* name;
    StorageCliHandler handler;
    const char* help;
};

void print_error(FS_Error error) {
    printf("Storage error: %s\r\n", storage_error_get_desc(error));
}

void print_file_error(File* file) {
    print_error(storage_file_get_error(file));
}

// Binary-safe output through the command's standard output.
void write_out(const void* data, size_t size) {
    teko_thread_stdout_write(static_cast<const char*>(data), size);
}

// The root holds only the two volumes and is answered here without asking the storage service, so
// handlers that accept it test for it first.
bool is_root(const char* path) {
    return std::strcmp(path, "/") == 0;
}

// Matches the bare volume prefix only; a path below it, or the prefix with a trailing slash, is
// treated as an ordinary entry.
bool is_volume(const char* path) {
    return std::strcmp(path, STORAGE_EXT_PATH_PREFIX) == 0 || std::strcmp(path, STORAGE_BKP_PATH_PREFIX) == 0;
}

// The whole rest of the line must be one decimal number: "512" passes, "512x" stops at the x and
// fails. The end pointer is looked at only after the conversion has succeeded.
bool parse_count(TekoString* args, uint32_t* value) {
    char* end = nullptr;
    return strint_to_uint32(teko_string_get_cstr(args), &end, value, 10) == StrintParseNoError && *end == '\0';
}

// True on y/Y; n/N prints "Cancelled.". False too when the pipe breaks.
bool ask_yes(PipeSide* pipe) {
    const CliAnswer answer = cli_command_ask_yes_no(pipe);
    if(answer == CliAnswerNo) printf("Cancelled.\r\n");
    return answer == CliAnswerYes;
}

// Owns a File object, so each early return in a handler frees it. It does not close it: a handler
// that opened a file or directory closes it itself before the handle goes out of scope. Copying is
// disabled because two owners would free the same object twice.
class FileHandle {
public:
    explicit FileHandle(Storage* storage)
        : file_(storage_file_alloc(storage)) {
    }
    ~FileHandle() {
        storage_file_free(file_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    File* get() const {
        return file_;
    }

private:
    File* file_;
};

void print_entry(const char* name, const FileInfo& info) {
    if(file_info_is_dir(&info)) printf("\t[D] %s\r\n", name);
    else printf("\t[F] %s %lub\r\n", name, static_cast<unsigned long>(info.size));
}

// Appends exactly the announced number of bytes unless the sender stops early or a write fails.
// The data is handled in chunks of up to 1024 bytes: a count of 2500 becomes writes of 1024, 1024
// and 452.
void cmd_write_chunk(StorageCliContext& c) {
    uint32_t count = 0;
    if(!parse_count(c.args, &count)) {
        print_error(FSE_INVALID_PARAMETER);
        return;
    }
    FileHandle file(c.storage);
    if(!storage_file_open(file.get(), c.path, FSAM_WRITE, FSOM_OPEN_APPEND)) {
        print_file_error(file.get());
        return;
    }
    // Tells the sender to start, and comes after the open so that no data is invited for a file
    // that cannot be written.
    printf("Ready\r\n");
    fflush(stdout);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunkSize]);
    while(count > 0) {
        const size_t want = std::min<size_t>(count, kChunkSize);
        size_t got = 0;
        char byte;
        // What has arrived is taken at once; an idle sender ends the transfer.
        while(got < want) {
            const size_t available = pipe_bytes_available(c.pipe);
            if(available > 0) {
                // The smaller of the two limits keeps the read within what has already arrived,
                // within the buffer, and within the announced count, so later input stays in the
                // pipe.
                got += pipe_receive(c.pipe, buffer.get() + got, std::min(available, want - got));
            } else if(cli_command_receive_byte(c.pipe, &byte, kTransferIdleTimeoutMs)) {
                buffer[got++] = static_cast<uint8_t>(byte);
            } else {
                break;
            }
        }
        // A partly filled chunk is written before the short transfer is ended below, so bytes
        // received before the sender fell silent are kept.
        if(got > 0 && storage_file_write(file.get(), buffer.get(), got) != got) {
            print_file_error(file.get());
            break;
        }
        // Less than a full request means the inner loop gave up, so there is no point in asking
        // for the rest.
        if(got < want) break;
        count -= static_cast<uint32_t>(got);
    }
    storage_file_close(file.get());
}

// Sends a file in blocks, each released by one byte from the receiver. With a size of 2500 and a
// block of 1000 it prompts three times and sends 1000, 1000 and 500 bytes. A block of 0 prints the
// size only.
void cmd_read_chunks(StorageCliContext& c) {
    uint32_t block = 0;
    if(!parse_count(c.args, &block)) {
        print_error(FSE_INVALID_PARAMETER);
        return;
    }
    FileHandle file(c.storage);
    if(!storage_file_open(file.get(), c.path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        print_file_error(file.get());
        return;
    }
    const uint64_t size = storage_file_size(file.get());
    printf("Size: %llu", static_cast<unsigned long long>(size));
    fflush(stdout);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunkSize]);
    uint64_t sent = 0;
    char byte;
    while(block > 0 && sent < size) {
        printf("\r\nReady?");
        fflush(stdout);
        // Whatever byte arrives releases the next block, as its value is not examined; silence or
        // a broken pipe ends the transfer.
        if(!cli_command_receive_byte(c.pipe, &byte, kTransferIdleTimeoutMs)) break;
        uint64_t left = std::min<uint64_t>(block, size - sent);
        // A block may be larger than the buffer, so it goes out in pieces of at most 1024 bytes
        // without further prompts.
        while(left > 0) {
            const size_t read = storage_file_read(file.get(), buffer.get(), static_cast<size_t>(std::min<uint64_t>(left, kChunkSize)));
            // Nothing read before the expected end means an error or a file that has become
            // shorter. Setting sent to size also ends the outer loop, which would otherwise prompt
            // again without progress.
            if(read == 0) {
                left = 0;
                sent = size;
                break;
            }
            write_out(buffer.get(), read);
            left -= read;
            sent += read;
        }
        fflush(stdout);
    }
    storage_file_close(file.get());
}

void cmd_list(StorageCliContext& c) {
    if(is_root(c.path)) {
        printf("\t[D] bkp\r\n\t[D] ext\r\n");
        return;
    }
    FileHandle dir(c.storage);
    if(!storage_dir_open(dir.get(), c.path)) {
        print_file_error(dir.get());
        return;
    }
    FileInfo info;
    char name[kNameLength];
    // Remembers whether an entry was seen, so that an empty directory gets a line of its own
    // instead of no output.
    bool any = false;
    while(storage_dir_read(dir.get(), &info, name, sizeof(name))) {
        print_entry(name, info);
        any = true;
    }
    if(!any) printf("\tEmpty\r\n");
    storage_dir_close(dir.get());
}

// The file handle is passed in unopened together with the path; a failure comes back through the
// error variable rather than being asked of the handle.
void cmd_md5(StorageCliContext& c) {
    FileHandle file(c.storage);
    TekoString* digest = teko_string_alloc();
    FS_Error error = FSE_OK;
    if(md5_string_calc_file(file.get(), c.path, digest, &error)) printf("%s\r\n", teko_string_get_cstr(digest));
    else print_error(error);
    teko_string_free(digest);
}

// Three kinds of path get three answers: the root a fixed word, a volume its capacity, and
// anything else the type and size of the entry.
void cmd_stat(StorageCliContext& c) {
    if(is_root(c.path)) {
        printf("Storage\r\n");
        return;
    }
    if(is_volume(c.path)) {
        uint64_t total = 0;
        uint64_t free_space = 0;
        bool read_only = false;
        const FS_Error error = storage_common_fs_info(c.storage, c.path, &total, &free_space, &read_only);
        if(error != FSE_OK) {
            print_error(error);
            return;
        }
        // The service reports bytes, shown here in KiB: 1048576 becomes 1024.
        printf("Storage%s, %luKiB total, %luKiB free\r\n", read_only ? ", read-only" : "",
            static_cast<unsigned long>(total / 1024), static_cast<unsigned long>(free_space / 1024));
        return;
    }
    FileInfo info;
    const FS_Error error = storage_common_stat(c.storage, c.path, &info);
    if(error != FSE_OK) print_error(error);
    else if(file_info_is_dir(&info)) printf("Directory\r\n");
    else printf("File, size: %lub\r\n", static_cast<unsigned long>(info.size));
}

void cmd_info(StorageCliContext& c) {
    SDInfo info;
    const FS_Error error = storage_sd_info(c.storage, c.path, &info);
    if(error != FSE_OK) {
        print_error(error);
        return;
    }
    // The used space is not reported by the card query but derived as total minus free.
    printf("Label: %s\r\nType: %s\r\nTotal: %luKiB\r\nFree: %luKiB\r\nUsed: %luKiB\r\nID: %02x%s %s v%i.%i\r\nSN: %04lx "
           "%02i/%i\r\n",
        info.label, sd_api_get_fs_type_text(info.fs_type), static_cast<unsigned long>(info.kb_total),
        static_cast<unsigned long>(info.kb_free), static_cast<unsigned long>(info.kb_total - info.kb_free),
        info.manufacturer_id, info.oem_id, info.product_name, info.product_revision_major,
        info.product_revision_minor, static_cast<unsigned long>(info.product_serial_number),
        info.manufacturing_month, info.manufacturing_year);
}

// Prints each entry below a path. Errors are printed here and not returned, so the tree of the
// root goes on to the second volume even when the first cannot be walked.
void walk(Storage* storage, const char* path) {
    DirWalk* walker = dir_walk_alloc(storage);
    TekoString* name = teko_string_alloc();
    if(dir_walk_open(walker, path)) {
        FileInfo info;
        DirWalkResult result;
        while((result = dir_walk_read(walker, name, &info)) == DirWalkOK) print_entry(teko_string_get_cstr(name), info);
        // The loop ends on any result but OK, so a failure has to be told apart from the normal
        // end. The error is fetched while the walker is still open.
        if(result == DirWalkError) print_error(dir_walk_get_error(walker));
    } else {
        print_error(dir_walk_get_error(walker));
    }
    dir_walk_close(walker);
    teko_string_free(name);
    dir_walk_free(walker);
}

void cmd_tree(StorageCliContext& c) {
    if(is_root(c.path)) {
        printf("\t[D] bkp\r\n");
        walk(c.storage, STORAGE_BKP_PATH_PREFIX);
        printf("\t[D] ext\r\n");
        walk(c.storage, STORAGE_EXT_PATH_PREFIX);
        return;
    }
    walk(c.storage, c.path);
}

// Prints the size, then raw content in 128-byte pieces until a read returns 0. The loop follows
// the reads and not the printed size.
void cmd_read(StorageCliContext& c) {
    FileHandle file(c.storage);
    if(!storage_file_open(file.get(), c.path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        print_file_error(file.get());
        return;
    }
    printf("Size: %lu\r\n", static_cast<unsigned long>(storage_file_size(file.get())));
    uint8_t piece[kReadPiece];
    size_t read;
    while((read = storage_file_read(file.get(), piece, sizeof(piece))) > 0) write_out(piece, read);
    printf("\r\n");
    storage_file_close(file.get());
}

// Appends typed input to a file, echoing each byte so the user sees it. Bytes are stored as
// received, with no conversion of line ends.
void cmd_write(StorageCliContext& c) {
    FileHandle file(c.storage);
    if(!storage_file_open(file.get(), c.path, FSAM_WRITE, FSOM_OPEN_APPEND)) {
        print_file_error(file.get());
        return;
    }
    printf("Just write your text data. New line by Ctrl+Enter, exit by Ctrl+C.\r\n");
    fflush(stdout);
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kWriteBufferSize]);
    size_t used = 0;
    bool ok = true;
    char byte;
    // The order of the tests matters: a failed write stops the loop before another byte is taken,
    // and Ctrl+C is recognised before the byte is stored, so it never reaches the file. A broken
    // pipe ends the loop in the same way.
    while(ok && cli_command_receive_byte(c.pipe, &byte, TekoWaitForever) && byte != kCliEtx) {
        putchar(byte);
        fflush(stdout);
        buffer[used++] = static_cast<uint8_t>(byte);
        // Writing as soon as the buffer is full keeps the next index in range.
        if(used == kWriteBufferSize) {
            ok = storage_file_write(file.get(), buffer.get(), used) == used;
            used = 0;
        }
    }
    // Saves the tail that did not fill the buffer: 1300 typed bytes are written as 512, 512 and
    // 276.
    if(ok && used > 0) ok = storage_file_write(file.get(), buffer.get(), used) == used;
    // The error is read before the file is closed.
    if(!ok) print_file_error(file.get());
    storage_file_close(file.get());
}

// Success prints nothing, so silence is the positive answer of copy, rename, remove and mkdir.
void report(FS_Error error) {
    if(error != FSE_OK) print_error(error);
}

// The second path of copy and rename.
bool read_new_path(StorageCliContext& c, TekoString* path) {
    if(args_read_probably_quoted_string_and_trim(c.args, path)) return true;
    print_error(FSE_INVALID_PARAMETER);
    return false;
}

// The source is the path already parsed by the entry point; only the destination is still on the
// line, and it may be quoted.
void cmd_copy(StorageCliContext& c) {
    TekoString* destination = teko_string_alloc();
    if(read_new_path(c, destination)) {
        report(storage_common_copy(c.storage, c.path, teko_string_get_cstr(destination)));
    }
    teko_string_free(destination);
}

void cmd_rename(StorageCliContext& c) {
    TekoString* destination = teko_string_alloc();
    if(read_new_path(c, destination)) {
        report(storage_common_rename(c.storage, c.path, teko_string_get_cstr(destination)));
    }
    teko_string_free(destination);
}

void cmd_remove(StorageCliContext& c) {
    report(storage_common_remove(c.storage, c.path));
}

void cmd_mkdir(StorageCliContext& c) {
    report(storage_common_mkdir(c.storage, c.path));
}

void cmd_timestamp(StorageCliContext& c) {
    uint32_t timestamp = 0;
    if(storage_common_timestamp(c.storage, c.path, &timestamp) == FSE_OK) {
        printf("Timestamp %lu\r\n", static_cast<unsigned long>(timestamp));
    } else {
        printf("Invalid arguments\r\n");
    }
}

void cmd_extract(StorageCliContext&) {
    // Archives come with the tar tools.
    print_error(FSE_NOT_IMPLEMENTED);
}

// The question names the path, and anything but a yes leaves the volume untouched, a broken pipe
// included.
void cmd_format(StorageCliContext& c) {
    printf("Formatting \"%s\", All data will be lost! Are you sure (y/n)?\r\n", c.path);
    fflush(stdout);
    if(!ask_yes(c.pipe)) return;
    printf("Formatting, please wait...\r\n");
    fflush(stdout);
    const FS_Error error = storage_sd_format(c.storage, c.path);
    if(error != FSE_OK) print_error(error);
    else printf("Patition was successfully formatted.\r\n");
}

// Reboots the device after success only. A refusal or an error returns before the NVM reset,
// leaving the device running.
void cmd_mkfs(StorageCliContext& c) {
    printf("Creating filesystem on \"%s\". All data will be lost and device will be rebooted! Are you sure (y/n)?\r\n",
        c.path);
    fflush(stdout);
    if(!ask_yes(c.pipe)) return;
    printf("Creating filesystem, please wait...\r\n");
    fflush(stdout);
    const FS_Error error = storage_sd_make_filesystem(c.storage, c.path);
    if(error != FSE_OK) {
        print_error(error);
        return;
    }
    printf("Filesystem was successfully created.\r\n");
    teko_hal_nvm_reset();
    printf("Rebooting...\r\n");
    fflush(stdout);
    // Gives the flushed message time to leave before the reset cuts the output off.
    teko_delay_ms(kRebootDelayMs);
    teko_hal_power_reset();
}

// Drives both dispatch and help, so a new row is all a new handler needs to be found and listed.
// Rows are printed in this order. Names must be unique, because the lookup keeps the last match.
const StorageCliCommand storage_cli_commands[] = {
    {"write_chunk", cmd_write_chunk,
        "read data from cli and append it to file, <args> should contain how many bytes you want to write"},
    {"read_chunks", cmd_read_chunks,
        "read data from file and print file size and content to cli, <args> should contain how many bytes you want to "
        "read in block"},
    {"list", cmd_list, "list files and dirs"},
    {"md5", cmd_md5, "md5 hash of the file"},
    {"stat", cmd_stat, "info about file or dir"},
    {"info", cmd_info, "get FS info"},
    {"tree", cmd_tree, "list files and dirs, recursive"},
    {"read", cmd_read, "read text from file and print file size and content to cli"},
    {"write", cmd_write, "read text from cli and append it to file, stops by ctrl+c"},
    {"copy", cmd_copy, "copy file to new file, <args> must contain new path"},
    {"remove", cmd_remove, "delete the file or directory"},
    {"rename", cmd_rename, "move file to new file, <args> must contain new path"},
    {"mkdir", cmd_mkdir, "creates a new directory"},
    {"timestamp", cmd_timestamp, "last modification timestamp"},
    {"extract", cmd_extract, "extract tar archive to destination"},
    {"format", cmd_format, "format filesystem on specified partition"},
    {"mkfs", cmd_mkfs, "create filesystem, path must be \"/\""},
};

void print_usage() {
    printf("Usage:\r\n");
    printf("storage <cmd> <path> <args>\r\n");
    printf("The path must start with /bkp or /ext\r\n");
    printf("Cmd list:\r\n");
    for(const StorageCliCommand& command : storage_cli_commands) {
        // The extra tab lines up the help text: with stops every 8 columns, "list" ends at column
        // 12 and needs two tabs to reach 24, while "timestamp" ends at 17 and needs one.
        printf("\t%s%s - %s\r\n", command.name, std::strlen(command.name) < 9 ? "\t\t" : "\t", command.help);
    }
}

}  // namespace

// Each subcommand needs a path, even those that act on a whole volume. A missing path or an
// unknown name leaves the pointer null and leads to the usage text.
void cli_command_storage(PipeSide* pipe, TekoString* args, void*) {
    TekoString* name = teko_string_alloc();
    TekoString* path = teko_string_alloc();
    const StorageCliCommand* command = nullptr;
    if(args_read_string_and_trim(args, name) && args_read_probably_quoted_string_and_trim(args, path)) {
        for(const StorageCliCommand& candidate : storage_cli_commands) {
            if(teko_string_equal_str(name, candidate.name)) command = &candidate;
        }
    }
    if(command) {
        // The record is opened only for a known command and is released at the end of this block,
        // before the path string that the context points to is freed.
        TekoRecordHolder<Storage> storage(RECORD_STORAGE);
        StorageCliContext context = {storage.get(), pipe, teko_string_get_cstr(path), args};
        command->handler(context);
    } else {
        print_usage();
    }
    teko_string_free(path);
    teko_string_free(name);
}
