/*
 * Checks how route reports and port checks become findings, for one node and for a whole run.
 * Small tables of hops are turned into report JSON by reportOf and wrapped by checksOf into the
 * nodeChecks that readNodeFindings takes, so the cases also pass through the report parser. A
 * parameterised suite covers codes, severities and places; the separate tests after it cover
 * wording, findings shared between nodes, JSON output, segments and malformed reports.
 */
#include "findings/findings.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/json.h"
#include "findings/route_hops.h"

namespace {

using vexal::finding;
using vexal::routeSegment;
using vexal::severity;

// One hop of a hand-made route report; "???" for a hop that did not answer.
struct hop {
  // The tables fill these members by position, so their order matters: {kNode, 0, 30, "", 22.0,
  // 95} means no loss, average 30, no AS number, deviation 22 and worst 95.
  const char* host;
  double loss = 0;
  double average = 10;
  const char* asn = "";
  double stdev = 0.5;
  double worst = 0;  // 0: a little above the average
};

// Writes the nested form report, then mtr and hubs, with the hops numbered from 1 in the order
// given. Silent hops take a number too, which is why the expected hop numbers count them.
std::string reportOf(const std::vector<hop>& hops, const std::string& destination) {
  vexal::json::Writer writer;
  writer.beginObject().key("report").beginObject();
  writer.key("mtr").beginObject().key("dst").string(destination).key("tool").string("mtr");
  writer.endObject().key("hubs").beginArray();
  int count = 0;
  for (const auto& h : hops) {
    writer.beginObject().key("count").integer(++count).key("host").string(h.host);
    // An empty string leaves the key out altogether, as in a report made without AS lookups.
    if (*h.asn) writer.key("ASN").string(h.asn);
    // With 8 probes sent, one lost probe is 12.5 %, so the tables use multiples of that: 25 is two
    // probes and 62.5 is five.
    writer.key("Loss%").number(h.loss).key("Snt").integer(8);
    if (std::string_view(h.host) != "???") {
      writer.key("Last").number(h.average).key("Avg").number(h.average);
      writer.key("Best").number(h.average - 0.5);
      writer.key("Wrst").number(h.worst > 0 ? h.worst : h.average + 1);
      writer.key("StDev").number(h.stdev);
    }
    writer.endObject();
  }
  writer.endArray().endObject().endObject();
  // A report that the writer could not finish stops the case here, before its text reaches the
  // reader.
  return std::move(writer).finish().value();
}

// Serves as the checks' Address, as the report's dst and as the host of a last hop that answers,
// so the route can be seen to reach the node.
constexpr const char* kNode = "203.0.113.10";

// The defaults describe a healthy server, so a case names just what differs. The error text is
// used only when a check fails.
struct outcome {
  bool tcp = true;
  bool status = true;
  const char* tcpError = "";
  double tcpMS = 20;
  double statusMS = 42;
};

// Of the MTR record only Report is filled in; its OK flag and summary figures keep their defaults.
// A clean route must still give no findings, so these cases rest on the hops in the report.
vexal::nodeChecks checksOf(const std::vector<hop>& hops, outcome result = {}) {
  vexal::nodeChecks checks{.Node = "Node Alpha", .Address = kNode};
  checks.MTR.Report = reportOf(hops, kNode);
  checks.TCP = {.OK = result.tcp, .Error = result.tcpError};
  // A failed check has no latency, so the member stays unset instead of holding a misleading
  // number.
  if (result.tcp) checks.TCP.LatencyMS = result.tcpMS;
  checks.MC.OK = result.status;
  if (result.status) {
    checks.MC.LatencyMS = result.statusMS;
  } else {
    // When the port itself fails, the status check repeats its error. The refused and timed-out
    // cases expect no separate status finding for that; "status-failed" needs a port that accepts.
    checks.MC.Error = result.tcp ? "Minecraft status: end of file" : result.tcpError;
  }
  return checks;
}

// What a case must give: codes with their severity, hop and segment, in order.
struct expected {
  const char* code;
  severity level;
  // Left out, hop and segment are still compared: nullopt demands that the finding names none.
  // "tcp-timeout" must therefore come without either.
  std::optional<int> hop = std::nullopt;
  std::optional<routeSegment> segment = std::nullopt;
};

struct routeCase {
  // Also becomes part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  std::vector<hop> hops;
  outcome result;
  std::vector<expected> findings;
};

// GoogleTest finds this by argument-dependent lookup and prints the name; otherwise a failure
// would show the raw bytes of the struct.
void PrintTo(const routeCase& c, std::ostream* os) {
  *os << c.name;
}

// A home router, carrier-grade NAT, the provider's AS64500, a transit AS64510, the node's
// AS64501.
std::vector<hop> routeWith(double providerLoss, double transitLoss, double nodeLoss) {
  // Hops 3 and 4 share the provider's loss, hop 5 is transit and hop 6 the node. The averages
  // climb gently from 1 to 12 ms, so loss is the only thing a case built on this can report.
  return {{"192.168.1.1", 0, 1},
          {"100.64.0.1", 0, 6},
          {"198.51.100.7", providerLoss, 8, "AS64500"},
          {"198.51.100.9", providerLoss, 9, "AS64500"},
          {"192.0.2.33", transitLoss, 11, "AS64510"},
          {kNode, nodeLoss, 12, "AS64501"}};
}

// An empty last list means that no finding may appear. Loss counts as route loss when it carries
// on to the node: 37.5, 12.5, 25 starts at hop 3, whereas 62.5 followed by 0 and 0 is a router
// ignoring probes. Latency follows the same idea: 10 to 95 ms is a step because 92 and 96 follow,
// but 180 followed by 11 is not. The port also matters, since a silent node is mere information
// while its port answers, and becomes a broken route when the connection times out.
const routeCase kRoutes[] = {
    {"CleanRouteHasNothingToSay", routeWith(0, 0, 0), {}, {}},
    {"LossFromTheProviderOnwards",
     routeWith(25, 25, 25),
     {},
     {{"route-loss", severity::problem, 3, routeSegment::provider}}},
    // Small samples: later hops may lose fewer probes than the first lossy one, but some.
    {"LossThatVariesButPersistsToTheNode",
     routeWith(37.5, 12.5, 25),
     {},
     {{"route-loss", severity::problem, 3, routeSegment::provider}}},
    {"LossAtOneMiddleHopOnlyIsARouterIgnoringProbes",
     {{"192.168.1.1", 0, 1},
      {"198.51.100.7", 62.5, 8, "AS64500"},
      {"192.0.2.33", 0, 11, "AS64510"},
      {kNode, 0, 12, "AS64501"}},
     {},
     {{"hop-ignores-probes", severity::info, 2, routeSegment::provider}}},
    {"LossAtTheLastMiddleHopAndTheNode",
     {{"192.168.1.1", 0, 1},
      {"198.51.100.7", 0, 8, "AS64500"},
      {"192.0.2.33", 50, 11, "AS64510"},
      {kNode, 50, 12, "AS64501"}},
     {},
     {{"route-loss", severity::problem, 3, routeSegment::transit}}},
    {"LossAtTheNodeAlone",
     {{"192.168.1.1", 0, 1}, {"198.51.100.7", 0, 8, "AS64500"}, {kNode, 25, 12, "AS64501"}},
     {},
     {{"route-loss", severity::problem, 3, routeSegment::destination}}},
    {"OneProbeInEightIsNotCalledLoss",
     routeWith(0, 0, 12.5),
     {},
     {{"single-probe-lost", severity::info, 6, routeSegment::destination}}},
    {"NodeIgnoresProbesWhileItsPortAnswers",
     {{"192.168.1.1", 0, 1}, {"198.51.100.7", 0, 8, "AS64500"}, {"???", 100}},
     {},
     {{"destination-ignores-probes", severity::info, std::nullopt, routeSegment::destination}}},
    {"NodeListedWithoutAnswersWhileItsPortAnswers",
     {{"192.168.1.1", 0, 1}, {"198.51.100.7", 0, 8, "AS64500"}, {kNode, 100, 0, "AS64501"}},
     {},
     {{"destination-ignores-probes", severity::info, 3, routeSegment::destination}}},
    {"UnansweredHopInTheMiddle",
     {{"192.168.1.1", 0, 1}, {"198.51.100.7", 0, 8}, {"???", 100}, {kNode, 0, 12}},
     {},
     {{"hop-ignores-probes", severity::info, 3, std::nullopt}}},
    // The Linux route tool without AS lookups: the provider is the first public hop.
    {"WithoutASNumbers",
     {{"10.0.0.1", 0, 1},
      {"198.51.100.7", 0, 8},
      {"198.51.100.9", 25, 9},
      {"192.0.2.33", 25, 11},
      {kNode, 25, 12}},
     {},
     {{"route-loss", severity::problem, 3, routeSegment::transit}}},
    {"RouteEndsAndThePortCannotBeReached",
     {{"192.168.1.1", 0, 1}, {"198.51.100.7", 0, 8, "AS64500"}, {"???", 100}, {"???", 100}},
     {.tcp = false, .status = false, .tcpError = "Connection timed out"},
     {{"route-ends", severity::problem, 2, routeSegment::provider},
      {"tcp-timeout", severity::problem}}},
    {"NothingAnswersAtAll",
     {{"???", 100}, {"???", 100}},
     {.tcp = false, .status = false, .tcpError = "context deadline exceeded"},
     {{"route-ends", severity::problem}, {"tcp-timeout", severity::problem}}},
    {"RefusedPortIsNoBrokenRoute",
     {{"192.168.1.1", 0, 1}, {"198.51.100.7", 0, 8}, {"???", 100}},
     {.tcp = false, .status = false, .tcpError = "Connection refused"},
     {{"tcp-refused", severity::problem, std::nullopt, routeSegment::destination}}},
    {"RefusedInWindowsWords",
     routeWith(0, 0, 0),
     {.tcp = false,
      .status = false,
      .tcpError = "No connection could be made because the target machine actively refused it."},
     {{"tcp-refused", severity::problem, std::nullopt, routeSegment::destination}}},
    {"LatencyStepInTransitIsNormal",
     {{"192.168.1.1", 0, 1},
      {"198.51.100.7", 0, 8, "AS64500"},
      {"192.0.2.33", 0, 10, "AS64510"},
      {"192.0.2.34", 0, 95, "AS64510"},
      {"192.0.2.35", 0, 92, "AS64510"},
      {kNode, 0, 96, "AS64501"}},
     {},
     {{"latency-step", severity::info, 4, routeSegment::transit}}},
    {"LatencyStepAtHome",
     {{"192.168.1.1", 0, 45}, {"198.51.100.7", 0, 50, "AS64500"}, {kNode, 0, 52, "AS64501"}},
     {},
     {{"latency-step", severity::warning, 1, routeSegment::home}}},
    // A router that answers probes slowly is no step: the hops after it are fast again.
    {"SlowAnswerAtOneHopIsNoStep",
     {{"192.168.1.1", 0, 1},
      {"198.51.100.7", 0, 180, "AS64500"},
      {"192.0.2.33", 0, 11, "AS64510"},
      {kNode, 0, 12, "AS64501"}},
     {},
     {}},
    {"Jitter",
     {{"192.168.1.1", 0, 1}, {"198.51.100.7", 0, 8}, {kNode, 0, 30, "", 22.0, 95}},
     {},
     {{"jitter", severity::warning, 3, routeSegment::destination}}},
    {"StatusFailsWhileThePortAccepts",
     routeWith(0, 0, 0),
     {.status = false},
     {{"status-failed", severity::problem, std::nullopt, routeSegment::destination}}},
    {"StatusSlow",
     routeWith(0, 0, 0),
     {.tcpMS = 20, .statusMS = 412},
     {{"status-slow", severity::warning, std::nullopt, routeSegment::destination}}},
};

// Carries no state; TEST_P needs a fixture class to take its parameter from.
class Findings : public ::testing::TestWithParam<routeCase> {};

TEST_P(Findings, ReadTheRouteAndChecksAsAReaderWould) {
  const auto found = vexal::readNodeFindings(checksOf(GetParam().hops, GetParam().result));
  // Fatal, because the loop indexes the expected list by position. The lambda runs only on a
  // mismatch and lists every finding received, so an unexpected one can be read from the output.
  ASSERT_EQ(found.size(), GetParam().findings.size()) << [&] {
    std::string codes;
    for (const auto& f : found) codes += f.code + ": " + f.text + "\n";
    return codes;
  }();
  // Findings are compared in order, so a route finding listed before a port finding must also be
  // produced first.
  for (std::size_t i = 0; i < found.size(); ++i) {
    const auto& want = GetParam().findings[i];
    EXPECT_EQ(found[i].code, want.code) << i;
    EXPECT_EQ(found[i].level, want.level) << found[i].code;
    EXPECT_EQ(found[i].hop, want.hop) << found[i].code;
    EXPECT_EQ(found[i].segment, want.segment) << found[i].code;
    // Only presence is checked here; the exact wording is left to the FindingText tests.
    EXPECT_FALSE(found[i].text.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, Findings, ::testing::ValuesIn(kRoutes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FindingText, NamesTheHopAndTheFigure) {
  const auto found = vexal::readNodeFindings(checksOf(routeWith(25, 25, 25)));
  ASSERT_FALSE(found.empty());
  // Hop 3 is the first of the two lossy AS64500 hops, and the sentence must name that one. The
  // figure is the loss at the node, printed without decimals.
  EXPECT_EQ(found[0].text,
            "Packets are lost from hop 3 (198.51.100.7, AS64500, your provider's network) "
            "onwards: 25 % of probes to the node got no answer.");
  EXPECT_EQ(found[0].address, "198.51.100.7");
  EXPECT_EQ(found[0].asn, "AS64500");
}

TEST(FindingText, ResolutionAndMissingRouteToolSayWhy) {
  vexal::nodeChecks unresolved{.Node = "Node Bravo"};
  // The same failure stands in all three checks but must be told once, as a single finding.
  unresolved.MTR.Error = unresolved.TCP.Error = unresolved.MC.Error =
      "Resolve node: Name or service not known";
  const auto dns = vexal::readNodeFindings(unresolved);
  ASSERT_EQ(dns.size(), 1u);
  EXPECT_EQ(dns[0].code, "dns-failed");
  EXPECT_EQ(dns[0].level, severity::problem);
  EXPECT_TRUE(dns[0].text.ends_with(": Name or service not known")) << dns[0].text;

  auto unmeasured = checksOf(routeWith(0, 0, 0));
  // Replaces the whole record, which also removes the report made by checksOf. The port and status
  // checks stay healthy, so the missing route is all that remains to tell.
  unmeasured.MTR = {.Error = "Install mtr and add its directory to PATH."};
  const auto route = vexal::readNodeFindings(unmeasured);
  ASSERT_EQ(route.size(), 1u);
  EXPECT_EQ(route[0].code, "route-unmeasured");
  EXPECT_EQ(route[0].level, severity::info);
}

TEST(RunFindings, TroubleStartingAtOneHopForSeveralNodesIsShared) {
  vexal::upload run{.ID = "5b0e7c42-9d1a-4f3e-8a27-61c4d09e3b55"};
  // The first two nodes lose different shares, 25 % and 37.5 %, but both from hop 3 at
  // 198.51.100.7. The match is on where the trouble starts, not on how much is lost. The third
  // node is clean and must not be counted.
  run.Checks = {checksOf(routeWith(25, 25, 25)), checksOf(routeWith(37.5, 37.5, 37.5)),
                checksOf(routeWith(0, 0, 0))};
  // checksOf names every node "Node Alpha", so the others need their own names for the text
  // checked below.
  run.Checks[1].Node = "Node Bravo";
  run.Checks[2].Node = "Node Charlie";
  const auto found = vexal::readRunFindings(run);
  ASSERT_EQ(found.nodes.size(), 3u);
  EXPECT_EQ(found.nodes[1].node, "Node Bravo");
  EXPECT_EQ(found.nodes[1].address, kNode);
  EXPECT_TRUE(found.nodes[2].findings.empty());
  ASSERT_EQ(found.run.size(), 1u);
  EXPECT_EQ(found.run[0].code, "shared-hop");
  EXPECT_EQ(found.run[0].level, severity::problem);
  EXPECT_EQ(found.run[0].address, "198.51.100.7");
  EXPECT_EQ(found.run[0].segment, routeSegment::provider);
  // Looks for this part alone, leaving the rest of the sentence free to change.
  EXPECT_NE(found.run[0].text.find("2 nodes (Node Alpha, Node Bravo)"), std::string::npos)
      << found.run[0].text;
}

TEST(RunFindings, AllClearOnlyWithoutProblemsOrWarnings) {
  vexal::upload run;
  // The second route loses probes at the transit hop only, which gives an informational finding.
  // That must not prevent the all-clear.
  run.Checks = {checksOf(routeWith(0, 0, 0)), checksOf(routeWith(0, 62.5, 0))};
  auto found = vexal::readRunFindings(run);
  ASSERT_EQ(found.run.size(), 1u);
  EXPECT_EQ(found.run[0].code, "all-clear");
  EXPECT_EQ(found.run[0].level, severity::info);

  // One failed status is a problem, so the all-clear goes. Only a single node has trouble, so
  // nothing shared takes its place and the run's list ends up empty.
  run.Checks.push_back(checksOf(routeWith(0, 0, 0), {.status = false}));
  found = vexal::readRunFindings(run);
  EXPECT_TRUE(found.run.empty());
}

TEST(RunFindings, WriteTheirJSONWithTheMembersThatApply) {
  vexal::upload run;
  run.Checks = {checksOf(routeWith(0, 0, 0), {.status = false})};
  vexal::json::Writer writer;
  writeJSON(writer, vexal::readRunFindings(run));
  // The finding has no hop, address or AS number, and those keys are left out, while the empty
  // "run" list is still written.
  EXPECT_EQ(std::move(writer).finish().value(),
            R"({"run":[],"nodes":[{"node":"Node Alpha","address":"203.0.113.10","findings":[)"
            R"({"code":"status-failed","severity":"problem","segment":"destination","text":)"
            R"("The game port accepts connections, but the server did not answer the status )"
            R"(exchange: Minecraft status: end of file"}]}]})");
}

