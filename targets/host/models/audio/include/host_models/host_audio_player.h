#pragma once
// Plays samples on the host's sound device through ALSA's command-line player (aplay, from
// alsa-utils), fed through a socket so that a player that went away cannot stop the process.
// The player keeps real time while the model follows the simulation clock: what the player
// cannot take at once is dropped rather than waited for.

#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>

namespace host_models {

class HostAudioPlayer {
public:
    HostAudioPlayer() = default;
    ~HostAudioPlayer();
    HostAudioPlayer(const HostAudioPlayer&) = delete;
    HostAudioPlayer& operator=(const HostAudioPlayer&) = delete;

    // Starts the player for one span of sound; false when it cannot be started.
    bool open(uint32_t sample_rate, const std::string& program = "aplay");
    bool is_open() const { return fd_ >= 0; }
    void write(std::span<const int16_t> samples);
    // Ends the player's input; it plays what it has and exits.
    void close();
    uint64_t dropped_samples() const { return dropped_; }

private:
    int fd_ = -1;
    pid_t pid_ = -1;
    uint64_t dropped_ = 0;
};

}  // namespace host_models
