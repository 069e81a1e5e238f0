#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "server_fixture.h"

// Runs whose reports have something to say, for the report page and the report as data.
namespace vexal::server::testing {

// One hop of a hand-made route report; "???" for a hop that did not answer.
struct reportHop {
  std::string host;
  double loss = 0;
  double average = 10;
  std::string asn = {};
  double worst = 0;  // 0: a little above the average
};

inline std::string routeReportOf(const std::vector<reportHop>& hops, std::string_view destination) {
  json::Writer writer;
  writer.beginObject().key("report").beginObject();
  writer.key("mtr").beginObject().key("dst").string(destination).key("tool").string("mtr 0.95");
  writer.endObject().key("hubs").beginArray();
  int count = 0;
  for (const auto& hop : hops) {
    writer.beginObject().key("count").integer(++count).key("host").string(hop.host);
    if (!hop.asn.empty()) writer.key("ASN").string(hop.asn);
    writer.key("Loss%").number(hop.loss).key("Snt").integer(8);
    if (hop.host != "???") {
      writer.key("Last").number(hop.average).key("Avg").number(hop.average);
      writer.key("Best").number(hop.average * 0.9);
      writer.key("Wrst").number(hop.worst > 0 ? hop.worst : hop.average * 1.2 + 1);
      writer.key("StDev").number(0.6);
    }
    writer.endObject();
  }
  writer.endArray().endObject().endObject();
  return std::move(writer).finish().value_or("");
}

inline nodeChecks reachedNode(std::string name, std::string address,
                              const std::vector<reportHop>& hops) {
  nodeChecks node{.Node = std::move(name), .Address = std::move(address)};
  node.MTR = {.OK = true,
              .Hops = static_cast<std::int64_t>(hops.size()),
              .LossPercent = hops.back().loss,
              .AverageMS = hops.back().average,
              .Report = routeReportOf(hops, node.Address)};
  node.TCP = {.OK = true, .LatencyMS = hops.back().average + 0.4};
  node.MC.OK = true;
  node.MC.LatencyMS = 2 * hops.back().average + 3;
  node.MC.Version = "1.21.4";
  return node;
}

// The home router, carrier-grade NAT and the provider's AS64500, where loss begins at
// 198.51.100.7 when `loss` is given and lasts to the node, then transit and the node's AS.
inline std::vector<reportHop> providerRoute(double loss, std::string_view node,
                                            std::string_view nodeASN) {
  return {{"192.168.1.1", 0, 1.2},
          {"100.64.0.1", 0, 6.5},
          {"198.51.100.7", loss, 8.1, "AS64500"},
          {"???", 100},
          {"198.51.100.9", loss, 9.4, "AS64500"},
          {"192.0.2.33", loss, 19.8, "AS64510"},
          {std::string(node), loss, 21.3, std::string(nodeASN)}};
}

// Three nodes: two that lose packets from the same provider hop onwards (so the run's
// trouble is shared), one whose route has a router ignoring probes and whose round trips
// jump about, which players may feel.
inline upload troubledRun(std::string_view id = kRunID) {
  upload run{.ID = std::string(id)};
  run.Checks.push_back(
      reachedNode("Node Alpha", "203.0.113.10", providerRoute(25, "203.0.113.10", "AS64501")));
  run.Checks.push_back(
      reachedNode("Node Bravo", "203.0.113.20", providerRoute(37.5, "203.0.113.20", "AS64502")));
  run.Checks.push_back(reachedNode("Node Charlie", "192.0.2.80",
                                   {{"192.168.1.1", 0, 1.1},
                                    {"198.51.100.7", 62.5, 8.4, "AS64500"},
                                    {"192.0.2.65", 0, 14.2, "AS64510"},
                                    {"192.0.2.80", 0, 31.0, "AS64510", 140}}));
  return run;
}

}  // namespace vexal::server::testing
