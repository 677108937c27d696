# Native unit tests (GoogleTest) for logic that needs no JVM.
file(GLOB NATIVE_TEST_SOURCES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/*.cpp")
if(NATIVE_TEST_SOURCES)
  find_package(GTest QUIET)
endif()
if(NATIVE_TEST_SOURCES AND NOT GTest_FOUND)
  list(APPEND BRIDGE_TESTS_OFF "native tests (GoogleTest not found: Debian packages googletest, libgtest-dev)")
elseif(NATIVE_TEST_SOURCES)
  include(GoogleTest)
  # The stack figures and nesting scan are tested against Tcl itself; the
  # text codec, the pre-init script's composition and the sandbox worker's
  # walls on their own; the worker's command limit against Tcl's counter.
  add_executable(native_tests ${NATIVE_TEST_SOURCES}
    "${PROJECT_SOURCE_DIR}/src/support/pre_init.cpp"
    "${PROJECT_SOURCE_DIR}/src/support/stack_room.cpp"
    "${PROJECT_SOURCE_DIR}/src/support/text_codec.cpp"
    "${PROJECT_SOURCE_DIR}/src/support/command_count.cpp"
    "${PROJECT_SOURCE_DIR}/src/worker/walls.cpp"
    "${PROJECT_SOURCE_DIR}/src/worker/command_limit.cpp")
  # The worker's command limit is tested at a counter set near its wrap.
  set_source_files_properties("${PROJECT_SOURCE_DIR}/tests/command_limit_test.cpp" PROPERTIES
    COMPILE_OPTIONS "-isystem;${TCL_INCLUDEDIR}/tcl-private/generic;-isystem;${TCL_INCLUDEDIR}/tcl-private/unix")
  target_compile_features(native_tests PRIVATE cxx_std_17)
  target_include_directories(native_tests PRIVATE
    "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/include")
  target_link_libraries(native_tests PRIVATE
    GTest::gtest_main JNI::JNI PkgConfig::TCL Threads::Threads bridge_warnings)
  gtest_discover_tests(native_tests PROPERTIES LABELS unit)
endif()
