# Run by CPack after SignPrograms.cmake, before it packs the staged files: gives every file
# and folder the time SOURCE_DATE_EPOCH names (the commit's, in a release), as the zip and
# the setup program store each file's time. Without it, files keep the time they were built.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  return()
endif()
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be seconds since 1970, not '$ENV{SOURCE_DATE_EPOCH}'")
endif()
execute_process(
  COMMAND find "${CPACK_TEMPORARY_DIRECTORY}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
  COMMAND_ERROR_IS_FATAL ANY)
