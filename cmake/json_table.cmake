# Reads a table of a JSON file for a header written at configure time: the
# file becomes a configure dependency (a change to it reconfigures), its text
# goes to `json_var` and the index of the last entry of its array `key` to
# `last_var`.
function(tessival_read_json_table json_file key json_var last_var)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${json_file})
  file(READ ${json_file} json)
  string(JSON count LENGTH "${json}" ${key})
  math(EXPR last "${count} - 1")
  set(${json_var} "${json}" PARENT_SCOPE)
  set(${last_var} ${last} PARENT_SCOPE)
endfunction()
