# VIGILO_SOURCE_DATE_EPOCH: the one time that goes into the release (the
# programs' link time, the zip's entries), so that two builds of one commit
# give the same bytes wherever and whenever they run. SOURCE_DATE_EPOCH if set
# (the reproducible-builds convention), else the last commit's time; a source
# tree without its history and without the variable gets the zip format's
# earliest time. Read at each configure: scripts/build configures every time.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(VIGILO_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
  set(epoch_source "SOURCE_DATE_EPOCH")
elseif(EXISTS ${CMAKE_SOURCE_DIR}/.git)
  execute_process(COMMAND git log -1 --format=%ct
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE VIGILO_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_VARIABLE git_error RESULT_VARIABLE git_result)
  if(NOT git_result EQUAL 0)
    # A wrong time would pass unnoticed: say why instead.
    message(FATAL_ERROR "The last commit's time is the release's time, but git failed: ${git_error}"
      "Set SOURCE_DATE_EPOCH to build without it.")
  endif()
  set(epoch_source "the last commit")
else()
  # 1980-01-01 00:00 UTC.
  set(VIGILO_SOURCE_DATE_EPOCH 315532800)
  set(epoch_source "no commit and no SOURCE_DATE_EPOCH")
endif()
if(NOT VIGILO_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be seconds since 1970, not '${VIGILO_SOURCE_DATE_EPOCH}'")
endif()
message(STATUS "Release time: ${VIGILO_SOURCE_DATE_EPOCH} (${epoch_source})")
