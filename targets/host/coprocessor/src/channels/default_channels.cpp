/*
 * Gives the chip its input, status light, command line and Matter modules, handing over ownership
 * of each; call it once per chip, before power_on().
 */
#include "coprocessor/channels/default_channels.h"

#include "coprocessor/channels/cli_channel.h"
#include "coprocessor/channels/input_channel.h"
#include "coprocessor/channels/matter_channel.h"
#include "coprocessor/channels/status_lights_channel.h"

namespace coproc {

void add_default_channels(Coproc& chip) {
    chip.add_channel(std::make_unique<InputChannel>());
    chip.add_channel(std::make_unique<StatusLightsChannel>());
    chip.add_channel(std::make_unique<CliChannel>());
    chip.add_channel(std::make_unique<MatterChannel>());
}

}  // namespace coproc
