# BUILDINFO.txt, beside the zip in the install prefix (not in the zip): what
# someone needs to build the same bytes again, and to see why theirs differ
# when their tools do: the commit and whether the tree matched it (the
# version's "-dirty"), the release's time, and the tools whose output goes
# into the programs and the zip (compiler, binutils for the link, resources
# and strip, MinGW-w64's statically linked runtime, CMake, and the Python
# and zlib that deflate the zip). Written at configure from what this build
# uses; SHA256SUMS lists it. Needs SourceCommit.cmake, SourceDateEpoch.cmake
# and Python3_EXECUTABLE.

# tool_version(OUT COMMAND...): the first line COMMAND prints that is not empty.
function(tool_version out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE result)
  string(STRIP "${text}" text)
  string(REGEX REPLACE "\n.*" "" text "${text}")
  if(NOT result EQUAL 0 OR text STREQUAL "")
    message(FATAL_ERROR "BUILDINFO.txt names the tools, but ${ARGN} failed: ${error}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# debian_package(OUT FILE): " (Debian package NAME VERSION)" when dpkg owns
# FILE: Debian patches its tools, and the package's version says which.
function(debian_package out file)
  set(${out} "" PARENT_SCOPE)
  find_program(VIGILO_DPKG_QUERY dpkg-query)
  if(NOT VIGILO_DPKG_QUERY)
    return()
  endif()
  file(REAL_PATH "${file}" file)
  execute_process(COMMAND ${VIGILO_DPKG_QUERY} -S "${file}" OUTPUT_VARIABLE owner ERROR_QUIET RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    return()
  endif()
  string(REGEX REPLACE ":.*" "" package "${owner}")
  execute_process(COMMAND ${VIGILO_DPKG_QUERY} -W -f=\${Version} "${package}" OUTPUT_VARIABLE version ERROR_QUIET)
  set(${out} " (Debian package ${package} ${version})" PARENT_SCOPE)
endfunction()

tool_version(compiler ${CMAKE_CXX_COMPILER} --version)
debian_package(compiler_package "${CMAKE_CXX_COMPILER}")
tool_version(binutils ${CMAKE_LINKER} --version)
debian_package(binutils_package "${CMAKE_LINKER}")
# The runtime's headers state its version; CMake knows no variable for it.
file(WRITE ${CMAKE_BINARY_DIR}/mingw-version.h
  "#include <_mingw_mac.h>\n__MINGW64_VERSION_MAJOR.__MINGW64_VERSION_MINOR.__MINGW64_VERSION_BUGFIX\n")
tool_version(mingw ${CMAKE_CXX_COMPILER} -E -P ${CMAKE_BINARY_DIR}/mingw-version.h)
string(REPLACE " " "" mingw "${mingw}")
find_library(mingw_runtime mingwex NO_CACHE)
debian_package(mingw_package "${mingw_runtime}")
debian_package(cmake_package "${CMAKE_COMMAND}")
# No semicolon in the code: CMake would split the argument there.
tool_version(python "${Python3_EXECUTABLE}" -c "print(__import__('platform').python_version())")
tool_version(zlib "${Python3_EXECUTABLE}" -c "print(__import__('zlib').ZLIB_RUNTIME_VERSION)")

set(commit "${VIGILO_SOURCE_COMMIT}")
if(commit STREQUAL "")
  set(commit "unknown (no history)")
endif()
if(VIGILO_VERSION MATCHES "-dirty$")
  string(APPEND commit ", with uncommitted changes")
endif()
set(VIGILO_BUILD_INFO "\
${PROJECT_NAME} ${VIGILO_VERSION}
commit: ${commit}
SOURCE_DATE_EPOCH: ${VIGILO_SOURCE_DATE_EPOCH}
compiler: ${compiler}${compiler_package}
binutils: ${binutils}${binutils_package}
mingw-w64: ${mingw}${mingw_package}
cmake: ${CMAKE_VERSION}${cmake_package}
python: ${python}
zlib: ${zlib}
")
