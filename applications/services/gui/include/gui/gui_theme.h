#pragma once
// The front and back themes. Objects are styled by the name of their class (or a base class's):
// the view modules give their classes these names. The root layers of a display take the
// theme's text colour and font, the screen an opaque black background.
//
// States: focused (white text), disabled (arrows at the end of their range), and
// GUI_THEME_STATE_INVERTED (white background, black text and image recolour on the back).

#include "gui/gui.h"

#include <lumen/display.h>
#include <lumen/style.h>

#define GUI_CLASS_MENU "menu"
#define GUI_CLASS_MENU_ITEM "menu-item"
#define GUI_CLASS_MENU_ICON "menu-icon"
#define GUI_CLASS_MENU_SUB_LABEL "menu-sub-label"
#define GUI_CLASS_MENU_ARROW "menu-arrow"
#define GUI_CLASS_SUBMENU "submenu"
#define GUI_CLASS_SUBMENU_CURSOR "submenu-cursor"
#define GUI_CLASS_VAR_ITEM_LIST "var-item-list"
#define GUI_CLASS_VAR_ITEM_EDITOR "var-item-editor"
#define GUI_CLASS_TIMER_LABEL "timer-label"
#define GUI_CLASS_TIMER_CARD "timer-card"
#define GUI_CLASS_TITLE_CARD "title-card"
#define GUI_CLASS_TITLE_CARD_LABEL "title-card-label"
#define GUI_CLASS_QR_CODE_CARD "qr-code-card"
#define GUI_CLASS_SLIDER_VIEW "slider-view"
#define GUI_CLASS_SLIDER_VIEW_ICON "slider-view-icon"
#define GUI_CLASS_SLIDER_VIEW_TEXT "slider-view-text"
#define GUI_CLASS_SLIDER_VIEW_BAR "slider-view-bar"
#define GUI_CLASS_PROGRESS_BAR "progress-bar"
#define GUI_CLASS_STATUS_VIEW "widget-status-view"
#define GUI_CLASS_STATUS_VIEW_ICON "status-view-icon"
#define GUI_CLASS_STATUS_VIEW_HEADER "status-view-header"
#define GUI_CLASS_STATUS_VIEW_TEXT "status-view-additional-text"

#define GUI_THEME_STATE_INVERTED LumenStateUser1

typedef struct GuiThemes GuiThemes;

// Builds both themes' styles (the library must be initialised). They must outlive every object.
GuiThemes* gui_themes_alloc(void);
void gui_themes_free(GuiThemes* themes);
const LumenTheme* gui_themes_get(GuiThemes* themes, GuiDisplayId display);
// Gives a root layer the theme's text colour and font.
void gui_themes_style_root(GuiThemes* themes, GuiDisplayId display, LumenObj* root);
