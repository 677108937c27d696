# Compares the JNI headers that javac -h generated (GENERATED) with the ones
# kept in include/ (EXPECTED). Every header javac writes for a class with
# natives must be in include/ with the same declarations, and include/ must hold
# no header javac no longer writes. Line endings and trailing blanks are ignored.
file(GLOB generated RELATIVE "${GENERATED}" "${GENERATED}/*.h")
file(GLOB expected RELATIVE "${EXPECTED}" "${EXPECTED}/*.h")

function(normalised path out)
  file(READ "${path}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REGEX REPLACE "[ \t]+\n" "\n" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(problems "")
foreach(h IN LISTS generated)
  if(NOT EXISTS "${EXPECTED}/${h}")
    string(APPEND problems "  include/${h} is missing (javac -h writes it)\n")
    continue()
  endif()
  normalised("${GENERATED}/${h}" a)
  normalised("${EXPECTED}/${h}" b)
  if(NOT a STREQUAL b)
    string(APPEND problems "  include/${h} differs from what javac -h generates (${GENERATED}/${h})\n")
  endif()
endforeach()
foreach(h IN LISTS expected)
  if(NOT EXISTS "${GENERATED}/${h}")
    string(APPEND problems "  include/${h} declares natives of no Java class\n")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "Native declarations out of step with the Java classes:\n${problems}")
endif()
