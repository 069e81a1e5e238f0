#include "findings/findings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <set>

#include "base/address.h"
#include "base/text.h"
#include "findings/route_hops.h"

namespace vexal {

namespace {

// The thresholds, each with the reason for its value.

// mtr and WinMTR send this many probes to every hop; a report that does not say is read so.
constexpr double kDefaultProbes = 8;
// With 8 probes, one lost probe is 12.5 %: as often chance as not. Two lost probes are a
// pattern worth naming.
constexpr long kSignificantLostProbes = 2;
// A rise in round-trip time that a player notices as a whole, about a frame at 30 frames a
// second, and well beyond the scatter of router answers.
constexpr double kLatencyStepMS = 30;
// A deviation of the node's round trips at which movement in the game starts to stutter.
constexpr double kJitterStDevMS = 15;
// A worst round trip this far above the average is a lag spike a player feels.
constexpr double kJitterSpikeMS = 80;
// The status exchange needs two round trips (the status, then the ping); a server that adds
// more than this to them is slow to answer, which players feel as a busy server.
constexpr double kStatusSlowExtraMS = 150;

constexpr std::string_view kResolvePrefix = "Resolve node: ";

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string percent(double value) {
  auto text = fixed(value, 1);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text + " %";
}

std::string milliseconds(double value) {
  return fixed(value, 1) + " ms";
}

long lostProbes(const routeHop& hop) {
  // The figures come from whoever uploaded the run: kept within what they can mean.
  const double sent = std::clamp(hop.sent.value_or(kDefaultProbes), 0.0, 1e6);
  const double loss = std::clamp(hop.lossPercent.value_or(0), 0.0, 100.0);
  return std::lround(loss * sent / 100);
}

bool isPrivate(const Address& address) {
  const auto& b = address.bytes;
  if (address.isV4()) {
    return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 169 && b[1] == 254) || b[0] == 127;
  }
  return (b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) || isLoopback(address);
}

bool isCarrierGradeNAT(const Address& address) {
  return address.isV4() && address.bytes[0] == 100 && (address.bytes[1] & 0xc0) == 64;
}

bool isPublic(const Address& address) {
  return !isPrivate(address) && !isCarrierGradeNAT(address);
}

std::string_view segmentPhrase(routeSegment segment) {
  switch (segment) {
    case routeSegment::home:
      return "your home network";
    case routeSegment::provider:
      return "your provider's network";
    case routeSegment::transit:
      return "a transit network";
    case routeSegment::destination:
      return "the node's network";
  }
  return {};
}

// "head (one, two)", leaving out the details that are not known.
std::string withDetails(std::string head, std::initializer_list<std::string_view> details) {
  std::string parts;
  for (const auto detail : details) {
    if (detail.empty()) continue;
    if (!parts.empty()) parts += ", ";
    parts += detail;
  }
  return parts.empty() ? head : head + " (" + parts + ")";
}

std::string capitalised(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  return text;
}

// The route as the rules read it, with what they ask of it.
struct routeView : nodeRoute {
  bool nodeAnswered() const { return destination && hops[*destination].answered(); }

  // The last hop that answered, if any did.
  std::optional<std::size_t> lastAnswered() const {
    for (std::size_t i = hops.size(); i-- > 0;) {
      if (hops[i].answered()) return i;
    }
    return std::nullopt;
  }

  // "hop 4 (198.51.100.7, AS64500, your provider's network)"
  std::string label(std::size_t i) const {
    const auto& hop = hops[i];
    return withDetails("hop " + std::to_string(hop.number),
                       {hop.address ? addressText(*hop.address) : std::string(), hop.asn,
                        segments[i] ? segmentPhrase(*segments[i]) : std::string_view()});
  }

