#include "system/process_runner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "route_fixtures.h"
#include "stand_in_record.h"

namespace {

using namespace std::chrono_literals;
using routeFixtures::scratchDirectory;
using vexal::Clock;
using vexal::Context;
using vexal::ErrorKind;
using vexal::processCommand;
using vexal::runProcess;

// Runs the stand-in WinMTR itself in a working directory of the scratch directory, whose
// parent gets its record.
class WindowsProcess : public testing::Test {
 protected:
  WindowsProcess() { std::filesystem::create_directory(scratch_ / "work"); }

  processCommand standIn(std::vector<std::string> arguments,
                         std::vector<std::string> environment = {}) const {
    // Made absolute because the child starts in another working directory.
    return {.program = vexal::pathText(std::filesystem::absolute(MONITOR_STAND_IN_WINMTR)),
            .arguments = std::move(arguments),
            .workingDirectory = vexal::pathText(scratch_ / "work"),
            .environment = std::move(environment)};
  }

  standInRecord::record record() const { return standInRecord::read(scratch_.path()); }

  scratchDirectory scratch_;
};

TEST_F(WindowsProcess, ArgumentsEnvironmentAndDirectoryAsTheChildSeesThem) {
  const std::vector<std::string> arguments = {"a b",
                                              "",
                                              "say \"hi\"",
                                              "C:\\ends\\in\\",
                                              "back\\\\\"slashes",
                                              "\xc3\xbcnicode \xe2\x80\xa6",
                                              winMTRStandIn::kSilent};
  auto run = runProcess(Context::background(), standIn(arguments, {"B=2", "A=1", "Path=C:\\x"}));
  ASSERT_FALSE(run.error) << run.error->text();
  auto seen = record();
  ASSERT_FALSE(seen.arguments.empty());
  EXPECT_EQ(std::vector(seen.arguments.begin() + 1, seen.arguments.end()), arguments);
  EXPECT_EQ(std::filesystem::path(seen.directory), scratch_ / "work");
  // The entries arrive in the order given, not sorted.
  EXPECT_EQ(standInRecord::withoutWineAdditions(seen.environment),
            (std::vector<std::string>{"B=2", "A=1", "Path=C:\\x"}));
}

TEST_F(WindowsProcess, AnEmptyEnvironmentStaysEmpty) {
  auto run = runProcess(Context::background(), standIn({winMTRStandIn::kSilent}));
  ASSERT_FALSE(run.error) << run.error->text();
  EXPECT_EQ(standInRecord::withoutWineAdditions(record().environment), std::vector<std::string>{});
}

TEST_F(WindowsProcess, TheConsoleIsItsOwnAndHidden) {
  auto run = runProcess(Context::background(), standIn({winMTRStandIn::kSilent}));
  ASSERT_FALSE(run.error) << run.error->text();
  // Windows shows "hidden"; wine without a display gives the console no window at all.
  EXPECT_NE(record().console, "visible");
  EXPECT_TRUE(record().console == "hidden" || record().console == "none") << record().console;
}

TEST_F(WindowsProcess, FailureStatusCarriesStandardError) {
  auto run = runProcess(Context::background(), standIn({winMTRStandIn::kFailure}));
  ASSERT_TRUE(run.error);
  EXPECT_EQ(run.error->text(), "exit status 3");
  EXPECT_EQ(run.error->kind(), ErrorKind::exitStatus);
  EXPECT_EQ(run.error->detail(), std::string(winMTRStandIn::kFailureText) + "\n");
}

TEST_F(WindowsProcess, NotFoundOnPathIsNotAFailureToStart) {
  // A bare name is searched for on PATH, whose one directory holds nothing but "work".
  auto missing = runProcess(
      Context::background(),
      {.program = "no-such-tool", .environment = {"PATH=" + vexal::pathText(scratch_.path())}});
  ASSERT_TRUE(missing.error);
  EXPECT_EQ(missing.error->kind(), ErrorKind::notFound);
  EXPECT_EQ(missing.error->text(), "no-such-tool: executable file not found in PATH");

  // A full path is not searched for, so a missing file is a failure to start. The text is compared
  // only up to the colon, which leaves the system's reason open.
  auto absent = vexal::pathText(scratch_ / "WinMTR.exe");
  auto unstartable = runProcess(Context::background(), {.program = absent});
  ASSERT_TRUE(unstartable.error);
  EXPECT_EQ(unstartable.error->kind(), ErrorKind::generic);
  EXPECT_TRUE(unstartable.error->text().starts_with("start " + absent + ": "))
      << unstartable.error->text();
}

TEST_F(WindowsProcess, CancelKillsTheChildAndItsGrandchild) {
  auto context = vexal::withCancel(Context::background());
  Clock::time_point cancelled;
  std::jthread canceller([&] {
    // A failure here does not leave the lambda, so the cancel still ends the hanging run.
    EXPECT_TRUE(standInRecord::grandchildStarts(scratch_.path(), 60s));
    cancelled = Clock::now();
    context.cancel();
  });
  auto run = runProcess(context, standIn({winMTRStandIn::kGrandchildThenHang}));
  auto returned = Clock::now();
  canceller.join();
  ASSERT_TRUE(run.error);
  // A killed child shows as an exit status here, not as a signal.
  EXPECT_EQ(run.error->kind(), ErrorKind::exitStatus);
  // Checked before the id is parsed, since std::stoul throws on empty text.
  ASSERT_FALSE(run.standardOutput.empty()) << "the grandchild had not started";
  EXPECT_TRUE(standInRecord::endsWithin(standInRecord::printedProcessId(run.standardOutput), 5s));
  // The runner returned within its grace, with room for a loaded machine.
  EXPECT_LT(returned - cancelled, 2s);
}

TEST_F(WindowsProcess, DeadlineKillsAHangingChild) {
  auto budget = vexal::withTimeout(Context::background(), 2s);
  // The child hangs, so the 2 s budget has to end it; the context, not the run's error, names the
  // deadline.
  auto run = runProcess(budget, standIn({winMTRStandIn::kHang}));
  ASSERT_TRUE(run.error);
  EXPECT_EQ(run.error->kind(), ErrorKind::exitStatus);
  EXPECT_EQ(budget.context().err()->text(), "context deadline exceeded");
}

TEST_F(WindowsProcess, AGrandchildHoldingThePipesIsNotAwaitedForLong) {
  auto started = Clock::now();
  auto run = runProcess(Context::background(), standIn({winMTRStandIn::kGrandchildThenExit}));
  // The child itself ended with status 0; the grandchild that kept the pipes open must be gone
  // within 5 s of the return.
  ASSERT_FALSE(run.error) << run.error->text();
  EXPECT_LT(Clock::now() - started, 20s);
  EXPECT_TRUE(standInRecord::endsWithin(standInRecord::printedProcessId(run.standardOutput), 5s));
}

}  // namespace
