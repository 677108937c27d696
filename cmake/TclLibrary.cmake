# Lays out, in the jar's staging folder, the Tcl script library and the Thread
# extension that the native library of one platform needs at run time, and the
# index by which the loader extracts and checks them (BundledTclLibrary.java):
#
#   tcl/library/...                     Tcl's script library, with time-zone data
#   native/<platform>/thread<v>/...     the Thread extension built for the platform
#   native/<platform>/tcl-library.index
#
#   cmake -DROOT=<staging folder> -DPLATFORM=<os-arch> -DSCRIPTS=<Tcl's script folder>
#         -DTZDATA=<tzdata folder of Tcl's source tree> -DTHREAD=<folder of libthread*.so>
#         -P TclLibrary.cmake
#
# The script folder is Debian's (tcl8.6's /usr/share/tcltk/tcl8.6), whose
# tm.tcl names its module folder by its installed path: the copy names it by
# [info library], wherever the library is extracted to. Debian's Tcl reads the
# system's time-zone files; Tcl's source tree carries its own, which the copy
# brings so that [clock] needs nothing of the machine's.
#
# The index: "tcl=<patch level>", "sha256=<digest>" and "files=<count>", an
# empty line, then the extracted path of every file, one a line. A path under
# library/ is in the jar under tcl/, any other under native/<platform>/. The
# digest is the SHA-256 of the lines "<path>\n<SHA-256 of the file>\n" of every
# file in the index's order: it names the extracted folder.
foreach(var ROOT PLATFORM SCRIPTS TZDATA THREAD)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "TclLibrary.cmake: ${var} is not set")
  endif()
endforeach()
foreach(dir "${SCRIPTS}" "${TZDATA}" "${THREAD}")
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR "TclLibrary.cmake: ${dir} is not a folder")
  endif()
endforeach()

set(library "${ROOT}/tcl/library")
set(native "${ROOT}/native/${PLATFORM}")
get_filename_component(thread_name "${THREAD}" NAME)

# The shared part is the same for every platform: laid out once, by the first.
if(NOT EXISTS "${library}/init.tcl")
  file(MAKE_DIRECTORY "${library}")
  file(COPY "${SCRIPTS}/" DESTINATION "${library}" PATTERN "*.c" EXCLUDE)
  file(COPY "${TZDATA}" DESTINATION "${library}")
  file(READ "${library}/tm.tcl" tm)
  string(REGEX REPLACE "variable paths {/[^}]*}" "variable paths [::list [file join [info library] tcl8]]"
         patched "${tm}")
  if(patched STREQUAL tm)
    message(FATAL_ERROR "TclLibrary.cmake: ${SCRIPTS}/tm.tcl sets no module folder of its own to replace")
  endif()
  file(WRITE "${library}/tm.tcl" "${patched}")
endif()
file(REMOVE_RECURSE "${native}/${thread_name}")
file(COPY "${THREAD}" DESTINATION "${native}")

file(READ "${library}/init.tcl" init)
if(NOT init MATCHES "package require -exact Tcl ([0-9]+\\.[0-9]+[.ab][0-9]+)")
  message(FATAL_ERROR "TclLibrary.cmake: ${library}/init.tcl names no Tcl version")
endif()
set(patch_level "${CMAKE_MATCH_1}")

file(GLOB_RECURSE scripts LIST_DIRECTORIES false RELATIVE "${ROOT}/tcl" "${library}/*")
file(GLOB_RECURSE thread LIST_DIRECTORIES false RELATIVE "${native}" "${native}/${thread_name}/*")
list(SORT scripts)
list(SORT thread)
set(paths ${scripts} ${thread})
set(listing "")
set(lines "")
foreach(path IN LISTS paths)
  if(path MATCHES "^library/")
    file(SHA256 "${ROOT}/tcl/${path}" sum)
  else()
    file(SHA256 "${native}/${path}" sum)
  endif()
  string(APPEND listing "${path}\n${sum}\n")
  string(APPEND lines "${path}\n")
endforeach()
string(SHA256 digest "${listing}")
list(LENGTH paths count)
file(WRITE "${native}/tcl-library.index" "tcl=${patch_level}\nsha256=${digest}\nfiles=${count}\n\n${lines}")
