#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vexal::server {

// One thread of a store's own that runs the jobs handed to it, in order, so that the
// server's I/O threads never wait on a database. The destructor runs what is still
// queued, then joins.
class jobThread {
 public:
  jobThread();
  ~jobThread();
  jobThread(const jobThread&) = delete;
  jobThread& operator=(const jobThread&) = delete;

  void post(std::function<void()> job);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> jobs_;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace vexal::server
