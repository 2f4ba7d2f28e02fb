#pragma once
// Brings up the host kernel and the runtime core the way the firmware's main does, without the
// services: for test and benchmark programs. The scheduler runs and a reaper thread ("Init")
// frees finished threads; the calling host thread goes on (the kernel adopts it on first use).

#include "teko_hal/host_board.h"

void teko_test_runtime_boot(const HostBoardConfig& config);
