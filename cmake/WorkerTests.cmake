# The sandbox's worker driven over its pipes by a host written in Tcl
# (tests/worker/frames.tcl), against the script library the jar carries.
find_program(BRIDGE_TCLSH NAMES tclsh8.6 tclsh)
if(NOT BRIDGE_TCLSH)
  list(APPEND BRIDGE_TESTS_OFF "the worker's test (tclsh not found: Debian package tcl)")
else()
  add_test(NAME worker.protocol
           COMMAND ${BRIDGE_TCLSH} "${PROJECT_SOURCE_DIR}/tests/worker/worker.test"
                   "$<TARGET_FILE:mirn_tcl_sandbox_worker>" "${JAVA_OUT}/jarroot/tcl/library"
                   "$<BOOL:${BRIDGE_SANITIZE}>"
           WORKING_DIRECTORY "${PROJECT_BINARY_DIR}")
  # tcltest exits 0 when a test failed: its summary line says so.
  set_tests_properties(worker.protocol PROPERTIES LABELS unit TIMEOUT 300
                       FAIL_REGULAR_EXPRESSION "Failed[ \t]+[1-9]|FAILED")
endif()
