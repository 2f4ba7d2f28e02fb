// dova-coproc-sim: the simulated wireless co-processor, as its own process.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/signalfd.h>
#include <unistd.h>

#include "coprocessor/log.h"
#include "coprocessor/parse.h"
#include "coprocessor/server.h"

namespace {

// The caller picks the stream: help that was asked for goes to stdout with status 0, while a bad
// command line prints the same text to stderr with status 2.
void usage(FILE* to) {
    std::fprintf(to,
                 "usage: dova-coproc-sim --socket PATH --state DIR [--control PATH] [--boot-ms N] [-v|-q]\n"
                 "  --socket PATH   board wire socket the firmware connects to\n"
                 "  --control PATH  control socket (default: the board wire path + \".ctl\")\n"
                 "  --state DIR     folder for the co-processor's persistent state\n"
                 "  --boot-ms N     boot time after power-on and resets (default 300)\n"
                 "  -v, -q          more or less logging on stderr\n");
}

}  // namespace

int main(int argc, char** argv) {
    coproc::ServerOptions options;
    coproc::LogLevel level = coproc::LogLevel::Info;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An option given last, with no value after it, matches no branch that needs one and ends
        // in the final else: a trailing --socket is reported as an unexpected argument.
        const bool has_value = i + 1 < argc;
        if (arg == "--socket" && has_value) {
            options.wire_path = argv[++i];
        } else if (arg == "--control" && has_value) {
            options.control_path = argv[++i];
        } else if (arg == "--state" && has_value) {
            options.state_dir = argv[++i];
        } else if (arg == "--boot-ms" && has_value) {
            const auto ms = coproc::parse_int(argv[++i], 0, 60000);
            // An empty result means the text was rejected; it must be ruled out before *ms is
            // read.
            if (!ms) {
                std::fprintf(stderr, "dova-coproc-sim: --boot-ms takes 0..60000\n");
                return 2;
            }
            options.boot_ms = *ms;
        } else if (arg == "-v") {
            level = coproc::LogLevel::Debug;
        } else if (arg == "-q") {
            level = coproc::LogLevel::Warn;
        } else if (arg == "-h" || arg == "--help") {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "dova-coproc-sim: unexpected argument '%s'\n", argv[i]);
            usage(stderr);
            return 2;
        }
    }
    if (options.wire_path.empty() || options.state_dir.empty()) {
        usage(stderr);
        return 2;
    }
    // A wire path of /tmp/w gives the control path /tmp/w.ctl.
    if (options.control_path.empty()) options.control_path = options.wire_path + ".ctl";

    // SIGINT and SIGTERM end the loop through a descriptor it polls.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Blocking must come before the server runs: an unblocked SIGTERM would take its default
    // action and kill the process, so the Server destructor would not remove the socket files.
    // Blocked signals stay pending and make the signalfd readable instead.
    sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
    const int stop_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
    if (stop_fd < 0) {
        std::perror("dova-coproc-sim: signalfd");
        return 1;
    }
    options.stop_fd = stop_fd;

    coproc::StderrLogger log(level);
    int status = 0;
    {
        // The inner block destroys the server while the logger it refers to and the stop
        // descriptor it polls still exist; the descriptor is closed only afterwards.
        coproc::Server server(options, log);
        if (server.start()) {
            server.run();
            coproc::logf(log, coproc::LogLevel::Info, "Server", "stopped");
        } else {
            status = 1;
        }
    }
    ::close(stop_fd);
    return status;
}
