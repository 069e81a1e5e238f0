#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace vexal::app {

// Counts running workers so that the entry can wait for the last one before it ends. Once
// wait() has returned, no worker touches the group or anything its task held again, so
// the group's owner may be destroyed at once.
class waitGroup {
 public:
  // Runs `task` on a new detached thread counted in this group.
  void go(std::function<void()> task);

  void add();
  void done();
  void wait();
  int count() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable zero_;
  int count_ = 0;
};

}  // namespace vexal::app
