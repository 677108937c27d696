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

set(BRIDGE_TEST_CLASSPATH "${JAVA_OUT}/test-classes:${BRIDGE_JAR}:${JUNIT_CONSOLE}")
set(BRIDGE_TEST_RUNNER "${PROJECT_SOURCE_DIR}/scripts/run-java-test")
set(BRIDGE_RUNNER_ENV
  "JAVA=${Java_JAVA_EXECUTABLE}"
  "BRIDGE_NATIVE_LIB=$<TARGET_FILE:mirn_tcl_jni_bridge>"
  "BRIDGE_CLASSPATH=${BRIDGE_TEST_CLASSPATH}"
  "BRIDGE_JAR=${BRIDGE_JAR}"
  "BRIDGE_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
  "BRIDGE_ASAN_RUNTIME=${BRIDGE_ASAN_RUNTIME}")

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
  add_test(NAME java.${name} COMMAND bash "${BRIDGE_TEST_RUNNER}" "${cls}")
  set_tests_properties(java.${name} PROPERTIES
    LABELS "${label}" TIMEOUT ${timeout}
    ENVIRONMENT "${BRIDGE_RUNNER_ENV};BRIDGE_JVM_ARGS=${jvm_args}")
endforeach()
foreach(package IN LISTS _missing)
  if(_off_${package})
    list(JOIN _off_${package} ", " _names)
    list(APPEND BRIDGE_TESTS_OFF "${_names} (${_why_${package}})")
  endif()
endforeach()
