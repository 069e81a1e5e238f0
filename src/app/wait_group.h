#pragma once

#include <condition_variable>
#include <mutex>

namespace vexal::app {

// Counts running workers so that the entry can wait for the last one before it ends.
class waitGroup {
 public:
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
