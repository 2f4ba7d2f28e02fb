/*
 * Wraps a library bar in a full-width widget. The bar gets a renamed class so that theme rules can
 * match it.
 */
#include "gui/modules/progress_bar.h"

#include "gui/gui_theme.h"
#include "module_i.h"

#include <lumen/bar.h>

using namespace gui_modules;

struct ProgressBar {
    Widget widget;
    LumenObj* bar;
};

namespace {
const LumenClass progress_bar_class = widget_class("progress-bar-widget", sizeof(ProgressBar));
}

ProgressBar* progress_bar_alloc(LumenObj* parent) {
    ProgressBar* bar = widget_new<ProgressBar>(&progress_bar_class, parent);
    lumen_obj_set_size(&bar->widget.obj, lumen_pct(100), LUMEN_SIZE_CONTENT);
    bar->bar = lumen_obj_alloc_of_class(derived_class(GUI_CLASS_PROGRESS_BAR, &lumen_bar_class), &bar->widget.obj);
    // Fixes the scale, so values passed to progress_bar_set_value read as percentages: 25 stands
    // for a quarter of the bar.
    lumen_bar_set_range(bar->bar, 0, 100);
    return bar;
}

Widget* progress_bar_get_base(ProgressBar* bar) {
    return &checked(bar)->widget;
}

void progress_bar_set_value(ProgressBar* bar, int32_t value) {
    lumen_bar_set_value(checked(bar)->bar, value);
}
