/*
 * Condenses a node's reports into histograms and takes medians over a time window from them.
 * usualSpansOf splits the window into whole settled hours and the loose ends; usualBuilder
 * collects stored hours, samples for hours not stored yet and samples beside them, and finish
 * merges all three. Histograms are merged because medians of single hours do not combine into the
 * median of a week. Stored hours have to be added first, since toKeep, addToKeep and newHours work
 * out from them what is missing.
 */
#include "node_hours.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>

namespace vexal::server {

namespace {

// Bucket 0 holds everything below kLowest (no time is that short, and no loss that small but
// 0 %); bucket i holds [kLowest * kWidth^(i-1), kLowest * kWidth^i), the last one the rest.
constexpr double kLowest = 0.01;
constexpr double kWidth = 1.02;
constexpr std::uint16_t kLastBucket = 2047;

std::uint16_t bucketOf(double value) {
  // Written as a negation so that NaN lands in bucket 0 too.
  if (!(value >= kLowest)) return 0;
  // 50 gives log(5000) / log(1.02) = 430.1, so bucket 431, which spans about 49.9 to 50.9.
  const double i = std::floor(std::log(value / kLowest) / std::log(kWidth)) + 1;
  return i >= kLastBucket ? kLastBucket : static_cast<std::uint16_t>(i);
}

// The unsigned integer as wide as a number, whose bits are stored.
template <typename Number>
using bitsOf =
    std::conditional_t<sizeof(Number) == 8, std::uint64_t,
                       std::conditional_t<sizeof(Number) == 4, std::uint32_t, std::uint16_t>>;

// Little-endian whatever the machine, so that a database moves between machines.
template <typename Number>
void put(std::string& bytes, Number value) {
  const auto bits = std::bit_cast<bitsOf<Number>>(value);
  for (std::size_t i = 0; i < sizeof(Number); ++i) {
    bytes += static_cast<char>((bits >> (8 * i)) & 0xff);
  }
}

template <typename Number>
std::optional<Number> take(std::string_view& bytes) {
  if (bytes.size() < sizeof(Number)) return std::nullopt;
  bitsOf<Number> bits = 0;
  for (std::size_t i = 0; i < sizeof(Number); ++i) {
    // Through unsigned char, since a plain char may be negative and its sign bits would spill over
    // the higher bytes.
    bits |= static_cast<bitsOf<Number>>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  bytes.remove_prefix(sizeof(Number));
  return std::bit_cast<Number>(bits);
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  // Division truncates towards zero: -1 / 3600 is 0 and is lowered to -1, so second -1 falls in
  // the hour from -3600.
  return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

std::int64_t hourOf(std::int64_t seconds) {
  return floorDiv(seconds, kHourSeconds) * kHourSeconds;
}

}  // namespace

void figureHistogram::add(double value) {
  // Infinite and NaN values are dropped and do not count towards the median.
  if (!std::isfinite(value)) return;
  const auto index = bucketOf(value);
  auto at = std::lower_bound(buckets_.begin(), buckets_.end(), index,
                             [](const bucket& b, std::uint16_t i) { return b.index < i; });
  if (at == buckets_.end() || at->index != index) at = buckets_.insert(at, bucket{index, 0, 0});
  ++at->count;
  at->sum += value;
  ++count_;
}

// Walks both sorted lists in step, folding equal indexes into one bucket. The result is a new
// vector, so `other` may be this same histogram.
void figureHistogram::merge(const figureHistogram& other) {
  std::vector<bucket> merged;
  merged.reserve(buckets_.size() + other.buckets_.size());
  auto a = buckets_.begin();
  auto b = other.buckets_.begin();
  while (a != buckets_.end() || b != other.buckets_.end()) {
    if (b == other.buckets_.end() || (a != buckets_.end() && a->index < b->index)) {
      merged.push_back(*a++);
    } else if (a == buckets_.end() || b->index < a->index) {
      merged.push_back(*b++);
    } else {
      merged.push_back({a->index, a->count + b->count, a->sum + b->sum});
      ++a;
      ++b;
    }
  }
  buckets_ = std::move(merged);
  count_ += other.count_;
}

// Ranks count from 0. With bucket counts 3 and 5, rank 4 passes the first bucket, becomes 1 and
// falls in the second.
double figureHistogram::valueAtRank(std::int64_t rank) const {
  for (const auto& b : buckets_) {
    if (rank < b.count) {
      const double mean = b.sum / static_cast<double>(b.count);
      // Sums of absurd uploaded values can overflow; the bucket's own edge is still true.
      if (std::isfinite(mean)) return mean;
      return b.index == 0 ? 0 : kLowest * std::pow(kWidth, b.index - 1);
    }
    rank -= b.count;
  }
  return 0;
}

std::optional<double> figureHistogram::median() const {
  if (count_ == 0) return std::nullopt;
  // Five values take rank 2; four take the mean of ranks 1 and 2.
  if (count_ % 2 == 1) return valueAtRank(count_ / 2);
  return (valueAtRank(count_ / 2 - 1) + valueAtRank(count_ / 2)) / 2;
}

// A 4-byte number of buckets, then 18 bytes for each. The total count is left out, as readFrom
// adds it up again.
void figureHistogram::appendTo(std::string& bytes) const {
  put(bytes, static_cast<std::uint32_t>(buckets_.size()));
  for (const auto& b : buckets_) {
    put(bytes, b.index);
    put(bytes, static_cast<std::uint64_t>(b.count));
    put(bytes, b.sum);
  }
}

std::optional<figureHistogram> figureHistogram::readFrom(std::string_view& bytes) {
  constexpr std::size_t kBucketBytes = 2 + 8 + 8;
  const auto size = take<std::uint32_t>(bytes);
  // Checked before reserving: the cap of 2048 buckets bounds the memory a bad size could claim,
  // and the length check means none of the takes below comes back empty.
  if (!size || *size > kLastBucket + 1u || bytes.size() < *size * kBucketBytes) {
    return std::nullopt;
  }
  figureHistogram out;
  out.buckets_.reserve(*size);
  for (std::uint32_t i = 0; i < *size; ++i) {
    const auto index = take<std::uint16_t>(bytes);
    const auto count = take<std::uint64_t>(bytes);
    // An infinite sum is accepted, as add can overflow to one and valueAtRank copes with it.
    const auto sum = take<double>(bytes);
    // In order, none empty, and no count that could overflow the total.
    if (*index > kLastBucket || (!out.buckets_.empty() && *index <= out.buckets_.back().index) ||
        *count == 0 || *count > (std::uint64_t{1} << 40) || std::isnan(*sum)) {
      return std::nullopt;
    }
    out.buckets_.push_back({*index, static_cast<std::int64_t>(*count), *sum});
    // At most 2048 buckets of at most 2^40 values each make 2^51, well within the signed total.
    out.count_ += static_cast<std::int64_t>(*count);
  }
  return out;
}

void usualFigures::add(const usualSample& sample) {
  ++reports;
  if (sample.tcpMS) tcpMS.add(*sample.tcpMS);
  if (sample.statusMS) statusMS.add(*sample.statusMS);
  if (sample.destinationLoss) destinationLoss.add(*sample.destinationLoss);
}

void usualFigures::merge(const usualFigures& other) {
  reports += other.reports;
  tcpMS.merge(other.tcpMS);
  statusMS.merge(other.statusMS);
  destinationLoss.merge(other.destinationLoss);
}

std::string usualFigures::bytes() const {
  std::string out;
  tcpMS.appendTo(out);
  statusMS.appendTo(out);
  destinationLoss.appendTo(out);
  return out;
}

std::optional<usualFigures> usualFigures::fromBytes(std::int64_t reports, std::string_view bytes) {
  usualFigures out{.reports = reports};
  // Must follow the order of bytes(), which stores nothing to tell the histograms apart.
  for (auto* histogram : {&out.tcpMS, &out.statusMS, &out.destinationLoss}) {
    auto read = figureHistogram::readFrom(bytes);
    // A report adds at most one value to each histogram, so a larger count cannot belong to this
    // row.
    if (!read || read->count() > reports) return std::nullopt;
    *histogram = std::move(*read);
  }
  if (!bytes.empty() || reports < 0) return std::nullopt;
  return out;
}

// A window starting exactly at 7200 gets firstHour 10800, since the hour from 7200 contains the
// excluded second.
usualSpans usualSpansOf(std::int64_t at, std::int64_t now) {
  usualSpans spans{.windowStart = at - kUsualWindowSeconds, .at = at};
  // The first hour that begins after the window does; the window's start is left out.
  spans.firstHour = hourOf(spans.windowStart) + kHourSeconds;
  // With `at` and `now` both 7230, hourOf(at) is 7200, but 7230 - 60 = 7170 lies in the hour from
  // 3600, so endHour is 3600 and that hour is still read report by report.
  spans.endHour = std::min(hourOf(at), hourOf(now - kHourSettleSeconds));
  // Keeps the range empty rather than reversed when `now` is far behind `at`.
  spans.endHour = std::max(spans.endHour, spans.firstHour);
  return spans;
}

usualBuilder::usualBuilder(std::string node, const usualSpans& spans)
    : node_(std::move(node)), spans_(spans) {}

// Has to come before addToKeep for the same hour: an hour in both maps would be counted twice by
// finish. A repeated hour replaces the earlier figures.
void usualBuilder::addKept(std::int64_t hour, const usualFigures& figures) {
  if (hour < spans_.firstHour || hour >= spans_.endHour || hour % kHourSeconds != 0) return;
  kept_.insert_or_assign(hour, figures);
}

std::optional<std::pair<std::int64_t, std::int64_t>> usualBuilder::toKeep() const {
  std::optional<std::int64_t> first, last;
  for (auto hour = spans_.firstHour; hour < spans_.endHour; hour += kHourSeconds) {
    if (kept_.contains(hour)) continue;
    if (!first) first = hour;
    last = hour;
  }
  if (!first) return std::nullopt;
  // One unbroken span, which may cover kept hours: with 3600 and 10800 missing and 7200 kept it is
  // [3600, 14400).
  return std::pair{*first, *last + kHourSeconds};
}

void usualBuilder::addToKeep(std::int64_t receivedAt, const usualSample& sample) {
  const auto hour = hourOf(receivedAt);
  // Skips the kept hours that toKeep's span happens to cover, which are counted already.
  if (hour < spans_.firstHour || hour >= spans_.endHour || kept_.contains(hour)) return;
  made_[hour].add(sample);
}

void usualBuilder::addBeside(const usualSample& sample) { beside_.add(sample); }

std::vector<std::pair<std::int64_t, usualFigures>> usualBuilder::newHours() const {
  std::vector<std::pair<std::int64_t, usualFigures>> out;
  const auto span = toKeep();
  if (!span) return out;
  for (auto hour = span->first; hour < span->second; hour += kHourSeconds) {
    if (kept_.contains(hour)) continue;
    const auto made = made_.find(hour);
    out.emplace_back(hour, made == made_.end() ? usualFigures{} : made->second);
  }
  return out;
}

nodeUsual usualBuilder::finish() const {
  usualFigures all = beside_;
  for (const auto& [hour, figures] : kept_) all.merge(figures);
  for (const auto& [hour, figures] : made_) all.merge(figures);
  return {.node = node_,
          .reports = all.reports,
          .tcpMS = all.tcpMS.median(),
          .statusMS = all.statusMS.median(),
          .destinationLoss = all.destinationLoss.median()};
}

}  // namespace vexal::server
