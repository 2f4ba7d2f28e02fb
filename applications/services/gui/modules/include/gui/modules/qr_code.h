#pragma once
// A QR code (ECC medium) on a card.

#include "gui/widget.h"

#include <cstddef>

typedef struct QrCode QrCode;

QrCode* qr_code_alloc(LumenObj* parent);
Widget* qr_code_get_base(QrCode* qr);
// Side of the code in pixels.
void qr_code_set_size(QrCode* qr, int32_t size);
// False (an empty code) when the text does not fit at this size.
bool qr_code_set_data(QrCode* qr, const char* data);
