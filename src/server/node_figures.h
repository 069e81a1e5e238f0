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

// One row for each node of the run, in the run's order.
std::vector<nodeFigures> figuresOf(const upload& run);

// The figures of a stored body, or nothing when the body is not an upload; for the runs of
// a database that kept no figures yet.
std::optional<std::vector<nodeFigures>> figuresOfBody(std::string_view body);

// "2024-05-01T12:34:56Z" as seconds since 1970, or nothing for any other text.
std::optional<std::int64_t> unixSecondsOf(std::string_view utc);

}  // namespace vexal::server
