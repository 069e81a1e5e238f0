#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "overview.h"

using namespace vexal::server;

namespace {

// 2024-05-01 12:30:00 UTC, a Wednesday: half past an hour, so that the week's first and last
// hours are cut.
constexpr std::int64_t kNow = 1714566600;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kDay = 86400;

// A node report as the tests write it: a check with a time passed, one without failed.
struct sampleRow {
  std::int64_t ago;  // seconds before kNow
  std::string network;
  bool routeOK;
  std::optional<double> loss;
  std::optional<double> tcpMS;
  std::optional<double> statusMS;
};

overviewRow rowOf(const sampleRow& sample) {
  overviewRow row;
  row.receivedAt = kNow - sample.ago;
  row.network = sample.network;
  row.routeOK = sample.routeOK;
  row.destinationLoss = sample.loss;
  row.tcpOK = sample.tcpMS.has_value();
  row.tcpMS = sample.tcpMS;
  row.statusOK = sample.statusMS.has_value();
  row.statusMS = sample.statusMS;
  return row;
}

// Given newest first and out of order, as no store reads them, so that the hours are found
// whatever the order.
const std::vector<sampleRow> kAlphaRows = {
    {0, "198.51.100.x", true, 0, 10, 40},                 // exactly now: in both windows
    {kHour, "203.0.113.x", false, 50, 30, std::nullopt},  // route and status failed
    {7 * kDay - 1, "203.0.113.x", true, 100, std::nullopt, std::nullopt},
    {kDay - 1, "198.51.100.x", true, 0, 20, 60},                      // the day's oldest second
    {kDay, "198.51.100.x", true, std::nullopt, 50, 20},               // just before the day
    {7 * kDay, "192.0.2.x", false, 100, std::nullopt, std::nullopt},  // just before the week
    {-1, "192.0.2.x", false, 100, std::nullopt, std::nullopt},        // after now
};

overview sampleOverview() {
  overviewBuilder builder(kNow);
  builder.beginNode("Node Zulu");
  builder.beginNode("Node Alpha");
  for (const auto& sample : kAlphaRows) builder.add(rowOf(sample));
  builder.beginNode("Node Old");
  builder.add(rowOf({7 * kDay + kHour, "192.0.2.x", false, 100, std::nullopt, std::nullopt}));
  return std::move(builder).finish();
}

void expectFigures(const windowFigures& actual, const windowFigures& expected,
                   std::string_view window) {
  SCOPED_TRACE(window);
  EXPECT_EQ(actual.reports, expected.reports);
  EXPECT_EQ(actual.routeFailed, expected.routeFailed);
  EXPECT_EQ(actual.tcpFailed, expected.tcpFailed);
  EXPECT_EQ(actual.statusFailed, expected.statusFailed);
  for (const auto figure :
       {&windowFigures::tcpMedianMS, &windowFigures::tcpP90MS, &windowFigures::statusMedianMS,
        &windowFigures::statusP90MS, &windowFigures::lossMedian}) {
    const auto& got = actual.*figure;
    const auto& want = expected.*figure;
    ASSERT_EQ(got.has_value(), want.has_value());
    if (want) {
      EXPECT_NEAR(*got, *want, 1e-9);
    }
  }
}

TEST(OverviewBuilder, CountsAndMediansOverTheDayAndTheWeek) {
  const auto result = sampleOverview();
  EXPECT_EQ(result.now, kNow);
  ASSERT_EQ(result.nodes.size(), 3u);
  EXPECT_EQ(result.nodes[0].node, "Node Zulu");
  EXPECT_EQ(result.nodes[1].node, "Node Alpha");
  EXPECT_EQ(result.nodes[2].node, "Node Old");
  for (const auto* empty : {&result.nodes[0], &result.nodes[2]}) {
    EXPECT_EQ(empty->week, windowFigures{}) << empty->node;
    EXPECT_EQ(empty->day, windowFigures{}) << empty->node;
    EXPECT_TRUE(empty->hours.empty()) << empty->node;
  }

  const auto& alpha = result.nodes[1];
  // The day: three reports; TCP 10, 30, 20 and status 40, 60.
  expectFigures(alpha.day,
                {.reports = 3,
                 .routeFailed = 1,
                 .tcpFailed = 0,
                 .statusFailed = 1,
                 .tcpMedianMS = 20,
                 .tcpP90MS = 28,
                 .statusMedianMS = 50,
                 .statusP90MS = 58,
                 .lossMedian = 0},
                "day");
  // The week adds the report from exactly a day before now and the oldest: TCP 10, 20, 30,
  // 50, status 20, 40, 60, loss 0, 0, 50, 100.
  expectFigures(alpha.week,
                {.reports = 5,
                 .routeFailed = 1,
                 .tcpFailed = 1,
                 .statusFailed = 2,
                 .tcpMedianMS = 25,
                 .tcpP90MS = 44,
                 .statusMedianMS = 40,
                 .statusP90MS = 56,
                 .lossMedian = 25},
                "week");

  const std::int64_t lastHour = kNow - 30 * 60;
  const std::vector<hourFigures> hours = {
      {.start = lastHour - 7 * kDay, .reports = 1, .tcpMedianMS = {}, .statusMedianMS = {}},
      {.start = lastHour - kDay, .reports = 2, .tcpMedianMS = 35, .statusMedianMS = 40},
      {.start = lastHour - kHour, .reports = 1, .tcpMedianMS = 30, .statusMedianMS = {}},
      {.start = lastHour, .reports = 1, .tcpMedianMS = 10, .statusMedianMS = 40},
  };
  EXPECT_EQ(alpha.hours, hours);

  // Only the network with a failed check in the week is listed.
  EXPECT_EQ(result.networks,
            (std::vector<networkTrouble>{{.network = "203.0.113.x", .reports = 2, .troubled = 2}}));
}

TEST(OverviewBuilder, NetworksMostTroubledFirstAcrossNodesAndCapped) {
  struct trouble {
    std::string network;
    int troubled;
    int clear;
  };
  // The counts are split between two nodes below: a network's reports are counted over all.
  std::vector<trouble> networks = {
      {"share-half", 5, 5}, {"all-clear", 0, 4}, {"tie-b", 3, 0},
      {"share-all", 5, 0},  {"tie-a", 3, 0},
  };
  for (int i = 0; i < 10; ++i) networks.push_back({"single-" + std::to_string(i), 1, 0});

  overviewBuilder builder(kNow);
  for (const auto* node : {"Node A", "Node B"}) {
    builder.beginNode(node);
    for (const auto& network : networks) {
      const auto add = [&](int count, bool troubled) {
        for (int i = 0; i < count; ++i) {
          auto row = rowOf({kHour, network.network, true, 0, 10, 20});
          row.statusOK = !troubled;
          builder.add(row);
        }
      };
      const bool first = std::string_view(node) == "Node A";
      add(first ? network.troubled : 0, true);
      add(first ? 0 : network.clear, false);
    }
  }
  const auto result = std::move(builder).finish();

  std::vector<std::string> order;
  for (const auto& network : result.networks) order.push_back(network.network);
  EXPECT_EQ(order,
            (std::vector<std::string>{"share-all", "share-half", "tie-a", "tie-b", "single-0",
                                      "single-1", "single-2", "single-3", "single-4", "single-5"}));
  ASSERT_EQ(result.networks.size(), kOverviewNetworks);
  EXPECT_EQ(result.networks[1],
            (networkTrouble{.network = "share-half", .reports = 10, .troubled = 5}));
}

struct percentileCase {
  std::vector<double> values;
  double fraction;
  std::optional<double> expected;  // as PostgreSQL's percentile_cont gives it
};

void PrintTo(const percentileCase& c, std::ostream* os) {
  *os << c.values.size() << " values at " << c.fraction;
}

class PercentileOf : public ::testing::TestWithParam<percentileCase> {};

TEST_P(PercentileOf, InterpolatesAsPercentileCont) {
  const auto& c = GetParam();
  const auto got = percentileOf(c.values, c.fraction);
  ASSERT_EQ(got.has_value(), c.expected.has_value());
  if (c.expected) {
    EXPECT_NEAR(*got, *c.expected, 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Overview, PercentileOf,
    ::testing::Values(percentileCase{{}, 0.5, std::nullopt}, percentileCase{{7}, 0.9, 7},
                      percentileCase{{3, 1, 2}, 0.5, 2}, percentileCase{{4, 1, 3, 2}, 0.5, 2.5},
                      percentileCase{{1, 2, 3, 4}, 0.9, 3.7},
                      percentileCase{{50, 10, 40, 20, 30}, 0.9, 46}, percentileCase{{5, 1}, 0, 1},
                      percentileCase{{5, 1}, 1, 5}, percentileCase{{2, 9, 2, 2}, 0.25, 2},
                      percentileCase{{1, 100, 1, 1, 1}, 0.9, 60.4}, percentileCase{{-5, 5}, 0.5, 0},
                      percentileCase{{0.1, 0.2, 0.3}, 0.75, 0.25}));

}  // namespace
