#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace vexal {

namespace detail {
struct ContextState;
}

using Clock = std::chrono::steady_clock;

class CancelCallback;

// A handle on a context: cheap to copy and safe to share between threads. A context
// ends once, either cancelled ("context canceled") or by its deadline ("context deadline
// exceeded"); whichever happened first is the reason it keeps.
class Context {
 public:
  // A context that never ends.
  static Context background();

  bool done() const;
  // The reason the context ended, or nothing while it runs.
  std::optional<Error> err() const;
  std::optional<Clock::time_point> deadline() const;

  // Waits until the context ends or `until` passes; returns done().
  bool waitUntil(Clock::time_point until) const;

  // Calls `callback` once the context ends: at once, on this thread, when it has already
  // ended; otherwise on the thread that ends it. Destroying the returned handle
  // unregisters the callback and waits for it to finish if it is running elsewhere.
  [[nodiscard]] CancelCallback onDone(std::function<void()> callback) const;

 private:
  friend class ScopedContext;
  explicit Context(std::shared_ptr<detail::ContextState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::ContextState> state_;
};

class CancelCallback {
 public:
  CancelCallback() = default;
  CancelCallback(CancelCallback&& other) noexcept;
  CancelCallback& operator=(CancelCallback&& other) noexcept;
  CancelCallback(const CancelCallback&) = delete;
  CancelCallback& operator=(const CancelCallback&) = delete;
  ~CancelCallback();

 private:
  friend class Context;
  CancelCallback(std::shared_ptr<detail::ContextState> state, std::uint64_t id)
      : state_(std::move(state)), id_(id) {}
  void release();
  std::shared_ptr<detail::ContextState> state_;
  std::uint64_t id_ = 0;
};

// A derived context owned by its creator: it ends when its parent ends, when its own
// deadline passes, when cancel() is called, or at the latest when the owner is destroyed.
class ScopedContext {
 public:
  ScopedContext(ScopedContext&& other) noexcept = default;
  ScopedContext& operator=(ScopedContext&& other) noexcept;
  ScopedContext(const ScopedContext&) = delete;
  ScopedContext& operator=(const ScopedContext&) = delete;
  ~ScopedContext();

  const Context& context() const { return context_; }
  operator const Context&() const { return context_; }
  void cancel() const;

 private:
  friend ScopedContext withCancel(const Context& parent);
  friend ScopedContext withTimeout(const Context& parent, Clock::duration timeout);
  ScopedContext(const Context& parent, std::optional<Clock::time_point> deadline);
  void release();

  Context context_;
  CancelCallback parentLink_;
};

ScopedContext withCancel(const Context& parent);
ScopedContext withTimeout(const Context& parent, Clock::duration timeout);

}  // namespace vexal
