# Read by CPack for each generator: the setup program is named apart from the portable zip,
# whose name is also the folder it unpacks to.
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
endif()

# makensis signs what it writes when a key is set: the uninstaller before it is packed into
# the setup program (NSIS's documented way), and the setup program once it is complete.
# makensis runs each command with %1 standing for the file.
set(CPACK_MONITOR_SIGN_DIRECTIVES "")
if(NOT "$ENV{MONITOR_SIGN_PKCS12}$ENV{MONITOR_SIGN_PKCS11}" STREQUAL "")
  set(command "'\"${CPACK_MONITOR_SIGN_SCRIPT}\" \"%1\"' = 0")
  set(CPACK_MONITOR_SIGN_DIRECTIVES "!uninstfinalize ${command}\n!finalize ${command}")
endif()