  finding at(std::size_t i, std::string code, severity level, std::string text) const {
    const auto& hop = hops[i];
    return {.code = std::move(code),
            .level = level,
            .hop = hop.number,
            .address = hop.address ? addressText(*hop.address) : std::string(),
            .asn = hop.asn,
            .segment = segments[i],
            .text = std::move(text)};
  }
};

// Home, then the provider from carrier-grade NAT or the first public hop through the last hop
// in the first public hop's AS, the node's own AS at the end, and transit between. Without AS
// numbers the provider is the first public hop and the node's network the node alone.
std::vector<std::optional<routeSegment>> segmentsOf(const std::vector<routeHop>& hops,
                                                    std::optional<std::size_t> destination) {
  std::vector<std::optional<routeSegment>> segments(hops.size());
  std::optional<std::size_t> firstPublic;
  for (std::size_t i = 0; i < hops.size() && !firstPublic; ++i) {
    if (hops[i].address && isPublic(*hops[i].address)) firstPublic = i;
  }
  std::size_t lastProvider = firstPublic.value_or(0);
  if (firstPublic && !hops[*firstPublic].asn.empty()) {
    for (std::size_t i = *firstPublic; i < hops.size(); ++i) {
      if (hops[i].asn == hops[*firstPublic].asn) lastProvider = i;
    }
  }
  const std::string nodeASN = destination ? hops[*destination].asn : std::string();
  for (std::size_t i = 0; i < hops.size(); ++i) {
    const auto& address = hops[i].address;
    if (i == destination) {
      segments[i] = routeSegment::destination;
    } else if (!address) {
      continue;
    } else if (isCarrierGradeNAT(*address)) {
      segments[i] = routeSegment::provider;
    } else if (!firstPublic || i < *firstPublic) {
      segments[i] = routeSegment::home;
    } else if (i <= lastProvider) {
      segments[i] = routeSegment::provider;
    } else if (!nodeASN.empty() && hops[i].asn == nodeASN) {
      segments[i] = routeSegment::destination;
    } else {
      segments[i] = routeSegment::transit;
    }
  }
  // A hop that did not answer lies where its neighbours lie, when they agree.
  for (std::size_t i = 0; i < hops.size(); ++i) {
    if (segments[i] || hops[i].address) continue;
    std::optional<routeSegment> before, after;
    for (std::size_t j = i; j-- > 0;) {
      if (hops[j].address) {
        before = segments[j];
        break;
      }
    }
    for (std::size_t j = i + 1; j < hops.size(); ++j) {
      if (hops[j].address) {
        after = segments[j];
        break;
      }
    }
    if (before == after) segments[i] = before;
  }
  return segments;
}

std::optional<routeView> viewOf(const nodeChecks& checks) {
  auto route = readNodeRoute(checks);
  if (!route) return std::nullopt;
  return routeView{std::move(*route)};
}

// Loss that starts at one hop and is seen at every later hop that answered, the node
// included. The node losing a single probe is named, but as the chance it may be.
std::optional<std::size_t> readLoss(const routeView& route, std::vector<finding>& out) {
  if (!route.nodeAnswered()) return std::nullopt;
  const auto node = *route.destination;
  const auto& target = route.hops[node];
  const long lost = lostProbes(target);
  if (lost == 1) {
    out.push_back(
        route.at(node, "single-probe-lost", severity::info,
                 "One probe to the node got no answer (" + percent(*target.lossPercent) +
                     "): one probe in " + fixed(target.sent.value_or(kDefaultProbes), 0) +
                     " is as likely chance as loss. If the game stutters, run the check again."));
    return std::nullopt;
  }
  if (lost < kSignificantLostProbes) return std::nullopt;
  std::size_t start = node;
  for (std::size_t i = node; i-- > 0;) {
    const auto& hop = route.hops[i];
    if (!hop.address) continue;  // says nothing either way
    if (!hop.answered() || hop.lossPercent.value_or(0) <= 0) break;
    start = i;
  }
  const std::string figure = percent(*target.lossPercent) + " of probes to the node got no answer.";
  out.push_back(route.at(
      start, "route-loss", severity::problem,
      start == node ? "Packets are lost at the node itself, " + route.label(start) +
                          ", while every hop before it answered in full: " + figure
                    : "Packets are lost from " + route.label(start) + " onwards: " + figure));
  return start;
}

// Hops that drop or ignore probes while the hops after them lose fewer or none: routers that
// limit their answers to probes, and forward the game's traffic as usual.
void readIgnoredProbes(const routeView& route, std::optional<std::size_t> lossStart,
                       std::vector<finding>& out) {
  const auto end = route.nodeAnswered() ? route.destination : route.lastAnswered();
  if (!end) return;
  for (std::size_t i = 0; i < *end && i < lossStart.value_or(*end); ++i) {
    const auto& hop = route.hops[i];
    const double loss = hop.answered() ? hop.lossPercent.value_or(0) : 100;
    if (hop.answered() && lostProbes(hop) < kSignificantLostProbes) continue;
    bool laterLoseLess = true;
    for (std::size_t j = i + 1; j <= *end; ++j) {
      if (route.hops[j].answered() && route.hops[j].lossPercent.value_or(0) >= loss) {
        laterLoseLess = false;
      }
    }
    if (!laterLoseLess) continue;
    const std::string hopText = capitalised(route.label(i));
    out.push_back(route.at(
        i, "hop-ignores-probes", severity::info,
        hop.answered()
            ? hopText + " left " + percent(loss) +
                  " of probes unanswered, but the hops after it lost fewer or none: the router "
                  "limits its answers to probes and forwards the game's traffic as usual."
            : hopText + " did not answer probes, but the hops after it did: the router does not "
                        "answer probes and forwards the game's traffic as usual."));
  }
}

enum class connectFailure { refused, timeout, other };

// The connector's words on either platform the agent runs on.
connectFailure connectFailureOf(std::string_view error) {
  const auto text = asciiLower(error);
  if (text.find("refused") != std::string::npos) return connectFailure::refused;
  if (text.find("timed out") != std::string::npos ||
      text.find("did not properly respond") != std::string::npos ||
      text.find("deadline exceeded") != std::string::npos) {
    return connectFailure::timeout;
  }
  return connectFailure::other;
}

void readRouteEnd(const routeView& route, const nodeChecks& checks, std::vector<finding>& out) {
  if (route.nodeAnswered()) return;
  if (checks.TCP.OK || checks.MC.OK) {
    finding item{.code = "destination-ignores-probes",
                 .level = severity::info,
                 .segment = routeSegment::destination,
                 .text =
                     "The node did not answer route probes, but its game port answered: it "
                     "ignores probes, which is common and does not affect the game."};
    if (route.destination) {
      item = route.at(*route.destination, item.code, item.level, item.text);
    }
    out.push_back(std::move(item));
    return;
  }
  if (connectFailureOf(checks.TCP.Error) == connectFailure::refused) return;
  const auto last = route.lastAnswered();
  if (!last) {
    out.push_back({.code = "route-ends",
                   .level = severity::problem,
                   .text = "No hop of the route answered, and the node's game port could not be "
                           "reached either: the connection fails close to your end."});
    return;
  }
  out.push_back(route.at(*last, "route-ends", severity::problem,
                         "Nothing answered past " + route.label(*last) +
                             ", and the node's game port could not be reached either: the "
                             "route to the node ends there."));
}

std::string_view stepReason(std::optional<routeSegment> segment) {
  switch (segment.value_or(routeSegment::transit)) {
    case routeSegment::home:
      return " Inside your home network that points to Wi-Fi, a powerline adapter or a busy "
             "connection.";
    case routeSegment::provider:
      return " That is your provider's network: a long or busy line, or a congested link of "
             "theirs.";
    case routeSegment::transit:
      return " A long-distance link in a transit network is normal.";
    case routeSegment::destination:
      return " That is the node's own network.";
  }
  return {};
}

// The biggest rise in round-trip time between two answering hops, or between the player's
// computer and the first, that stays risen to the node: where the time to the node is spent.
void readLatencyStep(const routeView& route, std::vector<finding>& out) {
  if (!route.nodeAnswered() || !route.hops[*route.destination].average) return;
  // The player's computer first, at no time at all.
  std::vector<std::optional<std::size_t>> timed{std::nullopt};
  for (std::size_t i = 0; i <= *route.destination; ++i) {
    if (route.hops[i].answered() && route.hops[i].average) timed.push_back(i);
  }
  auto averageAt = [&](std::size_t p) { return timed[p] ? *route.hops[*timed[p]].average : 0.0; };
  double biggest = 0;
  std::size_t from = 0;
  for (std::size_t p = 0; p + 1 < timed.size(); ++p) {
    double lowestAfter = averageAt(p + 1);
    for (std::size_t q = p + 1; q < timed.size(); ++q)
      lowestAfter = std::min(lowestAfter, averageAt(q));
    const double rise = lowestAfter - averageAt(p);
    if (rise > biggest) {
      biggest = rise;
      from = p;
    }
  }
  if (biggest < kLatencyStepMS) return;
  const auto after = *timed[from + 1];
  const auto segment = route.segments[after];
  out.push_back(route.at(after, "latency-step",
                         segment == routeSegment::transit ? severity::info : severity::warning,
                         "The round trip rises by " + milliseconds(biggest) + " from " +
                             (timed[from] ? route.label(*timed[from]) : "your computer") + " to " +
                             route.label(after) + " and stays risen to the node: that link takes " +
                             milliseconds(biggest) + " of the node's " +
                             milliseconds(*route.hops[*route.destination].average) + "." +
                             std::string(stepReason(segment))));
}

void readJitter(const routeView& route, std::vector<finding>& out) {
  if (!route.nodeAnswered()) return;
  const auto& node = route.hops[*route.destination];
  if (!node.average) return;
  const bool deviates = node.stdev && *node.stdev >= kJitterStDevMS;
  const bool spikes = node.worst && *node.worst - *node.average >= kJitterSpikeMS;
  if (!deviates && !spikes) return;
  std::string text =
      "Round trips to the node vary a lot: " + milliseconds(*node.average) + " on average";
  if (node.best && node.worst) {
    text += ", from " + milliseconds(*node.best) + " to " + milliseconds(*node.worst);
  }
  if (node.stdev) text += ", a deviation of " + milliseconds(*node.stdev);
  text += ". Players feel this as lag spikes and rubber-banding.";
  out.push_back(route.at(*route.destination, "jitter", severity::warning, std::move(text)));
}

void readConnection(const nodeChecks& checks, std::vector<finding>& out) {
  if (!checks.TCP.OK) {
    switch (connectFailureOf(checks.TCP.Error)) {
      case connectFailure::refused:
        out.push_back({.code = "tcp-refused",
                       .level = severity::problem,
                       .segment = routeSegment::destination,
                       .text = "The node refused connections to its game port (25565): the game "
                               "server is not running, or not on that port."});
        break;
      case connectFailure::timeout:
        out.push_back({.code = "tcp-timeout",
                       .level = severity::problem,
                       .text = "Connections to the node's game port (25565) got no answer in "
                               "time: a firewall drops them, or the node is down."});
        break;
      case connectFailure::other:
        out.push_back(
            {.code = "tcp-failed",
             .level = severity::problem,
             .text = "The connection to the node's game port (25565) failed: " + checks.TCP.Error});
        break;
    }
    return;
  }
  if (!checks.MC.OK) {
    out.push_back({.code = "status-failed",
                   .level = severity::problem,
                   .segment = routeSegment::destination,
                   .text = "The game port accepts connections, but the server did not answer "
                           "the status exchange: " +
                           checks.MC.Error});
    return;
  }
  if (!checks.TCP.LatencyMS || !checks.MC.LatencyMS) return;
  const double roundTrip = *checks.TCP.LatencyMS;
  if (*checks.MC.LatencyMS > 2 * roundTrip + kStatusSlowExtraMS) {
    out.push_back({.code = "status-slow",
                   .level = severity::warning,
                   .segment = routeSegment::destination,
                   .text = "The server took " + milliseconds(*checks.MC.LatencyMS) +
                           " to answer the status exchange, which needs two round trips of " +
                           milliseconds(roundTrip) + ": the server is busy."});
  }
}

bool troubled(const finding& item) {
  return item.level != severity::info;
}

// Findings whose hop is where a node's trouble starts.
bool startsTrouble(const finding& item) {
  return !item.address.empty() && (item.code == "route-loss" || item.code == "route-ends");
}

// The findings by severity, keeping their order within each: one pass for each severity
// rather than std::stable_sort, whose temporary buffer clang marks deprecated in this
// standard library.
std::vector<finding> mostSevereFirst(std::vector<finding> found) {
  std::vector<finding> out;
  out.reserve(found.size());
  for (const auto level : {severity::problem, severity::warning, severity::info}) {
    for (auto& item : found) {
      if (item.level == level) out.push_back(std::move(item));
    }
  }
  return out;
}

}  // namespace

