/*
 * Builds the HTML page of one stored report as a single string, from the verdict down to the hop
 * tables. reportPage reads the findings once and hands the same result to the verdict, the summary
 * and the node sections, so these agree about every node. The helpers append to a shared output
 * string in page order and escape uploaded text on its way in. Sections, hop rows and links are
 * tied by ids made from the node's 1-based position in the upload and the hop number. The masking
 * and the comparison with a node's usual figures live here as functions of their own.
 */
#include "report_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

#include "base/address.h"
#include "base/json.h"
#include "base/text.h"
#include "json_member.h"
#include "page_frame.h"
#include "route_chart.h"

namespace vexal::server {

namespace {

// The classes problem, warning, info and clear set the two variables --c and --c-bg, which the
// boxes, finding items and tags then read, so severityName and verdictOf must return exactly these
// words. The hop table rules count columns: the first and those from the fourth (Loss) on are
// right-aligned, so moving a column in appendHopTable means changing the nth-child rules too. The
// seg classes set both fill, for SVG shapes, and background, for HTML elements.
constexpr std::string_view kStyle = R"css(
.meta{display:grid;grid-template-columns:max-content 1fr;gap:4px 18px;margin:0 0 24px}
.meta dt{color:var(--muted)}.meta dd{margin:0;overflow-wrap:anywhere}
.hops td:nth-child(n+4),.hops th:nth-child(n+4),.hops td:first-child,.hops th:first-child{text-align:right;white-space:nowrap}
.hops td:nth-child(2){overflow-wrap:anywhere;font-family:ui-monospace,SFMono-Regular,Consolas,monospace;font-size:.92em}
.hops tr:target{background:var(--info-bg)}
.checks{display:grid;grid-template-columns:repeat(auto-fit,minmax(220px,1fr));gap:12px}
.check{border:1px solid var(--line);border-radius:8px;padding:10px 14px}
.check h3{margin:0 0 4px}.check p{margin:2px 0}
.ok{color:var(--ok);font-weight:600}.bad{color:var(--bad);font-weight:600}
.reading{border-left:5px solid var(--c);background:var(--c-bg);border-radius:10px;padding:14px 18px;margin:0 0 20px}
.verdict{margin:0;font-size:18px;font-weight:600;overflow-wrap:anywhere}
.reading .findings{margin:10px 0 0}
.findings{list-style:none;padding:0;margin:0 0 14px}
.findings li{border-left:4px solid var(--c);background:var(--c-bg);border-radius:6px;padding:8px 12px;margin:0 0 6px;overflow-wrap:anywhere}
.reading .findings li{background:var(--card)}
.findings strong{color:var(--c);margin-right:6px}
.findings .ref{color:var(--muted);font-size:13px;white-space:nowrap}
.problem{--c:var(--problem);--c-bg:var(--problem-bg)}.warning{--c:var(--warning);--c-bg:var(--warning-bg)}
.info{--c:var(--info);--c-bg:var(--info-bg)}.clear{--c:var(--ok);--c-bg:var(--ok-bg)}
p.clear{color:var(--ok);margin:0 0 14px}
.usual{margin:0 0 12px}.usual p{margin:0 0 4px}.usual .flag{color:var(--warning);font-weight:600}
.chart .n text{font-weight:700;text-anchor:end}
.chart .loss text{text-anchor:end}.chart .muted text{fill:var(--muted)}.chart .bad text{fill:var(--bad)}
.chart .problem{fill:var(--problem);font-weight:700}.chart .warning{fill:var(--warning);font-weight:700}
.chart .info{fill:var(--info);font-weight:700}
.plot .range{stroke:var(--accent);stroke-opacity:.4;stroke-width:8}
.plot .avg{stroke:var(--accent);stroke-width:9;stroke-linecap:round}
.seg-home{fill:var(--seg-home);background:var(--seg-home)}.seg-provider{fill:var(--seg-provider);background:var(--seg-provider)}
.seg-transit{fill:var(--seg-transit);background:var(--seg-transit)}.seg-destination{fill:var(--seg-destination);background:var(--seg-destination)}
.key.range{background:var(--accent);opacity:.5;height:8px;width:18px;vertical-align:1px}
.key.avg{background:var(--accent);border-radius:50%;border:0;width:9px;height:9px}
.summary td[data-label]{white-space:nowrap}.summary code{overflow-wrap:anywhere}
.tag{display:inline-block;border-radius:4px;padding:0 6px;font-size:12px;font-weight:600;color:var(--c);background:var(--c-bg);border:1px solid var(--c)}
@media (max-width:520px){.reading{padding:12px 14px}.verdict{font-size:16px}
.summary,.summary tbody{display:block}.summary thead{display:none}
.summary tr{display:grid;grid-template-columns:repeat(3,auto);justify-content:space-between;gap:2px 10px;padding:8px 0;border-bottom:1px solid var(--line)}
.summary th,.summary td{border:0;padding:0}.summary th[scope=row],.summary td:nth-child(2){grid-column:1/-1}
.summary td[data-label]::before{content:attr(data-label);display:block;color:var(--muted);font-size:12px}
.hops th,.hops td{padding:5px 6px;font-size:13px}.hops td:nth-child(2){overflow-wrap:normal;white-space:nowrap}}
)css";

// A hop entry with this host text is shown as "no reply" in place of a name.
constexpr std::string_view kNoReplyHost = "???";

// Rounds to the given number of decimals: 12.345 with 1 gives "12.3". snprintf stops at the size
// of the buffer, so an extremely large value is cut to 63 characters and never written past the
// end.
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Keeps its one decimal even when it is zero, unlike percent: 30 gives "30.0 ms".
std::string milliseconds(double value) {
  return fixed(value, 1) + " ms";
}

// Rounds first and then drops a zero decimal, so 12.5 gives "12.5%", 12 gives "12%" and 0.04,
// which rounds to "0.0", gives "0%".
std::string percent(double value) {
  auto text = fixed(value, 1);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text + "%";
}

// "2024-05-01T12:34:56Z" as "2024-05-01 12:34:56 UTC".
std::string readableTime(std::string_view stamp) {
  // The length, the T at index 10 and the closing Z are all that is tested; the digits are not.
  // The two pieces taken are the 10 characters of the date and the 8 of the time, which skips the
  // T and the Z.
  if (stamp.size() == 20 && stamp[10] == 'T' && stamp.back() == 'Z') {
    return std::string(stamp.substr(0, 10)) + " " + std::string(stamp.substr(11, 8)) + " UTC";
  }
  // A stamp of another shape is shown as it came. Nothing is escaped here, so the caller has to do
  // it.
  return std::string(stamp);
}

// Returns finished markup, which must not go through htmlEscape again. The words carry the meaning
// as well as the colour.
std::string status(bool ok) {
  return ok ? "<span class=\"ok\">OK</span>" : "<span class=\"bad\">Failed</span>";
}

// The short form of a check for the summary table; a phone shows the label above it.
std::string summaryCell(std::string_view label, bool ok, const std::optional<double>& ms) {
  // The label goes into the attribute unescaped, so it has to be fixed text without quotes or
  // markup, as the callers pass.
  std::string out = "<td data-label=\"" + std::string(label) + "\">" + status(ok);
  // A time is left out of a failed check here, while the node's card shows a latency whenever
  // there is one.
  if (ok && ms) out += " <span class=\"muted\">" + milliseconds(*ms) + "</span>";
  return out + "</td>";
}

// Writes one row per check, in upload order. The findings are matched to the checks by index, so
// findings.nodes must hold an entry for each check in the same order.
void appendSummary(std::string& out, const upload& run, const runFindings& findings) {
  out +=
      "<section>\n<h2>Summary</h2>\n<table class=\"summary\">\n<thead><tr><th>Node</th>"
      "<th>Address</th><th>Route</th><th>TCP 25565</th><th>Minecraft</th></tr></thead>\n"
      "<tbody>\n";
  for (std::size_t i = 0; i < run.Checks.size(); ++i) {
    // The link counts from 1, as nodeAnchor does for the section ids: the check at index 0 leads
    // to node-1.
    const auto& node = run.Checks[i];
    out += "<tr><th scope=\"row\"><a href=\"#node-" + std::to_string(i + 1) + "\">" +
           htmlEscape(node.Node) + "</a>";
    // The node's findings come most severe first: its first says whether players feel it.
    const auto& found = findings.nodes[i].findings;
    // The emptiness test must come before front(), which is undefined on an empty vector. A node
    // whose first finding is only informational gets no tag, so the tags stay a sign of trouble.
    if (!found.empty() && found.front().level != severity::info) {
      const auto level = severityName(found.front().level);
      out += " <span class=\"tag " + std::string(level) + "\">" + std::string(level) + "</span>";
    }
    out += "</th>";
    out += node.Address.empty() ? "<td class=\"muted\">not resolved</td>"
                                : "<td><code>" + htmlEscape(node.Address) + "</code></td>";
    out += summaryCell("Route", node.MTR.OK, node.MTR.AverageMS);
    out += summaryCell("TCP 25565", node.TCP.OK, node.TCP.LatencyMS);
    out += summaryCell("Minecraft", node.MC.OK, node.MC.LatencyMS);
    out += "</tr>\n";
  }
  out += "</tbody>\n</table>\n</section>\n";
}

// The value is appended as markup, so uploaded text must be escaped before the call, as the
// version is. Formatted numbers can be passed directly.
void appendLine(std::string& out, std::string_view label, const std::string& escapedValue) {
  out += "<p><span class=\"muted\">";
  out += label;
  out += "</span> " + escapedValue + "</p>";
}

// Escapes the uploaded text itself, so callers pass it raw. An empty error leaves no empty
// paragraph behind.
void appendError(std::string& out, const std::string& error) {
  if (!error.empty()) out += "<p class=\"wrap\">" + htmlEscape(error) + "</p>";
}

// Serves both the TCP and the Minecraft check. An empty version leaves its line out, which is how
// the TCP card goes without one.
void appendConnectionCard(std::string& out, std::string_view title, const connectionCheck& check,
                          const std::string& version) {
  out += "<div class=\"check\"><h3>";
  out += title;
  out += "</h3><p>" + status(check.OK) + "</p>";
  if (check.LatencyMS) appendLine(out, "Latency", milliseconds(*check.LatencyMS));
  if (!version.empty()) appendLine(out, "Version", htmlEscape(version));
  appendError(out, check.Error);
  out += "</div>\n";
}

// Each figure is optional in the upload and its line is left out when absent, so a missing loss is
// not mistaken for a loss of 0%.
void appendRouteCard(std::string& out, const mtrCheck& check) {
  out += "<div class=\"check\"><h3>Route (MTR)</h3><p>" + status(check.OK) + "</p>";
  if (check.Hops) appendLine(out, "Hops", std::to_string(*check.Hops));
  if (check.LossPercent) appendLine(out, "Loss", percent(*check.LossPercent));
  if (check.AverageMS) appendLine(out, "Average", milliseconds(*check.AverageMS));
  appendError(out, check.Error);
  out += "</div>\n";
}

using numberFormat = std::string (*)(double);
// These small wrappers fix the number of decimals so that hopValue can take the format of a column
// as a plain function pointer.
std::string wholeNumber(double value) {
  return fixed(value, 0);
}
std::string oneDecimal(double value) {
  return fixed(value, 1);
}

// A text or number of a hop entry as cell contents; anything else shows nothing.
std::string hopValue(const json::Value& hop, std::string_view name, numberFormat format) {
  const auto* value = memberNamed(hop, name);
  if (!value) return {};
  // A string is shown as uploaded, escaped but without the column's format, even when it holds
  // digits.
  if (value->kind == json::Kind::string) return htmlEscape(value->text);
  if (value->kind != json::Kind::number) return {};
  // The JSON value keeps a number as text. If that text cannot be turned into a double, the cell
  // stays empty.
  const auto number = json::numberValue(value->text);
  return number ? format(*number) : std::string();
}

// Takes the 1-based position and not the node's name, so two nodes with the same name still get
// different ids and no uploaded text enters an id.
std::string nodeAnchor(std::size_t number) {
  return "node-" + std::to_string(number);
}

// Node 2 and hop 5 give "node-2-hop-5". The node part is needed because hop numbers start over
// with each route and ids must be unique on the page.
std::string hopAnchor(std::size_t node, int hop) {
  return nodeAnchor(node) + "-hop-" + std::to_string(hop);
}

// Changes ASCII lower-case letters only, whose codes lie 32 above their capitals: 'p' is 112 and
// becomes 80, 'P'. An empty word stays empty.
std::string capitalised(std::string_view word) {
  std::string out(word);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

// Each finding with its severity in words and colour, and a link to the row of its hop
// where `rows` has one.
void appendFindings(std::string& out, const std::vector<finding>& findings,
                    const std::map<int, std::string>& rows) {
  out += "<ul class=\"findings\">\n";
  for (const auto& item : findings) {
    const auto level = severityName(item.level);
    out += "<li class=\"" + std::string(level) + "\"><strong>" + capitalised(level) + "</strong>" +
           htmlEscape(item.text) + " <span class=\"ref\">";
    if (item.hop) {
      // A hop without a row in the table gets no link, since it would lead nowhere. The findings
      // of the whole run are passed with an empty map and so never link to a hop.
      if (const auto row = rows.find(*item.hop); row != rows.end()) {
        out += "<a href=\"#" + row->second + "\">hop " + std::to_string(*item.hop) + "</a> \u00b7 ";
      }
    }
    out += "<code>" + htmlEscape(item.code) + "</code></span></li>\n";
  }
  out += "</ul>\n";
}

// "A", "A and B", "A, B and C", "A, B, C and 2 more".
std::string nameList(const std::vector<std::string>& names) {
  constexpr std::size_t kNamed = 3;
  std::string out;
  const std::size_t shown = names.size() > kNamed ? kNamed : names.size();
  for (std::size_t i = 0; i < shown; ++i) {
    // The joining word is used before the last name only when no name was left out; otherwise the
    // count of the rest takes it. Two names give "A and B"; five give "A, B, C", and the line
    // after the loop adds " and 2 more".
    if (i > 0) out += i + 1 == shown && names.size() == shown ? " and " : ", ";
    out += names[i];
  }
  if (names.size() > shown) out += " and " + std::to_string(names.size() - shown) + " more";
  return out;
}

// The level is a view, so it must point at text that outlives the struct; verdictOf uses string
// literals.
struct verdict {
  std::string_view level;  // the class of the box: a severity, or "clear"
  std::string text;
};

// The run in one sentence: which nodes the player will feel trouble with, or that none.
verdict verdictOf(const runFindings& findings) {
  std::vector<std::string> problems, warnings;
  for (const auto& node : findings.nodes) {
    // The findings of a node come most severe first.
    if (node.findings.empty()) continue;
    // Only the first finding is looked at, so a node with both a problem and a warning is listed
    // as a problem alone. The two lists never share a node, which lets the sentence say "more" for
    // the warnings. A node with informational findings only enters neither list.
    if (node.findings.front().level == severity::problem) problems.push_back(node.node);
    if (node.findings.front().level == severity::warning) warnings.push_back(node.node);
  }
  const auto total = findings.nodes.size();
  // Puts the verb with the count so that it agrees with it: "1 of 3 nodes has", "2 of 3 nodes
  // have".
  const auto of = [&](std::size_t count) {
    return std::to_string(count) + " of " + std::to_string(total) +
           (count == 1 ? " nodes has" : " nodes have");
  };
  // Nodes with nothing but informational findings count as untroubled here, though their sections
  // still list those findings.
  if (problems.empty() && warnings.empty()) {
    return {"clear", total == 1 ? "The node was reached and answered without trouble."
                                : "All " + std::to_string(total) +
                                      " nodes were reached and answered without trouble."};
  }
  // With one node, counts and a name list would add nothing, so the sentence speaks of "the node".
  if (total == 1) {
    return problems.empty() ? verdict{"warning", "The node has a warning that players may feel."}
                            : verdict{"problem", "The node has a problem that players will feel."};
  }
  if (problems.empty()) {
    return {"warning", "No node has a problem, but " + of(warnings.size()) +
                           " a warning that players may feel: " + nameList(warnings) + "."};
  }
  // With three nodes, A having a problem and B a warning, the text becomes "1 of 3 nodes has a
  // problem that players will feel: A; 1 more has a warning: B." The box takes the class of the
  // worse level.
  std::string text =
      of(problems.size()) + " a problem that players will feel: " + nameList(problems);
  if (!warnings.empty()) {
    text += "; " + std::to_string(warnings.size()) +
            (warnings.size() == 1 ? " more has" : " more have") +
            " a warning: " + nameList(warnings);
  }
  return {"problem", text + "."};
}

void appendVerdict(std::string& out, const runFindings& findings) {
  const auto said = verdictOf(findings);
  // The sentence contains node names from the upload, unescaped until this point.
  out += "<div class=\"reading " + std::string(said.level) + "\">\n<p class=\"verdict\">" +
         htmlEscape(said.text) + "</p>\n";
  if (!findings.run.empty()) appendFindings(out, findings.run, {});
  out += "</div>\n";
}

// The rows of the hop table that findings link to, by hop number: the first row of each
// number that a finding names.
std::map<int, std::string> findingRows(const std::optional<nodeRoute>& route,
                                       const std::vector<finding>& findings, std::size_t node) {
  std::map<int, std::string> rows;
  if (!route) return rows;
  std::set<int> named;
  for (const auto& item : findings) {
    if (item.hop) named.insert(*item.hop);
  }
  for (const auto& hop : route->hops) {
    // The set limits the map to hops that a finding names, so other rows carry no id. emplace
    // keeps the entry already there when a number comes up again.
    if (named.contains(hop.number)) rows.emplace(hop.number, hopAnchor(node, hop.number));
  }
  return rows;
}

void appendHopTable(std::string& out, const json::Value& hubs,
                    const std::optional<nodeRoute>& route, const std::map<int, std::string>& rows) {
  out +=
      "<table class=\"hops\">\n<thead><tr><th>#</th><th>Host</th><th>ASN</th><th>Loss</th>"
      "<th>Sent</th><th>Last</th><th>Avg</th><th>Best</th><th>Worst</th><th>StDev</th></tr>"
      "</thead>\n<tbody>\n";
  // Hop numbers may repeat in a route, but an id may stand once in a document, so the numbers
  // already given an id are remembered.
  std::set<int> anchored;
  // Cells and rows end where the next one begins, as HTML lets them: a long route's table is
  // a third smaller without their end tags.
  for (std::size_t i = 0; i < hubs.elements.size(); ++i) {
    const auto& hop = hubs.elements[i];
    out += "<tr";
    // The route was read from the same list, one hop for each entry.
    if (route && i < route->hops.size()) {
      const int number = route->hops[i].number;
      const auto row = rows.find(number);
      // insert is reached only for a row that findings link to, and its second member is true the
      // first time a number is added. Later rows with that number are written without an id, and
      // the link goes to the first.
      if (row != rows.end() && anchored.insert(number).second) {
        out += " id=\"" + row->second + "\"";
      }
    }
    const auto* host = memberNamed(hop, "host");
    const bool noReply = host && host->kind == json::Kind::string && host->text == kNoReplyHost;
    // The leading bracket closes the row tag left open above, where the id may have been added.
    // The cells from here on must keep the order of the header.
    out += "><td>" + hopValue(hop, "count", wholeNumber);
    out += noReply ? "<td class=\"muted\">no reply" : "<td>" + hopValue(hop, "host", wholeNumber);
    out += "<td>" + hopValue(hop, "ASN", wholeNumber);
    out += "<td>" + hopValue(hop, "Loss%", percent);
    out += "<td>" + hopValue(hop, "Snt", wholeNumber);
    // These names are looked up in the uploaded entry and must match its keys exactly; "Wrst"
    // fills the column headed "Worst".
    for (const auto* column : {"Last", "Avg", "Best", "Wrst", "StDev"}) {
      out += "<td>" + hopValue(hop, column, oneDecimal);
    }
    out += "\n";
  }
  out += "</tbody>\n</table>\n";
}

// The route: where it was measured to, the chart of its hops and the table of their figures.
void appendRoute(std::string& out, const nodeChecks& node, std::size_t number,
                 const std::optional<nodeRoute>& route, const std::vector<finding>& findings,
                 const std::map<int, std::string>& rows) {
  out += "<h3>Route</h3>\n";
  // The pointers taken below lead into this parsed value, so it has to stay alive until the table
  // is written.
  const auto document = json::parse(node.MTR.Report);
  const json::Value* report = document ? memberNamed(*document, "report") : nullptr;
  const json::Value* hubs = report ? memberNamed(*report, "hubs") : nullptr;
  // A report that does not parse, or one without a hop list, ends in a plain note; the rest of the
  // node's section is unaffected.
  if (!hubs || hubs->kind != json::Kind::array) {
    out += "<p class=\"muted\">No hop list was reported.</p>\n";
    return;
  }
  std::string destination;
  if (const auto* mtr = memberNamed(*report, "mtr")) {
    const auto* tool = memberNamed(*mtr, "tool");
    const auto* dst = memberNamed(*mtr, "dst");
    if (tool && tool->kind == json::Kind::string && dst && dst->kind == json::Kind::string) {
      out += "<p class=\"muted\">Measured with " + htmlEscape(tool->text) + " towards <code>" +
             htmlEscape(dst->text) + "</code>.</p>\n";
    }
    // The target is kept even when the tool's name is missing and the sentence above is left out,
    // because the chart needs it too.
    if (dst && dst->kind == json::Kind::string) destination = dst->text;
  }
  // The chart needs hops that were read from the route; the table below is written from the raw
  // entries and appears without it as well.
  if (route && !route->hops.empty()) {
    out += routeChart(*route, findings,
                      {.id = nodeAnchor(number) + "-route",
                       .destination = destination.empty() ? node.Address : destination});
    out += routeChartLegend(*route);
  }
  appendHopTable(out, *hubs, route, rows);
}

// How this report stands against the node's usual figures, once the node has enough reports
// for its medians to mean something: a support desk sees at once whether the trouble is one
// player's alone.
void appendUsual(std::string& out, const nodeChecks& node, const nodeUsual* usual) {
  // Tests the pointer first: a node without known usual figures comes as null. In both cases
  // nothing is written, not even the box.
  if (!usual || usual->reports < kUsualMinimumReports) return;
  std::vector<std::string> figures;
  if (usual->tcpMS) figures.push_back("TCP connect " + milliseconds(*usual->tcpMS));
  if (usual->statusMS) figures.push_back("status " + milliseconds(*usual->statusMS));
  if (usual->destinationLoss) figures.push_back("loss " + percent(*usual->destinationLoss));
  out += "<div class=\"usual\"><p><span class=\"muted\">Usual for this node</span> (the median of "
         "its " + std::to_string(usual->reports) + " reports in the 7 days before this one)";
  // The first figure follows a colon and later ones a comma, as in ": TCP connect 30.0 ms, loss
  // 2%". With no figures the loop adds nothing and the full stop closes the sentence.
  for (std::size_t i = 0; i < figures.size(); ++i) out += (i ? ", " : ": ") + figures[i];
  out += ".</p>\n";
  for (const auto& flag : usualFlags(node, *usual)) {
    out += "<p class=\"flag\">" + htmlEscape(flag) + "</p>\n";
  }
  out += "</div>\n";
}

void appendNode(std::string& out, const nodeChecks& node, const nodeFindings& findings,
                const nodeUsual* usual, std::size_t number) {
  out += "<section id=\"" + nodeAnchor(number) + "\">\n<h2>" + htmlEscape(node.Node) + "</h2>\n";
  out += node.Address.empty() ? "<p class=\"muted\">The node's host did not resolve.</p>\n"
                              : "<p><span class=\"muted\">Address</span> <code>" +
                                    htmlEscape(node.Address) + "</code></p>\n";
  const auto route = readNodeRoute(node);
  // Worked out before the findings are written, because they link to these rows. The same map then
  // goes to the hop table, so that links and ids match.
  const auto rows = findingRows(route, findings.findings, number);
  if (findings.findings.empty()) {
    out += "<p class=\"clear\">Nothing to report: no trouble was found with this node.</p>\n";
  } else {
    appendFindings(out, findings.findings, rows);
  }
  appendUsual(out, node, usual);
  out += "<div class=\"checks\">\n";
  appendRouteCard(out, node.MTR);
  appendConnectionCard(out, "TCP connect (port 25565)", node.TCP, {});
  appendConnectionCard(out, "Minecraft status", node.MC, node.MC.Version);
  out += "</div>\n";
  if (!node.MTR.Report.empty()) appendRoute(out, node, number, route, findings.findings, rows);
  out += "</section>\n";
}

}  // namespace

// Covers element text and attributes in either kind of quote. Invalid bytes are replaced first.
// Going byte by byte is sound because every byte of a multi-byte UTF-8 character lies above the
// ASCII range and cannot equal one of these five. Each call escapes once more, so text must pass
// through exactly once: "&lt;" would become "&amp;lt;".
std::string htmlEscape(std::string_view text) {
  const std::string valid = toValidUTF8(text);
  std::string out;
  out.reserve(valid.size());
  for (char c : valid) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Shortens the uploader's address for display, on the page and in reportData alike. Text that is
// no address gives "unknown" and is not echoed.
std::string maskedAddress(std::string_view text) {
  auto parsed = parseAddress(text);
  if (!parsed) return "unknown";
  // An IPv4 address written in IPv6 form is unwrapped first, so that it is masked as IPv4;
  // otherwise the /48 mask would wipe out all of it.
  Address address = parsed->unmapped().withoutZone();
  if (address.isV4()) {
    return std::to_string(address.bytes[0]) + "." + std::to_string(address.bytes[1]) + "." +
           std::to_string(address.bytes[2]) + ".x";
  }
  // The first 6 bytes, 48 bits, are kept and the rest set to zero, which is what the "/48"
  // appended below says.
  for (std::size_t i = 6; i < address.bytes.size(); ++i) address.bytes[i] = 0;
  return addressText(address) + "/48";
}

// Compares one report with the node's medians and returns plain sentences; appendUsual escapes
// them. A figure missing on either side raises no flag.
std::vector<std::string> usualFlags(const nodeChecks& node, const nodeUsual& usual) {
  std::vector<std::string> out;
  const auto slower = [&](std::string_view check, const connectionCheck& now,
                          std::optional<double> median) {
    // A median of zero or less must stop here, as the next step divides by it. A failed check is
    // not called slow, even if it has a latency.
    if (!now.OK || !now.LatencyMS || !median || *median <= 0) return;
    const double times = *now.LatencyMS / *median;
    // Both limits must be reached, the ratio and the difference in milliseconds. With the ratio
    // alone, going from 1 ms to 5 ms would count as five times slower although nobody would notice
    // 4 ms.
    if (times < kUsualSlowerTimes || *now.LatencyMS - *median < kUsualSlowerMS) return;
    // The ratio is rounded down so that it is not overstated: 95 ms against 30 ms is 3.17 and
    // reads as 3.
    out.push_back(std::string(check) + ": " + fixed(std::floor(times), 0) +
                  "\u00d7 slower than usual for this node (" + milliseconds(*now.LatencyMS) +
                  " against " + milliseconds(*median) + ").");
  };
  slower("TCP connect", node.TCP, usual.tcpMS);
  slower("Minecraft status", node.MC, usual.statusMS);
  // Loss is compared by the difference in percentage points, not as a ratio, so a usual loss of 0%
  // works without a special case.
  if (node.MTR.LossPercent && usual.destinationLoss &&
      *node.MTR.LossPercent - *usual.destinationLoss >= kUsualMoreLossPoints) {
    out.push_back("Loss: " + percent(*node.MTR.LossPercent) +
                  " of probes to the node lost, where it usually loses " +
                  percent(*usual.destinationLoss) + ".");
  }
  return out;
}

std::string reportPage(const storedRun& stored, const upload& run,
                       std::span<const nodeUsual> usual) {
  const auto findings = readRunFindings(run);
  std::string out = pageHead("Network report " + stored.reportID, kStyle);
  out += "<h1>Network report</h1>\n";
  appendVerdict(out, findings);
  out += "<dl class=\"meta\">";
  out += "<dt>Report</dt><dd><code>" + htmlEscape(stored.reportID) + "</code></dd>";
  out += "<dt>Received</dt><dd>" + htmlEscape(readableTime(stored.receivedAt)) + "</dd>";
  out += "<dt>Measured from</dt><dd><code>" + htmlEscape(maskedAddress(stored.uploader)) +
         "</code></dd>";
  out += "<dt>Nodes</dt><dd>" + std::to_string(run.Checks.size()) + "</dd></dl>\n";
  appendSummary(out, run, findings);
  for (std::size_t i = 0; i < run.Checks.size(); ++i) {
    const auto& node = run.Checks[i];
    // Matched by name, and the first match wins. The pointer passed on leads into the caller's
    // span and is used only during the call; a node without an entry gets null.
    const auto known = std::find_if(usual.begin(), usual.end(),
                                    [&](const nodeUsual& u) { return u.node == node.Node; });
    appendNode(out, node, findings.nodes[i], known == usual.end() ? nullptr : &*known, i + 1);
  }
  out += kPageFoot;
  return out;
}

// Takes no argument, so the page cannot repeat the id that was asked for.
std::string reportNotFoundPage() {
  std::string out = pageHead("Report not found", kStyle);
  out +=
      "<h1>Report not found</h1>\n<p>There is no report at this address. Check that the "
      "link was copied in full.</p>\n";
  out += kPageFoot;
  return out;
}

}  // namespace vexal::server
