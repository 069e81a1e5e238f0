# Run by CPack once it has staged the files of a download, after the other pre-build
# scripts: writes the setup program's list of what the uninstaller removes, sorted. CPack's
# own list follows the order in which the file system lists a folder, which differs between
# two file systems holding the same files, and with it the setup program's bytes.
if(NOT CPACK_GENERATOR STREQUAL "NSIS")
  return()
endif()
file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${CPACK_TEMPORARY_DIRECTORY}"
     "${CPACK_TEMPORARY_DIRECTORY}/*")
set(files "")
set(folders "")
foreach(entry IN LISTS entries)
  string(REPLACE "/" "\\" name "${entry}")
  if(IS_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}/${entry}")
    list(APPEND folders "  RMDir \"$INSTDIR\\${name}\"\n")
  else()
    list(APPEND files "  Delete \"$INSTDIR\\${name}\"\n")
  endif()
endforeach()
# Sorted by name, so that a folder comes before what it holds: reversed, every folder is
# removed after its contents.
list(SORT files)
list(SORT folders)
list(REVERSE folders)
string(JOIN "" text ${files} ${folders})
file(WRITE "${CPACK_TEMPORARY_DIRECTORY}.uninstall.nsh" "${text}")
