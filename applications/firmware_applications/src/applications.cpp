// The service and application tables. Rows are added as the services and applications exist.

#include "firmware_applications/applications.h"

#include <audio/audio.h>
#include <back_display/back_display.h>
#include <canvas/canvas.h>
#include <cli_intercom/cli_intercom.h>
#include <cli_main/cli_main.h>
#include <cli_socket/cli_socket.h>
#include <desktop/desktop.h>
#include <device_name/device_name.h>
#include <dova/dova_app.h>
#include <dova_timer/dova_timer.h>
#include <front_display/front_display.h>
#include <gui/gui.h>
#include <input/input.h>
#include <intercom/intercom.h>
#include <light_sensor/light_sensor.h>
#include <loader/loader.h>
#include <matter/matter.h>
#include <message/message.h>
#include <power/power.h>
#include <power_on/power_on.h>
#include <sntp/sntp.h>
#include <soft_off/soft_off.h>
#include <status_lights/status_lights.h>
#include <storage/storage.h>
#include <view_modules_demo/view_modules_demo.h>
#include <web_server/web_server.h>

#include <iterator>

namespace {
// Tables that have no rows yet still need one element to be valid C++ arrays.
constexpr GantrixInternalApplication kNone = {nullptr, nullptr, nullptr, 0, GantrixInternalApplicationFlagDefault};

// The focus timer reaches the desktop and the Dova application through the application's
// operations, given to the service as it starts.
int32_t dova_timer_service(void*) {
    // Services are started with a null context, so this wrapper ignores its argument and supplies
    // the operations itself. The cast only removes const to fit the parameter; the service must
    // not write through the pointer.
    return dova_timer_srv(const_cast<DovaTimerAppOps*>(&dova_app_timer_ops));
}
}  // namespace

// gantrix_init_services starts the rows from top to bottom, each on its own thread with the stack
// size given here. It does not wait for a service to become ready, so a later row cannot assume
// that an earlier one is already up.
const GantrixInternalApplication GANTRIX_SERVICES[] = {
    {cli_intercom_srv, "CliIntercomSrv", "cli_intercom", 2048, GantrixInternalApplicationFlagDefault},
    {storage_srv, "StorageSrv", "storage", 8192, GantrixInternalApplicationFlagDefault},
    {intercom_srv, "IntercomSrv", "intercom", 2048, GantrixInternalApplicationFlagDefault},
    {power_srv_app, "PowerSrv", "power_srv", 2048, GantrixInternalApplicationFlagDefault},
    {input_srv, "InputSrv", "input", 1024, GantrixInternalApplicationFlagDefault},
    {back_display_srv, "BackDisplaySrv", "back_display", 4096, GantrixInternalApplicationFlagDefault},
    {front_display_srv, "FrontDisplaySrv", "front_display", 4096, GantrixInternalApplicationFlagDefault},
    {light_sensor_srv, "LightSensorSrv", "light_sensor", 1024, GantrixInternalApplicationFlagDefault},
    {audio_srv, "AudioSrv", "audio", 2048, GantrixInternalApplicationFlagDefault},
    {loader_srv, "LoaderSrv", "loader", 2048, GantrixInternalApplicationFlagDefault},
    {status_lights_srv, "StatusLightsSrv", "status_lights", 1024, GantrixInternalApplicationFlagDefault},
    {sntp_srv, "SntpSrv", "sntp", 1024, GantrixInternalApplicationFlagDefault},
    {web_srv_start, "WebSrv", "web_server", 8192, GantrixInternalApplicationFlagDefault},
    {dova_timer_service, "DovaTimer", "dova_timer", 2048, GantrixInternalApplicationFlagDefault},
    {gui_srv, "Gui", "gui", 8192, GantrixInternalApplicationFlagDefault},
    {desktop_srv, "DesktopSrv", "desktop", 8192, GantrixInternalApplicationFlagDefault},
    {matter_srv, "MatterSrv", "matter", 4096, GantrixInternalApplicationFlagDefault},
};
// Counted here because other sources see the table as an array of unknown length, on which
// std::size does not compile. The count follows the rows by itself.
const size_t GANTRIX_SERVICES_COUNT = std::size(GANTRIX_SERVICES);

// Both rows announce their own start, so each application has to call loader_application_started
// once it has published what it offers.
const GantrixInternalApplication GANTRIX_APPS[] = {
    {dova_app, "Dova", "dova", 4096, GantrixInternalApplicationFlagAnnouncesStart},
    {canvas_app, "Canvas", "canvas", 2048, GantrixInternalApplicationFlagAnnouncesStart},
};
const size_t GANTRIX_APPS_COUNT = std::size(GANTRIX_APPS);

// Without the announcing flag these count as running as soon as they are started, so they need no
// call to the loader.
const GantrixInternalApplication GANTRIX_SYSTEM_APPS[] = {
    {message_app, "Message", "message", 2048, GantrixInternalApplicationFlagDefault},
    {soft_off_app, "Software Power Off", "soft_off", 2048, GantrixInternalApplicationFlagDefault},
    {power_on_app, "Power On", "power_on", 2048, GantrixInternalApplicationFlagDefault},
};
const size_t GANTRIX_SYSTEM_APPS_COUNT = std::size(GANTRIX_SYSTEM_APPS);

// The single row is filler with a null entry function and must never be started.
const GantrixInternalApplication GANTRIX_SETTINGS_APPS[] = {kNone};
// Written as 0 because std::size would give 1 and expose the filler row to code that walks the
// table. With a first real row in place of kNone, this has to become std::size like the others.
const size_t GANTRIX_SETTINGS_APPS_COUNT = 0;

// The id repeats the text of VIEW_MODULES_DEMO_APPID instead of using the macro, so the two have
// to be changed together.
const GantrixInternalApplication GANTRIX_DEBUG_APPS[] = {
    {view_modules_demo_app, "View modules", "view_modules_demo", 4096, GantrixInternalApplicationFlagDefault},
};
const size_t GANTRIX_DEBUG_APPS_COUNT = std::size(GANTRIX_DEBUG_APPS);

// Hooks take no argument and return nothing, so one that fails cannot report it through this
// table.
const GantrixInternalOnStartHook GANTRIX_ON_SYSTEM_START[] = {
    cli_on_system_start,
    cli_socket_on_system_start,
    device_name_startup,
};
const size_t GANTRIX_ON_SYSTEM_START_COUNT = std::size(GANTRIX_ON_SYSTEM_START);

// The header gives no length for this array, so other sources must rely on its terminating zero.
const char GANTRIX_AUTORUN_APP_NAME[] = "";
