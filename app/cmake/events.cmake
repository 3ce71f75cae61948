# Writes tessival/app/events.hpp from app/events.json: one name constant per
# event (depth-update becomes kDepthUpdateEvent), what it tells as its
# comment, and the table kEvents of names and deliveries, in the JSON's
# order. Run at configure time; the JSON is a configure dependency, so a
# change to it reconfigures and rewrites the header.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/json_table.cmake)

function(tessival_write_events json_file header_file)
  tessival_read_json_table(${json_file} events json last)
  set(names "")
  set(entries "")
  foreach(index RANGE ${last})
    string(JSON event GET "${json}" events ${index} name)
    string(JSON delivery GET "${json}" events ${index} delivery)
    string(JSON what GET "${json}" events ${index} what)
    if(NOT event MATCHES "^[a-z]+(-[a-z]+)*$")
      message(FATAL_ERROR "${json_file}: the event name '${event}' is not lower-case words joined by '-'")
    endif()
    # depth-update: kDepthUpdateEvent
    set(constant "k")
    string(REPLACE "-" ";" words "${event}")
    foreach(word IN LISTS words)
      string(SUBSTRING "${word}" 0 1 first)
      string(SUBSTRING "${word}" 1 -1 rest)
      string(TOUPPER "${first}" first)
      string(APPEND constant "${first}${rest}")
    endforeach()
    string(APPEND constant "Event")
    if(delivery STREQUAL "in-order")
      set(kind "InOrder")
    elseif(delivery STREQUAL "superseded")
      set(kind "Superseded")
    elseif(delivery STREQUAL "trimmed")
      set(kind "Trimmed")
    else()
      message(FATAL_ERROR "${json_file}: event ${event} has the unknown delivery '${delivery}'")
    endif()
    string(APPEND names "\n// ${what}\ninline constexpr std::string_view ${constant} = \"${event}\";\n")
    string(APPEND entries "    EventEntry{${constant}, Delivery::${kind}},\n")
  endforeach()
  set(text "// Written by app/cmake/events.cmake from app/events.json: edit that file.
#pragma once

#include <array>
#include <string_view>

#include \"tessival/app/event_table.hpp\"

namespace tessival::app {
${names}
inline constexpr std::array kEvents{
${entries}};
static_assert(event_names_unique(kEvents), \"app/events.json names an event twice\");

}  // namespace tessival::app
")
  file(CONFIGURE OUTPUT ${header_file} CONTENT "${text}" @ONLY)
endfunction()
