#pragma once
// Turning the bytes read from a sound file into the samples of a buffer half.

#include <cstddef>
#include <cstdint>

// `samples` (room for `capacity`) holds `bytes` just read from the file. Keeps the whole samples
// (a trailing odd byte is no sample and is dropped), scales them by `volume` when it is below 1
// (rounded to the nearest integer, halves away from zero) and zero-fills the rest of the room.
// Returns the number of whole samples.
size_t audio_pcm_prepare(int16_t* samples, size_t capacity, size_t bytes, float volume);
