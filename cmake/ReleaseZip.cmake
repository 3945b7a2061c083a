# Install step that runs after the files it zips are installed: zips
# RELEASE_FILES (names in the install prefix, each installed by this install:
# CMAKE_INSTALL_MANIFEST_FILES, kept by the install script) into RELEASE_ZIP,
# beside them, and writes SHA256SUMS there anew for every zip in the prefix
# and each file in them (release_zip.py, which scripts/sign calls again for
# the signed programs). The files lie at the zip's top level, in the order
# given, so that Explorer's "Extract All" gives one folder with them. Every
# entry carries RELEASE_EPOCH.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(installed)
foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  # Rules with DESTINATION . record their files as PREFIX/./NAME.
  cmake_path(NORMAL_PATH file)
  cmake_path(RELATIVE_PATH file BASE_DIRECTORY "${prefix}" OUTPUT_VARIABLE name)
  list(APPEND installed "${name}")
endforeach()
foreach(name IN LISTS RELEASE_FILES)
  # A file left by an earlier install is not this release's.
  list(FIND installed "${name}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${RELEASE_ZIP} is to hold ${name}, which this install did not install")
  endif()
endforeach()
message(STATUS "Zipping: ${prefix}/${RELEASE_ZIP} (${RELEASE_FILES}), SHA256SUMS")
execute_process(COMMAND "${RELEASE_PYTHON}" "${CMAKE_CURRENT_LIST_DIR}/release_zip.py" write
    "${prefix}" "${RELEASE_ZIP}" "${RELEASE_EPOCH}" ${RELEASE_FILES}
  COMMAND_ERROR_IS_FATAL ANY)
