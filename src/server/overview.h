#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The provider's overview of its nodes: how each fared over the last day and the last week
// across every player's reports, and the networks that report the most trouble.
namespace vexal::server {

inline constexpr std::int64_t kOverviewDaySeconds = 24 * 3600;
inline constexpr std::int64_t kOverviewWeekSeconds = 7 * 24 * 3600;
inline constexpr std::int64_t kOverviewHourSeconds = 3600;
// The networks listed below the nodes, most trouble first.
inline constexpr std::size_t kOverviewNetworks = 10;

// One node of one stored run, as the overview reads it.
struct overviewRow {
  std::int64_t receivedAt = 0;  // seconds since 1970
  std::string network;          // the uploader's, masked as the report page masks it
  bool routeOK = false;
  std::optional<double> destinationLoss;
  bool tcpOK = false;
  std::optional<double> tcpMS;
  bool statusOK = false;
  std::optional<double> statusMS;
};

// One node over one window. A median or percentile is nothing when no report had the figure.
struct windowFigures {
  std::int64_t reports = 0;
  std::int64_t routeFailed = 0;
  std::int64_t tcpFailed = 0;
  std::int64_t statusFailed = 0;
  std::optional<double> tcpMedianMS;
  std::optional<double> tcpP90MS;
  std::optional<double> statusMedianMS;
  std::optional<double> statusP90MS;
  std::optional<double> lossMedian;

  friend bool operator==(const windowFigures&, const windowFigures&) = default;
};

// One hour of the week that had reports of the node; `start` is a whole UTC hour.
struct hourFigures {
  std::int64_t start = 0;
  std::int64_t reports = 0;
  std::optional<double> tcpMedianMS;
  std::optional<double> statusMedianMS;

  friend bool operator==(const hourFigures&, const hourFigures&) = default;
};

struct nodeOverview {
  std::string node;
  windowFigures day;
  windowFigures week;
  std::vector<hourFigures> hours;  // oldest first, only hours with reports
};

// A network's node reports over the week, and how many of them had a failed check.
struct networkTrouble {
  std::string network;
  std::int64_t reports = 0;
  std::int64_t troubled = 0;

  friend bool operator==(const networkTrouble&, const networkTrouble&) = default;
};

struct overview {
  std::int64_t now = 0;  // the end of both windows, seconds since 1970
  std::vector<nodeOverview> nodes;
  std::vector<networkTrouble> networks;  // at most kOverviewNetworks, most troubled first
};

// The percentile as SQL's percentile_cont gives it (`fraction` from 0 to 1): interpolated
// between the two nearest values; nothing for no values.
std::optional<double> percentileOf(std::vector<double> values, double fraction);

// Builds the overview from the rows of the week before `now` (now - week < receivedAt <=
// now), read one node after another, so that a store hands rows over as it reads them.
class overviewBuilder {
 public:
  explicit overviewBuilder(std::int64_t now);

  // Every node named is listed, in the order named, with or without rows.
  void beginNode(std::string node);
  // A row of the node begun last; rows outside the week are ignored.
  void add(const overviewRow& row);
  overview finish() &&;

 private:
  struct values {
    std::vector<double> tcp, status, loss;
  };
  struct hourValues {
    std::int64_t start = 0;
    std::int64_t reports = 0;
    std::vector<double> tcp, status;
  };
  static void count(windowFigures& window, values& kept, const overviewRow& row);
  static void settle(windowFigures& window, values&& kept);
  hourValues& hourOf(std::int64_t receivedAt);
  void closeNode();

  overview result_;
  std::optional<nodeOverview> current_;
  values day_, week_;
  std::vector<hourValues> hours_;  // by start
  // By network: a week brings reports from many thousands of them.
  std::unordered_map<std::string, networkTrouble> networks_;
};

}  // namespace vexal::server
