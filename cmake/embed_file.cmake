# Turns one file into a C++ source that defines its bytes:
#   cmake -DINPUT=<file> -DOUTPUT=<source.cpp> -DFUNCTION=<qualified function name> -P embed_file.cmake
# The function returns std::span<const std::uint8_t> over the file's exact bytes.
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
string(REGEX MATCH "^(.*)::([^:]+)$" _ "${FUNCTION}")
set(namespace "${CMAKE_MATCH_1}")
set(name "${CMAKE_MATCH_2}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.
#include <cstdint>
#include <span>

namespace ${namespace} {
namespace {
const std::uint8_t kBytes[${byte_count} + 1] = {
${bytes}0};
}  // namespace

std::span<const std::uint8_t> ${name}() { return {kBytes, ${byte_count}}; }

}  // namespace ${namespace}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
