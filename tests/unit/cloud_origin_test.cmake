# Runs the configure step's check of the cloud origin, as its own script, on a
# table of origins: each must be accepted, or refused with the reason given.
#   cmake -DSOURCE_DIR=<repository> -P tests/unit/cloud_origin_test.cmake

set(check ${SOURCE_DIR}/cmake/cloud-origin.cmake)
set(not_origin "it must be an origin: http:// or https://, a host and an optional port, with no user, path, query or fragment")
set(not_loopback "plain http is only allowed to a loopback address \\(127.x.x.x\\): use https for")

# origin | "ok" or a pattern of the refusal
set(cases
  "http://127.0.0.1:18780|ok"
  "http://127.0.0.1|ok"
  "http://127.0.0.2:8080|ok"
  "https://api.example.com|ok"
  "https://api.example.com:8443|ok"
  "https://api-2.korvane.ai|ok"
  "http://example.com|${not_loopback} example.com"
  "http://127.0.0.1.evil.com|${not_loopback} 127.0.0.1.evil.com"
  "http://localhost:18780|${not_loopback} localhost"
  "http://[::1]:18780|\"\\[::1\\]:18780\" is not a host name"
  "http://128.0.0.1|${not_loopback} 128.0.0.1"
  "http://127.0.0.256|${not_loopback} 127.0.0.256"
  "http://127.1|${not_loopback} 127.1"
  "http://127.0.0.1@evil.com|${not_origin}"
  "https://user@api.example.com|${not_origin}"
  "https://api.example.com/|${not_origin}"
  "https://api.example.com/v1|${not_origin}"
  "https://api.example.com?x=1|${not_origin}"
  "https://api.example.com#x|${not_origin}"
  "HTTPS://api.example.com|${not_origin}"
  "ftp://api.example.com|${not_origin}"
  "api.example.com|${not_origin}"
  "|${not_origin}"
  "https://api..example.com|\"api..example.com\" is not a host name"
  "https://api.example.com.|\"api.example.com.\" is not a host name"
  "https://-api.example.com|\"-api.example.com\" is not a host name"
  "https://api.example.com:|\"api.example.com:\" is not a host name"
  "http://127.0.0.1:0|the port 0 is not between 1 and 65535"
  "http://127.0.0.1:65536|the port 65536 is not between 1 and 65535"
)

set(failures 0)
foreach(entry IN LISTS cases)
  string(FIND "${entry}" "|" bar)
  string(SUBSTRING "${entry}" 0 ${bar} origin)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${entry}" ${after} -1 expected)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DKORVANE_CLOUD_BASE_URL=${origin}" -P ${check}
    RESULT_VARIABLE status ERROR_VARIABLE errors OUTPUT_QUIET)
  # CMake wraps long messages: compare on one line.
  string(REGEX REPLACE "[ \n]+" " " errors "${errors}")
  if(expected STREQUAL "ok")
    if(NOT status EQUAL 0)
      message(SEND_ERROR "\"${origin}\" should be accepted, but: ${errors}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(status EQUAL 0)
    message(SEND_ERROR "\"${origin}\" should be refused (${expected}), but was accepted")
    math(EXPR failures "${failures} + 1")
  elseif(NOT errors MATCHES "KORVANE_CLOUD_BASE_URL \"[^\"]*\" is refused: ${expected}")
    message(SEND_ERROR "\"${origin}\" was refused, but not with \"${expected}\": ${errors}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures} origins were judged wrongly")
endif()
