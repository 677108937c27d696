# What the jar carries besides the native library, so that Tcl runs from it
# alone (see cmake/TclLibrary.cmake for the layout):
#
#   BRIDGE_TCL_SCRIPT_LIBRARY  Tcl's script library (Debian's tcl8.6)
#   BRIDGE_TCL_TZDATA     Tcl's time-zone data, from Tcl's source tree
#   BRIDGE_THREAD_DIR     the Thread extension of the build's platform (Debian's
#                         tcl-thread, built against Tcl's stubs, so that it loads
#                         into the Tcl linked into the library)
#   BRIDGE_LICENSES       "<name>=<file>" of each licence the jar carries
#
# Each may be set on the command line to a folder of another layout.
find_path(BRIDGE_TCL_SCRIPT_LIBRARY init.tcl PATHS /usr/share/tcltk/tcl8.6 NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT BRIDGE_TCL_SCRIPT_LIBRARY)
  message(FATAL_ERROR "Tcl's script library (/usr/share/tcltk/tcl8.6) is missing: Debian package tcl8.6")
endif()

# scripts/tcl-source fetches Debian's source package of tcl8.6 once into a cache.
if(NOT BRIDGE_TCL_TZDATA)
  execute_process(COMMAND bash "${PROJECT_SOURCE_DIR}/scripts/tcl-source"
                  OUTPUT_VARIABLE _tcl_source OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE _tcl_source_status)
  if(NOT _tcl_source_status EQUAL 0 OR NOT IS_DIRECTORY "${_tcl_source}/library/tzdata")
    message(FATAL_ERROR "Tcl's time-zone data: scripts/tcl-source found no source tree of Tcl"
                        " (it needs dpkg-dev and Debian's mirror; scripts/install-deps installs dpkg-dev),"
                        " or set BRIDGE_TCL_TZDATA to a tzdata folder of Tcl's")
  endif()
  set(BRIDGE_TCL_TZDATA "${_tcl_source}/library/tzdata" CACHE PATH "Tcl's time-zone data folder")
  set(BRIDGE_TCL_LICENSE "${_tcl_source}/license.terms" CACHE FILEPATH "Tcl's licence")
elseif(NOT BRIDGE_TCL_LICENSE)
  # A tzdata folder given by hand: the licence of the source tree it is in.
  get_filename_component(_tcl_source "${BRIDGE_TCL_TZDATA}/../.." ABSOLUTE)
  set(BRIDGE_TCL_LICENSE "${_tcl_source}/license.terms" CACHE FILEPATH "Tcl's licence")
endif()

# Under the multiarch folder of the target, in the sysroot when cross-compiling.
if(NOT BRIDGE_THREAD_DIR)
  file(GLOB _thread_dirs LIST_DIRECTORIES true
       "${BRIDGE_TARGET_ROOT}/usr/lib/tcltk/${CMAKE_LIBRARY_ARCHITECTURE}/thread[0-9]*")
  list(SORT _thread_dirs)
  list(POP_BACK _thread_dirs _thread_dir)
  if(NOT _thread_dir OR NOT EXISTS "${_thread_dir}/pkgIndex.tcl")
    message(FATAL_ERROR "The Thread extension (${BRIDGE_TARGET_ROOT}/usr/lib/tcltk/${CMAKE_LIBRARY_ARCHITECTURE}/thread*)"
                        " is missing: Debian package tcl-thread")
  endif()
  set(BRIDGE_THREAD_DIR "${_thread_dir}" CACHE PATH "The Thread extension's folder")
endif()

set(BRIDGE_LICENSES
  "tcl=${BRIDGE_TCL_LICENSE}"
  "thread=${BRIDGE_TARGET_ROOT}/usr/share/doc/tcl-thread/copyright"
  "zlib=${BRIDGE_TARGET_ROOT}/usr/share/doc/zlib1g/copyright")
foreach(_license IN LISTS BRIDGE_LICENSES)
  string(REGEX REPLACE "^[^=]*=" "" _file "${_license}")
  if(NOT EXISTS "${_file}")
    message(FATAL_ERROR "The licence ${_file} is missing")
  endif()
endforeach()