std::optional<nodeRoute> readNodeRoute(const nodeChecks& checks) {
  auto report = readRouteReport(checks.MTR.Report);
  if (!report) return std::nullopt;
  nodeRoute route{.hops = std::move(report->hops)};
  if (auto node = parseAddress(checks.Address)) {
    const auto target = node->unmapped().withoutZone();
    for (std::size_t i = route.hops.size(); i-- > 0;) {
      if (route.hops[i].address == target) {
        route.destination = i;
        break;
      }
    }
  }
  route.segments = segmentsOf(route.hops, route.destination);
  return route;
}

std::vector<finding> readNodeFindings(const nodeChecks& checks) {
  std::vector<finding> out;
  if (checks.Address.empty()) {
    auto cause = checks.TCP.Error;
    if (cause.starts_with(kResolvePrefix)) cause.erase(0, kResolvePrefix.size());
    out.push_back({.code = "dns-failed",
                   .level = severity::problem,
                   .text = "The node's name could not be looked up, so nothing else could be "
                           "checked: " +
                           cause});
    return out;
  }
  if (auto route = viewOf(checks)) {
    const auto lossStart = readLoss(*route, out);
    readIgnoredProbes(*route, lossStart, out);
    readRouteEnd(*route, checks, out);
    readLatencyStep(*route, out);
    readJitter(*route, out);
  } else if (!checks.MTR.Error.empty()) {
    out.push_back({.code = "route-unmeasured",
                   .level = severity::info,
                   .text = "The route could not be measured: " + checks.MTR.Error});
  }
  readConnection(checks, out);
  return mostSevereFirst(std::move(out));
}

