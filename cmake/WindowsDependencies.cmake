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

