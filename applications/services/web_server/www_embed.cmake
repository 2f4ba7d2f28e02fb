# Turns the files of the device's page into a C++ source: cmake -DOUT=<file.cpp> -DFILES="a|b"
# -DROOT=<folder> -P www_embed.cmake. The stamp is the SHA-256 of names and contents, so the
# firmware can tell whether the card holds this very bundle.
string(REPLACE "|" ";" FILES "${FILES}")
set(body "")
set(table "")
set(stamp_input "")
set(index 0)
foreach(file IN LISTS FILES)
  file(RELATIVE_PATH name "${ROOT}" "${file}")
  file(READ "${file}" hex HEX)
  file(READ "${file}" text)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const uint8_t kFile${index}[] = {${bytes}0};\n")
  string(APPEND table "    {\"${name}\", kFile${index}, ${size}},\n")
  string(APPEND stamp_input "${name}\n${hex}\n")
  math(EXPR index "${index} + 1")
endforeach()
string(SHA256 stamp "${stamp_input}")
file(WRITE "${OUT}.tmp"
"// Generated from the files of the device's page; do not edit.\n"
"#include \"web_srv_www_bundle.h\"\n\n"
"namespace {\n${body}}  // namespace\n\n"
"const WebWwwFile web_www_files[] = {\n${table}};\n"
"const size_t web_www_file_count = ${index};\n"
"const char web_www_stamp[] = \"${stamp}\";\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
