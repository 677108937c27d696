# The aarch64 copy of the library, cross-built by the normal build when the cross
# tools are there: Debian's g++-aarch64-linux-gnu, and the arm64 packages that
# scripts/arm64-sysroot fetches once into the cache. The copy is built in
# aarch64/ of the build folder, a build of its own with
# cmake/aarch64-linux-gnu.cmake that makes the library alone; the jar carries it
# under native/linux-aarch64/ with the arm64 Thread extension.
#
# Sets BRIDGE_PLATFORMS (the platforms the jar carries), BRIDGE_AARCH64_LIBRARY,
# BRIDGE_ARM64_ROOT and BRIDGE_AARCH64_JAR_COMMANDS (the jar's commands for the
# copy). BRIDGE_REQUIRE_AARCH64 makes a missing cross tool an error.
# A project that builds this one as a subproject asks for it.
option(BRIDGE_CROSS_AARCH64 "Cross-build the aarch64 copy of the library when the cross tools are there"
       ${PROJECT_IS_TOP_LEVEL})
option(BRIDGE_REQUIRE_AARCH64 "Fail the configuration when the aarch64 copy cannot be built" OFF)

set(BRIDGE_PLATFORMS "${BRIDGE_OS}-${BRIDGE_ARCH}")
set(BRIDGE_AARCH64_JAR_COMMANDS "")
set(BRIDGE_AARCH64_LIBRARY "")
set(BRIDGE_ARM64_ROOT "")
# The sanitizer build is this platform's alone.
if(CMAKE_CROSSCOMPILING OR NOT BRIDGE_ARCH STREQUAL "amd64" OR NOT BRIDGE_CROSS_AARCH64 OR BRIDGE_SANITIZE)
  return()
endif()

set(_why "")
find_program(BRIDGE_AARCH64_CXX aarch64-linux-gnu-g++)
if(NOT BRIDGE_AARCH64_CXX)
  set(_why "no aarch64-linux-gnu-g++ (Debian package g++-aarch64-linux-gnu)")
else()
  execute_process(COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/arm64-sysroot"
                  OUTPUT_VARIABLE _root OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _status ERROR_VARIABLE _error)
  file(GLOB _jvm "${_root}/usr/lib/jvm/java-17-openjdk-arm64/lib/server/libjvm.so")
  if(NOT _status EQUAL 0 OR NOT _jvm)
    set(_why "scripts/arm64-sysroot failed: ${_error}")
  endif()
endif()
if(_why)
  if(BRIDGE_REQUIRE_AARCH64)
    message(FATAL_ERROR "The aarch64 copy of the library cannot be built: ${_why}")
  endif()
  message(STATUS "The jar carries ${BRIDGE_PLATFORMS} only: ${_why}")
  return()
endif()
set(BRIDGE_ARM64_ROOT "${_root}")
set(_jdk "${_root}/usr/lib/jvm/java-17-openjdk-arm64")

include(ExternalProject)
set(_dir "${PROJECT_BINARY_DIR}/aarch64")
set(BRIDGE_AARCH64_LIBRARY "${_dir}/libmirn_tcl_jni_bridge.so")
# JNI's headers are the build JDK's (the same for both platforms); FindJNI wants
# the target's JVM libraries named when cross-compiling.
set(_args
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/aarch64-linux-gnu.cmake
    -DBRIDGE_TARGET_ROOT=${_root}
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DBRIDGE_BUILD_TESTS=OFF -DBRIDGE_BUILD_BENCH=OFF
    -DBRIDGE_TCL_TZDATA=${BRIDGE_TCL_TZDATA} -DBRIDGE_TCL_LICENSE=${BRIDGE_TCL_LICENSE}
    -DJAVA_INCLUDE_PATH=${JAVA_INCLUDE_PATH} -DJAVA_INCLUDE_PATH2=${JAVA_INCLUDE_PATH2}
    -DJAVA_AWT_INCLUDE_PATH=${JAVA_INCLUDE_PATH}
    -DJAVA_JVM_LIBRARY=${_jdk}/lib/server/libjvm.so -DJAVA_AWT_LIBRARY=${_jdk}/lib/libawt.so)
# The library alone, not the sub-build's jar; under make through the outer make's job server.
if(CMAKE_GENERATOR MATCHES "Make")
  set(_build $(MAKE) mirn_tcl_jni_bridge ${BRIDGE_EXTRA_NATIVE_TARGETS})
else()
  set(_build ${CMAKE_COMMAND} --build "${_dir}" --target mirn_tcl_jni_bridge ${BRIDGE_EXTRA_NATIVE_TARGETS})
endif()
# Each configuration starts from an empty cache: what pkg-config found in an
# earlier root must not stay.
ExternalProject_Add(bridge_aarch64
  SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  BINARY_DIR "${_dir}"
  CONFIGURE_COMMAND ${CMAKE_COMMAND} -E rm -f "${_dir}/CMakeCache.txt"
  COMMAND ${CMAKE_COMMAND} -S "${PROJECT_SOURCE_DIR}" -B "${_dir}" -G "${CMAKE_GENERATOR}" ${_args}
  BUILD_COMMAND ${_build}
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS "${BRIDGE_AARCH64_LIBRARY}"
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD OFF)

file(GLOB _threads "${_root}/usr/lib/tcltk/aarch64-linux-gnu/thread[0-9]*")
list(SORT _threads)
list(POP_BACK _threads _thread)
set(_native "${JAVA_OUT}/jarroot/native/linux-aarch64")
set(_extra "")
foreach(_target IN LISTS BRIDGE_EXTRA_NATIVE_TARGETS)
  get_target_property(_name ${_target} OUTPUT_NAME)
  if(NOT _name)
    set(_name ${_target})
  endif()
  list(APPEND _extra
    COMMAND ${CMAKE_COMMAND} -E copy "${_dir}/${_name}" "${_native}/"
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=${_dir}/${_name} -DOUTPUT=${_native}/${_name}.digest
            -DREADELF=${CMAKE_READELF} -P "${PROJECT_SOURCE_DIR}/cmake/LibraryDigest.cmake")
endforeach()
set(BRIDGE_AARCH64_JAR_COMMANDS
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_native}"
  COMMAND ${CMAKE_COMMAND} -E copy "${BRIDGE_AARCH64_LIBRARY}" "${_native}/"
  COMMAND ${CMAKE_COMMAND} -DLIBRARY=${BRIDGE_AARCH64_LIBRARY}
          -DOUTPUT=${_native}/libmirn_tcl_jni_bridge.so.digest
          -DREADELF=${CMAKE_READELF} -P "${PROJECT_SOURCE_DIR}/cmake/LibraryDigest.cmake"
  ${_extra}
  COMMAND ${CMAKE_COMMAND} -DROOT=${JAVA_OUT}/jarroot -DPLATFORM=linux-aarch64
          -DSCRIPTS=${BRIDGE_TCL_SCRIPT_LIBRARY} -DTZDATA=${BRIDGE_TCL_TZDATA} -DTHREAD=${_thread}
          -P "${PROJECT_SOURCE_DIR}/cmake/TclLibrary.cmake")
list(APPEND BRIDGE_PLATFORMS linux-aarch64)
