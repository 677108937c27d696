# JUnit 5 tests, one CTest test per test class, each in its own JVM under
# -Xcheck:jni. scripts/run-java-test fails a run whose output carries a JNI
# warning even when every assertion passed.
#
# Without JUnit's console launcher (Debian's junit5) there are no Java tests;
# without tcllib the test classes that read its sources are left out.
find_file(JUNIT_CONSOLE junit-platform-console-standalone.jar
          PATHS /usr/share/java NO_DEFAULT_PATH)
if(NOT JUNIT_CONSOLE)
  list(APPEND BRIDGE_TESTS_OFF "Java tests (JUnit's console launcher not found: Debian package junit5)")
  return()
endif()
find_path(BRIDGE_TCLLIB_DIR pkgIndex.tcl PATHS /usr/share/tcltk/tcllib1.21 NO_DEFAULT_PATH)
set(_tcllib_tests_off "")

file(GLOB_RECURSE JAVA_TEST_SOURCES CONFIGURE_DEPENDS
     "${CMAKE_SOURCE_DIR}/java/src/test/java/*.java")
set(JAVA_TEST_STAMP "${JAVA_OUT}/test.stamp")
add_custom_command(
  OUTPUT "${JAVA_TEST_STAMP}"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${JAVA_OUT}/test-classes"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${JAVA_OUT}/test-classes"
  COMMAND ${Java_JAVAC_EXECUTABLE} --release 17 -encoding UTF-8 -Xlint:all,-processing -Werror
          -cp "${JAVA_OUT}/classes:${JUNIT_CONSOLE}" -d "${JAVA_OUT}/test-classes" ${JAVA_TEST_SOURCES}
  COMMAND ${CMAKE_COMMAND} -E touch "${JAVA_TEST_STAMP}"
  DEPENDS ${JAVA_TEST_SOURCES} "${JAVA_MAIN_STAMP}"
  COMMENT "Compiling Java tests"
  VERBATIM)
add_custom_target(java_tests ALL DEPENDS "${JAVA_TEST_STAMP}" jar)

