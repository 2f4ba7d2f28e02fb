#pragma once
// Route entries, the lists built from their tables, and dispatch of a request path through them.
//
// A list is walked in table order. An entry matches when the path starts with its `uri` (plain
// text prefix; "" matches every path) and the request method matches its `method` glob ("*" or an
// exact method). A custom entry's callbacks get the remaining path: the path less as many leading
// characters as `uri` has, less one more leading "/" when there is one. Every endpoint checks that
// its remaining path is what it expects and declines (returns false) otherwise, so that later
// entries get their chance.

#include <network/http_parse.h>
#include <network/net_mgr.h>
#include <teko/core/string.h>

#include <cstddef>

typedef enum {
    HttpHandlerCustom = 0,
    HttpHandlerFile = 1,
    HttpHandlerDir = 2,
} HttpHandlerType;

// Returns true when the callback took the request (it answered, or will answer later).
typedef bool (*HttpHandlerCallback)(const TekoString* path, NetConn* c, NetHttpMessage* hm, void* context);

typedef struct HttpHandler HttpHandler;

typedef struct {
    const HttpHandler* rows;
    size_t count;
} HttpHandlerTable;

struct HttpHandler {
    const char* uri;
    const char* method;
    HttpHandlerType type;
    // File and Dir entries: the file to serve or the root folder, a MIME override list ("ext=type,
    // ...", "*" for every name) or none, and header text added to every answer.
    const char* path;
    const char* mime_types_custom;
    const char* extra_headers;
    // Custom entries: the module context made when the entry is added (none without ctx_alloc),
    // its release, the whole-request callback and the head callback (either may be absent).
    void* (*ctx_alloc)(void);
    void (*ctx_free)(void* context);
    HttpHandlerCallback on_request;
    HttpHandlerCallback on_headers;
    // The rows of a module that dispatches into a table of its own, or none. The module builds its
    // list from them, and the route description (tests, the published API description) walks them.
    const HttpHandlerTable* sub_table;
};

typedef struct HttpHandlerInstance HttpHandlerInstance;
struct HttpHandlerInstance {
    const HttpHandler* handler;
    void* context;
    HttpHandlerInstance* next;
};

typedef struct {
    HttpHandlerInstance* head;
} HttpHandlersList_t;

// Makes the entry's context (Custom entries with ctx_alloc) and pushes it at the head of the list.
void http_handler_add(HttpHandlersList_t* list, const HttpHandler* handler);
// Adds every row, last row first, so that the list is walked in table order.
void http_handler_add_table(HttpHandlersList_t* list, const HttpHandlerTable* table);
// Releases every instance (and its context through ctx_free); the list is empty afterwards.
void http_handler_list_free(HttpHandlersList_t* list);

// Body dispatch: File and Dir entries serve the request; Custom entries get on_request. True when
// an entry took the request.
bool http_handle_request(const TekoString* path, HttpHandlersList_t* list, NetConn* c, NetHttpMessage* hm);
// Head dispatch: Custom entries with on_headers only. True when an entry took the request.
bool http_handle_headers(const TekoString* path, HttpHandlersList_t* list, NetConn* c, NetHttpMessage* hm);

// The context of a module whose only state is its own list (the first member, as every module
// context with a sub-table has it), and the callbacks that dispatch into it.
typedef struct {
    HttpHandlersList_t handlers;
} HttpHandlerSubList;

HttpHandlerSubList* http_handler_sub_list_alloc(const HttpHandlerTable* table);
void http_handler_sub_list_free(void* context);
bool http_handler_sub_list_request(const TekoString* path, NetConn* c, NetHttpMessage* hm, void* context);
bool http_handler_sub_list_headers(const TekoString* path, NetConn* c, NetHttpMessage* hm, void* context);

// True when the remaining path of an endpoint is empty (endpoints that take no sub-path).
bool http_path_is_empty(const TekoString* path);
