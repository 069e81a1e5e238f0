#pragma once

#include <windows.h>

namespace vexal::cli {

// How long closing the console, logging off or shutting down waits for the run to wind
// down before the handler returns and Windows ends the process.
constexpr DWORD kCloseGrace = 4000;

// The console event handler that an interruptHandler installs, for the tests to call as the
// console would.
BOOL WINAPI onConsoleEvent(DWORD event);

}  // namespace vexal::cli
