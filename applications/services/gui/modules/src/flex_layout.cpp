/*
 * Arranges child widgets in a row or a column, using the library's flex flow. The direction is
 * fixed at creation and kept, because the spacing call later needs it to choose the right gap.
 */
#include "gui/modules/flex_layout.h"

#include "module_i.h"

using namespace gui_modules;

struct FlexLayout {
    Widget widget;
    FlexLayoutType type;
};

namespace {
const LumenClass flex_layout_class = widget_class("flex-layout", sizeof(FlexLayout));
}

FlexLayout* flex_layout_alloc(LumenObj* parent, FlexLayoutType type) {
    teko_check(type == FlexLayoutTypeRow || type == FlexLayoutTypeColumn);
    FlexLayout* layout = widget_new<FlexLayout>(&flex_layout_class, parent);
    layout->type = type;
    lumen_obj_set_flex_flow(&layout->widget.obj, type == FlexLayoutTypeRow ? LumenFlexFlowRow : LumenFlexFlowColumn);
    return layout;
}

void flex_layout_free(FlexLayout* layout) {
    lumen_obj_free(&checked(layout)->widget.obj);
}

Widget* flex_layout_get_base(FlexLayout* layout) {
    return &checked(layout)->widget;
}

// The gap applies along the direction of flow, and the other one is set to zero. A spacing of 4 is
// passed as (0, 4) for a row and as (4, 0) for a column.
void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing) {
    teko_check(layout);
    const bool row = layout->type == FlexLayoutTypeRow;
    lumen_obj_set_style_pad_gap(&layout->widget.obj, row ? 0 : spacing, row ? spacing : 0, LumenPartMain);
}

void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow) {
    // Growth is meaningful for direct children of this layout, so a widget from elsewhere, even a
    // deeper descendant, is refused.
    teko_check(layout && child && lumen_obj_get_parent(&child->obj) == &layout->widget.obj);
    lumen_obj_set_flex_grow(&child->obj, grow);
}
