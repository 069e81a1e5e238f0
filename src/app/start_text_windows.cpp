#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "base/windows_text.h"
#include "start_text.h"

namespace vexal::app {

namespace {

// Whether the runtime's standard error leads somewhere: a GUI program gets one only when the
// program that started it handed one over (a redirection, a pipe).
bool hasStandardError() {
  const int descriptor = ::_fileno(stderr);
  if (descriptor < 0) return false;
  const auto handle = ::_get_osfhandle(descriptor);
  if (handle == -1 || handle == -2) return false;
  return ::GetFileType(reinterpret_cast<HANDLE>(handle)) != FILE_TYPE_UNKNOWN;
}

// The console of the program that started this one, such as cmd.exe's. A GUI program has none
// of its own; under wine it shares its parent's already, which attaching reports as denied.
bool writeToStartingConsole(std::string_view text) {
  if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::GetLastError() != ERROR_ACCESS_DENIED) {
    return false;
  }
  HANDLE console =
      ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return false;
  // In UTF-16, whatever the console's code page.
  const auto wide = windows::wide(text);
  DWORD written = 0;
  const bool wrote =
      ::WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  ::CloseHandle(console);
  return wrote;
}

}  // namespace

void showStartText(std::string_view text, startText kind) {
  if (hasStandardError()) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    return;
  }
  if (writeToStartingConsole(text)) return;
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  ::MessageBoxW(nullptr, windows::wide(text).c_str(), L"vexal//monitor",
                MB_OK | (kind == startText::failure ? MB_ICONERROR : MB_ICONINFORMATION));
}

}  // namespace vexal::app
