#include <fcntl.h>
#include <io.h>
#include <windows.h>
// shellapi.h needs the types of windows.h.

#include <shellapi.h>

#include <atomic>
#include <mutex>
#include <string_view>

#include "console.h"

namespace vexal::cli {

namespace {

HANDLE handleOf(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
}

std::string utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

}  // namespace

std::vector<std::string> programArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // The C runtime parses the command line by the same rules; its copy is the fallback.
  if (wide == nullptr) return std::vector<std::string>(argv + 1, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(utf8(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

void prepareConsole() {
  ::SetConsoleOutputCP(CP_UTF8);
  // The JSON document and the table go out byte for byte, without "\r" added.
  ::_setmode(::_fileno(stdout), _O_BINARY);
}

bool isTerminal(std::FILE* stream) {
  // _isatty also says yes for the NUL device; a console answers GetConsoleMode.
  DWORD mode = 0;
  return ::GetConsoleMode(handleOf(stream), &mode) != 0;
}

int terminalColumns(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(handleOf(stream), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

struct interruptHandler::state {
  std::function<void()> onInterrupt;
  std::atomic<bool> interrupted{false};
};

namespace {

// The console calls its handlers without a context argument, so the one handler is global.
std::mutex activeMutex;
interruptHandler::state* active = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: {
      std::lock_guard lock(activeMutex);
      if (active && !active->interrupted.exchange(true)) active->onInterrupt();
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

interruptHandler::interruptHandler(std::function<void()> onInterrupt)
    : state_(std::make_unique<state>()) {
  state_->onInterrupt = std::move(onInterrupt);
  {
    std::lock_guard lock(activeMutex);
    active = state_.get();
  }
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

interruptHandler::~interruptHandler() {
  ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  std::lock_guard lock(activeMutex);
  active = nullptr;
}

bool interruptHandler::interrupted() const {
  return state_->interrupted;
}

}  // namespace vexal::cli
