# Run by CPack once it has made a download: remakes the zip with Info-ZIP from the same staged
# files, in the order of their names and without the owner and the extra time fields. CPack's
# own zip follows the order in which the file system lists a folder, which differs between
# two file systems holding the same files, and with it the zip's bytes. Times are stored as
# the files have them, in the zone of the TZ variable (UTC in a release).
if(NOT CPACK_GENERATOR STREQUAL "ZIP")
  return()
endif()
find_program(zip_program zip REQUIRED)
get_filename_component(staging "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
get_filename_component(top "${CPACK_TEMPORARY_DIRECTORY}" NAME)
file(GLOB_RECURSE entries RELATIVE "${staging}" "${CPACK_TEMPORARY_DIRECTORY}/*")
list(SORT entries)
list(JOIN entries "\n" names)
file(WRITE "${staging}/${top}.entries" "${names}\n")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  file(REMOVE "${package}")
  execute_process(COMMAND "${zip_program}" -q -X -D "${package}" -@
                  INPUT_FILE "${staging}/${top}.entries"
                  WORKING_DIRECTORY "${staging}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
