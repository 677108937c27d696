# Lays out one artifact as a Maven repository under REPO:
#
#   <group path>/<ARTIFACT>/<VERSION>/   the jar, the POM, the -sources and -javadoc
#                                        jars, each with its .sha1 and .md5
#   <group path>/<ARTIFACT>/             maven-metadata.xml (with checksums), which a
#                                        build reads from a repository it names by
#                                        URL, and maven-metadata-local.xml, which it
#                                        reads from a folder that is its local
#                                        repository
#
#   cmake -DREPO=<dir> -DGROUP=<group id> -DARTIFACT=<artifact id> -DVERSION=<version>
#         -DJAR=<file> -DPOM=<file> -DSOURCES=<file> -DJAVADOC=<file> -P MavenRepository.cmake
#
# Whatever the folder held of the artifact before (another version among it) is
# removed, so that the metadata lists what is there.
string(REPLACE "." "/" group_path "${GROUP}")
set(artifact_dir "${REPO}/${group_path}/${ARTIFACT}")
set(version_dir "${artifact_dir}/${VERSION}")
set(base "${ARTIFACT}-${VERSION}")
file(REMOVE_RECURSE "${artifact_dir}")
file(MAKE_DIRECTORY "${version_dir}")

# Writes FILE's checksums beside it, as Maven's deploy writes them: the digest
# alone in hexadecimal.
function(write_checksums file)
  foreach(algorithm SHA1 MD5)
    file(${algorithm} "${file}" digest)
    string(TOLOWER "${algorithm}" extension)
    file(WRITE "${file}.${extension}" "${digest}")
  endforeach()
endfunction()

foreach(pair "${JAR}|.jar" "${POM}|.pom" "${SOURCES}|-sources.jar" "${JAVADOC}|-javadoc.jar")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 suffix)
  file(COPY_FILE "${source}" "${version_dir}/${base}${suffix}")
  write_checksums("${version_dir}/${base}${suffix}")
endforeach()

# string(TIMESTAMP) honours SOURCE_DATE_EPOCH, for a build that must be reproducible.
string(TIMESTAMP updated "%Y%m%d%H%M%S" UTC)
set(metadata "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<metadata>
  <groupId>${GROUP}</groupId>
  <artifactId>${ARTIFACT}</artifactId>
  <versioning>
    <latest>${VERSION}</latest>
    <release>${VERSION}</release>
    <versions>
      <version>${VERSION}</version>
    </versions>
    <lastUpdated>${updated}</lastUpdated>
  </versioning>
</metadata>
")
file(WRITE "${artifact_dir}/maven-metadata.xml" "${metadata}")
write_checksums("${artifact_dir}/maven-metadata.xml")
file(WRITE "${artifact_dir}/maven-metadata-local.xml" "${metadata}")
