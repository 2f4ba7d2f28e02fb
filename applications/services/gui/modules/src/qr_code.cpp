/*
 * Places a library QR code object inside a card widget that shrinks to fit it.
 */
#include "gui/modules/qr_code.h"

#include "gui/gui_theme.h"
#include "module_i.h"

#include <lumen/qrcode.h>

#include <cstring>

using namespace gui_modules;

struct QrCode {
    Widget widget;
    LumenObj* code;
};

namespace {
const LumenClass qr_code_class = widget_class(GUI_CLASS_QR_CODE_CARD, sizeof(QrCode));
}

QrCode* qr_code_alloc(LumenObj* parent) {
    QrCode* qr = widget_new<QrCode>(&qr_code_class, parent);
    lumen_obj_set_size(&qr->widget.obj, LUMEN_SIZE_CONTENT, LUMEN_SIZE_CONTENT);
    qr->code = lumen_qrcode_alloc(&qr->widget.obj);
    return qr;
}

Widget* qr_code_get_base(QrCode* qr) {
    return &checked(qr)->widget;
}

void qr_code_set_size(QrCode* qr, int32_t size) {
    // Zero and negative sizes are refused before they reach the library.
    teko_check(qr && size > 0);
    lumen_qrcode_set_size(qr->code, size);
}

bool qr_code_set_data(QrCode* qr, const char* data) {
    teko_check(qr && data);
    // The length leaves out the terminator, so just the text itself is encoded. The library's
    // result goes back to the caller.
    return lumen_qrcode_update(qr->code, data, std::strlen(data));
}
