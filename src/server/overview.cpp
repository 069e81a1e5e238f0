/*
 * Turns report rows into figures for each node over a day, a week and single hours, and ranks
 * networks by failed checks. Rows belong to the node begun last; beginNode and finish both go
 * through closeNode, which reduces the collected values to medians and percentiles and empties the
 * collections. Network counts run on across nodes until finish, which moves the result out and so
 * ends the builder's use.
 */
#include "overview.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vexal::server {

namespace {

constexpr double kMedian = 0.5;
constexpr double kP90 = 0.9;

// The hour that `seconds` falls in, rounded down for times before 1970 too.
std::int64_t hourStart(std::int64_t seconds) {
  const auto hour = seconds / kOverviewHourSeconds;
  return (seconds % kOverviewHourSeconds < 0 ? hour - 1 : hour) * kOverviewHourSeconds;
}

bool troubled(const overviewRow& row) {
  return !row.routeOK || !row.tcpOK || !row.statusOK;
}

double shareTroubled(const networkTrouble& network) {
  // Needs reports above 0, which holds in finish: add counts a report with every troubled row, and
  // untroubled networks are skipped.
  return static_cast<double>(network.troubled) / static_cast<double>(network.reports);
}

bool moreTroubled(const networkTrouble& a, const networkTrouble& b) {
  // On equal counts the larger share goes first, 5 of 10 before 5 of 50. The name settles what is
  // left, or the order would depend on the hash map's.
  if (a.troubled != b.troubled) return a.troubled > b.troubled;
  if (const auto shareA = shareTroubled(a), shareB = shareTroubled(b); shareA != shareB) {
    return shareA > shareB;
  }
  return a.network < b.network;
}

}  // namespace

// For 10, 20, 30, 40 and 0.9 the position is 2.7, so the result is 30 + 0.7 * 10 = 37. Takes a
// copy because nth_element reorders the values.
std::optional<double> percentileOf(std::vector<double> values, double fraction) {
  if (values.empty() || std::isnan(fraction)) return std::nullopt;
  const double position = std::clamp(fraction, 0.0, 1.0) * static_cast<double>(values.size() - 1);
  const double lowerIndex = std::floor(position);
  const auto lower = values.begin() + static_cast<std::ptrdiff_t>(lowerIndex);
  std::nth_element(values.begin(), lower, values.end());
  const double proportion = position - lowerIndex;
  // Also covers the last position, where no value follows for min_element to find.
  if (proportion == 0) return *lower;
  // Everything after the lower value is at least as large: the next value is their least.
  const double upper = *std::min_element(lower + 1, values.end());
  return *lower + (upper - *lower) * proportion;
}

overviewBuilder::overviewBuilder(std::int64_t now) {
  result_.now = now;
}

void overviewBuilder::beginNode(std::string node) {
  closeNode();
  current_.emplace();
  current_->node = std::move(node);
}

void overviewBuilder::add(const overviewRow& row) {
  const auto now = result_.now;
  if (!current_ || row.receivedAt <= now - kOverviewWeekSeconds || row.receivedAt > now) return;
  count(current_->week, week_, row);
  if (row.receivedAt > now - kOverviewDaySeconds) count(current_->day, day_, row);

  auto& hour = hourOf(row.receivedAt);
  ++hour.reports;
  if (row.tcpMS) hour.tcp.push_back(*row.tcpMS);
  if (row.statusMS) hour.status.push_back(*row.statusMS);

  auto& network = networks_[row.network];
  ++network.reports;
  if (troubled(row)) ++network.troubled;
}

overview overviewBuilder::finish() && {
  closeNode();
  auto& listed = result_.networks;
  for (auto& [name, network] : networks_) {
    if (network.troubled == 0) continue;
    network.network = name;
    listed.push_back(std::move(network));
  }
  networks_.clear();
  const auto kept = std::min(listed.size(), kOverviewNetworks);
  std::ranges::partial_sort(listed, listed.begin() + static_cast<std::ptrdiff_t>(kept),
                            moreTroubled);
  listed.resize(kept);
  return std::move(result_);
}

void overviewBuilder::count(windowFigures& window, values& kept, const overviewRow& row) {
  ++window.reports;
  // Each check counts separately, so one row can raise all three. A time is kept whenever present,
  // whatever its check says.
  if (!row.routeOK) ++window.routeFailed;
  if (!row.tcpOK) ++window.tcpFailed;
  if (!row.statusOK) ++window.statusFailed;
  if (row.tcpMS) kept.tcp.push_back(*row.tcpMS);
  if (row.statusMS) kept.status.push_back(*row.statusMS);
  if (row.destinationLoss) kept.loss.push_back(*row.destinationLoss);
}

// A store reads a node's rows by time, so a row's hour is most often the last one begun; rows
// in any other order still find theirs.
overviewBuilder::hourValues& overviewBuilder::hourOf(std::int64_t receivedAt) {
  const auto start = hourStart(receivedAt);
  auto at = hours_.end();
  // As start is not past the last hour, lower_bound finds an element, so `at` can be read. A later
  // start skips the search and is appended.
  if (!hours_.empty() && start <= hours_.back().start) {
    at = std::ranges::lower_bound(hours_, start, {}, &hourValues::start);
    if (at->start == start) return *at;
  }
  // Inserting may move the other hours, so a returned reference holds only until the next call.
  auto& hour = *hours_.emplace(at);
  hour.start = start;
  return hour;
}

void overviewBuilder::settle(windowFigures& window, values&& kept) {
  // The percentile works on a copy and must come first: the median takes the vector itself.
  window.tcpP90MS = percentileOf(kept.tcp, kP90);
  window.tcpMedianMS = percentileOf(std::move(kept.tcp), kMedian);
  window.statusP90MS = percentileOf(kept.status, kP90);
  window.statusMedianMS = percentileOf(std::move(kept.status), kMedian);
  window.lossMedian = percentileOf(std::move(kept.loss), kMedian);
}

void overviewBuilder::closeNode() {
  if (!current_) return;
  // exchange leaves empty collections behind, so no value carries over into the next node.
  settle(current_->day, std::exchange(day_, {}));
  settle(current_->week, std::exchange(week_, {}));
  for (auto& hour : std::exchange(hours_, {})) {
    current_->hours.push_back({.start = hour.start,
                               .reports = hour.reports,
                               .tcpMedianMS = percentileOf(std::move(hour.tcp), kMedian),
                               .statusMedianMS = percentileOf(std::move(hour.status), kMedian)});
  }
  result_.nodes.push_back(std::move(*current_));
  current_.reset();
}

}  // namespace vexal::server
