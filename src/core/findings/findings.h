#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "client/records.h"
#include "findings/route_hops.h"

// What a run's figures mean, read for the player who ran it and the support desk that gets
// the report: coded findings from the records alone, without I/O, so that every place that
// shows a run (the command-line program, the report page, the report as data) shows the
// same reading.
namespace vexal {

enum class severity {
  problem,  // the player will feel it
  warning,  // the player may feel it
  info,     // looks alarming, is not
};

// Where on the route a hop lies.
enum class routeSegment {
  home,         // private and link-local addresses before the first public hop
  provider,     // carrier-grade NAT, and the first public hops in the first public hop's AS
  transit,      // between the provider and the node's network
  destination,  // hops in the node's own AS, and the node itself
};

struct finding {
  std::string code;  // a stable kebab-case name, such as "route-loss"
  severity level = severity::info;
  std::optional<int> hop;  // the hop it names, numbered from 1
  std::string address;     // that hop's address, where it answered
  std::string asn;         // that hop's AS number, where the route tool knew it
  std::optional<routeSegment> segment;
  std::string text;  // one or two plain sentences, naming the hop and figure that show it

  friend bool operator==(const finding&, const finding&) = default;
};

struct nodeFindings {
  std::string node;
  std::string address;
  std::vector<finding> findings;
};

struct runFindings {
  std::vector<finding> run;
  std::vector<nodeFindings> nodes;
};

// A node's route as the findings read it: the hops of its report, the segment each lies in
// (nothing where that cannot be told), and which of them is the node. Whatever draws the
// route shades it from here, so that a chart and the findings never place a hop apart.
struct nodeRoute {
  std::vector<routeHop> hops;
  std::vector<std::optional<routeSegment>> segments;  // one for each hop
  std::optional<std::size_t> destination;             // the node's place in hops
};

// Nothing when the node's route report holds no hop list.
std::optional<nodeRoute> readNodeRoute(const nodeChecks& checks);

// The findings of one node, the most severe first.
std::vector<finding> readNodeFindings(const nodeChecks& checks);
// The findings of every node, and of the run as a whole.
runFindings readRunFindings(const upload& run);

std::string_view severityName(severity level);
std::string_view segmentName(routeSegment segment);

// {"code":…,"severity":…,"hop":…,"address":…,"asn":…,"segment":…,"text":…}, members that do
// not apply left out.
void writeJSON(json::Writer& writer, const finding& item);
// {"run":[…],"nodes":[{"node":…,"address":…,"findings":[…]}]}
void writeJSON(json::Writer& writer, const runFindings& findings);

}  // namespace vexal
