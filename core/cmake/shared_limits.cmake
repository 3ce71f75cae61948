# Writes tessival/core/shared_limits.hpp from core/shared_limits.json: one
# constexpr per limit, named and typed as the JSON says, its reason as its
# comment. Run at configure time; the JSON is a configure dependency, so a
# change to it reconfigures and rewrites the header.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/json_table.cmake)

function(tessival_write_shared_limits json_file header_file)
  tessival_read_json_table(${json_file} limits json last)
  set(body "")
  foreach(index RANGE ${last})
    string(JSON name GET "${json}" limits ${index} cpp)
    string(JSON unit GET "${json}" limits ${index} unit)
    string(JSON value GET "${json}" limits ${index} value)
    string(JSON why GET "${json}" limits ${index} why)
    if(unit STREQUAL "ms")
      set(declaration "inline constexpr std::chrono::milliseconds ${name}{${value}};")
    elseif(unit STREQUAL "count")
      set(declaration "inline constexpr std::size_t ${name} = ${value};")
    elseif(unit STREQUAL "factor")
      set(declaration "inline constexpr double ${name} = ${value};")
    elseif(unit STREQUAL "px")
      set(declaration "inline constexpr std::uint32_t ${name} = ${value};")
    else()
      message(FATAL_ERROR "${json_file}: limit ${name} has the unknown unit '${unit}'")
    endif()
    string(APPEND body "\n// ${why}\n${declaration}\n")
  endforeach()
  set(text "// Written by core/cmake/shared_limits.cmake from core/shared_limits.json: edit that file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tessival::core {
${body}
}  // namespace tessival::core
")
  file(CONFIGURE OUTPUT ${header_file} CONTENT "${text}" @ONLY)
endfunction()
