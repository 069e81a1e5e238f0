// A stand-in for WinMTR in the route check's tests on Windows: a console program that takes
// WinMTR's command line and behaves as its target address asks (stand_in.h).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <string_view>

#include "stand_in.h"

namespace {

// Windows gives this program its arguments, directory and environment as UTF-16, and the record is
// written as UTF-8. Empty text returns early because WideCharToMultiByte fails on a length of
// zero.
std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  // The first call has no output buffer and only returns the byte count. With an explicit input
  // length no terminator is counted, so the string is exactly the size of the text.
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

void writeAll(HANDLE handle, std::string_view text) {
  // WriteFile may take only part of the text, so the loop drops what was written and sends the
  // rest. A failed write, such as to a closed pipe, ends the loop and the remaining text is
  // dropped.
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
      return;
    }
    text.remove_prefix(written);
  }
}

void print(std::string_view text) {
  writeAll(::GetStdHandle(STD_OUTPUT_HANDLE), text);
}

std::string consoleState() {
  HWND window = ::GetConsoleWindow();
  if (window == nullptr) return "none";
  return ::IsWindowVisible(window) ? "visible" : "hidden";
}

// Writes a file into the working directory's parent, which outlives the WinMTR directory that
// the runner removes.
void writeBeside(const char* name, std::string_view text) {
  wchar_t directory[MAX_PATH * 4];
  DWORD length = ::GetCurrentDirectoryW(MAX_PATH * 4, directory);
  // Each char of the name is widened on its own, which is right only for ASCII names. From C:\a\b
  // the path becomes C:\a\b\..\name, which is C:\a\name.
  std::wstring path = std::wstring(directory, length) + L"\\..\\" +
                      std::wstring(name, name + std::char_traits<char>::length(name));
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  writeAll(file, text);
  ::CloseHandle(file);
}

void writeRecord(int count, wchar_t** arguments) {
  std::string record = std::string("archive: ") + MONITOR_STAND_IN_ARCHIVE + "\n";
  for (int i = 0; i < count; ++i) record += "argument: " + utf8(arguments[i]) + "\n";
  wchar_t directory[MAX_PATH * 4];
  DWORD length = ::GetCurrentDirectoryW(MAX_PATH * 4, directory);
  record += "directory: " + utf8(std::wstring_view(directory, length)) + "\n";
  record += "console: " + consoleState() + "\n";
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    // The block is a run of null-terminated entries closed by an empty one: for A=1\0B=2\0\0 the
    // step of length plus one goes from A to B, then to the final null.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      record += "environment: " + utf8(entry) + "\n";
    }
    ::FreeEnvironmentStringsW(block);
  }
  writeBeside(winMTRStandIn::kRecordName, record);
}

// A copy of this program that only waits, holding the standard handles it inherits.
DWORD startGrandchild() {
  wchar_t self[MAX_PATH * 4];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  // The quotes keep a path with spaces as one argument. CreateProcessW may modify the command
  // line, so it needs this writable string.
  std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --hold";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  // TRUE lets the child inherit handles; without it the standard handles set above would not be
  // usable there.
  if (!::CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &started)) {
    return 0;
  }
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return started.dwProcessId;
}

// In the last hop, 12.5% loss of 8 sent is one lost probe.
constexpr std::string_view kReportText =
    "                      My traceroute  [WinMTR 2.0]\n"
    "  Host                                  Loss%   Snt   Last   Avg  Best  Wrst StDev\n"
    "  1. AS64496 192.0.2.1                   0.0%     8    0.6   0.7   0.5   1.0   0.2\n"
    "  2. (waiting for reply)\n"
    "  3. AS64500 192.0.2.10                 12.5%     8   14.2  13.9  12.8  15.1   0.8\n";

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (arguments == nullptr) return 2;
  // This comes before writeRecord, so that the grandchild, which starts in the same directory,
  // does not overwrite its parent's record.
  if (count == 2 && std::wstring_view(arguments[1]) == L"--hold") {
    ::Sleep(INFINITE);
    return 0;
  }
  writeRecord(count, arguments);
  const std::string target = count > 1 ? utf8(arguments[count - 1]) : "";
  if (target == winMTRStandIn::kReport) {
    print(kReportText);
  } else if (target == winMTRStandIn::kFailure) {
    writeAll(::GetStdHandle(STD_ERROR_HANDLE), std::string(winMTRStandIn::kFailureText) + "\n");
    return 3;
  } else if (target == winMTRStandIn::kHang) {
    // The text goes straight through WriteFile with no C runtime buffer, so a reader has it before
    // the endless sleep begins.
    print("measuring\n");
    ::Sleep(INFINITE);
  } else if (target == winMTRStandIn::kGrandchildThenHang ||
             target == winMTRStandIn::kGrandchildThenExit) {
    const auto grandchild = std::to_string(startGrandchild()) + "\n";
    print(grandchild);
    writeBeside(winMTRStandIn::kGrandchildRecordName, grandchild);
    // Otherwise this process ends while the grandchild still holds the pipes, so a reader sees no
    // end of output until the grandchild is gone too.
    if (target == winMTRStandIn::kGrandchildThenHang) ::Sleep(INFINITE);
  }
  return 0;
}
