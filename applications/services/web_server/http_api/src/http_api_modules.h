#pragma once
// The endpoint modules of the API table. Each module keeps the rows below its prefix in a table of
// its own; its context is the list built from that table.

#include <web_server/http_handler.h>

#define HTTP_API_MODULE(name)                                                                          \
    extern const HttpHandlerTable http_api_##name##_table;                                             \
    void* http_api_##name##_alloc(void);

HTTP_API_MODULE(assets)
HTTP_API_MODULE(storage)
HTTP_API_MODULE(display)
HTTP_API_MODULE(audio)
HTTP_API_MODULE(input)
HTTP_API_MODULE(status)
HTTP_API_MODULE(screen)
HTTP_API_MODULE(screen_ws)
HTTP_API_MODULE(time)
HTTP_API_MODULE(name)
HTTP_API_MODULE(dova)

#undef HTTP_API_MODULE

// Defines the module's context allocation from its table.
#define HTTP_API_MODULE_ALLOC(name)                                                                    \
    void* http_api_##name##_alloc(void) {                                                              \
        return http_handler_sub_list_alloc(&http_api_##name##_table);                                  \
    }

// A row of the API table that dispatches into a module's table; `headers` for modules that take
// requests at head time (streamed uploads).
#define HTTP_API_MODULE_ROW(uri, method, name, headers)                                                \
    {uri, method, HttpHandlerCustom, nullptr, nullptr, nullptr, http_api_##name##_alloc,                  \
        http_handler_sub_list_free, http_handler_sub_list_request,                                     \
        (headers) ? http_handler_sub_list_headers : nullptr, &http_api_##name##_table}

// The API table after "version", in dispatch order.
#define HTTP_API_MODULE_ROWS                                                                           \
    HTTP_API_MODULE_ROW("assets", "*", assets, true), HTTP_API_MODULE_ROW("storage", "*", storage, true), \
        HTTP_API_MODULE_ROW("display", "*", display, false), HTTP_API_MODULE_ROW("audio", "*", audio, false), \
        HTTP_API_MODULE_ROW("input", "*", input, false), HTTP_API_MODULE_ROW("status", "GET", status, false), \
        HTTP_API_MODULE_ROW("screen", "*", screen, false), HTTP_API_MODULE_ROW("screen/ws", "*", screen_ws, false), \
        HTTP_API_MODULE_ROW("time", "*", time, false), HTTP_API_MODULE_ROW("name", "*", name, false),      \
        HTTP_API_MODULE_ROW("dova", "*", dova, false),

// A leaf row: an endpoint of a module's table.
#define HTTP_API_ROW(uri, method, on_request)                                                          \
    {uri, method, HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr, on_request, nullptr, nullptr}
// A leaf row taken at head time only.
#define HTTP_API_HEAD_ROW(uri, method, on_headers)                                                     \
    {uri, method, HttpHandlerCustom, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, on_headers, nullptr}