set(BRIDGE_TEST_CLASSPATH "${JAVA_OUT}/test-classes:${BRIDGE_JAR}:${JUNIT_CONSOLE}")
set(BRIDGE_TEST_RUNNER "${CMAKE_SOURCE_DIR}/scripts/run-java-test")
set(BRIDGE_RUNNER_ENV
  "BRIDGE_NATIVE_LIB=$<TARGET_FILE:mirn_tcl_jni_bridge>"
  "BRIDGE_CLASSPATH=${BRIDGE_TEST_CLASSPATH}"
  "BRIDGE_JAR=${BRIDGE_JAR}"
  "BRIDGE_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "BRIDGE_ASAN_RUNTIME=${BRIDGE_ASAN_RUNTIME}")

# The newest JDK in BRIDGE_JDK_ROOT, when one is newer than the build's. Classes in
# BRIDGE_NEWEST_JDK_ONLY need it (virtual threads came with JDK 21) and run on it
# alone: without it they run on the build's JDK, where they skip themselves and
# CTest reports them skipped. Classes in BRIDGE_NEWEST_JDK_TOO run on both.
set(BRIDGE_NEWEST_JDK_ONLY VirtualThreadTest)
set(BRIDGE_NEWEST_JDK_TOO ThreadEndTest TclScriptEngineTest)
set(BRIDGE_JDK_ROOT "/usr/lib/jvm" CACHE PATH "Folder whose JDKs the tests look through for a newer one")
set(BRIDGE_NEWEST_JAVA "")
set(_newest_major ${Java_VERSION_MAJOR})
file(GLOB _jdk_releases "${BRIDGE_JDK_ROOT}/*/release")
foreach(_release IN LISTS _jdk_releases)
  file(STRINGS "${_release}" _version REGEX "^JAVA_VERSION=")
  if(_version MATCHES "^JAVA_VERSION=\"([0-9]+)")
    set(_major ${CMAKE_MATCH_1})
    get_filename_component(_home "${_release}" DIRECTORY)
    if(_major GREATER _newest_major AND EXISTS "${_home}/bin/java")
      set(_newest_major ${_major})
      set(BRIDGE_NEWEST_JAVA "${_home}/bin/java")
    endif()
  endif()
endforeach()
if(BRIDGE_NEWEST_JAVA)
  message(STATUS "Newest JDK for the tests that need it: ${BRIDGE_NEWEST_JAVA} (${_newest_major})")
else()
  message(STATUS "No JDK newer than ${Java_VERSION_MAJOR}: ${BRIDGE_NEWEST_JDK_ONLY} will be skipped")
endif()

# Adds one CTest test that runs a JUnit class with the given java.
function(bridge_add_java_test test_name cls java jvm_args label timeout)
  add_test(NAME ${test_name} COMMAND bash "${BRIDGE_TEST_RUNNER}" "${cls}")
  set_tests_properties(${test_name} PROPERTIES
    LABELS "${label}" TIMEOUT ${timeout}
    SKIP_REGULAR_EXPRESSION "Assumption failed: skipped: "
    ENVIRONMENT "${BRIDGE_RUNNER_ENV};JAVA=${java};BRIDGE_JVM_ARGS=${jvm_args}")
endfunction()

# A newer JDK warns at the first System.load unless native access is granted,
# as an application that loads JNI libraries does.
set(BRIDGE_NEWEST_JAVA_ARGS "--enable-native-access=ALL-UNNAMED")

foreach(src IN LISTS JAVA_TEST_SOURCES)
  get_filename_component(name "${src}" NAME_WE)
  if(NOT name MATCHES "Test$")
    continue()   # helpers and fixtures
  endif()
  if(NOT BRIDGE_TCLLIB_DIR)
    file(STRINGS "${src}" _uses_tcllib REGEX "Tcllib\\.")
    if(_uses_tcllib)
      list(APPEND _tcllib_tests_off "${name}")
      continue()
    endif()
  endif()
  file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}/java/src/test/java" "${src}")
  string(REGEX REPLACE "\\.java$" "" cls "${rel}")
  string(REPLACE "/" "." cls "${cls}")
  set(label unit)
  set(timeout 300)
  set(jvm_args "")
  if(name MATCHES "SoakTest$")
    # A fixed, pre-touched heap keeps the JVM's own growth out of resident-memory figures.
    set(label soak)
    set(timeout 1200)
    set(jvm_args "-Xms256m -Xmx256m -XX:+AlwaysPreTouch -XX:-UseDynamicNumberOfCompilerThreads")
  elseif(name MATCHES "StressTest$")
    set(label stress)
    set(timeout 900)
  elseif(name MATCHES "Hostile")
    # Scripts and input that once ended or crashed the JVM, each case run in a child JVM.
    set(label hostile)
  endif()
  if(name MATCHES "^HostileOverLimit")
    # Texts beyond Tcl's 2 GB limit, each case in a child JVM with a heap of several
    # gigabytes: run after the rest, one class at a time (label memory).
    set(label "hostile;memory")
    set(timeout 1200)
  endif()
  if(name IN_LIST BRIDGE_NEWEST_JDK_ONLY AND BRIDGE_NEWEST_JAVA)
    bridge_add_java_test(java.${name} "${cls}" "${BRIDGE_NEWEST_JAVA}"
      "${jvm_args} ${BRIDGE_NEWEST_JAVA_ARGS}" ${label} ${timeout})
    continue()
  endif()
  bridge_add_java_test(java.${name} "${cls}" "${Java_JAVA_EXECUTABLE}" "${jvm_args}" ${label} ${timeout})
  if(name IN_LIST BRIDGE_NEWEST_JDK_TOO AND BRIDGE_NEWEST_JAVA)
    bridge_add_java_test(java.${name}.jdk${_newest_major} "${cls}" "${BRIDGE_NEWEST_JAVA}"
      "${jvm_args} ${BRIDGE_NEWEST_JAVA_ARGS}" ${label} ${timeout})
  endif()
endforeach()
if(_tcllib_tests_off)
  list(JOIN _tcllib_tests_off ", " _names)
  list(APPEND BRIDGE_TESTS_OFF "${_names} (tcllib not found: Debian package tcllib)")
endif()

# Threads the JVM did not make: a program that starts a JVM of its own and
# attaches and detaches threads of its own (tests/jvm/).
find_package(Threads REQUIRED)
add_executable(attached_threads "${CMAKE_SOURCE_DIR}/tests/jvm/attached_threads.cpp")
target_include_directories(attached_threads PRIVATE ${JNI_INCLUDE_DIRS})
target_compile_options(attached_threads PRIVATE -Wall -Wextra -Wpedantic -Werror)
target_link_libraries(attached_threads PRIVATE "${JAVA_JVM_LIBRARY}" Threads::Threads)
add_dependencies(attached_threads java_tests)
add_test(NAME native.attached_threads
  COMMAND attached_threads "${BRIDGE_TEST_CLASSPATH}" "$<TARGET_FILE:mirn_tcl_jni_bridge>")
set(_attached_env "")
if(BRIDGE_SANITIZE)
  set(_attached_env
    "LD_PRELOAD=${BRIDGE_ASAN_RUNTIME}"
    "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:abort_on_error=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()
set_tests_properties(native.attached_threads PROPERTIES
  LABELS unit TIMEOUT 300 ENVIRONMENT "${_attached_env}"
  FAIL_REGULAR_EXPRESSION
    "WARNING in native method;FATAL ERROR in native method;WARNING: JNI;JNI local refs;ERROR: AddressSanitizer;runtime error:")
