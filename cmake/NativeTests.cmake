# Native unit tests (GoogleTest) for logic that needs no JVM.
file(GLOB NATIVE_TEST_SOURCES CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/*.cpp")
if(NATIVE_TEST_SOURCES)
  find_package(GTest QUIET)
endif()
if(NATIVE_TEST_SOURCES AND NOT GTest_FOUND)
  list(APPEND BRIDGE_TESTS_OFF "native tests (GoogleTest not found: Debian packages googletest, libgtest-dev)")
elseif(NATIVE_TEST_SOURCES)
  include(GoogleTest)
  # The stack figures and nesting scan are tested against Tcl itself; the
  # text codec on its own.
  add_executable(native_tests ${NATIVE_TEST_SOURCES}
    "${CMAKE_SOURCE_DIR}/src/support/stack_room.cpp"
    "${CMAKE_SOURCE_DIR}/src/support/text_codec.cpp")
  target_include_directories(native_tests PRIVATE
    "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/include" ${JNI_INCLUDE_DIRS} ${TCL_INCLUDE_DIRS})
  target_compile_options(native_tests PRIVATE -Wall -Wextra -Wpedantic -Werror)
  target_link_libraries(native_tests PRIVATE GTest::gtest_main "${BRIDGE_TCL_LIBRARY}" pthread)
  gtest_discover_tests(native_tests PROPERTIES LABELS unit)
endif()
