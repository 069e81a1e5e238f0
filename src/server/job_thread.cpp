/*
 * Posting and closing both change state under `mutex_` and then signal `posted_`, on which the
 * single worker sleeps until there is a job or a close.
 */
#include "job_thread.h"

#include <utility>

namespace vexal::server {

jobThread::jobThread() : thread_([this] { run(); }) {}

jobThread::~jobThread() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  posted_.notify_all();
  thread_.join();
}

void jobThread::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  posted_.notify_one();
}

void jobThread::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      posted_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
      // After the wait, an empty queue means closing. Testing the queue rather than `closing_`
      // lets jobs still queued run first.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs without the lock, so `post` need not wait for a running job and a job may itself post.
    job();
  }
}

}  // namespace vexal::server