TEST(NodeRoute, PlacesEveryHopInTheSegmentTheFindingsName) {
  auto hops = routeWith(0, 0, 0);
  // The later position goes first, so that the second insertion still counts from the original
  // indices. The silent hops end up at 2, between two provider hops, and at 5, between provider
  // and transit.
  hops.insert(hops.begin() + 4, {"???", 100});
  hops.insert(hops.begin() + 2, {"???", 100});
  const auto route = vexal::readNodeRoute(checksOf(hops));
  ASSERT_TRUE(route);
  ASSERT_EQ(route->hops.size(), 8u);
  // A silent hop lies where its neighbours agree it lies, and nowhere when they do not.
  const std::vector<std::optional<routeSegment>> segments{
      routeSegment::home,     routeSegment::provider,   routeSegment::provider,
      routeSegment::provider, routeSegment::provider,   std::nullopt,
      routeSegment::transit,  routeSegment::destination};
  EXPECT_EQ(route->segments, segments);
  // This is an index from 0, so 7 is the eighth hop; the hop numbers in findings count from 1.
  EXPECT_EQ(route->destination, 7u);

  vexal::nodeChecks unmeasured{.Node = "x", .Address = kNode};
  // Without a report there are no hops to place, so no route comes back even though the address is
  // known.
  EXPECT_FALSE(vexal::readNodeRoute(unmeasured));
}

