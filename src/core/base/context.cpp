/*
 * Carries cancellation and deadlines from an owner to the code working for it, across threads.
 * Handles share one ContextState, in which end() records the first reason, wakes waiters and runs
 * the registered callbacks. A ScopedContext makes a new state and registers a callback on its
 * parent that ends the child with the parent's reason. No timer runs here: a passed deadline takes
 * effect when a call such as done() or onDone() looks at it.
 */
#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vexal {

namespace detail {

struct ContextState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Clock::time_point> deadline;
  std::optional<Error> error;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t nextId = 1;
  // While the callbacks of the end run, unregistering waits for them, unless it is done
  // from the running thread itself (a callback that drops its own handle).
  bool running = false;
  std::thread::id runningThread;

  void end(Error reason) {
    std::vector<std::function<void()>> toRun;
    {
      std::lock_guard lock(mutex);
      if (error) return;
      // A cancel that comes after the deadline, but before anyone noticed it, is still recorded as
      // the deadline, which happened first.
      if (reason.kind() == ErrorKind::canceled && deadline && Clock::now() >= *deadline) {
        reason = deadlineError();
      }
      error = std::move(reason);
      // Taken out under the lock but run without it: a callback may call back into this context,
      // and the mutex is not recursive.
      for (auto& [id, callback] : callbacks) toRun.push_back(std::move(callback));
      callbacks.clear();
      running = true;
      runningThread = std::this_thread::get_id();
    }
    changed.notify_all();
    for (auto& callback : toRun) callback();
    {
      std::lock_guard lock(mutex);
      running = false;
    }
    // The first notice was for waitUntil(); this one wakes a release() that waits for the
    // callbacks to finish.
    changed.notify_all();
  }

  // A deadline is noticed when someone looks; blocking operations arm their own timers.
  void checkDeadline() {
    bool expired = false;
    {
      std::lock_guard lock(mutex);
      expired = !error && deadline && Clock::now() >= *deadline;
    }
    // end() locks the mutex itself, so the lock must be given up first. If another thread ended
    // the context in between, the call has no effect.
    if (expired) end(deadlineError());
  }

  std::optional<Error> currentError() {
    checkDeadline();
    std::lock_guard lock(mutex);
    return error;
  }

  static Error deadlineError() {
    return Error("context deadline exceeded", ErrorKind::deadlineExceeded);
  }
};

}  // namespace detail

using detail::ContextState;

Context Context::background() {
  return Context(std::make_shared<ContextState>());
}

bool Context::done() const {
  return state_->currentError().has_value();
}

std::optional<Error> Context::err() const {
  return state_->currentError();
}

std::optional<Clock::time_point> Context::deadline() const {
  std::lock_guard lock(state_->mutex);
  return state_->deadline;
}

bool Context::waitUntil(Clock::time_point until) const {
  {
    std::unique_lock lock(state_->mutex);
    auto limit = until;
    if (state_->deadline && *state_->deadline < limit) limit = *state_->deadline;
    state_->changed.wait_until(lock, limit, [&] { return state_->error.has_value(); });
  }
  // done() locks again, hence the inner scope above; it also turns a deadline reached while
  // waiting into the context's error.
  return done();
}

CancelCallback Context::onDone(std::function<void()> callback) const {
  state_->checkDeadline();
  {
    std::lock_guard lock(state_->mutex);
    // Checked and registered under one lock, so end() cannot slip in between and miss the
    // callback.
    if (!state_->error) {
      auto id = state_->nextId++;
      state_->callbacks.emplace(id, std::move(callback));
      return CancelCallback(state_, id);
    }
  }
  callback();
  return CancelCallback();
}

CancelCallback::CancelCallback(CancelCallback&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
  other.id_ = 0;
}

CancelCallback& CancelCallback::operator=(CancelCallback&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

CancelCallback::~CancelCallback() {
  release();
}

void CancelCallback::release() {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  // Nothing to erase means that end() has already taken the callback. The wait then lasts until
  // the whole batch has run, not just this one; on the running thread itself it would never
  // finish.
  if (state_->callbacks.erase(id_) == 0 && state_->running &&
      state_->runningThread != std::this_thread::get_id()) {
    state_->changed.wait(lock, [&] { return !state_->running; });
  }
  // Unlocked first, because dropping the last reference destroys the mutex.
  lock.unlock();
  state_.reset();
  id_ = 0;
}

ScopedContext::ScopedContext(const Context& parent, std::optional<Clock::time_point> deadline)
    : context_(std::make_shared<ContextState>()) {
  auto parentDeadline = parent.deadline();
  // The earlier deadline wins: a child asking for 10 s under a parent with 2 s left gets 2 s.
  if (parentDeadline && (!deadline || *parentDeadline < *deadline)) deadline = parentDeadline;
  context_.state_->deadline = deadline;
  // Weak, so the callback stored in the parent keeps neither state alive.
  std::weak_ptr<ContextState> child = context_.state_;
  std::weak_ptr<ContextState> parentState = parent.state_;
  parentLink_ = parent.onDone([child, parentState] {
    auto self = child.lock();
    auto from = parentState.lock();
    if (!self || !from) return;
    std::optional<Error> reason;
    {
      std::lock_guard lock(from->mutex);
      reason = from->error;
    }
    if (reason) self->end(*reason);
  });
}

ScopedContext& ScopedContext::operator=(ScopedContext&& other) noexcept {
  if (this != &other) {
    release();
    context_ = std::move(other.context_);
    parentLink_ = std::move(other.parentLink_);
  }
  return *this;
}

ScopedContext::~ScopedContext() {
  release();
}

void ScopedContext::cancel() const {
  context_.state_->end(Error("context canceled", ErrorKind::canceled));
}

void ScopedContext::release() {
  if (!context_.state_) return;
  // The link goes first, so a parent's end running on another thread is finished with the child
  // before the child is cancelled.
  parentLink_ = CancelCallback();
  cancel();
}

ScopedContext withCancel(const Context& parent) {
  return ScopedContext(parent, std::nullopt);
}

ScopedContext withTimeout(const Context& parent, Clock::duration timeout) {
  return ScopedContext(parent, Clock::now() + timeout);
}

}  // namespace vexal
