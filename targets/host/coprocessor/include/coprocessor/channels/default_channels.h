// The channel modules the simulator runs. A new channel module is added here.
#pragma once

#include "coprocessor/coproc.h"

namespace coproc {

void add_default_channels(Coproc& chip);

}  // namespace coproc
