# The base-directory numbering is defined once, in shell/page/base-directories.json,
# which the page imports as well. This turns it into a C++ header at configure
# time (and again whenever the JSON changes):
#
#   include(shell/services/base-directories.cmake)
#
# sets KORVANE_BASE_DIRECTORIES_INCLUDE to the folder holding
# "base_directories.gen.hpp" and, when the target shell_services exists, adds
# that folder to its private include path.

include_guard(GLOBAL)

set(_korvane_bd_json "${CMAKE_CURRENT_LIST_DIR}/../page/base-directories.json")
get_filename_component(_korvane_bd_json "${_korvane_bd_json}" ABSOLUTE)
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_korvane_bd_json}")

file(READ "${_korvane_bd_json}" _korvane_bd_text)
string(JSON _korvane_bd_count ERROR_VARIABLE _korvane_bd_error LENGTH "${_korvane_bd_text}")
if(_korvane_bd_error OR _korvane_bd_count EQUAL 0)
  message(FATAL_ERROR "${_korvane_bd_json}: expected a non-empty object of name: number (${_korvane_bd_error})")
endif()

set(_korvane_bd_entries "")
set(_korvane_bd_seen "")
math(EXPR _korvane_bd_last "${_korvane_bd_count} - 1")
foreach(_i RANGE ${_korvane_bd_last})
  string(JSON _name MEMBER "${_korvane_bd_text}" ${_i})
  string(JSON _number GET "${_korvane_bd_text}" "${_name}")
  if(NOT _name MATCHES "^[A-Za-z][A-Za-z0-9]*$" OR NOT _number MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "${_korvane_bd_json}: bad entry \"${_name}\": ${_number}")
  endif()
  if(_number IN_LIST _korvane_bd_seen)
    message(FATAL_ERROR "${_korvane_bd_json}: number ${_number} is used twice")
  endif()
  list(APPEND _korvane_bd_seen ${_number})
  string(APPEND _korvane_bd_entries "    {${_number}, \"${_name}\"},\n")
endforeach()

set(KORVANE_BASE_DIRECTORIES_INCLUDE "${CMAKE_BINARY_DIR}/generated/base-directories")
file(CONFIGURE OUTPUT "${KORVANE_BASE_DIRECTORIES_INCLUDE}/base_directories.gen.hpp" CONTENT
"#pragma once
// Generated from shell/page/base-directories.json; do not edit.

namespace services::generated {

struct BaseDirectoryEntry {
    int number;
    const char* name;
};

inline constexpr BaseDirectoryEntry kBaseDirectories[] = {
@_korvane_bd_entries@};

}  // namespace services::generated
" @ONLY)

if(TARGET shell_services)
  target_include_directories(shell_services PRIVATE "${KORVANE_BASE_DIRECTORIES_INCLUDE}")
endif()
