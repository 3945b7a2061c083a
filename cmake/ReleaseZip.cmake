# Install step that runs after every other: zips the files installed so far
# (CMAKE_INSTALL_MANIFEST_FILES, kept by the install script) into RELEASE_ZIP,
# beside them in the install prefix, and lists the zip and each file in
# SHA256SUMS there (release_zip.py, which scripts/sign calls again for the
# signed programs). The files lie at the zip's top level, in the order they
# were installed, so that Explorer's "Extract All" gives one folder with the
# programs, the guide and the licence. Every entry carries RELEASE_EPOCH.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(names)
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  # Rules with DESTINATION . record their files as PREFIX/./NAME.
  cmake_path(NORMAL_PATH file)
  cmake_path(RELATIVE_PATH file BASE_DIRECTORY "${prefix}" OUTPUT_VARIABLE name)
  list(APPEND names "${name}")
endforeach()
message(STATUS "Zipping: ${prefix}/${RELEASE_ZIP} (${names}), SHA256SUMS")
execute_process(COMMAND "${RELEASE_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/release_zip.py" write
    "${prefix}" "${RELEASE_ZIP}" "${RELEASE_EPOCH}" ${names}
  COMMAND_ERROR_IS_FATAL ANY)
