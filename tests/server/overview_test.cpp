#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "overview.h"
#include "overview_page.h"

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

// Out of time order, as no store gives them, so that each row must find its hour.
const std::vector<sampleRow> kAlphaRows = {
    {0, "198.51.100.x", true, 0, 10, 40},                 // exactly now: in both windows
    {kHour, "203.0.113.x", false, 50, 30, std::nullopt},  // route and status failed
    {7 * kDay - 1, "203.0.113.x", true, 100, std::nullopt, std::nullopt},  // the week's oldest
    {kDay - 1, "198.51.100.x", true, 0, 20, 60},                      // the day's oldest second
    {kDay, "198.51.100.x", true, std::nullopt, 50, 20},               // just before the day
    {7 * kDay, "192.0.2.x", false, 100, std::nullopt, std::nullopt},  // just before the week
    {-1, "192.0.2.x", false, 100, std::nullopt, std::nullopt},        // after now
};

overview sampleOverview() {
  overviewBuilder builder(kNow);
  builder.beginNode("Node Zulu");
  builder.add(rowOf({2 * kDay, "192.0.2.x", true, std::nullopt, std::nullopt, std::nullopt}));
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
  const auto& old = result.nodes[2];
  EXPECT_EQ(old.week, windowFigures{});
  EXPECT_EQ(old.day, windowFigures{});
  EXPECT_TRUE(old.hours.empty());

  const std::int64_t lastHour = kNow - 30 * 60;
  // Zulu's one report failed both connections and had no loss: counted, with no figure.
  const auto& zulu = result.nodes[0];
  EXPECT_EQ(zulu.day, windowFigures{});
  EXPECT_EQ(zulu.week, (windowFigures{.reports = 1, .tcpFailed = 1, .statusFailed = 1}));
  EXPECT_EQ(zulu.hours, (std::vector<hourFigures>{{.start = lastHour - 2 * kDay, .reports = 1}}));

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

  const std::vector<hourFigures> hours = {
      {.start = lastHour - 7 * kDay, .reports = 1, .tcpMedianMS = {}, .statusMedianMS = {}},
      {.start = lastHour - kDay, .reports = 2, .tcpMedianMS = 35, .statusMedianMS = 40},
      {.start = lastHour - kHour, .reports = 1, .tcpMedianMS = 30, .statusMedianMS = {}},
      {.start = lastHour, .reports = 1, .tcpMedianMS = 10, .statusMedianMS = 40},
  };
  EXPECT_EQ(alpha.hours, hours);

  // Only the networks with a failed check in the week are listed.
  EXPECT_EQ(result.networks,
            (std::vector<networkTrouble>{{.network = "203.0.113.x", .reports = 2, .troubled = 2},
                                         {.network = "192.0.2.x", .reports = 1, .troubled = 1}}));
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

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The page stands alone: nothing run, nothing fetched.
void expectStandsAlone(const std::string& html) {
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>"));
  EXPECT_TRUE(html.ends_with("</html>\n"));
  for (const auto* part :
       {"<script", "<link", "@import", "url(", "http:", "https:", "src=\"", "href=\""}) {
    EXPECT_FALSE(contains(html, part)) << part;
  }
}

// The page's text without its markup, each table cell ended by " | ".
std::string cellsText(std::string_view html) {
  std::string out;
  for (std::size_t at = 0; at < html.size();) {
    if (html[at] != '<') {
      out += html[at++];
      continue;
    }
    const auto end = html.find('>', at);
    if (html.substr(at, 4) == "</td" || html.substr(at, 4) == "</th") out += " | ";
    at = end == std::string_view::npos ? html.size() : end + 1;
  }
  return out;
}

std::size_t occurrences(std::string_view text, char c) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
}

