/*
 * Drives pipes through their two sides: a bundle is allocated, bytes are pushed in at one side,
 * taken out at the other, and the two sides are freed separately. Freeing one side is itself part
 * of the behaviour under test, because the survivor sees it as a broken pipe and can still drain
 * what was sent. Tests that need a second thread, an event loop or redirected standard streams do
 * that work inside run_on_thread and check the collected results afterwards.
 */
#include "containers/pipe.h"
#include "teko/core/event_loop_timer.h"
#include "teko_hal/host_board.h"

#include "teko_test/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using teko_test::run_on_thread;

TEST(Pipe, StateFollowsTheSides) {
    PipeSideBundle bundle = pipe_alloc(16, 1);
    EXPECT_EQ(pipe_state(bundle.alices_side), PipeStateOpen);
    EXPECT_EQ(pipe_state(bundle.bobs_side), PipeStateOpen);
    EXPECT_EQ(pipe_role(bundle.bobs_side), PipeRoleBob);
    // Only Bob's side goes away here. Alice's side stays a valid handle that reports the break,
    // and it still has to be freed on its own.
    pipe_free(bundle.bobs_side);
    EXPECT_EQ(pipe_state(bundle.alices_side), PipeStateBroken);
    pipe_free(bundle.alices_side);
}

TEST(Pipe, BothDirectionsWithTheirOwnCapacity) {
    // The first settings belong to data travelling to Alice and the second to data travelling to
    // Bob, so the space a side sees is the capacity of its peer's settings.
    PipeSideBundle bundle = pipe_alloc_ex({8, 1}, {4, 1});
    EXPECT_EQ(pipe_spaces_available(bundle.alices_side), 4u);  // towards Bob: Bob's capacity
    EXPECT_EQ(pipe_spaces_available(bundle.bobs_side), 8u);
    EXPECT_EQ(pipe_send(bundle.alices_side, "ab", 2), 2u);
    EXPECT_EQ(pipe_bytes_available(bundle.bobs_side), 2u);
    // Zero-filling supplies the terminator that the string comparison needs after the two received
    // bytes.
    char out[4] = {};
    EXPECT_EQ(pipe_receive(bundle.bobs_side, out, 2), 2u);
    EXPECT_STREQ(out, "ab");
    pipe_free(bundle.alices_side);
    pipe_free(bundle.bobs_side);
}

TEST(Pipe, ReceiveReturnsWhatArrivedBeforeTheOtherSideWent) {
    PipeSideBundle bundle = pipe_alloc(32, 1);
    // The receive below asks for 10 bytes when only 4 will ever come, so it ends only once it
    // notices the broken state. The short check period bounds that delay.
    pipe_set_state_check_period(bundle.alices_side, 10);
    EXPECT_EQ(pipe_send(bundle.bobs_side, "1234", 4), 4u);
    pipe_free(bundle.bobs_side);
    char out[10] = {};
    const uint32_t start = teko_get_tick();
    EXPECT_EQ(pipe_receive(bundle.alices_side, out, 10), 4u);
    EXPECT_LE(teko_get_tick() - start, 100u);  // at most one check period of waiting
    EXPECT_EQ(std::string(out, 4), "1234");
    pipe_free(bundle.alices_side);
}

