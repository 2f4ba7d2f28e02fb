// Runs the heatshrink program on files in a scratch directory.

#include <toolbox/heatshrink_decoder.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Each test gets a directory of its own, made before it and removed after it, so fixed names such
// as "plain" and "out" can't clash between tests or parallel runs.
class HeatshrinkCliTest : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the six trailing X characters in place, so it needs a writable
        // string, which holds the real directory name afterwards.
        std::string pattern = (fs::temp_directory_path() / "heatshrink_cli_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }

    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const char* name) const { return (dir_ / name).string(); }

    static void write(const std::string& file, const Bytes& data) {
        std::ofstream out(file, std::ios::binary);
        out.write(
            reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size())
        );
    }

    // A file that can't be opened reads as empty, so a missing output shows up as a failed
    // comparison.
    static Bytes read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Runs the program with `args` through the shell; answers its exit status.
    static int run(const std::string& args) {
        // The arguments go in unquoted, so callers can pass redirections and pipes. The appended
        // stderr redirection applies to the last command of a pipeline.
        const std::string command = std::string(HEATSHRINK_TOOL_PATH) + " " + args + " 2>/dev/null";
        const int status = system(command.c_str());
        // system() gives a wait status rather than an exit code. A run killed by a signal becomes
        // -1, which matches none of the expected codes.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path dir_;
};

Bytes sample_data() {
    // The fixed seed gives the same bytes on every run.
    std::mt19937 rng(3);
    Bytes data;
    while(data.size() < 50000) {
        // Runs copied from earlier output and fresh random bytes.
        if(data.size() > 100 && rng() % 2) {
            // The source range ends before the current end of the data: at size 101, from is at
            // most 50 and len at most 42, so the last index read is 91.
            const size_t from = rng() % (data.size() - 50);
            const size_t len = 3 + rng() % 40;
            for(size_t i = 0; i < len; i++) data.push_back(data[from + i]);
        } else {
            data.push_back(static_cast<uint8_t>(rng()));
        }
    }
    return data;
}

// Decodes with the firmware decoder in one go.
Bytes firmware_decode(
    const Bytes& stream, uint8_t window, uint8_t lookahead, HeatshrinkFinishResult* finish
) {
    HeatshrinkDecoder* decoder = heatshrink_decoder_alloc(16384, window, lookahead);
    Bytes out;
    uint8_t buffer[1024];
    size_t pos = 0;
    for(;;) {
        size_t taken = 0;
        // This guard matters for an empty stream, which still makes one pass through the loop
        // without sinking anything.
        if(pos < stream.size())
            heatshrink_decoder_sink(decoder, stream.data() + pos, stream.size() - pos, &taken);
        pos += taken;
        size_t produced = 0;
        HeatshrinkPollResult poll = HeatshrinkPollMore;
        // Sink may take just part of the input, so the output is drained until poll has no more,
        // which makes room for the next sink.
        while(poll == HeatshrinkPollMore) {
            poll = heatshrink_decoder_poll(decoder, buffer, sizeof(buffer), &produced);
            out.insert(out.end(), buffer, buffer + produced);
        }
        // Checked after polling, so output from the last bytes taken is collected before finish is
        // called.
        if(pos == stream.size()) break;
    }
    *finish = heatshrink_decoder_finish(decoder);
    heatshrink_decoder_free(decoder);
    return out;
}

TEST_F(HeatshrinkCliTest, EncodeThenDecodeFiles) {
    const Bytes data = sample_data();
    write(path("plain"), data);
    ASSERT_EQ(run("-e -w 11 -l 4 " + path("plain") + " " + path("packed")), 0);
    const Bytes packed = read(path("packed"));
    EXPECT_LT(packed.size(), data.size());

    // Starts as an error value, so the check for Done passes only if the decoder reported it.
    HeatshrinkFinishResult finish = HeatshrinkFinishErrorNull;
    EXPECT_EQ(firmware_decode(packed, 11, 4, &finish), data);
    EXPECT_EQ(finish, HeatshrinkFinishDone);

    ASSERT_EQ(run("-d -w 11 -l 4 " + path("packed") + " " + path("unpacked")), 0);
    EXPECT_EQ(read(path("unpacked")), data);
}

TEST_F(HeatshrinkCliTest, StandardStreams) {
    const Bytes data = sample_data();
    write(path("plain"), data);
    // The shell returns the status of the last command, here the decoder; an encoder failure has
    // to show in the comparison below. The "-" holds the input position, so that the path after it
    // is the output.
    ASSERT_EQ(
        run("-w 8 -l 4 -e < " + path("plain") + " | " + HEATSHRINK_TOOL_PATH + " -d -w 8 -l 4 - " +
            path("out")),
        0
    );
    EXPECT_EQ(read(path("out")), data);
}

TEST_F(HeatshrinkCliTest, SameFileInAndOutWhenEncoding) {
    const Bytes data = sample_data();
    write(path("file"), data);
    // This works only if the program has read all its input before it truncates the output.
    ASSERT_EQ(run("-e -w 9 -l 5 " + path("file") + " " + path("file")), 0);
    HeatshrinkFinishResult finish = HeatshrinkFinishErrorNull;
    EXPECT_EQ(firmware_decode(read(path("file")), 9, 5, &finish), data);
}

TEST_F(HeatshrinkCliTest, TruncatedInputFails) {
    write(path("plain"), sample_data());
    ASSERT_EQ(run("-e -w 10 -l 5 " + path("plain") + " " + path("packed")), 0);
    Bytes packed = read(path("packed"));
    packed.resize(packed.size() / 2);
    // Cut in the middle of a symbol (a cut exactly at a boundary could still look complete).
    bool any_failed = false;
    // Tries eight neighbouring lengths, for example 500 down to 493 for a 1000-byte stream. One
    // exit status of 1 is enough; a crash doesn't count.
    for(size_t cut = packed.size(); cut > packed.size() - 8; cut--) {
        write(path("cut"), Bytes(packed.begin(), packed.begin() + static_cast<long>(cut)));
        if(run("-d -w 10 -l 5 " + path("cut") + " " + path("out")) == 1) any_failed = true;
    }
    EXPECT_TRUE(any_failed);
}

// Status 2 stands for a rejected command line, status 1 for a failure while working on the files.
TEST_F(HeatshrinkCliTest, BadArguments) {
    write(path("plain"), Bytes{1, 2, 3});
    EXPECT_EQ(run(""), 2);
    EXPECT_EQ(run("-w 8 -l 4 " + path("plain")), 2); // no mode
    EXPECT_EQ(run("-e -d -w 8 -l 4"), 2);
    EXPECT_EQ(run("-e -l 4 " + path("plain")), 2); // no window
    EXPECT_EQ(run("-e -w 16 -l 4 " + path("plain")), 2);
    // The lookahead has to be smaller than the window, so equal values are refused.
    EXPECT_EQ(run("-e -w 8 -l 8 " + path("plain")), 2);
    EXPECT_EQ(run("-e -w 8 -l 2 " + path("plain")), 2);
    EXPECT_EQ(run("-e -w x -l 4 " + path("plain")), 2);
    EXPECT_EQ(run("-e -w 8 -l 4 -q " + path("plain")), 2);
    // Three file names are one too many. None of them exists here, so status 2 also shows that the
    // count is checked before opening.
    EXPECT_EQ(run("-e -w 8 -l 4 a b c"), 2);
    EXPECT_EQ(run("-e -w 8 -l 4 " + path("missing") + " " + path("out")), 1);
}

} // namespace
