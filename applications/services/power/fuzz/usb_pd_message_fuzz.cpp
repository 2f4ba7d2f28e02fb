// libFuzzer entry: received bytes through the length check, the header and the capability parser.

#include "power/usb_pd_message.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(!pd_msg_length_valid(data, size)) return 0;
    const PdHeaderSop0 header = pd_header_decode(static_cast<uint16_t>(data[0] | data[1] << 8));
    uint32_t objects[POWER_USB_PD_CAP_MAX];
    for(size_t i = 0; i < header.nb_objects; i++)
        objects[i] = pd_read_object(&data[2 + 4 * i]);
    PowerUsbPdCapability caps{};
    caps.cap_number = pd_msg_parse_capabilities(objects, header.nb_objects, caps.cap);
    pd_select_capability(&caps, 9000, 0);
    pd_msg_needs_goodcrc(PdOrdSetSOP0, &header);
    return 0;
}
