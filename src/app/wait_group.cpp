#include "wait_group.h"

#include <thread>
#include <utility>

namespace vexal::app {

void waitGroup::go(std::function<void()> task) {
  add();
  try {
    std::thread([this, task = std::move(task)]() mutable {
      // The task and what it captured go before the count drops: a waiter that sees zero
      // may destroy whatever they refer to.
      std::exchange(task, nullptr)();
      done();
    }).detach();
  } catch (...) {
    done();
    throw;
  }
}

void waitGroup::add() {
  std::lock_guard lock(mutex_);
  ++count_;
}

void waitGroup::done() {
  // Notified under the lock: a waiter that sees zero may destroy the group as soon as it
  // has the lock back, so the notify must be over by then.
  std::lock_guard lock(mutex_);
  if (--count_ == 0) zero_.notify_all();
}

void waitGroup::wait() {
  std::unique_lock lock(mutex_);
  zero_.wait(lock, [this] { return count_ == 0; });
}

int waitGroup::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

}  // namespace vexal::app
