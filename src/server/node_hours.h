#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "node_figures.h"

// A node's figures kept an hour at a time, so that a report's comparison reads a week as 168
// rows of each node rather than every report of that week. Only hours that can no longer
// change are kept: a run is stored at the time it arrives, so once an hour has passed (and a
// batch that began in it has had time to commit) nothing more lands in it. They are kept the
// first time a comparison needs them rather than at upload, where every run would pay.
namespace vexal::server {

inline constexpr std::int64_t kHourSeconds = 3600;
// How long after an hour ends before it is kept: longer than any batch takes to commit.
inline constexpr std::int64_t kHourSettleSeconds = 60;

// The values of one figure, counted in buckets 2 % wide, each with the sum of its values.
// A median read from them is the mean of the values in the bucket that holds it: exact when
// the values there are alike (a node's usual 0 % loss, or the same time twice), and never
// further from the exact median than the bucket is wide.
class figureHistogram {
 public:
  void add(double value);
  void merge(const figureHistogram& other);
  std::int64_t count() const { return count_; }
  // As SQL's percentile_cont(0.5): the middle value, or the mean of the two middle values.
  std::optional<double> median() const;

  // Appended to and read from a kept hour's bytes.
  void appendTo(std::string& bytes) const;
  static std::optional<figureHistogram> readFrom(std::string_view& bytes);

  friend bool operator==(const figureHistogram&, const figureHistogram&) = default;

 private:
  struct bucket {
    std::uint16_t index = 0;
    std::int64_t count = 0;
    double sum = 0;
    friend bool operator==(const bucket&, const bucket&) = default;
  };
  double valueAtRank(std::int64_t rank) const;

  std::vector<bucket> buckets_;  // by index, none empty
  std::int64_t count_ = 0;
};

// The figures a comparison reads of one report of a node.
struct usualSample {
  std::optional<double> tcpMS;
  std::optional<double> statusMS;
  std::optional<double> destinationLoss;
};

// What a comparison counts of a node's reports: of one kept hour, or of a whole window.
struct usualFigures {
  std::int64_t reports = 0;
  figureHistogram tcpMS;
  figureHistogram statusMS;
  figureHistogram destinationLoss;

  void add(const usualSample& sample);
  void merge(const usualFigures& other);
  // The histograms as stored beside the count of reports, and read back; nothing for bytes
  // that are not such (a row that does not read is counted again from the reports).
  std::string bytes() const;
  static std::optional<usualFigures> fromBytes(std::int64_t reports, std::string_view bytes);

  friend bool operator==(const usualFigures&, const usualFigures&) = default;
};

// Where a report's comparison reads: the window (at - 7 days, at] in whole seconds, split
// into the kept hours [firstHour, endHour) and the reports read one by one on either side,
// (at - 7 days, firstHour) and [endHour, at], the report's own hour among them. `now` is
// the clock that stamps stored runs.
struct usualSpans {
  std::int64_t windowStart = 0;  // exclusive
  std::int64_t firstHour = 0;
  std::int64_t endHour = 0;
  std::int64_t at = 0;  // inclusive
};
usualSpans usualSpansOf(std::int64_t at, std::int64_t now);

// One node's comparison, from its kept hours, the hours that are to be kept and are not yet,
// and the reports on either side.
class usualBuilder {
 public:
  usualBuilder(std::string node, const usualSpans& spans);
  const std::string& node() const { return node_; }

  // A kept hour of [firstHour, endHour).
  void addKept(std::int64_t hour, const usualFigures& figures);
  // The span whose reports make the hours not kept yet, or nothing when every hour is kept;
  // its reports go to addToKeep.
  std::optional<std::pair<std::int64_t, std::int64_t>> toKeep() const;
  void addToKeep(std::int64_t receivedAt, const usualSample& sample);
  // A report on either side of the kept hours.
  void addBeside(const usualSample& sample);

  // The hours made from addToKeep's reports, to be stored: every missing hour of the span,
  // those without reports too, so that they are not read again.
  std::vector<std::pair<std::int64_t, usualFigures>> newHours() const;
  nodeUsual finish() const;

 private:
  std::string node_;
  usualSpans spans_;
  std::map<std::int64_t, usualFigures> kept_;
  std::map<std::int64_t, usualFigures> made_;
  usualFigures beside_;
};

}  // namespace vexal::server
