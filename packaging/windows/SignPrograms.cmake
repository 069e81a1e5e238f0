# Run by CPack once it has staged the files of a download, before it packs them: signs the
# two programs when a signing key is set in the environment (packaging/windows/sign.sh).
# makensis signs the uninstaller and the setup program itself (NSIS.template.in).
if("$ENV{MONITOR_SIGN_PKCS12}$ENV{MONITOR_SIGN_PKCS11}" STREQUAL "")
  return()
endif()
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_DIRECTORY}/vexal-monitor.exe"
     "${CPACK_TEMPORARY_DIRECTORY}/vexal-monitor-cli.exe")
list(LENGTH programs count)
if(NOT count EQUAL 2)
  message(FATAL_ERROR "Expected both programs in ${CPACK_TEMPORARY_DIRECTORY}, found: ${programs}")
endif()
execute_process(COMMAND "${CPACK_MONITOR_SIGN_SCRIPT}" ${programs} COMMAND_ERROR_IS_FATAL ANY)
