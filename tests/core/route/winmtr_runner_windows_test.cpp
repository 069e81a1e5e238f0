#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "route/route.h"
#include "route/winmtr_runner.h"
#include "route_fixtures.h"
#include "stand_in_record.h"

// The WinMTR runner on Windows, with the stand-in WinMTR archives that this test build
// carries in place of the real ones.
namespace {

using namespace std::chrono_literals;
using routeFixtures::entriesOf;
using routeFixtures::scratchDirectory;
using vexal::Address;
using vexal::Clock;
using vexal::Context;
using vexal::parseAddress;

// The text must be a valid address: the parse result is dereferenced without a check.
Address target(const char* text) {
  return *parseAddress(text);
}

// The built-in archive, an environment, and a parent for the WinMTR directory that the test
// owns: the stand-in leaves its record there, and no WinMTR directory may be left in it.
class BundledWinMTR : public testing::Test {
 protected:
  vexal::winMTRSetup setup(std::vector<std::string> environment = {}) const {
    return {.environment = std::move(environment), .temporaryDirectory = parent_.path()};
  }

  // Goes through runMTR, which hands the callback the context and destination to use; the setup is
  // built inside the callback from a copy of the environment.
  vexal::mtrCheck check(const Context& context, const char* address,
                        std::vector<std::string> environment = {}) const {
    return vexal::runMTR(context, target(address),
                         [&](const Context& budget, const Address& destination) {
                           return vexal::mtrReport(budget, destination, setup(environment));
                         });
  }

  standInRecord::record record() const { return standInRecord::read(parent_.path()); }

  // Runs after a failed assertion too, and while parent_ still exists, so a leftover directory is
  // reported before the scratch directory goes.
  void TearDown() override {
    for (const auto& entry : entriesOf(parent_.path())) {
      EXPECT_FALSE(entry.filename().string().starts_with("vexal-monitor-winmtr-"))
          << "a WinMTR directory was left behind: " << entry;
    }
  }

  scratchDirectory parent_;
};

TEST_F(BundledWinMTR, TheSixArgumentsTheDirectoryAndTheX64Archive) {
  const std::pair<const char*, const char*> targets[] = {{winMTRStandIn::kSilent, "-4"},
                                                         {"2001:db8::1", "-6"}};
  for (const auto& [address, family] : targets) {
    auto report = vexal::mtrReport(Context::background(), target(address), setup());
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().text(), "WinMTR did not return a hop report.");

    auto seen = record();
    EXPECT_EQ(seen.archive, "x64");
    std::filesystem::path directory(seen.directory);
    // Compared as file system objects, so two spellings of one path still match; equivalent needs
    // paths that exist, as the parent does after the run.
    EXPECT_TRUE(std::filesystem::equivalent(directory.parent_path(), parent_.path()));
    EXPECT_TRUE(directory.filename().string().starts_with("vexal-monitor-winmtr-"));
    ASSERT_EQ(seen.arguments.size(), 7u);
    EXPECT_EQ(std::filesystem::path(seen.arguments[0]), directory / "WinMTR.exe");
    EXPECT_EQ(std::vector(seen.arguments.begin() + 1, seen.arguments.end()),
              (std::vector<std::string>{"--report", "--numeric", "--report-seconds", "8", family,
                                        address}));
  }
}

TEST_F(BundledWinMTR, TheUploadTokenNeverReachesWinMTR) {
  using Environment = std::vector<std::string>;
  // The name is matched in any case and the other entries keep their order: five entries become
  // two, and a lone token entry becomes an empty list.
  const std::pair<Environment, Environment> cases[] = {
      {{"MONITOR_AGENT_TOKEN=secret", "TEMP=C:\\temp", "Monitor_Agent_Token=secret",
        "monitor_agent_token=secret", "PATH=C:\\windows"},
       {"TEMP=C:\\temp", "PATH=C:\\windows"}},
      {{"MONITOR_AGENT_TOKEN=secret"}, {}},
  };
  for (const auto& [agent, winMTR] : cases) {
    static_cast<void>(
        vexal::mtrReport(Context::background(), target(winMTRStandIn::kSilent), setup(agent)));
    EXPECT_EQ(standInRecord::withoutWineAdditions(record().environment), winMTR);
  }
}

TEST_F(BundledWinMTR, RunsWithoutAVisibleWindow) {
  static_cast<void>(
      vexal::mtrReport(Context::background(), target(winMTRStandIn::kSilent), setup()));
  // Windows shows "hidden"; wine without a display gives the console no window at all.
  auto console = record().console;
  EXPECT_TRUE(console == "hidden" || console == "none") << console;
}

TEST_F(BundledWinMTR, TheReportIsConverted) {
  auto result = check(Context::background(), winMTRStandIn::kReport);
  ASSERT_TRUE(result.OK) << result.Error;
  EXPECT_EQ(result.Hops, 3);
  EXPECT_EQ(result.LossPercent, 12.5);
  EXPECT_EQ(result.AverageMS, 13.9);
  EXPECT_NE(result.Report.find(R"("dst":"192.0.2.10")"), std::string::npos) << result.Report;
}

TEST_F(BundledWinMTR, AFailureStatusGivesWinMTRsStandardError) {
  auto result = check(Context::background(), winMTRStandIn::kFailure);
  EXPECT_FALSE(result.OK);
  EXPECT_EQ(result.Error, winMTRStandIn::kFailureText);
}

TEST_F(BundledWinMTR, ACancelKillsWinMTRAndWhatItStartedWithinTheGrace) {
  auto caller = vexal::withCancel(Context::background());
  Clock::time_point cancelled;
  std::jthread window([&] {
    // An expectation, not an assertion, so that the cancel below still ends the hanging run when
    // no grandchild appears.
    EXPECT_TRUE(standInRecord::grandchildStarts(parent_.path(), 60s));
    cancelled = Clock::now();
    caller.cancel();
  });
  // The grandchild runs from the WinMTR directory too: had it outlived the kill, the
  // directory could not have been removed.
  auto result = check(caller, winMTRStandIn::kGrandchildThenHang);
  auto returned = Clock::now();
  // Joined before `cancelled` is read, since the other thread writes it; `returned` is taken
  // earlier so that the join is not counted.
  window.join();
  EXPECT_EQ(result.Error, "context canceled");
  EXPECT_LT(returned - cancelled, 2s);
}

TEST_F(BundledWinMTR, TheBudgetEndsAHangingWinMTR) {
  auto caller = vexal::withTimeout(Context::background(), 3s);
  auto result = check(caller, winMTRStandIn::kHang);
  EXPECT_EQ(result.Error, "context deadline exceeded");
}

}  // namespace
