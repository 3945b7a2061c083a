# Install step that runs after every other: zips the files installed so far
# (CMAKE_INSTALL_MANIFEST_FILES, kept by the install script) into RELEASE_ZIP,
# beside them in the install prefix. The files lie at the zip's top level, so
# that Explorer's "Extract All" gives one folder with the programs and the guide.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(names)
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  # Rules with DESTINATION . record their files as PREFIX/./NAME.
  cmake_path(NORMAL_PATH file)
  cmake_path(RELATIVE_PATH file BASE_DIRECTORY "${prefix}" OUTPUT_VARIABLE name)
  list(APPEND names "${name}")
endforeach()
message(STATUS "Zipping: ${prefix}/${RELEASE_ZIP} (${names})")
file(REMOVE "${prefix}/${RELEASE_ZIP}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${RELEASE_ZIP}" --format=zip -- ${names}
  WORKING_DIRECTORY "${prefix}" COMMAND_ERROR_IS_FATAL ANY)
