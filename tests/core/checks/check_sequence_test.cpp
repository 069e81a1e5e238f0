/*
 * Drives checkNodes with fake checkers and records each progress update, so that the order, number
 * and content of updates can be compared exactly. A node is resolved first and then passes through
 * route, TCP and Minecraft stages, each announced as running and then reported with its result.
 * The tests also cover a failed lookup, a context that ends midway and the short summaries shown
 * per stage. No network is used, as the fakes answer from fixed values.
 */
#include "checks/check_sequence.h"

#include <gtest/gtest.h>

using namespace vexal;

namespace {

// A flat copy of one update, keeping only the result's variant index so that tests can compare
// plain values.
struct event {
  std::size_t index;
  int stage;
  std::string summary;
  std::size_t kind;  // the variant index of the result: 0 none, 1 route, 2 TCP, 3 Minecraft
};

// Checkers that answer at once: hosts named "unresolvable…" fail to resolve, every other
// host resolves to 192.0.2.1 and passes every stage.
nodeCheckers fakeCheckers(std::function<void()> duringRoute = {}) {
  return {
      .resolve = [](const Context&, std::string_view host) -> Result<Address> {
        // The prefix is 12 characters long, so whatever follows it in the host name becomes the
        // error text.
        if (host.starts_with("unresolvable")) return fail(std::string(host.substr(12)));
        return Address::v4(192, 0, 2, 1);
      },
      .route =
          [duringRoute](const Context&, const Address&) {
            // Lets a test act in the middle of a node's stages, for example to cancel. The check
            // is needed because calling an empty std::function throws.
            if (duringRoute) duringRoute();
            return mtrCheck{.OK = true, .Hops = 3, .LossPercent = 0, .AverageMS = 23.44};
          },
      .tcp =
          [](const Context& context, const Address&) {
            // The only fake that looks at the context, which lets a test see that later stages
            // still run after a cancellation.
            if (context.done()) return connectionCheck{.Error = "Operation canceled"};
            return connectionCheck{.OK = true, .LatencyMS = 0.04};
          },
      .minecraft =
          [](const Context&, const Address&, std::string_view host) {
            minecraftCheck check;
            check.OK = true;
            check.LatencyMS = 12.9;
            // Echoes the host through Version, so a test can see which name reached this stage.
            check.Version = std::string(host);
            return check;
          },
  };
}

std::vector<event> run(const Context& context, const std::vector<node>& nodes,
                       const nodeCheckers& checkers, std::vector<nodeChecks>* results = nullptr) {
  std::vector<event> events;
  auto checks = checkNodes(
      context, nodes,
      [&](std::size_t index, const checkUpdate& update) {
        events.push_back({index, update.stage, update.summary, update.result.index()});
      },
      checkers);
  if (results) *results = std::move(checks);
  return events;
}

}  // namespace

TEST(CheckSequence, ResolvedNodeGoesThroughEveryStageInOrder) {
  std::vector<nodeChecks> results;
  auto events = run(Context::background(), {{"Alpha", "mc.example.net"}}, fakeCheckers(), &results);
  // Two updates per stage: running with no result (kind 0), then the summary with that stage's own
  // result type. The fake's 23.44 is shown as 23.4 and its 0.04 as 0.0.
  const std::vector<std::tuple<int, std::string, std::size_t>> expected = {
      {0, "Running\u2026", 0}, {0, "23.4 ms \u00b7 0% loss", 1}, {1, "Running\u2026", 0},
      {1, "0.0 ms", 2},        {2, "Running\u2026", 0},          {2, "12.9 ms", 3},
  };
  // Must stop on a mismatch, as the loop indexes events by the expected length.
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(events[i].index, 0u);
    EXPECT_EQ(events[i].stage, std::get<0>(expected[i])) << i;
    EXPECT_EQ(events[i].summary, std::get<1>(expected[i])) << i;
    EXPECT_EQ(events[i].kind, std::get<2>(expected[i])) << i;
  }
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].Node, "Alpha");
  EXPECT_EQ(results[0].Address, "192.0.2.1");
  EXPECT_EQ(results[0].MC.Version, "mc.example.net") << "the handshake gets the host as listed";
}

