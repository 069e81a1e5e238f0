#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "node_figures.h"
#include "node_hours.h"

using namespace vexal::server;

namespace {

figureHistogram histogramOf(const std::vector<double>& values) {
  figureHistogram out;
  for (const double v : values) out.add(v);
  return out;
}

TEST(NodeHours, AMedianFromBucketsIsExactForLikeValuesAndWithinABucketOtherwise) {
  struct {
    const char* what;
    std::vector<double> values;
    bool exact;
  } cases[] = {
      {"one value", {11.4}, true},
      {"odd count, alike values", {11.4, 11.4, 99, 11.4, 11.4}, true},
      {"even count, middle values in buckets of their own", {10, 20, 30, 40}, true},
      {"nothing lost", {0, 0, 0, 50}, true},
      {"loss of all probes", {100, 100, 100}, true},
      {"values a bucket apart", {20.0, 20.1, 20.2, 20.3, 20.35}, false},
  };
  for (const auto& c : cases) {
    const auto exact = medianOf(c.values);
    const auto read = histogramOf(c.values).median();
    ASSERT_TRUE(read) << c.what;
    if (c.exact) {
      EXPECT_DOUBLE_EQ(*read, *exact) << c.what;
    } else {
      EXPECT_NEAR(*read, *exact, *exact * 0.02) << c.what;
    }
  }
  EXPECT_FALSE(figureHistogram().median());

  // Times as a node's reports give them: spread, with a tail.
  std::mt19937 random(7);
  std::lognormal_distribution<double> times(std::log(25.0), 0.4);
  for (const int count : {1, 2, 9, 10, 101, 1000, 19'000}) {
    std::vector<double> values;
    for (int i = 0; i < count; ++i) values.push_back(times(random));
    const auto exact = *medianOf(values);
    EXPECT_NEAR(*histogramOf(values).median(), exact, exact * 0.02) << count << " values";
  }
}

TEST(NodeHours, HoursMergeIntoWhatTheirReportsMakeAndSurviveTheirBytes) {
  std::mt19937 random(11);
  std::uniform_real_distribution<double> times(0.5, 400);
  usualFigures whole, first, second;
  for (int i = 0; i < 500; ++i) {
    const usualSample sample{.tcpMS = times(random),
                             .statusMS = i % 3 ? std::optional(times(random)) : std::nullopt,
                             .destinationLoss = (i % 7) * 10.0};
    whole.add(sample);
    (i < 200 ? first : second).add(sample);
  }
  usualFigures merged = first;
  merged.merge(second);
  EXPECT_EQ(merged.reports, whole.reports);
  EXPECT_EQ(merged.tcpMS.count(), 500);
  EXPECT_EQ(merged.statusMS.count(), whole.statusMS.count());
  EXPECT_NEAR(*merged.tcpMS.median(), *whole.tcpMS.median(), 1e-9);
  EXPECT_NEAR(*merged.destinationLoss.median(), *whole.destinationLoss.median(), 1e-9);

  const auto back = usualFigures::fromBytes(whole.reports, whole.bytes());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, whole);
  const auto empty = usualFigures::fromBytes(0, usualFigures{}.bytes());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->reports, 0);
}

TEST(NodeHours, BytesThatAreNoKeptHourAreRefused) {
  usualFigures figures;
  figures.add({.tcpMS = 10, .statusMS = 20, .destinationLoss = 0});
  figures.add({.tcpMS = 30, .statusMS = 40, .destinationLoss = 50});
  const auto good = figures.bytes();
  ASSERT_TRUE(usualFigures::fromBytes(2, good));

  // One bucket: 4 bytes of count, then 2 of index, 8 of reports, 8 of sum.
  auto reordered = good;
  std::swap_ranges(reordered.begin() + 4, reordered.begin() + 22, reordered.begin() + 22);
  auto emptyBucket = good;
  for (int i = 6; i < 14; ++i) emptyBucket[i] = 0;
  auto hugeCount = good;
  hugeCount[4] = '\xff';
  hugeCount[5] = '\xff';
  auto notANumber = good;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto* nanBytes = reinterpret_cast<const char*>(&nan);
  std::copy(nanBytes, nanBytes + 8, notANumber.begin() + 14);
  struct {
    const char* what;
    std::int64_t reports;
    std::string bytes;
  } cases[] = {
      {"nothing", 2, ""},
      {"cut short", 2, good.substr(0, good.size() - 1)},
      {"bytes after the end", 2, good + "x"},
      {"more values than reports", 1, good},
      {"buckets out of order", 2, reordered},
      {"an empty bucket", 2, emptyBucket},
      {"a bucket past the last", 2, hugeCount},
      {"a sum that is no number", 2, notANumber},
      {"a count of buckets far past the bytes", 2, std::string("\xff\xff\xff\x7f", 4)},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(usualFigures::fromBytes(c.reports, c.bytes)) << c.what;
  }
}

