/*
 * Streams raw 16-bit mono samples to a child process over a socket pair. open() starts the child
 * with one end as its standard input, write() sends what fits without waiting and counts the rest
 * as dropped, and close() ends the child's input. A negative fd_ means no player, and then write()
 * and close() do nothing.
 */
#include "host_models/host_audio_player.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

extern char** environ;

namespace host_models {

HostAudioPlayer::~HostAudioPlayer() {
    close();
}

bool HostAudioPlayer::open(uint32_t sample_rate, const std::string& program) {
    close();
    int fds[2];
    // Close-on-exec keeps our end out of the child, which would otherwise never see its input end;
    // the dup2 copy on standard input does not carry the flag.
    if(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    const std::string rate = std::to_string(sample_rate);
    std::vector<std::string> args = {program, "-q", "-t", "raw", "-f", "S16_LE", "-c", "1", "-r", rate};
    std::vector<char*> argv;
    for(std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDIN_FILENO);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if(error != 0) {
        ::close(fds[0]);
        return false;
    }
    fd_ = fds[0];
    pid_ = pid;
    return true;
}

void HostAudioPlayer::write(std::span<const int16_t> samples) {
    if(fd_ < 0) return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
    size_t left = samples.size_bytes();
    while(left > 0) {
        // A vanished player gives an error instead of SIGPIPE, and a full socket returns at once
        // instead of stalling the caller.
        const ssize_t n = send(fd_, bytes, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if(n > 0) {
            bytes += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        if(n < 0 && errno == EINTR) continue;
        break;  // full or gone: drop the rest
    }
    // Bytes to samples: 3192 bytes left count as 1596.
    dropped_ += left / 2;
}

void HostAudioPlayer::close() {
    if(fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    // The player drains its input before it exits; reap it without waiting here.
    std::thread([pid = pid_] { waitpid(pid, nullptr, 0); }).detach();
    pid_ = -1;
}

}  // namespace host_models
