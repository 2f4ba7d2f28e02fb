#pragma once
// QR codes: ECC level medium, byte mode, drawn square with whole-pixel modules, centred.

#include <lumen/obj.h>

#include <cstddef>

extern const LumenClass lumen_qrcode_class;

/** A QR code object, 64 px, black on white. */
LumenObj* lumen_qrcode_alloc(LumenObj* parent);
void lumen_qrcode_set_size(LumenObj* qrcode, int32_t size);
void lumen_qrcode_set_colors(LumenObj* qrcode, LumenColor dark, LumenColor light);
/**
 * Encodes the data. False (and an empty code) when it does not fit, or when the modules would
 * be smaller than one pixel.
 */
bool lumen_qrcode_update(LumenObj* qrcode, const void* data, size_t length);
/** Modules a side of the current code (0 when empty). */
int32_t lumen_qrcode_get_module_count(const LumenObj* qrcode);
