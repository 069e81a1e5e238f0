# Read by CPack for each generator: the setup program is named apart from the portable zip,
# whose name is also the folder it unpacks to.
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
endif()
