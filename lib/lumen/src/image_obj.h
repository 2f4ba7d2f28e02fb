#pragma once
// The image object's instance, shared with the canvas that derives from it.

#include <lumen/image.h>

struct LumenImage {
    LumenObj obj;
    const LumenImageDesc* src;
    LumenImageDesc owned; /**< a decoded file, when src points here */
    uint32_t scale_x;
    uint32_t scale_y;
};