TEST(OverviewPage, WritesEachNodesFiguresChartAndTheTroubledNetworks) {
  const auto html = overviewPage(sampleOverview());
  expectStandsAlone(html);

  for (const auto* part : {
           "<title>vexal//monitor \u2014 overview</title>",
           // A missing figure is a dash, with its meaning in words.
           "<td class=\"none\" title=\"no reports in this window\"><span aria-hidden=\"true\">"
           "\u2014</span><span class=\"sr\">no reports in this window</span></td>",
           ">40 ms</text>",
           "</tspan>25 Apr</text>",
           "</tspan>1 May</text>",
       }) {
    EXPECT_TRUE(contains(html, part)) << part;
  }
  const auto text = cellsText(html);
  for (const auto* part : {
           "Figures up to 2024-05-01 12:30 UTC",
           "Figure | Last 24 hours | Last 7 days | ",
           // Zulu: no report in the day, and one without a figure in the week.
           "Reports | 0 | 1 | ",
           "Route failed | \u2014no reports in this window | 0.0 % (0 of 1) | ",
           "TCP connect, median | \u2014no report in this window had this figure | "
           "\u2014no report in this window had this figure | ",
           "No report of the last 7 days had a TCP connect or status time.",
           "Route failed | 33.3 % (1 of 3) | 20.0 % (1 of 5) | ",
           "Status failed | 33.3 % (1 of 3) | 40.0 % (2 of 5) | ",
           "TCP connect, median | 20.0 ms | 25.0 ms | ",
           "TCP connect, 90th percentile | 28.0 ms | 44.0 ms | ",
           "Status, 90th percentile | 58.0 ms | 56.0 ms | ",
           "Loss at the node, median | 0.0 % | 25.0 % | ",
           "No reports of this node in the last 7 days.",
           "Networks with the most trouble",
           "203.0.113.x | 2 | 2 | 100.0 % | \n192.0.2.x | 1 | 1 | 100.0 % | ",
           // The chart's words: its scale, the range of each line, the hours.
           "on a scale of 0 to 40 ms. TCP connect medians range from 10 to 35 ms. Status "
           "medians are 40 ms in every hour that had one. 4 hours had reports",
       }) {
    EXPECT_TRUE(contains(text, part)) << part;
  }
  EXPECT_FALSE(contains(html, "198.51.100.x")) << "a network without trouble is listed";
  const auto zulu = html.find("<h2>Node Zulu</h2>"), alpha = html.find("<h2>Node Alpha</h2>");
  EXPECT_LT(zulu, alpha);
  EXPECT_LT(alpha, html.find("<h2>Node Old</h2>"));

  // TCP connect has a median in the last three hours with reports, the first of them a day
  // before the other two: the line is a lone dot and then a stroke of two hours.
  constexpr std::string_view kTCPLine = "class=\"series tcp\" d=\"";
  const auto start = html.find(kTCPLine);
  ASSERT_NE(start, std::string::npos);
  const auto path = std::string_view(html).substr(start + kTCPLine.size());
  const auto tcp = path.substr(0, path.find('"'));
  EXPECT_EQ(occurrences(tcp, 'M'), 2u) << tcp;
  EXPECT_EQ(occurrences(tcp, 'L'), 1u) << tcp;
}

TEST(OverviewPage, EscapesNodesAndNetworksFromUploads) {
  overviewBuilder builder(kNow);
  builder.beginNode("<script>alert(1)</script> \"R&D\" 'x' \xFF\xFE");
  builder.add(rowOf({kHour, "\"><img src=x onerror=alert(2)>", false, 100, 10, 20}));
  const auto html = overviewPage(std::move(builder).finish());
  expectStandsAlone(html);

  for (const auto* raw : {"<script", "<img", "\"R&D\"", "'x'", "\xFF"}) {
    EXPECT_FALSE(contains(html, raw)) << raw;
  }
  const std::string node =
      "&lt;script&gt;alert(1)&lt;/script&gt; &quot;R&amp;D&quot; &#39;x&#39; \uFFFD\uFFFD";
  EXPECT_TRUE(contains(html, "<h2>" + node + "</h2>"));
  EXPECT_TRUE(contains(html, "Hourly medians of " + node));
  EXPECT_TRUE(contains(html, "<code>&quot;&gt;&lt;img src=x onerror=alert(2)&gt;</code>"));
}

TEST(OverviewPage, SaysPlainlyWhenThereIsNothingToShow) {
  const auto html = overviewPage(overview{.now = kNow, .nodes = {}, .networks = {}});
  expectStandsAlone(html);
  EXPECT_TRUE(contains(html, "There are no nodes to show."));
  EXPECT_TRUE(contains(html, "No network had a report with a failed check in the last 7 days."));
  EXPECT_FALSE(contains(html, "<svg"));
  EXPECT_FALSE(contains(html, "<table"));
}

}  // namespace
