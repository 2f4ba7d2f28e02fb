#pragma once
// The `matter` command: an interactive console of its own (prompt "matter") with the
// sub-commands switch, startup, reset, comm and fabrics. While it runs, switch changes made by a
// controller and commissioning progress are printed as notifications.

#include "teko/core/string.h"

typedef struct PipeSide PipeSide;

// The command's callback for the registry "cli": opens the record "matter" and runs the console on
// the caller's pipe until it ends (exit, Ctrl+D or a hang-up).
void matter_cli(PipeSide* pipe, TekoString* args, void* context);