TEST(NodeHours, AWindowIsKeptHoursWithTheReportsOnEitherSide) {
  constexpr std::int64_t kHour = 3600;
  constexpr std::int64_t kWeek = 7 * 24 * kHour;
  constexpr std::int64_t kMidnight = 1796256000;  // 2026-12-03T00:00:00Z
  struct {
    const char* what;
    std::int64_t at;
    std::int64_t now;
    std::int64_t firstHour;
    std::int64_t endHour;
  } cases[] = {
      {"half past, long ago", kMidnight + kWeek + kHour / 2, kMidnight + 30 * kWeek,
       kMidnight + kHour, kMidnight + kWeek},
      {"on the hour: the window's first second is left out, the report's hour is read by run",
       kMidnight + kWeek, kMidnight + 30 * kWeek, kMidnight + kHour, kMidnight + kWeek},
      {"just now: the hour before is not settled yet", kMidnight + kWeek + 30,
       kMidnight + kWeek + 40, kMidnight + kHour, kMidnight + kWeek - kHour},
      {"a minute on, it is", kMidnight + kWeek + 30, kMidnight + kWeek + 61, kMidnight + kHour,
       kMidnight + kWeek},
      {"a clock far behind keeps no hour", kMidnight + kWeek, kMidnight, kMidnight + kHour,
       kMidnight + kHour},
  };
  for (const auto& c : cases) {
    const auto spans = usualSpansOf(c.at, c.now);
    EXPECT_EQ(spans.windowStart, c.at - kWeek) << c.what;
    EXPECT_EQ(spans.firstHour, c.firstHour) << c.what;
    EXPECT_EQ(spans.endHour, c.endHour) << c.what;
    EXPECT_EQ(spans.at, c.at) << c.what;
  }

  // Kept hours, the span of those missing, and every missing hour made, empty ones too.
  const auto spans = usualSpansOf(kMidnight + kWeek + kHour / 2, kMidnight + 30 * kWeek);
  usualBuilder usual("Node Alpha", spans);
  usualFigures keptHour;
  keptHour.add({.tcpMS = 10});
  for (auto hour = spans.firstHour; hour < spans.endHour; hour += kHour) {
    if (hour != spans.firstHour + 5 * kHour && hour != spans.firstHour + 9 * kHour) {
      usual.addKept(hour, keptHour);
    }
  }
  const auto span = usual.toKeep();
  ASSERT_TRUE(span);
  EXPECT_EQ(span->first, spans.firstHour + 5 * kHour);
  EXPECT_EQ(span->second, spans.firstHour + 10 * kHour);
  usual.addToKeep(spans.firstHour + 5 * kHour + 59, {.tcpMS = 30});
  usual.addToKeep(spans.firstHour + 6 * kHour, {.tcpMS = 99});  // kept already
  usual.addBeside({.tcpMS = 20});
  const auto made = usual.newHours();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].first, spans.firstHour + 5 * kHour);
  EXPECT_EQ(made[0].second.reports, 1);
  EXPECT_EQ(made[1].first, spans.firstHour + 9 * kHour);
  EXPECT_EQ(made[1].second.reports, 0);
  const auto found = usual.finish();
  EXPECT_EQ(found.node, "Node Alpha");
  EXPECT_EQ(found.reports, 167 - 2 + 1 + 1);
  EXPECT_DOUBLE_EQ(*found.tcpMS, 10);
  EXPECT_FALSE(found.statusMS);
}

}  // namespace
