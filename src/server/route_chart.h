#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "findings/findings.h"

// The route of one node drawn for the report page, as inline SVG in the page's own palette:
// nothing to fetch, nothing to run.
namespace vexal::server {

struct routeChartLabels {
  std::string id;           // unique in the page; the chart's title and description take it
  std::string destination;  // what the route was measured towards, as reported
};

// One row per hop: its number and host, its best-to-worst range and its average on a time
// scale shared by every row, its loss in words; the segments of the route shaded, and each
// hop that one of `findings` names marked in its severity's colour and word. The chart's
// title and description say the same in words for a screen reader; the hop table that
// follows it on the page holds every figure. Positions are percentages of the chart's
// width, so its text keeps its size from a phone to a desktop.
std::string routeChart(const nodeRoute& route, const std::vector<finding>& findings,
                       const routeChartLabels& labels);

// The key to the chart's colours, for the segments that `route` passes through.
std::string routeChartLegend(const nodeRoute& route);

}  // namespace vexal::server