runFindings readRunFindings(const upload& run) {
  runFindings out;
  // Where each node's trouble starts, by the address of that hop.
  std::map<std::string, std::vector<std::pair<std::string, const finding*>>> starts;
  bool anyTrouble = false;
  for (const auto& checks : run.Checks) {
    out.nodes.push_back({checks.Node, checks.Address, readNodeFindings(checks)});
  }
  for (const auto& node : out.nodes) {
    for (const auto& item : node.findings) {
      anyTrouble = anyTrouble || troubled(item);
      if (startsTrouble(item)) starts[item.address].emplace_back(node.node, &item);
    }
  }
  for (const auto& [address, nodes] : starts) {
    std::set<std::string> names;
    for (const auto& [name, item] : nodes) names.insert(name);
    if (names.size() < 2) continue;
    const finding& first = *nodes.front().second;
    std::string list;
    for (const auto& name : names) list += (list.empty() ? "" : ", ") + name;
    out.run.push_back(
        {.code = "shared-hop",
         .level = severity::problem,
         .hop = first.hop,
         .address = address,
         .asn = first.asn,
         .segment = first.segment,
         .text = "The trouble of " + std::to_string(names.size()) + " nodes (" + list +
                 ") starts at the same hop, " +
                 withDetails(address, {first.asn, first.segment ? segmentPhrase(*first.segment)
                                                                : std::string_view()}) +
                 ": it lies on the part of the route they share, usually your own network or "
                 "your provider's."});
  }
  if (!anyTrouble && !run.Checks.empty()) {
    out.run.push_back({.code = "all-clear",
                       .level = severity::info,
                       .text = "Every node was reached and answered without trouble."});
  }
  return out;
}

