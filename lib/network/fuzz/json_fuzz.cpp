// Coverage-guided fuzzing of the JSON getters.
#include <network/json_get.h>

#include <cstddef>
#include <cstdint>
#include <string>

// A broken bound on an offset ends in a trap; the typed getters are only run, their results
// ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view json(reinterpret_cast<const char*>(data), size);
    for(const char* path : {"$", "$.app_id", "$.elements[0].x", "$[1]", "$.a.b.c"}) {
        int len = 0;
        const int ofs = net_json_get(json, path, &len);
        // For a negative offset the length is not looked at.
        if(ofs >= 0 && static_cast<size_t>(ofs) + static_cast<size_t>(len) > size) __builtin_trap();
        double d;
        bool b;
        std::string s;
        net_json_get_num(json, path, &d);
        net_json_get_bool(json, path, &b);
        net_json_get_str(json, path, &s);
        net_json_get_long(json, path, 0);
    }
    std::string_view key, val;
    size_t ofs = 0;
    // The returned offset is the next start, so an iterator that stopped advancing would show up
    // as a hang.
    while((ofs = net_json_next(json, ofs, &key, &val)) != 0) {
        if(ofs > size) __builtin_trap();
    }
    return 0;
}
