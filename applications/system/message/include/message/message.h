#pragma once
// The message application ("Message"): one line of text on the front display (the argument, or
// "Hello There" without one) until Back is pressed or it is told to exit.

#include <cstdint>

int32_t message_app(void* args);
