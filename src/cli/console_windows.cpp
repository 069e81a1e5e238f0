#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <mutex>

#include "console.h"
#include "console_windows.h"

namespace vexal::cli {

namespace {

HANDLE handleOf(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
}

// The console's code page when the program started; 0 without a console.
std::atomic<UINT> foundCodePage{0};

void restoreCodePage() {
  if (UINT codePage = foundCodePage.exchange(0)) ::SetConsoleOutputCP(codePage);
}

// Last in the chain of console handlers: reached only when no run is there to wind down (before
// it starts or after it ended), just before Windows ends the program.
BOOL WINAPI restoreBeforeTheEnd(DWORD) {
  restoreCodePage();
  return FALSE;
}

}  // namespace

consoleSetup::consoleSetup() {
  foundCodePage = ::GetConsoleOutputCP();
  if (foundCodePage != 0) {
    ::SetConsoleCtrlHandler(restoreBeforeTheEnd, TRUE);
    ::SetConsoleOutputCP(CP_UTF8);
  }
  // The JSON document and the table go out byte for byte, without "\r" added.
  ::_setmode(::_fileno(stdout), _O_BINARY);
}

consoleSetup::~consoleSetup() {
  std::fflush(stdout);
  std::fflush(stderr);
  restoreCodePage();
  ::SetConsoleCtrlHandler(restoreBeforeTheEnd, FALSE);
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
  // Set once the run has wound down, which is when the handler is destroyed.
  HANDLE finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

namespace {

// The console calls its handlers without a context argument, so the one handler is global.
std::mutex activeMutex;
interruptHandler::state* active = nullptr;

}  // namespace

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: {
      std::lock_guard lock(activeMutex);
      if (active && !active->interrupted.exchange(true)) active->onInterrupt();
      return TRUE;
    }
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
      // Windows ends the process as soon as this returns, so the run is given a moment to
      // kill the route tool and remove its directory first; Windows itself allows 5 s.
      std::lock_guard lock(activeMutex);
      if (!active) return FALSE;
      if (!active->interrupted.exchange(true)) active->onInterrupt();
      ::WaitForSingleObject(active->finished, kCloseGrace);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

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
  // Before the lock: a closing console's handler holds it while it waits for this.
  if (state_->finished) ::SetEvent(state_->finished);
  ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  std::lock_guard lock(activeMutex);
  active = nullptr;
  if (state_->finished) ::CloseHandle(state_->finished);
}

bool interruptHandler::interrupted() const {
  return state_->interrupted;
}

}  // namespace vexal::cli
