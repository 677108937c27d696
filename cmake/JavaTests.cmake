# JUnit 5 tests, one CTest test per test class, each in its own JVM under
# -Xcheck:jni. scripts/run-java-test fails a run whose output carries a JNI
# warning even when every assertion passed.
#
# Without JUnit's console launcher (Debian's junit5) there are no Java tests;
# without tcllib the test classes that read its sources are left out, and
# without Maven and the plugins that build a jar the classes that run "mvn".
find_file(JUNIT_CONSOLE junit-platform-console-standalone.jar
          PATHS /usr/share/java NO_DEFAULT_PATH)
if(NOT JUNIT_CONSOLE)
  list(APPEND BRIDGE_TESTS_OFF "Java tests (JUnit's console launcher not found: Debian package junit5)")
  return()
endif()

# The packages some test classes need, each missing one with what marks a
# class that needs it (a pattern of its source) and the line's reason.
set(_missing "")
find_path(BRIDGE_TCLLIB_DIR pkgIndex.tcl PATHS /usr/share/tcltk/tcllib1.21 NO_DEFAULT_PATH)
if(NOT BRIDGE_TCLLIB_DIR)
  list(APPEND _missing tcllib)
  set(_marks_tcllib "Tcllib\\.")
  set(_why_tcllib "tcllib not found: Debian package tcllib")
endif()
# Maven and the plugins of a plain jar build: the versions that Maven's defaults
# name, and the compiler plugin that tests/maven-consumer asks for.
find_program(BRIDGE_MAVEN mvn)
set(_maven_found ${BRIDGE_MAVEN})
foreach(plugin resources/2.6 compiler/3.10.1 surefire/2.12.4 jar/2.4)
  string(REPLACE "/" "-plugin/" _dir "maven-${plugin}")       # maven-jar-plugin/2.4
  string(REPLACE "/" "-" _pom "${_dir}")                       # maven-jar-plugin-2.4
  unset(_plugin_repo)
  find_path(_plugin_repo "org/apache/maven/plugins/${_dir}/${_pom}.pom"
            PATHS /usr/share/maven-repo NO_DEFAULT_PATH NO_CACHE)
  if(NOT _plugin_repo)
    set(_maven_found "")
  endif()
endforeach()
if(NOT _maven_found)
  list(APPEND _missing maven)
  set(_marks_maven "\"mvn\"")
  set(_why_maven "Maven or its plugins not found: Debian packages maven, libmaven-resources-plugin-java,"
                 " libmaven-compiler-plugin-java, libsurefire-java, libmaven-jar-plugin-java")
  string(JOIN "" _why_maven ${_why_maven})
endif()

file(GLOB_RECURSE JAVA_TEST_SOURCES CONFIGURE_DEPENDS
     "${PROJECT_SOURCE_DIR}/java/src/test/java/*.java")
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
add_custom_target(bridge_java_tests ALL DEPENDS "${JAVA_TEST_STAMP}" jar)
# An extension linked to the system's shared Tcl, which the library refuses to
# load (BundledTclLibraryTest), beside the library.
add_library(bridge_linked_fixture MODULE "${PROJECT_SOURCE_DIR}/tests/fixtures/linked_extension.cpp")
target_link_libraries(bridge_linked_fixture PRIVATE PkgConfig::TCL)
add_dependencies(bridge_java_tests bridge_linked_fixture)

set(BRIDGE_TEST_CLASSPATH "${JAVA_OUT}/test-classes:${BRIDGE_JAR}:${JUNIT_CONSOLE}")
set(BRIDGE_TEST_RUNNER "${PROJECT_SOURCE_DIR}/scripts/run-java-test")
# The platforms the jar carries, comma-separated (a list would split the variable).
list(JOIN BRIDGE_PLATFORMS "," _bridge_jar_platforms)
set(BRIDGE_RUNNER_ENV
  "BRIDGE_NATIVE_LIB=$<TARGET_FILE:mirn_tcl_jni_bridge>"
  "BRIDGE_CLASSPATH=${BRIDGE_TEST_CLASSPATH}"
  "BRIDGE_JAR=${BRIDGE_JAR}"
  "BRIDGE_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
  "BRIDGE_ASAN_RUNTIME=${BRIDGE_ASAN_RUNTIME}"
  "BRIDGE_PLATFORMS=${_bridge_jar_platforms}"
  "BRIDGE_WORKER=$<TARGET_FILE:mirn_tcl_sandbox_worker>")
# The isolated sandbox's tests start the worker program.
add_dependencies(bridge_java_tests mirn_tcl_sandbox_worker)

