# VIGILO_SOURCE_COMMIT: the commit the release is built from, and
# VIGILO_VERSION: the project's version with VIGILO_VERSION_SUFFIX, which is
# "-dirty" when the tree holds changes that commit does not (modified or
# untracked files), so that such a build cannot pass for the commit's: its
# zip's name and its programs' version texts say so, and scripts/sign
# refuses it. The numeric version fields stay the project's. A tree without
# its history takes the commit that git archive writes into SourceCommit.txt
# (export-subst), and cannot tell its changes; without either the commit is
# empty. Read at each configure, as the release's time is: scripts/build
# configures every time.
set(VIGILO_SOURCE_COMMIT "")
set(VIGILO_VERSION_SUFFIX "")
if(EXISTS ${CMAKE_SOURCE_DIR}/.git)
  execute_process(COMMAND git rev-parse --verify HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE VIGILO_SOURCE_COMMIT OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_VARIABLE git_error RESULT_VARIABLE git_result)
  if(git_result EQUAL 0)
    # No optional locks: a status that refreshes the index could collide with
    # git running in the same tree.
    execute_process(COMMAND git --no-optional-locks status --porcelain
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE changes ERROR_VARIABLE git_error RESULT_VARIABLE git_result)
  endif()
  if(NOT git_result EQUAL 0)
    message(FATAL_ERROR "The release names its commit and whether the tree holds other changes, but git failed: ${git_error}")
  endif()
  if(NOT changes STREQUAL "")
    set(VIGILO_VERSION_SUFFIX "-dirty")
  endif()
else()
  file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/SourceCommit.txt archived LIMIT_COUNT 1)
  # Outside an archive the file holds git's placeholder.
  if(archived MATCHES "^[0-9a-f]+$")
    set(VIGILO_SOURCE_COMMIT ${archived})
  endif()
endif()
set(VIGILO_VERSION ${PROJECT_VERSION}${VIGILO_VERSION_SUFFIX})
message(STATUS "Version: ${VIGILO_VERSION}, commit: ${VIGILO_SOURCE_COMMIT}")
