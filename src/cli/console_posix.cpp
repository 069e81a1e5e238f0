#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "console.h"

namespace vexal::cli {

consoleSetup::consoleSetup() = default;
consoleSetup::~consoleSetup() = default;

bool isTerminal(std::FILE* stream) {
  return ::isatty(::fileno(stream)) == 1;
}

int terminalColumns(std::FILE* stream) {
  winsize size{};
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

// The signals are blocked in every thread and taken by one waiting thread, so cancelling
// runs as ordinary code rather than in a signal handler.
struct interruptHandler::state {
  std::function<void()> onInterrupt;
  sigset_t signals{};
  std::atomic<bool> stopping{false};
  std::atomic<bool> interrupted{false};
  std::thread waiter;
};

interruptHandler::interruptHandler(std::function<void()> onInterrupt)
    : state_(std::make_unique<state>()) {
  state_->onInterrupt = std::move(onInterrupt);
  sigemptyset(&state_->signals);
  sigaddset(&state_->signals, SIGINT);
  sigaddset(&state_->signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &state_->signals, nullptr);
  state_->waiter = std::thread([s = state_.get()] {
    for (;;) {
      int number = 0;
      if (sigwait(&s->signals, &number) != 0) continue;
      if (s->stopping) return;
      if (!s->interrupted.exchange(true)) s->onInterrupt();
    }
  });
}

interruptHandler::~interruptHandler() {
  state_->stopping = true;
  pthread_kill(state_->waiter.native_handle(), SIGTERM);
  state_->waiter.join();
  // The signals stay blocked: one that arrives from here on finds the program ending anyway.
}

bool interruptHandler::interrupted() const {
  return state_->interrupted;
}

}  // namespace vexal::cli
