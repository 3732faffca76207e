# The cloud backend's origin, checked when the build is configured: the page
# sends passwords and tokens there, so plain http is only good for a server on
# this machine (the fake cloud of the tests and the demo).
#
# Included by the main configure; also a script of its own, which the tests run:
#   cmake -DKORVANE_CLOUD_BASE_URL=<origin> -P cmake/cloud-origin.cmake

# Sets <out> to why <url> cannot be the cloud origin, or to "" when it can.
function(korvane_cloud_origin_problem url out)
  set(host_name "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*")
  set(port "(:[0-9]+)?")
  if(url MATCHES "^(https?)://([^/?#@]+)$")
    set(scheme "${CMAKE_MATCH_1}")
    set(authority "${CMAKE_MATCH_2}")
  else()
    set(${out} "it must be an origin: http:// or https://, a host and an optional port, with no user, path, query or fragment" PARENT_SCOPE)
    return()
  endif()

  if(authority MATCHES "^(${host_name})${port}$")
    set(host "${CMAKE_MATCH_1}")
  else()
    set(${out} "\"${authority}\" is not a host name with an optional port" PARENT_SCOPE)
    return()
  endif()
  if(authority MATCHES ":([0-9]+)$")
    if(CMAKE_MATCH_1 LESS 1 OR CMAKE_MATCH_1 GREATER 65535)
      set(${out} "the port ${CMAKE_MATCH_1} is not between 1 and 65535" PARENT_SCOPE)
      return()
    endif()
  endif()

  if(scheme STREQUAL "http")
    # Loopback by its address only: a name such as "localhost" is whatever the
    # resolver makes of it. (An IPv6 literal cannot be named in the page's
    # security policy, so [::1] could not be reached anyway.)
    set(octet "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])")
    if(NOT host MATCHES "^127\\.${octet}\\.${octet}\\.${octet}$")
      set(${out} "plain http is only allowed to a loopback address (127.x.x.x): use https for ${host}" PARENT_SCOPE)
      return()
    endif()
  endif()
  set(${out} "" PARENT_SCOPE)
endfunction()

# Stops the configure step when <url> cannot be the cloud origin.
function(korvane_check_cloud_origin url)
  korvane_cloud_origin_problem("${url}" problem)
  if(problem)
    message(FATAL_ERROR "KORVANE_CLOUD_BASE_URL \"${url}\" is refused: ${problem}")
  endif()
endfunction()

if(DEFINED CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED KORVANE_CLOUD_BASE_URL)
    message(FATAL_ERROR "usage: cmake -DKORVANE_CLOUD_BASE_URL=<origin> -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  korvane_check_cloud_origin("${KORVANE_CLOUD_BASE_URL}")
endif()
