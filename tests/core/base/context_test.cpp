/*
 * Exercises contexts that end by cancellation, by deadline or by the release of their owning
 * scope, and checks how that end spreads to children, callbacks and waiting threads. withCancel
 * and withTimeout return an owner whose context can be copied out; the copies see the same end,
 * and the first reason recorded stays. Several tests use real sleeps and a second thread, so their
 * time limits leave room for slow machines.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using vexal::Clock;
using vexal::Context;
using vexal::ErrorKind;

TEST(Context, BackgroundNeverEnds) {
  auto background = Context::background();
  EXPECT_FALSE(background.done());
  EXPECT_FALSE(background.err());
  EXPECT_FALSE(background.deadline());
}

TEST(Context, CancelGivesItsTextAndReachesChildren) {
  auto parent = vexal::withCancel(Context::background());
  auto child = vexal::withTimeout(parent, 1h);
  parent.cancel();
  // Stops here on failure, because the next lines dereference err(), which is empty while a
  // context is still running.
  ASSERT_TRUE(child.context().done());
  EXPECT_EQ(child.context().err()->text(), "context canceled");
  EXPECT_EQ(child.context().err()->kind(), ErrorKind::canceled);
}

TEST(Context, DeadlineGivesItsTextAndTheFirstReasonWins) {
  // Budgets long enough that a busy machine cannot let one run out before the next line.
  auto budget = vexal::withTimeout(Context::background(), 300ms);
  EXPECT_FALSE(budget.context().done());
  // True means the context ended before the given time. The 30 seconds are only an upper bound:
  // the wait should return after about 300 ms.
  ASSERT_TRUE(budget.context().waitUntil(Clock::now() + 30s));
  budget.cancel();  // too late: the deadline came first
  ASSERT_TRUE(budget.context().err());
  EXPECT_EQ(budget.context().err()->text(), "context deadline exceeded");
  EXPECT_EQ(budget.context().err()->kind(), ErrorKind::deadlineExceeded);

  auto canceled = vexal::withTimeout(Context::background(), 300ms);
  canceled.cancel();
  std::this_thread::sleep_for(400ms);  // past the deadline, which must not take over
  EXPECT_EQ(canceled.context().err()->text(), "context canceled");
}

TEST(Context, ChildDeadlineNeverOutlivesTheParent) {
  auto parent = vexal::withTimeout(Context::background(), 1s);
  auto child = vexal::withTimeout(parent, 1h);
  // The child asked for an hour but gets its parent's one-second deadline; a shorter request, as
  // below, is kept.
  EXPECT_EQ(child.context().deadline(), parent.context().deadline());
  auto shorter = vexal::withTimeout(parent, 10ms);
  EXPECT_LT(*shorter.context().deadline(), *parent.context().deadline());
}

TEST(Context, ReleasingABudgetEndsItButNotItsParent) {
  auto parent = vexal::withCancel(Context::background());
  // Declared outside the block so that this copy is still there after the budget is destroyed.
  Context kept = Context::background();
  {
    auto budget = vexal::withTimeout(parent, 1h);
    kept = budget.context();
  }
  EXPECT_TRUE(kept.done());
  EXPECT_FALSE(parent.context().done());
}

TEST(Context, CallbacksRunOnceOnCancelAndAtOnceWhenAlreadyDone) {
  auto scope = vexal::withCancel(Context::background());
  std::atomic<int> calls = 0;
  // The registration has to be held: destroying it unregisters the callback, as the next test
  // shows.
  auto registration = scope.context().onDone([&] { ++calls; });
  EXPECT_EQ(calls, 0);
  scope.cancel();
  scope.cancel();
  EXPECT_EQ(calls, 1);
  // Here the callback runs inside onDone itself, so the count is already 2 when the call returns.
  auto late = scope.context().onDone([&] { ++calls; });
  EXPECT_EQ(calls, 2);
}

TEST(Context, DroppedCallbackIsNeverCalled) {
  auto scope = vexal::withCancel(Context::background());
  bool called = false;
  {
    auto registration = scope.context().onDone([&] { called = true; });
  }
  scope.cancel();
  EXPECT_FALSE(called);
}

TEST(Context, UnregisteringWaitsForACallbackRunningOnAnotherThread) {
  auto scope = vexal::withCancel(Context::background());
  std::atomic<bool> started = false, finished = false;
  // Held by pointer so that the test can choose the moment of destruction, while the callback is
  // still running.
  auto registration = std::make_unique<vexal::CancelCallback>(scope.context().onDone([&] {
    started = true;
    std::this_thread::sleep_for(50ms);
    finished = true;
  }));
  std::thread canceller([&] { scope.cancel(); });
  while (!started) std::this_thread::yield();
  // Must block until the callback returns. The loop above made sure it had started, so an early
  // return would most likely find finished still false during the 50 ms sleep.
  registration.reset();
  EXPECT_TRUE(finished);
  canceller.join();
}

TEST(Context, WaitUntilWakesOnCancelFromAnotherThread) {
  auto scope = vexal::withCancel(Context::background());
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    scope.cancel();
  });
  EXPECT_TRUE(scope.context().waitUntil(Clock::now() + 10s));
  canceller.join();
  auto budget = vexal::withTimeout(Context::background(), 10ms);
  EXPECT_TRUE(budget.context().waitUntil(Clock::now() + 10s));
  EXPECT_EQ(budget.context().err()->text(), "context deadline exceeded");
  // The background context never ends, so the time limit passes first and the result is false.
  EXPECT_FALSE(Context::background().waitUntil(Clock::now() + 1ms));
}
