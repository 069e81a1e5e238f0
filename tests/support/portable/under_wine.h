#pragma once

// Whether a Windows test program runs under wine rather than on Windows itself: there the
// system's calls are Linux's underneath, and some of their timings are wine's own.

#ifdef _WIN32
#include <windows.h>
#endif

namespace vexal::testing {

inline bool underWine() {
#ifdef _WIN32
  auto* ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace vexal::testing
