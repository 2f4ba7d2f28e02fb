// QR codes, encoded with libqrencode.

#include "draw.h"
#include "internal.h"
#include "log.h"
#include "mem.h"

#include <lumen/qrcode.h>

#include <qrencode.h>

#include <teko/core/check.h>

#include <cstring>

namespace {

// The highest version the QR standard defines, with 17 + 4 * 40 = 177 modules a side.
constexpr int kMaxVersion = 40;

struct LumenQrcode {
    // Has to stay the first member: as_qrcode casts between the object pointer and the whole
    // struct.
    LumenObj obj;
    int32_t size;
    LumenColor dark;
    LumenColor light;
    uint8_t* modules; /**< count x count bits, row by row */
    int32_t count;
};

// Checks the class before the cast, so another kind of object stops here. Const is dropped so that
// the same helper serves getters and setters.
LumenQrcode* as_qrcode(const LumenObj* obj) {
    teko_check(obj && lumen_obj_is_kind_of(obj, &lumen_qrcode_class));
    return reinterpret_cast<LumenQrcode*>(const_cast<LumenObj*>(obj));
}

// Resetting the count together with the pointer matters: draw takes a count of 0 as "no code" and
// then never reads the modules.
void clear(LumenQrcode* qr) {
    lumen::mem_free(qr->modules);
    qr->modules = nullptr;
    qr->count = 0;
}

// Rows follow each other without padding, lowest bit first. With 21 modules a side, x 3 and y 2
// give bit 45, which is bit 5 of byte 5. Both coordinates must be below the count.
bool module_at(const LumenQrcode* qr, int32_t x, int32_t y) {
    const uint32_t bit = static_cast<uint32_t>(y * qr->count + x);
    return (qr->modules[bit / 8] >> (bit % 8)) & 1;
}

void constructor(LumenObj* obj) {
    lumen_obj_remove_flag(obj, LumenObjFlagClickable | LumenObjFlagScrollable);
    LumenQrcode* qr = as_qrcode(obj);
    qr->size = 64;
    qr->dark = lumen_color_black();
    qr->light = lumen_color_white();
}

void destructor(LumenObj* obj) {
    clear(as_qrcode(obj));
}

void content_size(LumenObj* obj, int32_t, int32_t* w, int32_t* h) {
    *w = *h = as_qrcode(obj)->size;
}

void draw(LumenObj* obj, LumenDrawContext* dc) {
    lumen_obj_draw_main(obj, dc);
    const LumenQrcode* qr = as_qrcode(obj);
    LumenArea content;
    lumen_obj_get_content_coords(obj, &content);
    // Area ends are inclusive, hence the -1.
    const LumenArea square{content.x1, content.y1, content.x1 + qr->size - 1, content.y1 + qr->size - 1};
    lumen::draw_fill(dc, &square, lumen::FillStyle{qr->light, LUMEN_OPA_COVER, 0, false, qr->light});
    if(qr->count == 0) return;
    // Whole pixels per module keep the modules equal in size, and the rest is split into a margin.
    // At 100 px and 29 modules the scale is 3, the code takes 87 px and the margin is 6.
    const int32_t scale = qr->size / qr->count;
    const int32_t margin = (qr->size - qr->count * scale) / 2;
    const lumen::FillStyle dark{qr->dark, LUMEN_OPA_COVER, 0, false, qr->dark};
    for(int32_t y = 0; y < qr->count; y++) {
        for(int32_t x = 0; x < qr->count; x++) {
            if(!module_at(qr, x, y)) continue;
            const int32_t px = square.x1 + margin + x * scale, py = square.y1 + margin + y * scale;
            const LumenArea cell{px, py, px + scale - 1, py + scale - 1};
            lumen::draw_fill(dc, &cell, dark);
        }
    }
}

} // namespace

const LumenClass lumen_qrcode_class = {
    "qrcode",
    &lumen_obj_class,
    sizeof(LumenQrcode),
    constructor,
    destructor,
    draw,
    content_size,
    nullptr,
};

LumenObj* lumen_qrcode_alloc(LumenObj* parent) {
    return lumen_obj_alloc_of_class(&lumen_qrcode_class, parent);
}

// Keeps the encoded modules and rescales them when drawing. The version is chosen for the size
// only in lumen_qrcode_update, so set the size before the data.
void lumen_qrcode_set_size(LumenObj* obj, int32_t size) {
    teko_check(size > 0 && size <= 1024);
    as_qrcode(obj)->size = size;
    lumen_obj_invalidate(obj);
    lumen_obj_mark_layout_dirty(obj);
}

void lumen_qrcode_set_colors(LumenObj* obj, LumenColor dark, LumenColor light) {
    LumenQrcode* qr = as_qrcode(obj);
    qr->dark = dark;
    qr->light = light;
    lumen_obj_invalidate(obj);
}

// Drops the old code before trying the new one, so after a false result the object shows just the
// light square.
bool lumen_qrcode_update(LumenObj* obj, const void* data, size_t length) {
    LumenQrcode* qr = as_qrcode(obj);
    teko_check(data || length == 0);
    clear(qr);
    lumen_obj_invalidate(obj);
    if(length == 0 || length > 4096) return false;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // Smallest version that holds the data, then the largest one drawn at the same module size.
    QRcode* code = QRcode_encodeData(static_cast<int>(length), bytes, 0, QR_ECLEVEL_M);
    if(!code) {
        LUMEN_LOG_WARN("QR code: %zu bytes do not fit", length);
        return false;
    }
    const int32_t scale = qr->size / code->width;
    if(scale == 0) {
        LUMEN_LOG_WARN("QR code: %d modules do not fit in %d px", code->width, static_cast<int>(qr->size));
        QRcode_free(code);
        return false;
    }
    // A version has 17 + 4 * version modules a side. At 100 px, version 1 (21 modules) gives scale
    // 4; version 2 (25) also gives 4 and is taken, version 3 (29) gives 3 and ends the loop. The
    // code then fills 100 px instead of 84.
    for(int version = code->version + 1; version <= kMaxVersion && qr->size / (17 + 4 * version) == scale; version++) {
        QRcode* bigger = QRcode_encodeData(static_cast<int>(length), bytes, version, QR_ECLEVEL_M);
        // The code found so far is still valid and is kept.
        if(!bigger) break;
        QRcode_free(code);
        code = bigger;
    }
    qr->count = code->width;
    const size_t bits = static_cast<size_t>(qr->count) * static_cast<size_t>(qr->count);
    // Rounds up to whole bytes: 21 x 21 = 441 bits take 56 bytes.
    qr->modules = static_cast<uint8_t*>(lumen::mem_alloc((bits + 7) / 8));
    // libqrencode uses a byte per module with the dark flag in its lowest bit; this packs them in
    // the order module_at reads.
    for(size_t i = 0; i < bits; i++) {
        if(code->data[i] & 1) qr->modules[i / 8] = static_cast<uint8_t>(qr->modules[i / 8] | (1u << (i % 8)));
    }
    QRcode_free(code);
    return true;
}

int32_t lumen_qrcode_get_module_count(const LumenObj* obj) {
    return as_qrcode(obj)->count;
}
