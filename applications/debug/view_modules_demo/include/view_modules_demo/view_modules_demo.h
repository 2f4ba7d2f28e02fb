#pragma once
// Diagnostic application: every view module on both displays with the product's artwork. The back
// display lists the pages; Ok shows one on both displays, Back returns to the list and, from the
// list, ends the application.

#include "gui/gui.h"

#include <cstdint>

#define VIEW_MODULES_DEMO_APPID "view_modules_demo"

// Application thread body.
int32_t view_modules_demo_app(void* context);

typedef struct ViewModulesDemo ViewModulesDemo;

// The pages themselves, for hosts that drive them (tests); call with the graphics lock held.
uint32_t view_modules_demo_page_count(void);
const char* view_modules_demo_page_name(uint32_t page);
// Builds page `page` into the Main layer of both displays (replacing what was there).
ViewModulesDemo* view_modules_demo_alloc(Gui* gui);
void view_modules_demo_show(ViewModulesDemo* demo, uint32_t page);
void view_modules_demo_clear(ViewModulesDemo* demo);
void view_modules_demo_free(ViewModulesDemo* demo);
