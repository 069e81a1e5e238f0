// The console's events under Windows, sent to the handler as the console sends them: Ctrl-C
// cancels the run and lets the program end by itself; closing the console, logging off and
// shutting down cancel it too, and hold Windows back until the run has wound down (its
// route tool killed, its WinMTR directory removed), for a few seconds at most.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "console.h"
#include "console_windows.h"

namespace {

using vexal::cli::interruptHandler;
using vexal::cli::onConsoleEvent;
using namespace std::chrono_literals;

// Polls, so that a handler that never cancels fails the case instead of hanging it.
bool becomesTrue(const std::atomic<bool>& flag) {
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(5ms)) {
    if (flag) return true;
  }
  return false;
}

TEST(ConsoleEvents, CtrlCCancelsOnceAndLetsTheProgramGoOn) {
  int cancels = 0;
  interruptHandler handler([&] { ++cancels; });
  EXPECT_TRUE(onConsoleEvent(CTRL_C_EVENT));
  EXPECT_TRUE(onConsoleEvent(CTRL_BREAK_EVENT));
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(handler.interrupted());
}

TEST(ConsoleEvents, EndingTheSessionWaitsUntilTheRunHasWoundDown) {
  for (DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    SCOPED_TRACE(event);
    std::atomic<bool> cancelled{false};
    std::atomic<bool> woundDown{false};
    std::optional<interruptHandler> handler(std::in_place, [&] { cancelled = true; });
    BOOL handled = FALSE;
    bool returnedAfterTheRun = false;
    std::thread console([&] {
      handled = onConsoleEvent(event);
      returnedAfterTheRun = woundDown;
    });
    ASSERT_TRUE(becomesTrue(cancelled));
    // The run takes a moment to kill its route tool; the handler must still be waiting.
    std::this_thread::sleep_for(200ms);
    woundDown = true;
    handler.reset();
    console.join();
    EXPECT_TRUE(handled);
    EXPECT_TRUE(returnedAfterTheRun);
  }
}

TEST(ConsoleEvents, ARunThatNeverWindsDownHoldsTheCloseForTheGraceOnly) {
  std::atomic<bool> cancelled{false};
  interruptHandler handler([&] { cancelled = true; });
  auto closed = std::async(std::launch::async, [] { return onConsoleEvent(CTRL_CLOSE_EVENT); });
  ASSERT_EQ(closed.wait_for(std::chrono::milliseconds(vexal::cli::kCloseGrace) + 20s),
            std::future_status::ready);
  EXPECT_TRUE(closed.get());
  EXPECT_TRUE(cancelled);
}

TEST(ConsoleEvents, WithoutARunWindowsHandlesTheEventItself) {
  for (DWORD event : {CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    EXPECT_FALSE(onConsoleEvent(event));
  }
}

}  // namespace
