/*
 * These tests drive the storage service through its client calls and check results, error codes
 * and the files left on a temporary card. Most cases use the StorageTest fixture, which supplies
 * storage_, board_ and helpers such as read, write and run_as. Outcomes are often checked twice,
 * once through the service and once on the host file behind it, where volume 1 is "/ext" and
 * volume 0 is "/bkp". Cases that need a second caller start a thread and share a context struct
 * with it. The last test has no running service: the test thread takes the requests from the queue
 * and processes them itself.
 */
#include "storage_test/storage_fixture.h"

#include "storage_i.h"
#include "teko_hal/host_board.h"

#include <host_kernel/sim_clock.h>
#include <teko/core/event_flag.h>
#include <teko/core/kernel.h>

#include <atomic>
#include <thread>

namespace {

using card_test::host_path_exists;
using card_test::read_host_file;
using card_test::write_host_file;
using storage_test::StorageTest;

// The value is a plain int rather than FS_Error so that numbers such as 10 and 255, which have no
// text of their own, can stand in the same table as the named codes.
struct ErrorText {
    int value;
    const char* text;
};

// Both lookups run over one table, so they have to agree on each code. A code without a text must
// still give "unknown error" rather than a null pointer or a read past a table.
TEST(StorageTexts, ErrorDescriptions) {
    const ErrorText cases[] = {
        {FSE_OK, "OK"},
        {FSE_NOT_READY, "filesystem not ready"},
        {FSE_EXIST, "file/dir already exist"},
        {FSE_NOT_EXIST, "file/dir not exist"},
        {FSE_INVALID_PARAMETER, "invalid parameter"},
        {FSE_DENIED, "access denied"},
        {FSE_INVALID_NAME, "invalid name/path"},
        {FSE_INTERNAL, "internal error"},
        {FSE_NOT_IMPLEMENTED, "function not implemented"},
        {FSE_ALREADY_OPEN, "file is already open"},
        {10, "unknown error"},
        {255, "unknown error"},
    };
    for(const ErrorText& c : cases) {
        EXPECT_STREQ(filesystem_api_error_get_desc(static_cast<FS_Error>(c.value)), c.text) << c.value;
        EXPECT_STREQ(storage_error_get_desc(static_cast<FS_Error>(c.value)), c.text) << c.value;
    }
}

// The loop index is cast to the enumeration, so the position in each array is the numeric value:
// status 2 must read "not mounted", type 3 "FAT32". Inserting or reordering an enumerator
// therefore breaks the match. "UNKNOWN" is expected at both ends of the type list, for 0 and for
// 5.
TEST(StorageTexts, StatusAndTypeTexts) {
    const char* statuses[] = {"ok", "not ready", "not mounted", "no filesystem", "not accessible", "internal", "unknown"};
    for(int i = 0; i < 7; i++) EXPECT_STREQ(storage_data_status_text(static_cast<StorageStatus>(i)), statuses[i]);
    const char* types[] = {"UNKNOWN", "FAT12", "FAT16", "FAT32", "EXFAT", "UNKNOWN"};
    for(int i = 0; i < 6; i++) EXPECT_STREQ(sd_api_get_fs_type_text(static_cast<SDFsType>(i)), types[i]);
}

// The volume name has to match as a whole path component and in exact case: "/extra" begins with
// "/ext" and is still refused, and so is "/EXT/dir". A bare root, with or without the trailing
// slash, counts as an existing folder for mkdir.
TEST_F(StorageTest, VolumeOfAPath) {
    struct Case {
        const char* path;
        FS_Error mkdir;
    } cases[] = {
        {"/ext/dir", FSE_OK},
        {"/bkp/dir", FSE_DENIED},
        {"/ext", FSE_EXIST},
        {"/ext/", FSE_EXIST},
        {"/extra", FSE_INVALID_NAME},
        {"/bk", FSE_INVALID_NAME},
        {"/EXT/dir", FSE_INVALID_NAME},
        {"", FSE_INVALID_NAME},
        {"ext/dir", FSE_INVALID_NAME},
        {"/", FSE_INVALID_NAME},
    };
    // The rows run in order against one card. The first one really creates "/ext/dir", which the
    // stat below depends on.
    for(const Case& c : cases) EXPECT_EQ(storage_common_mkdir(storage_, c.path), c.mkdir) << c.path;
    // A volume root cannot be stat-ed: the file system refuses the name.
    FileInfo info{};
    EXPECT_EQ(storage_common_stat(storage_, "/ext", &info), FSE_INVALID_NAME);
    EXPECT_EQ(storage_common_stat(storage_, "/ext/dir", &info), FSE_OK);
    EXPECT_TRUE(file_info_is_dir(&info));
}

// One handle is taken through create, write, seek, read, truncate and close, then reused for a
// failing open and an append. The read/write position links the steps: each expected value follows
// from where the previous call left it.
TEST_F(StorageTest, FileCalls) {
    File* file = storage_file_alloc(storage_);
    EXPECT_FALSE(storage_file_is_open(file));
    ASSERT_TRUE(storage_file_open(file, "/ext/f.bin", FSAM_READ_WRITE, FSOM_CREATE_NEW));
    EXPECT_TRUE(storage_file_is_open(file));
    EXPECT_FALSE(storage_file_is_dir(file));
    EXPECT_EQ(storage_file_write(file, "hello world", 11), 11u);
    EXPECT_EQ(storage_file_tell(file), 11u);
    EXPECT_TRUE(storage_file_eof(file));
    EXPECT_TRUE(storage_file_seek(file, 6, true));
    char buffer[16] = {};
    // Sixteen bytes are asked for but 11 - 6 = 5 remain, so a short count marks the end of the
    // file and is no error. The buffer was zeroed, which is what terminates "world" for the string
    // comparison.
    EXPECT_EQ(storage_file_read(file, buffer, sizeof(buffer)), 5u);
    EXPECT_STREQ(buffer, "world");
    EXPECT_TRUE(storage_file_seek(file, 2, true));
    // With false the offset counts from the current position: 2 + 3 = 5.
    EXPECT_TRUE(storage_file_seek(file, 3, false));
    EXPECT_EQ(storage_file_tell(file), 5u);
    // Truncating cuts at the current position, here 5, which leaves "hello" out of "hello world".
    EXPECT_TRUE(storage_file_truncate(file));
    EXPECT_EQ(storage_file_size(file), 5u);
    EXPECT_TRUE(storage_file_sync(file));
    EXPECT_EQ(storage_file_read(file, buffer, 0), 0u);
    EXPECT_TRUE(storage_file_close(file));
    EXPECT_FALSE(storage_file_is_open(file));
    EXPECT_EQ(read_host_file(board_.volume(1, "f.bin")), "hello");

    // Create-new on an existing file: the mapped and the raw result.
    EXPECT_FALSE(storage_file_open(file, "/ext/f.bin", FSAM_WRITE, FSOM_CREATE_NEW));
    EXPECT_EQ(storage_file_get_error(file), FSE_EXIST);
    EXPECT_EQ(storage_file_get_internal_error(file), 8);
    EXPECT_STREQ(storage_file_get_error_desc(file), "file/dir already exist");
    // Append lands at the end.
    ASSERT_TRUE(storage_file_open(file, "/ext/f.bin", FSAM_WRITE, FSOM_OPEN_APPEND));
    EXPECT_EQ(storage_file_tell(file), 5u);
    EXPECT_EQ(storage_file_write(file, "!", 1), 1u);
    // The handle is freed while still open. The free has to close the file too, since the next
    // line expects the appended byte to be readable: "hello" plus "!".
    storage_file_free(file);
    EXPECT_EQ(read("/ext/f.bin"), "hello!");
    // Names below the volume ignore case, unlike the volume prefix itself. A path also has to be
    // of the right kind: the folder check is false for an existing file.
    EXPECT_TRUE(storage_file_exists(storage_, "/ext/F.BIN"));
    EXPECT_FALSE(storage_dir_exists(storage_, "/ext/f.bin"));
}

// The handle is allocated but no open has succeeded on it. Each call must fail in the way its
// return type allows, 0 for counts and false for the rest, so a caller has to ask the handle for
// its error to tell this from an empty file.
TEST_F(StorageTest, HandlesTheServiceDoesNotKnow) {
    File* file = storage_file_alloc(storage_);
    char buffer[4];
    EXPECT_EQ(storage_file_read(file, buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
    EXPECT_FALSE(storage_file_seek(file, 0, true));
    EXPECT_EQ(storage_file_size(file), 0u);
    EXPECT_FALSE(storage_file_close(file));
    EXPECT_FALSE(storage_dir_read(file, nullptr, buffer, sizeof(buffer)));
    EXPECT_EQ(storage_file_get_error(file), FSE_INVALID_PARAMETER);
    storage_file_free(file);
}

// EXPECT_EXIT runs its block in a child process, so the halt ends the child and the test itself
// goes on. The parent's handle is still open on "/ext/a.txt" afterwards and is freed here as
// usual.
TEST_F(StorageTest, OpeningAnOpenHandleIsAProgrammingError) {
    File* file = storage_file_alloc(storage_);
    ASSERT_TRUE(storage_file_open(file, "/ext/a.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
    // The child process does not get to its clean-up: its card goes first.
    EXPECT_EXIT(
        {
            card_test::remove_host_tree(board_.path());
            storage_file_open(file, "/ext/b.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS);
        },
        testing::ExitedWithCode(kHostExitHalted), "");
    storage_file_free(file);
}

// The same handle is opened again right after the failure without a close in between. That works
// because a failed open registers neither the handle nor the path.
TEST_F(StorageTest, FailedOpenLeavesNothingOpen) {
    File* file = storage_file_alloc(storage_);
    EXPECT_FALSE(storage_file_open(file, "/ext/missing.txt", FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT_EQ(storage_file_get_error(file), FSE_NOT_EXIST);
    EXPECT_FALSE(storage_file_is_open(file));
    // The path is free: creating it does not wait.
    EXPECT_TRUE(storage_file_open(file, "/ext/missing.txt", FSAM_WRITE, FSOM_CREATE_NEW));
    storage_file_free(file);
    // The removal also shows that the free closed the file: a path that is still open is refused
    // with FSE_ALREADY_OPEN.
    EXPECT_EQ(storage_common_remove(storage_, "/ext/missing.txt"), FSE_OK);
}

TEST_F(StorageTest, Folders) {
    ASSERT_EQ(storage_common_mkdir(storage_, "/ext/dir"), FSE_OK);
    ASSERT_TRUE(write("/ext/dir/a_rather_long_name.txt", "12345"));
    ASSERT_EQ(storage_common_mkdir(storage_, "/ext/dir/sub"), FSE_OK);
    File* dir = storage_file_alloc(storage_);
    ASSERT_TRUE(storage_dir_open(dir, "/ext/dir"));
    EXPECT_TRUE(storage_file_is_dir(dir));
    FileInfo info{};
    // Eight bytes hold seven characters and the terminator, so "a_rather_long_name.txt" is cut to
    // "a_rathe" and the read still succeeds. A caller that needs full names has to bring a larger
    // buffer.
    char name[8];
    ASSERT_TRUE(storage_dir_read(dir, &info, name, sizeof(name)));
    EXPECT_STREQ(name, "a_rathe");
    EXPECT_EQ(info.size, 5u);
    EXPECT_FALSE(file_info_is_dir(&info));
    ASSERT_TRUE(storage_dir_read(dir, &info, name, sizeof(name)));
    EXPECT_STREQ(name, "sub");
    EXPECT_TRUE(file_info_is_dir(&info));
    // The end of the folder is reported as a failed read with FSE_NOT_EXIST. A loop over the
    // entries has to treat that code as the normal end.
    EXPECT_FALSE(storage_dir_read(dir, &info, name, sizeof(name)));
    EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
    EXPECT_TRUE(storage_dir_rewind(dir));
    // Null outputs are accepted, so an entry can be skipped without fetching its data. The rewind
    // is needed first because the listing had reached its end.
    EXPECT_TRUE(storage_dir_read(dir, nullptr, nullptr, 0));
    EXPECT_TRUE(storage_dir_close(dir));
    EXPECT_FALSE(storage_dir_open(dir, "/ext/dir/a_rather_long_name.txt"));
    EXPECT_EQ(storage_file_get_error(dir), FSE_NOT_EXIST);
    storage_file_free(dir);
    EXPECT_TRUE(storage_dir_exists(storage_, "/ext/dir/sub"));
    // A plain remove refuses a folder that still has entries and reports FSE_DENIED, the same code
    // as for the locked backup volume.
    EXPECT_EQ(storage_common_remove(storage_, "/ext/dir"), FSE_DENIED);
}

// A blocking open must wait for as long as another handle holds the path, while remove and
// try_open must return at once. The first handle stays open until the end to keep the path busy.
TEST_F(StorageTest, SecondOpenWaitsForTheClose) {
    File* first = storage_file_alloc(storage_);
    ASSERT_TRUE(storage_file_open(first, "/ext/shared.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
    EXPECT_EQ(storage_common_remove(storage_, "/ext/shared.txt"), FSE_ALREADY_OPEN);
    // Without waiting: refused at once, and the handle stays usable.
    File* eager = storage_file_alloc(storage_);
    EXPECT_FALSE(storage_file_try_open(eager, "/ext/shared.txt", FSAM_READ, FSOM_OPEN_EXISTING));
    EXPECT_EQ(storage_file_get_error(eager), FSE_ALREADY_OPEN);
    EXPECT_TRUE(storage_file_try_open(eager, "/ext/elsewhere.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
    // This also closes "/ext/elsewhere.txt" before the second thread starts, so that close cannot
    // wake the thread by accident later.
    storage_file_free(eager);

    // Stage is 0 before the thread runs, 1 just before its open and 2 once the open has returned.
    // The members written by the thread are atomic because this thread polls them, and ok is
    // stored before stage becomes 2, so a reader that sees 2 also sees the result.
    struct Second {
        Storage* storage;
        std::atomic<int> stage{0};
        std::atomic<bool> ok{false};
    } second{storage_};
    auto& stage = second.stage;
    // The thread body captures nothing and gets its state through the context pointer. That state
    // lives on this test's stack, so the thread must be joined before the test returns.
    TekoThread* thread = teko_thread_alloc_ex(
        "Second", 4096,
        [](void* context) -> int32_t {
            auto* args = static_cast<Second*>(context);
            File* file = storage_file_alloc(args->storage);
            args->stage = 1;
            args->ok = storage_file_open(file, "/ext/shared.txt", FSAM_READ, FSOM_OPEN_EXISTING);
            args->stage = 2;
            storage_file_free(file);
            return 0;
        },
        &second);
    teko_thread_start(thread);
    while(stage.load() == 0) teko_delay_ms(1);
    // The second open is refused by the registry and waits for a close.
    for(int i = 0; i < 20 && stage.load() == 1; i++) teko_delay_ms(1);
    // Stage 1 is set before the open, so seeing it once proves nothing. The polling above gives an
    // open that does not wait up to 20 delays of 1 ms to reach stage 2.
    EXPECT_EQ(stage.load(), 1);
    // Another path's close wakes it, it tries again and keeps waiting.
    File* other = storage_file_alloc(storage_);
    ASSERT_TRUE(storage_file_open(other, "/ext/other.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
    storage_file_free(other);
    // The woken thread needs some time to retry. Without these delays the check could pass before
    // it had run at all.
    for(int i = 0; i < 5; i++) teko_delay_ms(1);
    EXPECT_EQ(stage.load(), 1);

    // The close has to come before the join: the thread cannot finish while its open waits for
    // this path, and joining first would block both.
    EXPECT_TRUE(storage_file_close(first));
    teko_thread_join(thread);
    EXPECT_EQ(stage.load(), 2);
    EXPECT_TRUE(second.ok.load());
    teko_thread_free(thread);
    storage_file_free(first);
}

// Closing a file and closing a folder publish different event types, one event for each close. The
// write helper accounts for the single file close.
TEST_F(StorageTest, CloseEventsArePublished) {
    struct Counter {
        int files = 0;
        int dirs = 0;
    } counter;
    // The callback receives the address of a local counter, so the subscription must be ended
    // before this test returns.
    TekoPubSubSubscription* subscription = teko_pubsub_subscribe(
        storage_get_pubsub(storage_),
        [](const void* message, void* context) {
            auto* c = static_cast<Counter*>(context);
            const auto* event = static_cast<const StorageEvent*>(message);
            if(event->type == StorageEventTypeFileClose) c->files++;
            if(event->type == StorageEventTypeDirClose) c->dirs++;
        },
        &counter);
    ASSERT_TRUE(write("/ext/a.txt", "a"));
    File* dir = storage_file_alloc(storage_);
    ASSERT_TRUE(storage_dir_open(dir, "/ext"));
    // No explicit close is made: freeing an open folder handle has to publish the folder event as
    // well.
    storage_file_free(dir);
    teko_pubsub_unsubscribe(storage_get_pubsub(storage_), subscription);
    EXPECT_EQ(counter.files, 1);
    EXPECT_EQ(counter.dirs, 1);
}

// "/data" and "/assets" stand for folders named after the calling application, so the same path
// leads to different files under "clock" and "dova". Opening a file under "/data" creates the
// missing folder.
TEST_F(StorageTest, AliasesFollowTheApplication) {
    run_as("clock", [this] {
        File* file = storage_file_alloc(storage_);
        EXPECT_TRUE(storage_file_open(file, "/data/x", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_write(file, "clock", 5), 5u);
        storage_file_free(file);
        // No folder is made for assets.
        file = storage_file_alloc(storage_);
        EXPECT_FALSE(storage_file_open(file, "/assets/x", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        EXPECT_EQ(storage_file_get_error(file), FSE_NOT_EXIST);
        storage_file_free(file);
        // A plain prefix test: "/database" is "/data" followed by "base".
        EXPECT_TRUE(write("/database", "b"));
        // Resolving rewrites the string in place and needs no existing target: the assets folder
        // does not exist at this point, and the check further down confirms that none was made.
        TekoString* path = teko_string_alloc_set_str("/assets/img.bin");
        storage_common_resolve_path(storage_, path);
        EXPECT_STREQ(teko_string_get_cstr(path), "/ext/apps_assets/clock/img.bin");
        teko_string_free(path);
    });
    EXPECT_EQ(read_host_file(board_.volume(1, "apps_data/clock/x")), "clock");
    // The prefix "/data" is replaced by ".../apps_data/clock" and the rest is appended unchanged,
    // so "/database" ends up as "clockbase" beside the application's folder instead of inside it.
    EXPECT_EQ(read_host_file(board_.volume(1, "apps_data/clockbase")), "b");
    EXPECT_FALSE(host_path_exists(board_.volume(1, "apps_assets")));

    ASSERT_EQ(storage_common_mkdir(storage_, "/ext/apps_assets"), FSE_OK);
    ASSERT_EQ(storage_common_mkdir(storage_, "/ext/apps_assets/dova"), FSE_OK);
    ASSERT_TRUE(write("/ext/apps_assets/dova/img.bin", "art"));
    run_as("dova", [this] {
        EXPECT_EQ(read("/assets/img.bin"), "art");
        // The flag starts as true, so the false below has to come from the helper. It shows that
        // the file "clock" wrote is not visible to "dova".
        bool ok = true;
        read("/data/x", &ok);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(write("/data/x", "dova"));
    });
    // Switching back after "dova" wrote the same path proves that the second write did not touch
    // the first application's file.
    run_as("clock", [this] { EXPECT_EQ(read("/data/x"), "clock"); });
    EXPECT_EQ(read_host_file(board_.volume(1, "apps_data/dova/x")), "dova");
}

// The flag subdir picks the call: true asks whether path2 lies in path1, false whether both name
// the same place. A folder counts as inside itself, but "/ext/ab" is not inside "/ext/a" because
// the match must end at a separator. Trailing slashes and case below the volume are ignored, while
// "/EXT" is no volume, and an unknown volume is not even equal to itself. Outside run_as the alias
// "/data" resolves to the "system" folder.
TEST_F(StorageTest, EquivalentPaths) {
    struct Case {
        const char* path1;
        const char* path2;
        bool subdir;
        bool result;
    } cases[] = {
        {"/ext/a", "/ext/a/b", true, true},
        {"/ext/a", "/ext/ab", true, false},
        {"/ext/a", "/ext/a", true, true},
        {"/ext/a/", "/ext/A", false, true},
        {"/EXT/A", "/ext/a", false, false},
        {"/ext/a", "/bkp/a", false, false},
        {"/ext/a", "/ext/a/b", false, false},
        {"/data/x", "/ext/apps_data/system/x", false, true},
        {"/nowhere", "/nowhere", false, false},
    };
    for(const Case& c : cases) {
        const bool result = c.subdir ? storage_common_is_subdir(storage_, c.path1, c.path2)
                                     : storage_common_equivalent_path(storage_, c.path1, c.path2);
        EXPECT_EQ(result, c.result) << c.path1 << " " << c.path2;
    }
    // The comparison makes no folders.
    EXPECT_FALSE(host_path_exists(board_.volume(1, "apps_data")));
}

// The lock is tested from three sides: refused while set, writable once lifted, and refused again
// for a handle that was opened in between.
TEST_F(StorageTest, BackupVolumeIsReadOnlyAfterStartUp) {
    bool read_only = false;
    ASSERT_EQ(storage_common_fs_info(storage_, "/bkp", nullptr, nullptr, &read_only), FSE_OK);
    EXPECT_TRUE(read_only);
    File* file = storage_file_alloc(storage_);
    EXPECT_FALSE(storage_file_open(file, "/bkp/a.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
    EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
    EXPECT_EQ(storage_common_mkdir(storage_, "/bkp/d"), FSE_DENIED);
    EXPECT_EQ(storage_sd_format(storage_, "/bkp"), FSE_DENIED);
    // The file does not exist, yet the answer is FSE_DENIED and not FSE_NOT_EXIST: the lock takes
    // precedence over the lookup.
    EXPECT_EQ(storage_common_remove(storage_, "/bkp/x"), FSE_DENIED);

    storage_backup_set_readonly(storage_, false);
    ASSERT_TRUE(storage_file_open(file, "/bkp/a.txt", FSAM_WRITE, FSOM_CREATE_ALWAYS));
    EXPECT_EQ(storage_file_write(file, "b", 1), 1u);
    // Locked again while the file is open: writing is refused.
    storage_backup_set_readonly(storage_, true);
    // The lock is checked on each write and not just on open, so a handle opened for writing loses
    // that right as soon as the volume is locked. Closing it must still work, or the path would
    // stay busy.
    EXPECT_EQ(storage_file_write(file, "c", 1), 0u);
    EXPECT_EQ(storage_file_get_error(file), FSE_DENIED);
    EXPECT_FALSE(storage_file_truncate(file));
    EXPECT_TRUE(storage_file_close(file));
    storage_file_free(file);
    EXPECT_EQ(read_host_file(board_.volume(0, "a.txt")), "b");
    // Reading stays allowed.
    EXPECT_EQ(read("/bkp/a.txt"), "b");
}

// The time belongs to the volume and moves when something on it changes, not when the clock does.
// The rest of the path is not looked up: "/ext/anything" does not exist and still gives the time
// of "/ext".
TEST_F(StorageTest, ChangeTimeOfAVolume) {
    uint32_t before = 0;
    ASSERT_EQ(storage_common_timestamp(storage_, "/ext", &before), FSE_OK);
    sim_clock_advance_ms(3000);
    uint32_t unchanged = 0;
    ASSERT_EQ(storage_common_timestamp(storage_, "/ext/anything", &unchanged), FSE_OK);
    EXPECT_EQ(unchanged, before);
    ASSERT_EQ(storage_common_mkdir(storage_, "/ext/d"), FSE_OK);
    uint32_t after = 0;
    ASSERT_EQ(storage_common_timestamp(storage_, "/ext", &after), FSE_OK);
    // Timestamps count in seconds, so the 3000 ms advanced above make at least 3. The check allows
    // more in case the clock moved on meanwhile.
    EXPECT_GE(after, before + 3);
    EXPECT_EQ(storage_common_timestamp(storage_, "/nope", &after), FSE_INVALID_NAME);
}

// The plain name is tried first, then numbers from 1 upwards: "shot" and "shot1" are taken, which
// gives "shot2", while "new" is free and gets no number. The result comes without folder or
// extension.
TEST_F(StorageTest, NextFreeFileName) {
    ASSERT_TRUE(write("/ext/shot.png", "1"));
    ASSERT_TRUE(write("/ext/shot1.png", "2"));
    TekoString* name = teko_string_alloc();
    storage_get_next_filename(storage_, "/ext", "shot", ".png", name, 255);
    EXPECT_STREQ(teko_string_get_cstr(name), "shot2");
    storage_get_next_filename(storage_, "/ext", "new", ".png", name, 255);
    EXPECT_STREQ(teko_string_get_cstr(name), "new");
    // With a limit of 4 characters "shot2" no longer fits and the bare name comes back although
    // "shot.png" exists. A caller with a tight limit cannot take the result as a free name.
    storage_get_next_filename(storage_, "/ext", "shot", ".png", name, 4);
    EXPECT_STREQ(teko_string_get_cstr(name), "shot");
    teko_string_free(name);
}

// Copy takes whole folder trees but refuses an existing target file, whereas rename replaces one.
// The steps build on each other, since later ones move the files that earlier ones created.
TEST_F(StorageTest, CopyAndRename) {
    ASSERT_EQ(storage_common_mkdir(storage_, "/ext/src"), FSE_OK);
    ASSERT_EQ(storage_common_mkdir(storage_, "/ext/src/sub"), FSE_OK);
    ASSERT_TRUE(write("/ext/src/a.txt", "A"));
    ASSERT_TRUE(write("/ext/src/sub/b.txt", "B"));

    EXPECT_EQ(storage_common_copy(storage_, "/ext/src", "/ext/dst"), FSE_OK);
    EXPECT_EQ(read("/ext/dst/a.txt"), "A");
    EXPECT_EQ(read("/ext/dst/sub/b.txt"), "B");
    EXPECT_EQ(storage_common_copy(storage_, "/ext/src/a.txt", "/ext/dst/a.txt"), FSE_EXIST);
    EXPECT_EQ(storage_common_copy(storage_, "/ext/none", "/ext/x"), FSE_NOT_EXIST);
    // Onto itself or into itself: refused at once instead of waiting or running away.
    EXPECT_EQ(storage_common_copy(storage_, "/ext/src/a.txt", "/ext/src/a.txt"), FSE_EXIST);
    EXPECT_EQ(storage_common_copy(storage_, "/ext/src", "/ext/src/sub/deeper"), FSE_INVALID_NAME);
    EXPECT_EQ(storage_common_copy(storage_, "/ext/src/a.txt", "/bkp/a.txt"), FSE_DENIED);

    // A missing source gives FSE_INVALID_NAME here, while copy reports FSE_NOT_EXIST for the same
    // mistake.
    EXPECT_EQ(storage_common_rename(storage_, "/ext/none", "/ext/x"), FSE_INVALID_NAME);
    EXPECT_EQ(storage_common_rename(storage_, "/ext/src/a.txt", "/ext/src/a.txt"), FSE_OK);
    EXPECT_EQ(read("/ext/src/a.txt"), "A");
    // Another spelling of the same file is the same file: nothing is lost.
    EXPECT_EQ(storage_common_rename(storage_, "/ext/src/a.txt", "/ext/SRC/A.TXT"), FSE_OK);
    EXPECT_EQ(read("/ext/src/a.txt"), "A");
    EXPECT_EQ(storage_common_rename(storage_, "/ext/src", "/ext/dst/a.txt"), FSE_INVALID_NAME);
    // Renaming a file to itself succeeds without effect, but a folder renamed to itself is
    // refused.
    EXPECT_EQ(storage_common_rename(storage_, "/ext/src", "/ext/src"), FSE_INVALID_NAME);
    ASSERT_TRUE(write("/ext/target.txt", "old"));
    EXPECT_EQ(storage_common_rename(storage_, "/ext/src/a.txt", "/ext/target.txt"), FSE_OK);
    EXPECT_EQ(read("/ext/target.txt"), "A");
    EXPECT_FALSE(storage_common_exists(storage_, "/ext/src/a.txt"));
    EXPECT_EQ(storage_common_rename(storage_, "/ext/src", "/ext/moved"), FSE_OK);
    EXPECT_EQ(read("/ext/moved/sub/b.txt"), "B");
    EXPECT_FALSE(host_path_exists(board_.volume(1, "src")));
}

// Replace is stricter than rename: both paths must be on one volume, neither may be a folder, and
// the file itself is refused as its own target, where rename returns FSE_OK.
TEST_F(StorageTest, ReplaceIsOneRenameOfTheVolume) {
    ASSERT_TRUE(write("/ext/new.part", "new"));
    ASSERT_TRUE(write("/ext/target.txt", "old"));
    ASSERT_EQ(storage_common_mkdir(storage_, "/ext/dir"), FSE_OK);
    struct Case {
        const char* from;
        const char* to;
        FS_Error result;
    };
    const Case refused[] = {
        {"/ext/none.part", "/ext/target.txt", FSE_INVALID_NAME},
        {"/ext/new.part", "/ext/NEW.PART", FSE_INVALID_NAME},  // the file itself
        {"/ext/dir", "/ext/target.txt", FSE_INVALID_NAME},
        {"/ext/new.part", "/ext/dir", FSE_INVALID_NAME},
        {"/ext/new.part", "/bkp/target.txt", FSE_INVALID_NAME},  // another volume
    };
    for(const Case& c : refused) EXPECT_EQ(storage_common_replace(storage_, c.from, c.to), c.result) << c.from << " " << c.to;
    // The contents are compared after the whole table, so a refused call that had already removed
    // or moved one of the files would show up here.
    EXPECT_EQ(read("/ext/target.txt"), "old");
    EXPECT_EQ(read("/ext/new.part"), "new");
    // A reader of the target holds it: the old file stays.
    File* reader = storage_file_alloc(storage_);
    ASSERT_TRUE(storage_file_open(reader, "/ext/target.txt", FSAM_READ, FSOM_OPEN_EXISTING));
    // Replace does not wait for the reader as an open would. It fails at once, and the caller can
    // repeat it after the close, as happens below.
    EXPECT_EQ(storage_common_replace(storage_, "/ext/new.part", "/ext/target.txt"), FSE_ALREADY_OPEN);
    storage_file_free(reader);
    EXPECT_EQ(read("/ext/target.txt"), "old");

    EXPECT_EQ(storage_common_replace(storage_, "/ext/new.part", "/ext/target.txt"), FSE_OK);
    EXPECT_EQ(read("/ext/target.txt"), "new");
    EXPECT_FALSE(storage_common_exists(storage_, "/ext/new.part"));
    ASSERT_TRUE(write("/ext/other.part", "other"));
    // The target need not exist: without an old file, replace acts as a plain move.
    EXPECT_EQ(storage_common_replace(storage_, "/ext/other.part", "/ext/fresh.txt"), FSE_OK);
    EXPECT_EQ(read("/ext/fresh.txt"), "other");
}

// The tree has files at three depths and a second branch, so the removal has to empty subfolders
// before their parents and come back up for the remaining entries.
TEST_F(StorageTest, RecursiveRemove) {
    ASSERT_EQ(storage_common_mkdir(storage_, "/ext/t"), FSE_OK);
    ASSERT_EQ(storage_common_mkdir(storage_, "/ext/t/a"), FSE_OK);
    ASSERT_EQ(storage_common_mkdir(storage_, "/ext/t/a/b"), FSE_OK);
    ASSERT_EQ(storage_common_mkdir(storage_, "/ext/t/c"), FSE_OK);
    for(const char* path : {"/ext/t/1", "/ext/t/a/2", "/ext/t/a/b/3", "/ext/t/c/4"}) ASSERT_TRUE(write(path, "x"));
    EXPECT_TRUE(storage_simply_remove_recursive(storage_, "/ext/t"));
    EXPECT_FALSE(host_path_exists(board_.volume(1, "t")));
    // The simple calls report whether the wanted state holds, not whether they did anything:
    // removing what is gone and creating what exists both succeed.
    EXPECT_TRUE(storage_simply_remove_recursive(storage_, "/ext/t"));
    EXPECT_TRUE(storage_simply_remove(storage_, "/ext/none"));
    EXPECT_TRUE(storage_simply_mkdir(storage_, "/ext/m"));
    EXPECT_TRUE(storage_simply_mkdir(storage_, "/ext/m"));
}

// Requests are run by hand here to see each message.
TEST(StorageChunks, LargeTransfersAreSplitIntoMessages) {
    card_test::TempBoardState board;
    Storage* app = storage_app_alloc();
    // This makes 196606 bytes, three full chunks of 65535 and a single byte, so both a full and a
    // very short last message occur.
    constexpr size_t kSize = 3 * 65535 + 1;
    std::vector<uint8_t> data(kSize);
    // The pattern repeats after 256 bytes, and 65535 is one less than a multiple of 256. The
    // chunks therefore start with 0, 249, 242 and 235, so a repeated or swapped chunk cannot pass
    // the final comparison.
    for(size_t i = 0; i < kSize; i++) data[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(card_test::write_host_file(board.volume(1, "big.bin"), std::string(data.begin(), data.end())));

    struct Client {
        Storage* storage;
        std::vector<uint8_t> buffer;
        size_t read = 0;
    } client{app, std::vector<uint8_t>(kSize), 0};
    // The client needs its own thread because its calls wait for an answer, which this thread
    // gives by processing the messages.
    TekoThread* thread = teko_thread_alloc_ex(
        "Client", 4096,
        [](void* context) -> int32_t {
            auto* c = static_cast<Client*>(context);
            File* file = storage_file_alloc(c->storage);
            if(storage_file_open(file, "/ext/big.bin", FSAM_READ, FSOM_OPEN_EXISTING)) {
                c->read = storage_file_read(file, c->buffer.data(), c->buffer.size());
            }
            storage_file_free(file);
            return 0;
        },
        &client);
    teko_thread_start(thread);
    std::vector<uint16_t> read_sizes;
    for(;;) {
        StorageMessage message;
        ASSERT_EQ(teko_message_queue_get(app->message_queue, &message, TekoWaitForever), TekoStatusOk);
        // The size is reached through a pointer into the request, so it is noted before processing
        // answers the request and lets the client go on.
        if(message.command == StorageCommandFileRead) read_sizes.push_back(message.data->fread.bytes_to_read);
        // Freeing the open file makes the client send a close, its last request. The loop ends
        // after answering it, because waiting for another message would block forever.
        const bool last = message.command == StorageCommandFileClose;
        storage_process_message(app, &message);
        if(last) break;
    }
    // The client has to be finished before the service is freed, since its calls use the same app
    // object.
    teko_thread_join(thread);
    teko_thread_free(thread);
    storage_app_free(app);
    EXPECT_EQ(read_sizes, (std::vector<uint16_t>{65535, 65535, 65535, 1}));
    EXPECT_EQ(client.read, kSize);
    EXPECT_EQ(client.buffer, data);
}

}  // namespace