TEST(RouteHops, AHostileReportReadsAsWhatItHolds) {
  // Members of the wrong kind read as absent; "AS???" is no AS number; counts that make no
  // sense give way to the hop's place.
  const auto report = vexal::readRouteReport(
      R"({"report":{"hubs":[{"count":"x","host":7,"Loss%":"50","ASN":"AS???"},)"
      R"({"count":-3,"host":"::ffff:192.0.2.1","Avg":1e400},null,[]]}})");
  ASSERT_TRUE(report);
  // The null and the empty array keep their places as hops without data, so the numbering of later
  // hops would not shift.
  ASSERT_EQ(report->hops.size(), 4u);
  EXPECT_EQ(report->hops[0].number, 1);
  EXPECT_EQ(report->hops[0].host, "");
  // The loss is the string "50", which is not converted to a number.
  EXPECT_FALSE(report->hops[0].lossPercent);
  EXPECT_EQ(report->hops[0].asn, "");
  EXPECT_EQ(report->hops[1].number, 2);
  ASSERT_TRUE(report->hops[1].address);
  // An IPv4 address mapped into IPv6 is reduced to its plain form, so it can match a node address
  // written as IPv4.
  EXPECT_EQ(vexal::addressText(*report->hops[1].address), "192.0.2.1");
  // 1e400 is beyond the range of a double and reads as no average; the rest of the hop is kept.
  EXPECT_FALSE(report->hops[1].average);
  // A report object without hubs gives no result at all, unlike one whose hubs hold unusable
  // entries.
  EXPECT_FALSE(vexal::readRouteReport("{\"report\":{}}"));
  EXPECT_FALSE(vexal::readRouteReport("not json"));

  // The reader never fails on such a report.
  vexal::nodeChecks checks{.Node = "x", .Address = "192.0.2.1"};
  // Negative loss and a probe count far beyond any integer type are both valid JSON numbers, so
  // they get past parsing. Only the absence of an exception is checked, not which findings result.
  checks.MTR.Report = R"({"report":{"hubs":[{"host":"192.0.2.1","Loss%":-40,"Snt":1e300}]}})";
  EXPECT_NO_THROW(vexal::readNodeFindings(checks));
}

}  // namespace
