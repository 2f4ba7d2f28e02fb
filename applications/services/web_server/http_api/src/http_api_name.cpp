// /api/name: the device name.

#include "http_api_common.h"
#include "http_api_modules.h"

#include <web_server/http_response.h>

#include <device_name/device_name.h>
#include <teko/core/string.h>

namespace {

// Reads and changes the device name through the DeviceName record, which each request opens for
// itself. Both handlers turn down a path with anything left in it by returning false, and return
// true once they have replied, errors included. A POST is parsed and checked before the record is
// opened, so a malformed body gets 400 even when the record is unavailable.
bool name_get(const TekoString* path, NetConn* c, NetHttpMessage*, void*) {
    if(!http_path_is_empty(path)) return false;
    HttpApiRecord<DeviceName> device_name(RECORD_DEVICE_NAME);
    if(!device_name) {
        http_reply_unavailable(c);
        return true;
    }
    TekoString* name = teko_string_alloc();
    device_name_get(device_name.get(), name);
    TekoString* members = teko_string_alloc();
    http_json_add_str(members, "name", teko_string_get_cstr(name));
    http_reply_json_object(c, 200, members);
    teko_string_free(members);
    teko_string_free(name);
    return true;
}

bool name_post(const TekoString* path, NetConn* c, NetHttpMessage* hm, void*) {
    if(!http_path_is_empty(path)) return false;
    cJSON* json = http_api_parse_json(hm->body);
    // A body that is not JSON gives a null json, which cJSON accepts in the lookup, the type test
    // and the delete, so it ends in the same 400 as a missing or non-string name.
    const cJSON* name = cJSON_GetObjectItemCaseSensitive(json, "name");
    if(!cJSON_IsString(name)) {
        cJSON_Delete(json);
        http_reply_error(c, 400, "Bad Request");
        return true;
    }
    HttpApiRecord<DeviceName> device_name(RECORD_DEVICE_NAME);
    if(!device_name) {
        cJSON_Delete(json);
        http_reply_unavailable(c);
        return true;
    }
    TekoString* error = teko_string_alloc();
    // valuestring belongs to json, so the tree is deleted only after this call and the reply.
    if(device_name_set(device_name.get(), name->valuestring, error)) {
        http_reply_ok(c);
    } else {
        http_reply_error(c, 400, teko_string_get_cstr(error));
    }
    teko_string_free(error);
    cJSON_Delete(json);
    return true;
}

constexpr HttpHandler kRows[] = {
    HTTP_API_ROW("", "GET", name_get),
    HTTP_API_ROW("", "POST", name_post),
    HTTP_API_ROW("", "*", http_api_other_method),
};

}  // namespace

const HttpHandlerTable http_api_name_table = {kRows, std::size(kRows)};
HTTP_API_MODULE_ALLOC(name)