std::string_view severityName(severity level) {
  switch (level) {
    case severity::problem:
      return "problem";
    case severity::warning:
      return "warning";
    case severity::info:
      return "info";
  }
  return {};
}

std::string_view segmentName(routeSegment segment) {
  switch (segment) {
    case routeSegment::home:
      return "home";
    case routeSegment::provider:
      return "provider";
    case routeSegment::transit:
      return "transit";
    case routeSegment::destination:
      return "destination";
  }
  return {};
}

void writeJSON(json::Writer& writer, const finding& item) {
  writer.beginObject()
      .key("code")
      .string(item.code)
      .key("severity")
      .string(severityName(item.level));
  if (item.hop) writer.key("hop").integer(*item.hop);
  if (!item.address.empty()) writer.key("address").string(item.address);
  if (!item.asn.empty()) writer.key("asn").string(item.asn);
  if (item.segment) writer.key("segment").string(segmentName(*item.segment));
  writer.key("text").string(item.text).endObject();
}

void writeJSON(json::Writer& writer, const runFindings& findings) {
  writer.beginObject().key("run").beginArray();
  for (const auto& item : findings.run) writeJSON(writer, item);
  writer.endArray().key("nodes").beginArray();
  for (const auto& node : findings.nodes) {
    writer.beginObject().key("node").string(node.node).key("address").string(node.address);
    writer.key("findings").beginArray();
    for (const auto& item : node.findings) writeJSON(writer, item);
    writer.endArray().endObject();
  }
  writer.endArray().endObject();
}

}  // namespace vexal
