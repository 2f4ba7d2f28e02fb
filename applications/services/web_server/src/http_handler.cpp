/*
 * Builds linked lists from constant route tables and offers each request to the matching entries
 * until one takes it. A request can pass through twice, once for its head and once as a whole, and
 * both passes share the same matching and the same per-entry context. A custom callback sees only
 * the path left after its entry's prefix, and a module with its own table feeds that rest into a
 * nested list, so routing descends one prefix at a time.
 */
#include "web_server/http_handler.h"

#include "web_server/http_fs.h"

#include <network/http_serve.h>
#include <network/net_text.h>
#include <teko/core/check.h>

#include <cstring>
#include <string_view>

namespace {

std::string_view view_of(const TekoString* path) {
    return std::string_view(teko_string_get_cstr(path), teko_string_size(path));
}

// The comparison is on text and not on path segments: "/api" matches "/api/x" but also "/apix". A
// path shorter than `uri` gives a shorter substring and so cannot match.
bool entry_matches(const HttpHandler* handler, std::string_view path, const NetHttpMessage* hm) {
    return path.substr(0, std::strlen(handler->uri)) == handler->uri && net_match(hm->method, handler->method);
}

// The path less the entry's prefix and then one leading "/".
TekoString* remaining_path(const HttpHandler* handler, std::string_view path) {
    // Relies on entry_matches having succeeded, as substr throws when the start lies beyond the
    // end. With `uri` "/api", the path "/api/a/b" becomes "/a/b" here and "a/b" after the next
    // line.
    std::string_view rest = path.substr(std::strlen(handler->uri));
    if(!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    TekoString* remaining = teko_string_alloc();
    teko_string_set_str(remaining, "");
    teko_string_cat_printf(remaining, "%.*s", static_cast<int>(rest.size()), rest.data());
    return remaining;
}

bool call(const HttpHandlerInstance* instance, HttpHandlerCallback callback, std::string_view path, NetConn* c,
    NetHttpMessage* hm) {
    // This string lives only for the duration of the callback; one that answers later must copy
    // what it needs.
    TekoString* remaining = remaining_path(instance->handler, path);
    const bool taken = callback(remaining, c, hm, instance->context);
    teko_string_free(remaining);
    return taken;
}

void serve(const HttpHandler* handler, NetConn* c, NetHttpMessage* hm) {
    NetHttpServeOpts opts{};
    opts.root_dir = handler->path;
    opts.extra_headers = handler->extra_headers;
    opts.mime_types = handler->mime_types_custom;
    opts.fs = http_fs_get();
    if(handler->type == HttpHandlerFile) {
        net_http_serve_file(c, hm, handler->path, &opts);
    } else {
        net_http_serve_dir(c, hm, &opts);
    }
}

}  // namespace

// The list stores the pointer to the row and not a copy, so the row must outlive the list.
void http_handler_add(HttpHandlersList_t* list, const HttpHandler* handler) {
    teko_check(list && handler && handler->uri && handler->method);
    // A context that could be made but not released is refused here, because
    // http_handler_list_free calls ctx_free without testing it.
    teko_check(handler->type != HttpHandlerCustom || !handler->ctx_alloc || handler->ctx_free);
    auto* instance = new HttpHandlerInstance{};
    instance->handler = handler;
    if(handler->type == HttpHandlerCustom && handler->ctx_alloc) instance->context = handler->ctx_alloc();
    instance->next = list->head;
    list->head = instance;
}

void http_handler_add_table(HttpHandlersList_t* list, const HttpHandlerTable* table) {
    teko_check(list && table);
    // Each add pushes at the head, so rows A, B, C go in as C, B, A and are walked as A, B, C. A
    // second table added later would come before the first.
    for(size_t i = table->count; i > 0; i--) http_handler_add(list, &table->rows[i - 1]);
}

void http_handler_list_free(HttpHandlersList_t* list) {
    teko_check(list);
    while(list->head) {
        HttpHandlerInstance* instance = list->head;
        list->head = instance->next;
        if(instance->context) instance->handler->ctx_free(instance->context);
        delete instance;
    }
}

// A matching file or folder entry ends the walk whatever the file server answers, so rows after it
// are not reached. A custom entry that declines lets the walk go on.
bool http_handle_request(const TekoString* path, HttpHandlersList_t* list, NetConn* c, NetHttpMessage* hm) {
    teko_check(path && list && c && hm);
    const std::string_view text = view_of(path);
    for(const HttpHandlerInstance* instance = list->head; instance; instance = instance->next) {
        const HttpHandler* handler = instance->handler;
        if(!entry_matches(handler, text, hm)) continue;
        if(handler->type != HttpHandlerCustom) {
            serve(handler, c, hm);
            return true;
        }
        if(!handler->on_request) continue;  // a head-only entry
        if(call(instance, handler->on_request, text, c, hm)) return true;
    }
    return false;
}

bool http_handle_headers(const TekoString* path, HttpHandlersList_t* list, NetConn* c, NetHttpMessage* hm) {
    teko_check(path && list && c && hm);
    const std::string_view text = view_of(path);
    for(const HttpHandlerInstance* instance = list->head; instance; instance = instance->next) {
        const HttpHandler* handler = instance->handler;
        // File and folder entries are passed over at head time, and http_handle_request serves
        // them later.
        if(handler->type != HttpHandlerCustom || !handler->on_headers) continue;
        if(!entry_matches(handler, text, hm)) continue;
        if(call(instance, handler->on_headers, text, c, hm)) return true;
    }
    return false;
}

// The caller owns the result and releases it with http_handler_sub_list_free, which also frees the
// contexts of the nested entries.
HttpHandlerSubList* http_handler_sub_list_alloc(const HttpHandlerTable* table) {
    auto* sub = new HttpHandlerSubList{};
    http_handler_add_table(&sub->handlers, table);
    return sub;
}

void http_handler_sub_list_free(void* context) {
    auto* sub = static_cast<HttpHandlerSubList*>(context);
    teko_check(sub);
    http_handler_list_free(&sub->handlers);
    delete sub;
}

// `path` has already lost the parent's prefix and one slash, so rows of a nested table are written
// without a leading "/". False goes back to the parent's walk, which then tries its own later
// entries.
bool http_handler_sub_list_request(const TekoString* path, NetConn* c, NetHttpMessage* hm, void* context) {
    return http_handle_request(path, &static_cast<HttpHandlerSubList*>(context)->handlers, c, hm);
}

bool http_handler_sub_list_headers(const TekoString* path, NetConn* c, NetHttpMessage* hm, void* context) {
    return http_handle_headers(path, &static_cast<HttpHandlerSubList*>(context)->handlers, c, hm);
}

// With `uri` "/api", both "/api" and "/api/" count as empty, while "/api//" leaves "/" and does
// not.
bool http_path_is_empty(const TekoString* path) {
    return teko_string_empty(path);
}