TEST(CheckSequence, UnresolvedNodeReportsFourEventsAndOneError) {
  std::vector<nodeChecks> results;
  auto events = run(Context::background(), {{"Alpha", "unresolvableno such host"}, {"Bravo", "b"}},
                    fakeCheckers(), &results);
  // Alpha gives one running update and three failures, Bravo the usual six: 4 + 6 = 10.
  ASSERT_EQ(events.size(), 10u);
  EXPECT_EQ(events[0].summary, "Running\u2026");
  for (int stage = 0; stage < 3; ++stage) {
    EXPECT_EQ(events[1 + stage].stage, stage);
    EXPECT_EQ(events[1 + stage].summary, "DNS failed");
    // Each failure still carries the result type of its own stage, hence stage 0 with variant
    // index 1.
    EXPECT_EQ(events[1 + stage].kind, static_cast<std::size_t>(stage + 1));
  }
  EXPECT_EQ(events[4].index, 1u);
  ASSERT_EQ(results.size(), 2u);
  const auto& failed = results[0];
  EXPECT_EQ(failed.Address, "");
  for (const auto* error : {&failed.MTR.Error, &failed.TCP.Error, &failed.MC.Error}) {
    EXPECT_EQ(*error, "Resolve node: no such host");
  }
  EXPECT_FALSE(failed.MTR.Hops || failed.TCP.LatencyMS || failed.MC.LatencyMS);
}

TEST(CheckSequence, ResolverErrorIsCutToAThousandCodePoints) {
  std::string longError;
  for (int i = 0; i < 1200; ++i) longError += "\u2026";
  std::vector<nodeChecks> results;
  run(Context::background(), {{"Alpha", "unresolvable" + longError}}, fakeCheckers(), &results);
  const auto& error = results.at(0).TCP.Error;
  // The limit covers the prefix too. Its 14 characters leave room for 986 ellipses of three bytes
  // each, 2972 bytes in all.
  EXPECT_EQ(error.size(), std::string("Resolve node: ").size() + (1000 - 14) * 3);
}

TEST(CheckSequence, EndedContextStopsBeforeTheNextNode) {
  auto canceled = withCancel(Context::background());
  canceled.cancel();
  EXPECT_TRUE(run(canceled, {{"Alpha", "a"}}, fakeCheckers()).empty());
  EXPECT_TRUE(run(Context::background(), {}, fakeCheckers()).empty());

  // Cancelled during the second node's route check: that node still finishes its stages,
  // failing quickly, and the third is never begun.
  auto scope = withCancel(Context::background());
  int routes = 0;
  std::vector<nodeChecks> results;
  auto events = run(scope, {{"Alpha", "a"}, {"Bravo", "b"}, {"Charlie", "c"}}, fakeCheckers([&] {
                      // The second route call belongs to Bravo, so the scope ends after that node
                      // has begun.
                      if (++routes == 2) scope.cancel();
                    }),
                    &results);
  ASSERT_EQ(results.size(), 2u);
  // Two nodes with six updates each; Charlie adds neither an update nor a result.
  EXPECT_EQ(events.size(), 12u);
  EXPECT_EQ(events.back().index, 1u);
  EXPECT_EQ(results[1].TCP.Error, "Operation canceled");
}

TEST(CheckSequence, CellSummaries) {
  // Latency is rounded to one decimal, 13.96 to 14.0, and loss to a whole number with halves going
  // to even, so 12.5 gives 12.
  EXPECT_EQ(routeSummary({.OK = true, .Hops = 2, .LossPercent = 12.5, .AverageMS = 13.96}),
            "14.0 ms \u00b7 12% loss");
  EXPECT_EQ(routeSummary({.OK = true, .Hops = 1, .LossPercent = 0, .AverageMS = 1e55}),
            "10000000000000000102350670204085511496304388135324745728.0 ms \u00b7 0% loss");
  // A hop count set to 0 reads as "No reply", while one left unset, as in the next check, reads as
  // "Failed".
  EXPECT_EQ(routeSummary({.Hops = 0, .Error = "x"}), "No reply");
  EXPECT_EQ(routeSummary({.Error = "x"}), "Failed");
  EXPECT_EQ(connectionSummary({.OK = true, .LatencyMS = 0.04}), "0.0 ms");
  EXPECT_EQ(connectionSummary({.OK = true, .LatencyMS = 1234.56}), "1234.6 ms");
  EXPECT_EQ(connectionSummary({.Error = "refused"}), "Failed");
}
