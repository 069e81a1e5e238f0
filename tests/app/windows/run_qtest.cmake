# Runs one QtTest program under wine, offscreen, and shows its report: QTest writes nothing
# to a pipe there, so the report goes to a file first. Fails as the program does. Leaves a
# JUnit report in gtest-results/ beside the programs' GoogleTest ones. A program still
# running after SECONDS is killed, and the report up to then names the case it was in.
#   cmake -DPROGRAM=… -DWINE=… -DSECONDS=… [-DPLATFORM=offscreen] [-DNAME=…]
#         [-DFUNCTIONS=…] [-DENVIRONMENT=VARIABLE=VALUE;…] -P run_qtest.cmake
# PLATFORM is left out for a program without a window (QTEST_GUILESS_MAIN), which takes no
# -platform option. FUNCTIONS runs only those cases, with ENVIRONMENT added, and the reports
# named NAME rather than after the program.
get_filename_component(name "${PROGRAM}" NAME_WE)
if(NAME)
  set(name ${NAME})
endif()
get_filename_component(directory "${PROGRAM}" DIRECTORY)
file(MAKE_DIRECTORY "${directory}/gtest-results")
file(REMOVE "${directory}/${name}.txt")
set(platform_option "")
if(PLATFORM)
  set(platform_option -platform ${PLATFORM})
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env ${ENVIRONMENT} "${WINE}" "${PROGRAM}" ${platform_option}
          -o "${name}.txt,txt" -o "gtest-results/${name}.xml,junitxml" ${FUNCTIONS}
  WORKING_DIRECTORY "${directory}"
  TIMEOUT ${SECONDS}
  RESULT_VARIABLE status)
if(EXISTS "${directory}/${name}.txt")
  file(READ "${directory}/${name}.txt" report)
  message("${report}")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${name} ended with ${status}")
endif()
