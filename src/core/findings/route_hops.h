#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/address.h"

// The hops of an mtr-style route report, read leniently: the report comes from whoever
// uploaded the run, so a member of the wrong kind reads as absent instead of costing the
// whole report.
namespace vexal {

struct routeHop {
  int number = 0;    // the hop's place in the route, from 1
  std::string host;  // as reported; "???" where nothing answered
  std::optional<Address> address;
  std::string asn;  // "AS64500"; empty when unknown
  std::optional<double> lossPercent;
  std::optional<double> sent;
  std::optional<double> last;
  std::optional<double> average;
  std::optional<double> best;
  std::optional<double> worst;
  std::optional<double> stdev;

  // Something at this hop answered at least one probe.
  bool answered() const { return address && lossPercent.value_or(100) < 100; }
};

struct routeReport {
  std::string tool;         // report.mtr.tool, such as "WinMTR 2.0"
  std::string destination;  // report.mtr.dst
  std::vector<routeHop> hops;
};

// Nothing when the text holds no report with a hop list.
std::optional<routeReport> readRouteReport(std::string_view report);

}  // namespace vexal
