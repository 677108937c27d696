# JUnit 5 tests, one CTest test per test class, each in its own JVM under
# -Xcheck:jni. scripts/run-java-test fails a run whose output carries a JNI
# warning even when every assertion passed.
find_file(JUNIT_CONSOLE junit-platform-console-standalone.jar
          PATHS /usr/share/java NO_DEFAULT_PATH REQUIRED)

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
  "JAVA=${Java_JAVA_EXECUTABLE}"
  "BRIDGE_NATIVE_LIB=$<TARGET_FILE:mirn_tcl_jni_bridge>"
  "BRIDGE_CLASSPATH=${BRIDGE_TEST_CLASSPATH}"
  "BRIDGE_JAR=${BRIDGE_JAR}"
  "BRIDGE_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  "BRIDGE_ASAN_RUNTIME=${BRIDGE_ASAN_RUNTIME}")

foreach(src IN LISTS JAVA_TEST_SOURCES)
  get_filename_component(name "${src}" NAME_WE)
  if(NOT name MATCHES "Test$")
    continue()   # helpers and fixtures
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
  elseif(name MATCHES "HostileTest$")
    # Hostile input; such tests run what may crash in child JVMs.
    set(label hostile)
  endif()
  add_test(NAME java.${name} COMMAND bash "${BRIDGE_TEST_RUNNER}" "${cls}")
  set_tests_properties(java.${name} PROPERTIES
    LABELS "${label}" TIMEOUT ${timeout}
    ENVIRONMENT "${BRIDGE_RUNNER_ENV};BRIDGE_JVM_ARGS=${jvm_args}")
endforeach()
