# Writes a C++ source that holds the bytes of the page's files.
#
# Run at build time with -P:
#   OUTPUT  the source to write
#   INPUTS  list of "<url path>=<file>" pairs, separated by "|"
# Each file becomes one unsigned char array; embedded_assets() lists them in
# the given order with their URL paths. Nothing is read at run time.

string(REPLACE "|" ";" pairs "${INPUTS}")
set(arrays "")
set(entries "")
set(index 0)
foreach(pair IN LISTS pairs)
  string(FIND "${pair}" "=" split)
  string(SUBSTRING "${pair}" 0 ${split} url_path)
  math(EXPR file_start "${split} + 1")
  string(SUBSTRING "${pair}" ${file_start} -1 file)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # Two hex digits per byte become "0x..," with a line break every 16 bytes.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const unsigned char asset_${index}[${size} + 1] = {\n${bytes}0x00};\n\n")
  string(APPEND entries "    {\"${url_path}\", {asset_${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUTPUT}.tmp" "// Generated at build time from the page's files; do not edit.
#include \"tessival/shell/assets.hpp\"

namespace tessival::shell {
namespace {

${arrays}const EmbeddedFile files[] = {
${entries}};

}  // namespace

std::span<const EmbeddedFile> embedded_files() { return files; }

}  // namespace tessival::shell
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
