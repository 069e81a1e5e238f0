#include "wait_group.h"

namespace vexal::app {

void waitGroup::add() {
  std::lock_guard lock(mutex_);
  ++count_;
}

void waitGroup::done() {
  {
    std::lock_guard lock(mutex_);
    --count_;
  }
  zero_.notify_all();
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