TEST(Pipe, LargeTransfersBlockUntilTheReaderCatchesUp) {
    // With room for 16 bytes, a send of 1000 can complete only while another thread is draining
    // the pipe.
    PipeSideBundle bundle = pipe_alloc(16, 1);
    std::string received;
    const int32_t sent = run_on_thread([&] {
        TekoThread* reader = teko_thread_alloc_ex("Reader", 2048, [](void* context) -> int32_t {
            auto* r = static_cast<std::pair<PipeSide*, std::string*>*>(context);
            // 1000 is not a multiple of 7, so the reader also meets a short last chunk of 6 bytes.
            // Its loop ends when a receive returns 0, which takes a broken and empty pipe.
            char chunk[7];
            size_t n;
            while((n = pipe_receive(r->first, chunk, sizeof(chunk))) > 0) r->second->append(chunk, n);
            return 0;
        }, new std::pair<PipeSide*, std::string*>(bundle.bobs_side, &received));
        teko_thread_start(reader);
        std::string data(1000, '\0');
        for(size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>('a' + i % 26);
        const size_t n = pipe_send(bundle.alices_side, data.data(), data.size());
        // This must come before the join: the reader leaves its loop only after the sending side
        // is gone, so joining first would wait forever.
        pipe_free(bundle.alices_side);
        teko_thread_join(reader);
        teko_thread_free(reader);
        return static_cast<int32_t>(n);
    });
    EXPECT_EQ(sent, 1000);
    ASSERT_EQ(received.size(), 1000u);
    // Index 27 lies past the first wrap of the alphabet: 27 % 26 = 1, hence 'b'.
    EXPECT_EQ(received[27], 'b');
    pipe_free(bundle.bobs_side);
}

TEST(Pipe, CopyUntilTerminator) {
    struct Case {
        const char* input;
        const char* terminator;
        const char* forwarded;
        bool found;
    };
    // In "aaab" the third 'a' breaks a partial match of two and restarts it as a first 'a', then
    // 'b' fails against the second 'a', so everything is forwarded. In "q\r\r\n" the second '\r'
    // restarts the match, which leaves the first one in the output.
    const Case cases[] = {
        {"ab\r\n", "\r\n", "ab", true},
        {"a\rb\r\n", "\r\n", "a\rb", true},
        {"xyz", "\r\n", "xyz", false},  // source breaks first
        {"aaab", "aab", "aaab", false},  // only the current byte is re-examined: no overlap search
        {"q\r\r\n", "\r\n", "q\r", true},
    };
    for(const Case& c : cases) {
        PipeSideBundle in = pipe_alloc(64, 1);
        PipeSideBundle out = pipe_alloc(64, 1);
        pipe_set_state_check_period(in.bobs_side, 5);
        pipe_send(in.alices_side, c.input, std::strlen(c.input));
        // With the writer gone before the copy starts, inputs lacking the terminator end in a
        // false result instead of waiting for more bytes.
        pipe_free(in.alices_side);
        EXPECT_EQ(pipe_copy_until(in.bobs_side, out.alices_side, c.terminator), c.found) << c.input;
        char forwarded[64] = {};
        // The receive below asks for the full 64 bytes, so the sending side has to be gone for it
        // to return with fewer.
        pipe_free(out.alices_side);
        pipe_set_state_check_period(out.bobs_side, 5);
        pipe_receive(out.bobs_side, forwarded, sizeof(forwarded));
        EXPECT_STREQ(forwarded, c.forwarded) << c.input;
        pipe_free(in.bobs_side);
        pipe_free(out.bobs_side);
    }
}

TEST(Pipe, EventLoopCallbacks) {
    struct Context {
        TekoEventLoop* loop;
        PipeSideBundle bundle;
        std::string received;
        bool broken = false;
    } c;
    run_on_thread([&] {
        c.loop = teko_event_loop_alloc();
        c.bundle = pipe_alloc(16, 1);
        pipe_attach_to_event_loop(c.bundle.bobs_side, c.loop);
        pipe_set_callback_context(c.bundle.bobs_side, &c);
        // Asking for exactly the available bytes keeps the receive from blocking the loop, and the
        // chunk is as large as the pipe's capacity, so it cannot overflow.
        pipe_set_data_arrived_callback(c.bundle.bobs_side, [](PipeSide* side, void* context) {
            char chunk[16];
            const size_t n = pipe_receive(side, chunk, pipe_bytes_available(side));
            static_cast<Context*>(context)->received.append(chunk, n);
        }, static_cast<TekoEventLoopEvent>(0));
        // Stopping the loop here is what lets teko_event_loop_run return and the cleanup begin.
        pipe_set_broken_callback(c.bundle.bobs_side, [](PipeSide*, void* context) {
            Context* ctx = static_cast<Context*>(context);
            ctx->broken = true;
            teko_event_loop_stop(ctx->loop);
        }, TekoEventLoopEventFlagOnce);
        // The writer takes over Alice's side and frees it, so the cleanup below frees only Bob's.
        TekoThread* writer = teko_thread_alloc_ex("Writer", 2048, [](void* side) -> int32_t {
            pipe_send(static_cast<PipeSide*>(side), "hello", 5);
            teko_delay_ms(5);
            pipe_free(static_cast<PipeSide*>(side));
            return 0;
        }, c.bundle.alices_side);
        teko_thread_start(writer);
        teko_event_loop_run(c.loop);
        teko_thread_join(writer);
        teko_thread_free(writer);
        // Detaching comes before freeing because freeing a side that is still attached halts the
        // program. The loop goes last.
        pipe_detach_from_event_loop(c.bundle.bobs_side);
        pipe_free(c.bundle.bobs_side);
        teko_event_loop_free(c.loop);
        return 0;
    });
    EXPECT_EQ(c.received, "hello");
    EXPECT_TRUE(c.broken);
}

TEST(Pipe, InstalledAsStandardInputAndOutput) {
    PipeSideBundle bundle = pipe_alloc(64, 1);
    pipe_send(bundle.alices_side, "in", 2);
    run_on_thread([&] {
        pipe_install_as_stdio(bundle.bobs_side);
        const int first = getchar();
        const int second = getchar();
        printf("got %c%c\n", first, second);
        return 0;
    });
    char out[16] = {};
    // The expected text is exactly 7 bytes long, so the receive is satisfied without waiting for
    // more.
    pipe_receive(bundle.alices_side, out, 7);
    EXPECT_STREQ(out, "got in\n");
    pipe_free(bundle.alices_side);
    pipe_free(bundle.bobs_side);
}

TEST(PipeDeathTest, FreeingAnAttachedSideCrashes) {
    // The statement runs in a child process that must exit with the halt code and print the
    // check's message. Execution stops in pipe_free, so the loop needs no cleanup.
    EXPECT_EXIT(run_on_thread([] {
        TekoEventLoop* loop = teko_event_loop_alloc();
        PipeSideBundle bundle = pipe_alloc(8, 1);
        pipe_attach_to_event_loop(bundle.alices_side, loop);
        pipe_free(bundle.alices_side);
        return 0;
    }),
        testing::ExitedWithCode(kHostExitHalted), "teko_check failed");
}
