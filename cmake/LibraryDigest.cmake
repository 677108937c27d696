# Writes what the loader checks a copy of the native library against: its
# SHA-256 digest, which names the copy in the per-user cache, and its size.
#
#   cmake -DLIBRARY=<file> -DOUTPUT=<file.digest> -P LibraryDigest.cmake
file(SHA256 "${LIBRARY}" digest)
file(SIZE "${LIBRARY}" size)
file(WRITE "${OUTPUT}" "sha256=${digest}\nsize=${size}\n")
