#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include "base/command_line.h"
#include "base/windows_text.h"

namespace vexal {

std::vector<std::string> programArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // The C runtime parses the command line by the same rules; its copy is the fallback.
  if (wide == nullptr) return std::vector<std::string>(argv + 1, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(windows::narrow(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

}  // namespace vexal
