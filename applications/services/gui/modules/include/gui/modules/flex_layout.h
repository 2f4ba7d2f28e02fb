#pragma once
// A flex container: its child widgets in a row or a column; children with grow share the rest.

#include "gui/widget.h"

typedef enum {
    FlexLayoutTypeRow = 0,
    FlexLayoutTypeColumn = 1,
} FlexLayoutType;

typedef struct FlexLayout FlexLayout;

FlexLayout* flex_layout_alloc(LumenObj* parent, FlexLayoutType type);
void flex_layout_free(FlexLayout* layout);
Widget* flex_layout_get_base(FlexLayout* layout);
// Gap between the children in pixels.
void flex_layout_set_spacing(FlexLayout* layout, int32_t spacing);
// Share of the free space a child takes (0: its own size only).
void flex_layout_set_child_widget_grow(FlexLayout* layout, Widget* child, uint8_t grow);
