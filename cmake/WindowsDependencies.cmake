# Libraries of the Windows cross build, under the names that the Linux build's
# find_package and pkg-config calls give them, so that the targets link the same way on
# both. libcurl and libzip come from scripts/build-windows-deps.sh (static), zlib from
# Debian's mingw-w64 package, Boost's header-only libraries from Debian's headers.

set(_monitor_prefix "${MONITOR_WINDOWS_PREFIX}")

# Windows 10 is the oldest system the agent supports; windows.h must not define min and max.
add_compile_definitions(_WIN32_WINNT=0x0A00 NOMINMAX)
# Asio's select reactor instead of I/O completion ports. With completion ports a socket
# operation belongs to the system until the system reports it ended, and an io_context
# waits without a limit for that report, closing the socket or not; wine sometimes never
# sends it for a write that a peer gave up on. With the reactor, reads and writes are
# non-blocking calls made by Asio itself, so closing a socket ends its operations at once
# and no io_context outlives its budget. The cost: each io_context makes a loopback socket
# pair to wake its select() (once per connection check, before its clock starts), and
# select() scales poorly past a few hundred sockets, which no io_context here comes near.
add_compile_definitions(BOOST_ASIO_DISABLE_IOCP)

# The same bytes from the same source, wherever it is built: the folders of the clone and of
# the build are named relatively wherever the compiler writes a path (__FILE__ in assertions
# and Boost's error locations), and the linker writes no time into the programs' headers.
# The build folder comes second, as it may lie inside the clone and the last match counts.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=" "-ffile-prefix-map=${PROJECT_BINARY_DIR}/=")
add_link_options(-Wl,--no-insert-timestamp)
if(NOT EXISTS "${_monitor_prefix}/.complete")
  message(FATAL_ERROR "The Windows builds of libcurl and libzip are missing from "
                      "${_monitor_prefix}: run scripts/build-windows-deps.sh first")
endif()

function(_monitor_static_library target library)
  find_library(_monitor_${library}_path NAMES ${library} lib${library}
               PATHS "${_monitor_prefix}/lib" NO_DEFAULT_PATH REQUIRED)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${_monitor_${library}_path}"
    INTERFACE_INCLUDE_DIRECTORIES "${_monitor_prefix}/include"
    INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

find_library(MONITOR_MINGW_ZLIB NAMES libz.a z REQUIRED)

# Schannel and the Windows socket, security and crypto libraries that static libcurl needs.
_monitor_static_library(PkgConfig::CURL curl ws2_32 crypt32 secur32 bcrypt advapi32 iphlpapi)
set_property(TARGET PkgConfig::CURL APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
_monitor_static_library(PkgConfig::LIBZIP zip "${MONITOR_MINGW_ZLIB}" bcrypt advapi32)

add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
set_target_properties(Boost::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${_monitor_prefix}/include"
  # Asio's Windows socket layer.
  INTERFACE_LINK_LIBRARIES "ws2_32;mswsock")

# GoogleTest from Debian's sources, built with this toolchain.
macro(monitor_windows_googletest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Its own code is not held to our warning flags. It names its targets GTest::gtest and
  # so on itself, as find_package(GTest) does.
  foreach(library gtest gtest_main gmock gmock_main)
    target_compile_options(${library} PRIVATE -w)
  endforeach()
endmacro()

# Qt for Windows, built once per machine by scripts/build-windows-qt.sh; without it the
# window and its tests are left out of the Windows build.
set(MONITOR_WINDOWS_QT "" CACHE PATH
    "Qt built for Windows by scripts/build-windows-qt.sh; the window is built only with it")
if(MONITOR_WINDOWS_QT)
  # moc, rcc and uic are the build machine's own Qt tools, of the same version (Debian amd64).
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
  list(APPEND CMAKE_FIND_ROOT_PATH "${MONITOR_WINDOWS_QT}")
  find_package(Qt6 REQUIRED COMPONENTS Widgets Test
               PATHS "${MONITOR_WINDOWS_QT}/lib/cmake" NO_DEFAULT_PATH)
endif()

# Qt's DLLs are linked against the compiler's shared runtime, so a program that links Qt uses
# it too (one C++ runtime in the process). Called in the directory of such programs, before
# they are added: their links drop the static runtime.
macro(monitor_use_shared_runtime)
  string(REPLACE "-static -static-libgcc -static-libstdc++" "" CMAKE_EXE_LINKER_FLAGS
                 "${CMAKE_EXE_LINKER_FLAGS}")
endmacro()

# The DLLs the window loads from beside itself: the compiler's runtime and Qt's libraries.
# Its platform plugin is MONITOR_WINDOW_PLATFORM_PLUGIN, loaded from platforms/.
set(MONITOR_WINDOW_LIBRARIES
  /usr/lib/gcc/${MONITOR_MINGW_TRIPLE}/12-posix/libgcc_s_seh-1.dll
  /usr/lib/gcc/${MONITOR_MINGW_TRIPLE}/12-posix/libstdc++-6.dll
  /usr/${MONITOR_MINGW_TRIPLE}/lib/libwinpthread-1.dll
  "${MONITOR_WINDOWS_QT}/bin/Qt6Core.dll"
  "${MONITOR_WINDOWS_QT}/bin/Qt6Gui.dll"
  "${MONITOR_WINDOWS_QT}/bin/Qt6Widgets.dll")
set(MONITOR_WINDOW_PLATFORM_PLUGIN "${MONITOR_WINDOWS_QT}/plugins/platforms/qwindows.dll")

# A target NAME that puts beside the programs in DESTINATION what they load, as an installed
# program finds it: the window's DLLs (Qt's Test too, for TEST programs) and the windows and
# offscreen platform plugins in platforms/.
function(monitor_deploy_qt name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "TEST" "DESTINATION" "")
  set(libraries ${MONITOR_WINDOW_LIBRARIES})
  if(ARG_TEST)
    list(APPEND libraries "${MONITOR_WINDOWS_QT}/bin/Qt6Test.dll")
  endif()
  add_custom_target(${name}
    COMMAND ${CMAKE_COMMAND} -E make_directory "${ARG_DESTINATION}/platforms"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${libraries} "${ARG_DESTINATION}"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${MONITOR_WINDOW_PLATFORM_PLUGIN}"
            "${MONITOR_WINDOWS_QT}/plugins/platforms/qoffscreen.dll" "${ARG_DESTINATION}/platforms"
    VERBATIM)
endfunction()
