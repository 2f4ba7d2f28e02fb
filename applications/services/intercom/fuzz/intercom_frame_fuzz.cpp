// libFuzzer target: any 1024 bytes through the frame checks, the meta parser and the dump.

#include "intercom/intercom_frame.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IntercomFrame frame;
    std::memset(&frame, 0, sizeof(frame));
    std::memcpy(&frame, data, size < sizeof(frame) ? size : sizeof(frame));
    if(intercom_frame_validate(&frame) == IntercomFrameStatusOk) {
        uint8_t channel;
        intercom_meta_parse(frame.data, frame.data_size, &channel);
    }
    TekoString* dump = teko_string_alloc();
    intercom_frame_dump(&frame, dump);
    teko_string_free(dump);
    return 0;
}
