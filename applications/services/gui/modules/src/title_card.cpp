/*
 * Puts an optional icon and a white title side by side in a centred row that is as large as its
 * content. The icon starts hidden and appears with the first call that sets its source, while the
 * title text can be replaced at any time.
 */
#include "gui/modules/title_card.h"

#include "gui/gui_theme.h"
#include "gui/modules/image.h"
#include "gui/modules/label.h"
#include "module_i.h"

#include <lumen/label.h>

using namespace gui_modules;

struct TitleCard {
    Widget widget;
    Image* icon;
    LumenObj* title;
};

namespace {
const LumenClass title_card_class = widget_class(GUI_CLASS_TITLE_CARD, sizeof(TitleCard));
}  // namespace

TitleCard* title_card_alloc(LumenObj* parent) {
    TitleCard* card = widget_new<TitleCard>(&title_card_class, parent);
    LumenObj* obj = &card->widget.obj;
    lumen_obj_set_size(obj, LUMEN_SIZE_CONTENT, LUMEN_SIZE_CONTENT);
    lumen_obj_set_flex_flow(obj, LumenFlexFlowRow);
    lumen_obj_set_flex_align(obj, LumenFlexAlignCenter, LumenFlexAlignCenter);
    card->icon = image_alloc(obj);
    widget_set_visible(image_get_base(card->icon), false);
    card->title = lumen_obj_alloc_of_class(derived_class(GUI_CLASS_TITLE_CARD_LABEL, &lumen_label_class), obj);
    lumen_obj_set_style_text_color(card->title, lumen_color_white(), LumenPartMain);
    return card;
}

Widget* title_card_get_base(TitleCard* card) {
    return &checked(card)->widget;
}

bool title_card_set_icon(TitleCard* card, const char* path) {
    teko_check(card && path);
    // Shown before loading and whatever the outcome, so the icon widget is visible after a failed
    // load too; the return value tells the caller which it was.
    widget_set_visible(image_get_base(card->icon), true);
    return image_set_source(card->icon, path);
}

void title_card_set_title(TitleCard* card, const char* title) {
    teko_check(card && title);
    lumen_label_set_text(card->title, title);
}
