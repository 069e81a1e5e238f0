# Build settings of the agent. The default-origin token is a secret: it is never
# committed, only passed in when a release is built (-DMONITOR_DEFAULT_TOKEN=...).
set(MONITOR_DEFAULT_ORIGIN "https://monitor.example" CACHE STRING
    "Monitor server origin used when -server is not given (https, a host name, no port, no path)")
set(MONITOR_DEFAULT_TOKEN "" CACHE STRING
    "Upload token for the default origin: 64 lower-case hex characters, or empty for none")
set(MONITOR_APP_ID "net.vexal.monitor" CACHE STRING
    "Application identifier (reverse-domain)")
mark_as_advanced(MONITOR_DEFAULT_TOKEN)

if(NOT MONITOR_DEFAULT_ORIGIN MATCHES "^https://[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$")
  message(FATAL_ERROR "MONITOR_DEFAULT_ORIGIN must be an https origin with a host name and no port or path")
endif()
if(NOT MONITOR_DEFAULT_TOKEN STREQUAL "" AND NOT MONITOR_DEFAULT_TOKEN MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "MONITOR_DEFAULT_TOKEN must be 64 lower-case hexadecimal characters")
endif()
string(LENGTH "${MONITOR_DEFAULT_TOKEN}" _monitor_token_length)
if(NOT _monitor_token_length EQUAL 0 AND NOT _monitor_token_length EQUAL 64)
  message(FATAL_ERROR "MONITOR_DEFAULT_TOKEN must be 64 lower-case hexadecimal characters")
endif()
if(NOT MONITOR_APP_ID MATCHES "^[A-Za-z][A-Za-z0-9-]*(\\.[A-Za-z][A-Za-z0-9-]*)+$")
  message(FATAL_ERROR "MONITOR_APP_ID must be a reverse-domain identifier such as net.vexal.monitor")
endif()
