// A stand-in for an installed version's uninstaller that refuses, as the real one does while
// vexal//monitor runs: it changes nothing and ends with status 2. Its command line goes into
// the file that MONITOR_REFUSAL_RECORD names, so that the test knows it was asked.
#include <windows.h>

#include <string>

int main() {
  wchar_t record[MAX_PATH * 4];
  const DWORD length = ::GetEnvironmentVariableW(L"MONITOR_REFUSAL_RECORD", record, MAX_PATH * 4);
  if (length > 0 && length < MAX_PATH * 4) {
    HANDLE file = ::CreateFileW(record, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      const std::wstring commandLine = ::GetCommandLineW();
      DWORD written = 0;
      ::WriteFile(file, commandLine.data(),
                  static_cast<DWORD>(commandLine.size() * sizeof(wchar_t)), &written, nullptr);
      ::CloseHandle(file);
    }
  }
  return 2;
}
