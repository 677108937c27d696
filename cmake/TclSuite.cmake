# Tcl's own test suite through tclsh and through the shell (tests/tcl-suite):
# the one test that needs the system's tclsh. Label suite, which scripts/test
# runs on its own after the others.
find_program(BRIDGE_TCLSH tclsh)
if(NOT BRIDGE_TCLSH)
  list(APPEND BRIDGE_TESTS_OFF "tcl.suite (tclsh not found: Debian package tcl)")
  return()
endif()
add_test(NAME tcl.suite
  COMMAND bash "${PROJECT_SOURCE_DIR}/tests/tcl-suite/run" "${CMAKE_BINARY_DIR}"
          "${Java_JAVA_EXECUTABLE}" "${BRIDGE_JAR}")
set_tests_properties(tcl.suite PROPERTIES LABELS suite TIMEOUT 2700)
