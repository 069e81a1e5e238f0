#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/records.h"

// The figures of each node of a run, kept beside the run so that the figures of many runs
// can be read by node and time without reading every stored body.
namespace vexal::server {

struct nodeFigures {
  std::string node;
  std::string address;  // empty when the node's host did not resolve
  bool routeOK = false;
  std::optional<std::int64_t> routeHops;
  std::optional<double> destinationLoss;  // percent of probes to the node without answer
  std::optional<double> routeAverageMS;
  bool tcpOK = false;
  std::optional<double> tcpMS;
  bool statusOK = false;
  std::optional<double> statusMS;

  friend bool operator==(const nodeFigures&, const nodeFigures&) = default;
};

// How a node usually fares: the reports of the window before a report (that report left
// out), and the medians of their figures. A median is nothing when no report had the figure.
struct nodeUsual {
  std::string node;
  std::int64_t reports = 0;
  std::optional<double> tcpMS;
  std::optional<double> statusMS;
  std::optional<double> destinationLoss;
};

// The window before a report that its comparison reads.
inline constexpr std::int64_t kUsualWindowSeconds = 7 * 24 * 3600;

// The median as SQL's percentile_cont(0.5) gives it: the middle value, or the mean of the two
// middle values; nothing for no values.
std::optional<double> medianOf(std::vector<double> values);

// One row for each node of the run, in the run's order.
std::vector<nodeFigures> figuresOf(const upload& run);

// The figures of a stored body, or nothing when the body is not an upload; for the runs of
// a database that kept no figures yet.
std::optional<std::vector<nodeFigures>> figuresOfBody(std::string_view body);

// "2024-05-01T12:34:56Z" as seconds since 1970, or nothing for any other text.
std::optional<std::int64_t> unixSecondsOf(std::string_view utc);

}  // namespace vexal::server