# The newest JDK in BRIDGE_JDK_ROOT, when one is newer than the build's. Classes in
# BRIDGE_NEWEST_JDK_ONLY need it (virtual threads came with JDK 21) and run on it
# alone: without it they run on the build's JDK, where they skip themselves and
# CTest reports them skipped. Classes in BRIDGE_NEWEST_JDK_TOO run on both.
set(BRIDGE_NEWEST_JDK_ONLY VirtualThreadTest TclPoolVirtualThreadTest)
set(BRIDGE_NEWEST_JDK_TOO IsolatedSandboxTest ThreadEndTest TclScriptEngineTest SandboxedEngineTest ModuleTest JavaWallsTest SandboxWallsTest SafeShellTest CancelTest TclThreadCancelTest EngineStopTest TclPoolTest AttacksHostileTest)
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
  set(_left_out FALSE)
  foreach(package IN LISTS _missing)
    file(STRINGS "${src}" _uses REGEX "${_marks_${package}}")
    if(_uses)
      list(APPEND _off_${package} "${name}")
      set(_left_out TRUE)
    endif()
  endforeach()
  if(_left_out)
    continue()
  endif()
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}/java/src/test/java" "${src}")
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
      "${jvm_args} ${BRIDGE_NEWEST_JAVA_ARGS}" "${label}" ${timeout})
    continue()
  endif()
  bridge_add_java_test(java.${name} "${cls}" "${Java_JAVA_EXECUTABLE}" "${jvm_args}" "${label}" ${timeout})
  if(name IN_LIST BRIDGE_NEWEST_JDK_TOO AND BRIDGE_NEWEST_JAVA)
    bridge_add_java_test(java.${name}.jdk${_newest_major} "${cls}" "${BRIDGE_NEWEST_JAVA}"
      "${jvm_args} ${BRIDGE_NEWEST_JAVA_ARGS}" "${label}" ${timeout})
  endif()
endforeach()
# The jar where Tcl is not installed: Tcl's shared library and script folders
# hidden in a mount namespace (tests/self-contained.sh).
add_test(NAME packaging.self_contained
  COMMAND bash "${PROJECT_SOURCE_DIR}/tests/self-contained.sh" "${PROJECT_BINARY_DIR}")
set_tests_properties(packaging.self_contained PROPERTIES
  LABELS unit TIMEOUT 600 SKIP_RETURN_CODE 77
  ENVIRONMENT "${BRIDGE_RUNNER_ENV};JAVA=${Java_JAVA_EXECUTABLE};BRIDGE_JVM_ARGS=")
# The aarch64 copy under qemu with the arm64 JDK (tests/aarch64-qemu.sh).
if(BRIDGE_AARCH64_LIBRARY)
  find_program(BRIDGE_QEMU_AARCH64 qemu-aarch64-static)
  if(BRIDGE_QEMU_AARCH64)
    add_test(NAME packaging.aarch64_qemu
      COMMAND bash "${PROJECT_SOURCE_DIR}/tests/aarch64-qemu.sh" "${PROJECT_BINARY_DIR}"
              "${BRIDGE_ARM64_ROOT}" "${BRIDGE_QEMU_AARCH64}")
    set_tests_properties(packaging.aarch64_qemu PROPERTIES
      LABELS unit TIMEOUT 900
      ENVIRONMENT "${BRIDGE_RUNNER_ENV};JAVA=${Java_JAVA_EXECUTABLE};BRIDGE_JVM_ARGS=")
  else()
    list(APPEND BRIDGE_TESTS_OFF "the aarch64 copy under qemu (qemu-aarch64-static not found: Debian package qemu-user-static)")
  endif()
endif()
foreach(package IN LISTS _missing)
  if(_off_${package})
    list(JOIN _off_${package} ", " _names)
    list(APPEND BRIDGE_TESTS_OFF "${_names} (${_why_${package}})")
  endif()
endforeach()

# Threads the JVM did not make: a program that starts a JVM of its own and
# attaches and detaches threads of its own (tests/jvm/).
add_executable(attached_threads "${PROJECT_SOURCE_DIR}/tests/jvm/attached_threads.cpp")
target_compile_features(attached_threads PRIVATE cxx_std_17)
target_link_libraries(attached_threads PRIVATE JNI::JNI "${JAVA_JVM_LIBRARY}" Threads::Threads bridge_warnings)
add_dependencies(attached_threads bridge_java_tests)
add_test(NAME native.attached_threads
  COMMAND attached_threads "${BRIDGE_TEST_CLASSPATH}" "$<TARGET_FILE:mirn_tcl_jni_bridge>"
          "$<TARGET_FILE:mirn_tcl_sandbox_worker>")
set(_attached_env "")
if(BRIDGE_SANITIZE)
  set(_attached_env
    "JAVA_TOOL_OPTIONS=-Dkorval.tcl.workerNoAddressLimit=true"
    "LD_PRELOAD=${BRIDGE_ASAN_RUNTIME}"
    "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:abort_on_error=1"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()
set_tests_properties(native.attached_threads PROPERTIES
  LABELS unit TIMEOUT 300 ENVIRONMENT "${_attached_env}"
  FAIL_REGULAR_EXPRESSION
    "WARNING in native method;FATAL ERROR in native method;WARNING: JNI;JNI local refs;ERROR: AddressSanitizer;runtime error:")
