# The artifact that Java builds depend on, BRIDGE_GROUP_ID:BRIDGE_ARTIFACT_ID:
# PROJECT_VERSION: the jar, its POM, and its -sources and -javadoc jars.
#
# The build lays the four out as a Maven repository in maven-repo/ of the build
# folder, which a consumer's build may name as a repository (file://…) or use as
# its local repository. `cmake --install` installs them the way Debian lays out
# Java libraries: the jar in share/java (versioned, with the unversioned name a
# link to it) and the repository in share/maven-repo, whose jar is a link into
# share/java.
include(GNUInstallDirs)

set(BRIDGE_POM "${PROJECT_BINARY_DIR}/${BRIDGE_JAR_NAME}.pom")
configure_file("${PROJECT_SOURCE_DIR}/cmake/pom.xml.in" "${BRIDGE_POM}" @ONLY)

# Every file of the main source tree, so that package documentation and
# resources count as well as the classes.
file(GLOB_RECURSE _main_files CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/java/src/main/java/*")

set(BRIDGE_SOURCES_JAR "${PROJECT_BINARY_DIR}/${BRIDGE_JAR_NAME}-sources.jar")
add_custom_command(
  OUTPUT "${BRIDGE_SOURCES_JAR}"
  COMMAND ${CMAKE_COMMAND} -E rm -f "${BRIDGE_SOURCES_JAR}"
  COMMAND ${Java_JAR_EXECUTABLE} --create --file "${BRIDGE_SOURCES_JAR}"
          -C "${PROJECT_SOURCE_DIR}/java/src/main/java" .
  DEPENDS ${_main_files}
  COMMENT "Packing ${BRIDGE_SOURCES_JAR}"
  VERBATIM)

# The API documentation: the module's exported packages, as its users see them
# (the loader and the shell, which it does not export, are left out; javac's
# doclint keeps their comments in order). Every doclint finding fails the build,
# so the documentation stays complete.
set(BRIDGE_JAVADOC_JAR "${PROJECT_BINARY_DIR}/${BRIDGE_JAR_NAME}-javadoc.jar")
set(_javadoc_dir "${JAVA_OUT}/javadoc")
add_custom_command(
  OUTPUT "${BRIDGE_JAVADOC_JAR}"
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${_javadoc_dir}" "${BRIDGE_JAVADOC_JAR}"
  COMMAND ${Java_JAVADOC_EXECUTABLE} --release 17 -encoding UTF-8 -docencoding UTF-8
          -quiet -notimestamp -Xdoclint:all -Werror
          -doctitle "${BRIDGE_ARTIFACT_ID} ${PROJECT_VERSION}"
          -windowtitle "${BRIDGE_ARTIFACT_ID} ${PROJECT_VERSION}"
          --module-source-path "com.korval.tcl=${PROJECT_SOURCE_DIR}/java/src/main/java"
          --module com.korval.tcl
          -d "${_javadoc_dir}"
  COMMAND ${Java_JAR_EXECUTABLE} --create --file "${BRIDGE_JAVADOC_JAR}" -C "${_javadoc_dir}" .
  DEPENDS ${_main_files}
  COMMENT "Writing the API documentation into ${BRIDGE_JAVADOC_JAR}"
  VERBATIM)

string(REPLACE "." "/" _group_path "${BRIDGE_GROUP_ID}")
set(BRIDGE_MAVEN_REPO "${PROJECT_BINARY_DIR}/maven-repo")
set(_artifact_path "${_group_path}/${BRIDGE_ARTIFACT_ID}/${PROJECT_VERSION}")
set(_repo_stamp "${JAVA_OUT}/maven-repo.stamp")
add_custom_command(
  OUTPUT "${_repo_stamp}"
  COMMAND ${CMAKE_COMMAND} -DREPO=${BRIDGE_MAVEN_REPO} -DGROUP=${BRIDGE_GROUP_ID}
          -DARTIFACT=${BRIDGE_ARTIFACT_ID} -DVERSION=${PROJECT_VERSION}
          -DJAR=${BRIDGE_JAR} -DPOM=${BRIDGE_POM}
          -DSOURCES=${BRIDGE_SOURCES_JAR} -DJAVADOC=${BRIDGE_JAVADOC_JAR}
          -P "${PROJECT_SOURCE_DIR}/cmake/MavenRepository.cmake"
  COMMAND ${CMAKE_COMMAND} -E touch "${_repo_stamp}"
  DEPENDS "${BRIDGE_JAR}" "${BRIDGE_POM}" "${BRIDGE_SOURCES_JAR}" "${BRIDGE_JAVADOC_JAR}"
          "${PROJECT_SOURCE_DIR}/cmake/MavenRepository.cmake"
  COMMENT "Laying out ${BRIDGE_MAVEN_REPO}/${_artifact_path}"
  VERBATIM)
add_custom_target(bridge_maven_repo ALL DEPENDS "${_repo_stamp}")
# Through the jar target, so that the jar's command runs in that target alone: a
# second target that built it too could run it at the same time.
add_dependencies(bridge_maven_repo jar)

# Install. The links are made here, relative, and installed as links.
set(_java_dir "${CMAKE_INSTALL_DATADIR}/java")
set(_repo_dir "${CMAKE_INSTALL_DATADIR}/maven-repo")
set(_links "${PROJECT_BINARY_DIR}/install-links")
file(MAKE_DIRECTORY "${_links}/java" "${_links}/maven-repo")
file(CREATE_LINK "${BRIDGE_JAR_NAME}.jar" "${_links}/java/${BRIDGE_ARTIFACT_ID}.jar" SYMBOLIC)
# From share/maven-repo/<group path>/<artifact>/<version>/ up to share/.
string(REGEX REPLACE "[^/]+" ".." _up "${_artifact_path}")
file(CREATE_LINK "../${_up}/java/${BRIDGE_JAR_NAME}.jar"
     "${_links}/maven-repo/${BRIDGE_JAR_NAME}.jar" SYMBOLIC)

install(FILES "${BRIDGE_JAR}" "${_links}/java/${BRIDGE_ARTIFACT_ID}.jar" DESTINATION "${_java_dir}")
install(DIRECTORY "${BRIDGE_MAVEN_REPO}/" DESTINATION "${_repo_dir}"
        PATTERN "${BRIDGE_JAR_NAME}.jar" EXCLUDE)
install(FILES "${_links}/maven-repo/${BRIDGE_JAR_NAME}.jar" DESTINATION "${_repo_dir}/${_artifact_path}")
