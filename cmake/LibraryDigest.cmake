# Writes what the loader checks a copy of the native library against: its
# SHA-256 digest, which names the copy in the per-user cache, and its size;
# and the glibc it needs (the highest GLIBC_ version of the symbols it binds),
# which the loader's error names when the machine's is older.
#
#   cmake -DLIBRARY=<file> -DOUTPUT=<file.digest> [-DREADELF=<readelf>] -P LibraryDigest.cmake
file(SHA256 "${LIBRARY}" digest)
file(SIZE "${LIBRARY}" size)
if(NOT READELF)
  set(READELF readelf)
endif()
execute_process(COMMAND "${READELF}" -W --dyn-syms "${LIBRARY}" OUTPUT_VARIABLE symbols
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "LibraryDigest.cmake: ${READELF} cannot read ${LIBRARY}")
endif()
string(REGEX MATCHALL "@GLIBC_2\\.[0-9]+" versions "${symbols}")
set(highest 0)
foreach(v IN LISTS versions)
  string(REGEX REPLACE "@GLIBC_2\\." "" minor "${v}")
  if(minor GREATER highest)
    set(highest ${minor})
  endif()
endforeach()
file(WRITE "${OUTPUT}" "sha256=${digest}\nsize=${size}\nglibc=2.${highest}\n")
