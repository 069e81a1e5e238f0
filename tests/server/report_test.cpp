/*
 * Checks how a stored run is shown to readers, as an HTML page and as JSON, and how the uploader's
 * address is worked out and masked. A test that needs the server starts its own `testServer`,
 * posts a run, takes the report ID from the answer and fetches `/report/` or `/api/reports/` with
 * it, so no test relies on reports left by another. Expected findings come from calling
 * `readRunFindings` on the same run, which ties the output to the core's reading. The helpers that
 * cut a page into sections and charts return views into the fetched text, so that text has to
 * outlive them. The remaining tests call `forwardedClient`, `maskedAddress` and `htmlEscape`
 * directly.
 */
#include <gtest/gtest.h>

#include "base/text.h"
#include "findings/findings.h"
#include "forwarded_client.h"
#include "json_member.h"
#include "report_page.h"
#include "report_runs.h"
#include "server_fixture.h"

using namespace vexal;
using namespace vexal::server;
using namespace vexal::server::testing;

namespace {

constexpr std::string_view kHostileNode = "<script>alert(1)</script>";
// Holds both angle brackets, both kinds of quote and an ampersand, so this one string exercises
// each character that `htmlEscape` is expected to replace.
constexpr std::string_view kHostileError = R"("><img src=x onerror=alert(2)> & 'quoted')";

// Uses EXPECT because GoogleTest's ASSERT macros need a function that returns void. A refused
// upload is therefore reported here, with the server's answer, and the caller carries on with
// whatever ID `answerOf` gives.
std::string reportIDOf(const testServer& server, const upload& run) {
  auto result = server.upload(bodyOf(run));
  EXPECT_TRUE(result && result->status == 200) << (result ? result->body : "no answer");
  return answerOf(result).ReportID;
}

// An empty `part` is found in any text, so an expected fragment that is built at run time has to
// be non-empty to prove anything.
bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

TEST(ReportPage, ShowsEveryNodeWithRouteAndChecks) {
  testServer server;
  const auto reportID = reportIDOf(server, sampleRun());
  auto page = server.client().Get("/report/" + reportID);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // Only the strictest part of the policy is required, so further directives may be added without
  // touching this test.
  EXPECT_TRUE(contains(page->get_header_value("Content-Security-Policy"), "default-src 'none'"));
  EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");

  const auto& html = page->body;
  for (const auto* part :
       {"Node Alpha", "Node Bravo", "203.0.113.10", "192.0.2.1", "AS64501", "12.5%", "no reply",
        "11.4 ms", "12.9 ms", "1.21.4", "Resolve node: no IP addresses returned", reportID.c_str(),
        "127.0.0.x"}) {
    EXPECT_TRUE(contains(html, part)) << part;
  }
  // A page that stands alone: nothing to fetch, nothing to run.
  for (const auto* part : {"<script", "src=", "http://", "https://", "<link", "@import"}) {
    // The search covers the run's own texts as well as the page's markup. Sample data holding a
    // link, for example, would fail here even if it were shown as plain text.
    EXPECT_FALSE(contains(html, part)) << part;
  }
}

TEST(ReportPage, EveryTextFromTheUploadIsEscaped) {
  auto run = sampleRun();
  auto& node = run.Checks[0];
  node.Node = std::string(kHostileNode);
  // The route check is marked as failed but keeps a report. The escaped forms of both the error
  // and the report's hosts are expected below, so the page has to show the hops of a failed check
  // too.
  node.MTR.OK = false;
  node.MTR.Error = std::string(kHostileError);
  node.MTR.Report =
      R"({"report":{"hubs":[{"ASN":"<i>AS1</i>","Avg":1,"count":1,"host":"<b>192.0.2.1</b>"}],)"
      R"("mtr":{"dst":"<u>dst</u>","tool":"<svg onload=alert(3)>"}}})";
  // Assigning a whole new value resets the other TCP fields to their defaults, so no latency from
  // the sample run is left beside the error.
  node.TCP = {.OK = false, .Error = "</code></p><form action=x>"};
  node.MC.Version = "</td><iframe src=x>";
  run.Checks[1].Node = "R&D \"1\"";

  testServer server;
  auto page = server.client().Get("/report/" + reportIDOf(server, run));
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  const auto& html = page->body;

  for (const auto* raw : {"<script", "<img", "<svg onload", "<b>", "<i>", "<u>", "<form", "<iframe",
                          "alert(1)</", "R&D", "\"1\""}) {
    // These fragments also bind the page's own markup: it may not hold a bare `<b>` or `<i>`, nor
    // an attribute whose whole value is "1". A tag such as `<i class=...>` does not match, because
    // the fragment includes the closing bracket.
    EXPECT_FALSE(contains(html, raw)) << raw;
  }
  for (const auto* escaped :
       {"&lt;script&gt;alert(1)&lt;/script&gt;",
        "&quot;&gt;&lt;img src=x onerror=alert(2)&gt; &amp; &#39;quoted&#39;",
        "&lt;b&gt;192.0.2.1&lt;/b&gt;", "&lt;i&gt;AS1&lt;/i&gt;", "&lt;u&gt;dst&lt;/u&gt;",
        "&lt;svg onload=alert(3)&gt;", "&lt;/code&gt;&lt;/p&gt;&lt;form action=x&gt;",
        "&lt;/td&gt;&lt;iframe src=x&gt;", "R&amp;D &quot;1&quot;"}) {
    EXPECT_TRUE(contains(html, escaped)) << escaped;
  }
}

// What follows the report's prefix in paths that name no stored report.
std::vector<std::string> unknownIDs(const std::string& reportID) {
  // Changes the twelfth character to one that surely differs: an "A" becomes "B" and anything else
  // becomes "A". The result looks like a real ID but is not the stored one. The stored ID has to
  // be at least 11 characters long, or `substr` would give back less than intended.
  const std::string other = reportID.substr(0, 11) + (reportID[11] == 'A' ? "B" : "A");
  // Besides the near miss: an ID cut short, one with a letter too many, one followed by an encoded
  // line break, an empty one, a path that climbs out of the prefix, encoded markup, and one ending
  // in a character that is not a letter.
  return {other,
          reportID.substr(0, 11),
          reportID + "A",
          reportID + "%0A",
          "",
          "../api/nodes",
          "%3Cscript%3Ealert(1)%3C%2Fscript%3E",
          reportID.substr(0, 11) + "."};
}

TEST(ReportPage, UnknownOrMalformedIDsAreNotFound) {
  testServer server;
  const auto reportID = reportIDOf(server, sampleRun());
  for (const auto& id : unknownIDs(reportID)) {
    const auto path = "/report/" + id;
    auto page = server.client().Get(path);
    ASSERT_TRUE(page) << path;
    EXPECT_EQ(page->status, 404) << path;
    EXPECT_FALSE(contains(page->body, "<script")) << path;
    // "Node Alpha" is in the stored run, so a lookup that ignored a trailing character or matched
    // on a prefix would give itself away here.
    EXPECT_FALSE(contains(page->body, "Node Alpha")) << path;
  }
}

// Searching resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The section of the page for the node at `number`, from 1.
std::string_view nodeSection(std::string_view html, std::size_t number) {
  // The quote after the number ends the match, so node 1 is not confused with node 10.
  const auto start = html.find("<section id=\"node-" + std::to_string(number) + "\">");
  if (start == std::string_view::npos) return {};
  // If the end tag is missing, the length wraps to a huge value and `substr` stops at the end of
  // the page, so the section is then too long rather than empty.
  return html.substr(start, html.find("</section>", start) - start);
}

// The route chart of a node's section.
std::string_view chartOf(std::string_view section) {
  const auto start = section.find("<svg class=\"chart\"");
  if (start == std::string_view::npos) return {};
  // A chart holds smaller svg elements, so the first `</svg>` would cut it short. Two end tags on
  // successive lines mark the close of the last inner element and of the chart itself; neither is
  // part of the result.
  return section.substr(start, section.find("</svg>\n</svg>", start) - start);
}

// Uploads the run and returns its page, or an empty string after a recorded failure, so the
// searches that follow fail instead of reading a missing answer.
std::string pageOf(const testServer& server, const upload& run) {
  auto page = server.client().Get("/report/" + reportIDOf(server, run));
  EXPECT_TRUE(page && page->status == 200);
  return page ? page->body : std::string();
}

TEST(ReportPage, ShowsTheVerdictAndEveryFindingBeforeTheFigures) {
  const auto run = troubledRun();
  testServer server;
  const auto html = pageOf(server, run);
  // The same run is read again here without the server, so the wording of findings may change
  // without breaking the comparisons below.
  const auto findings = readRunFindings(run);

  // At the top, before any node: the verdict, then the run's own findings.
  const auto verdict = html.find(
      "<p class=\"verdict\">2 of 3 nodes have a problem that players will feel: Node Alpha and "
      "Node Bravo; 1 more has a warning: Node Charlie.</p>");
  // Positions are compared from here on, and these comparisons mean nothing if the verdict is
  // missing, so the test stops.
  ASSERT_NE(verdict, std::string::npos) << html;
  ASSERT_EQ(findings.run.size(), 1u);
  EXPECT_EQ(findings.run[0].code, "shared-hop");
  const auto shared = html.find(htmlEscape(findings.run[0].text));
  // A missing text has the position `npos`, the largest value, which would pass this line; the
  // next one then fails, so the two belong together.
  EXPECT_GT(shared, verdict);
  EXPECT_LT(shared, html.find("<section"));
  EXPECT_TRUE(contains(
      html, "<li class=\"problem\"><strong>Problem</strong>" + htmlEscape(findings.run[0].text)));

  // On each node's card, every finding of the core's reading, its severity in words and
  // colour, before the node's figures, its hop linked to that hop's row in the table.
  std::size_t linked = 0;
  for (std::size_t i = 0; i < run.Checks.size(); ++i) {
    const auto section = nodeSection(html, i + 1);
    ASSERT_FALSE(section.empty()) << i;
    const auto figures = section.find("<div class=\"checks\">");
    ASSERT_FALSE(findings.nodes[i].findings.empty()) << i;
    for (const auto& item : findings.nodes[i].findings) {
      const auto level = std::string(severityName(item.level));
      // Capitalises the severity by subtracting 32 from its first letter, which works for
      // lower-case ASCII only: "problem" starts with 112 and becomes 80, "Problem".
      const auto word = std::string(1, static_cast<char>(level[0] - 32)) + level.substr(1);
      const auto shown = section.find("<li class=\"" + level + "\"><strong>" + word + "</strong>" +
                                      htmlEscape(item.text));
      ASSERT_NE(shown, std::string_view::npos) << item.code;
      EXPECT_LT(shown, figures) << item.code;
      // A finding may concern the node as a whole; without a hop there is no row to link to.
      if (!item.hop) continue;
      const auto anchor = "node-" + std::to_string(i + 1) + "-hop-" + std::to_string(*item.hop);
      // Searches from this finding onwards, so that a link belonging to an earlier finding in the
      // list does not count.
      EXPECT_TRUE(contains(section.substr(shown),
                           "<a href=\"#" + anchor + "\">hop " + std::to_string(*item.hop) + "</a>"))
          << item.code;
      // Counted over the whole page, since an element's id has to be unique in the document for
      // the link to lead to one place.
      EXPECT_EQ(occurrences(html, "<tr id=\"" + anchor + "\">"), 1u) << anchor;
      ++linked;
    }
  }
  // Without a lower bound the link checks above would pass unnoticed if no finding named a hop.
  EXPECT_GE(linked, 4u);
  EXPECT_TRUE(contains(nodeSection(html, 1),
                       "<a href=\"#node-1-hop-3\">hop 3</a> \u00b7 <code>route-loss</code>"));
  EXPECT_TRUE(contains(nodeSection(html, 3), "<li class=\"warning\"><strong>Warning</strong>"));
  EXPECT_TRUE(contains(nodeSection(html, 3), "<li class=\"info\"><strong>Info</strong>"));

  // A run without trouble says so, and so does a node without findings.
  upload calm{.ID = "3c5a7e9b-1d2f-4a6c-8e0b-2d4f6a8c0e1a"};
  // No hop loses a probe and the round trips stay small. With a single node the verdict speaks of
  // "the node" instead of counting.
  calm.Checks = {reachedNode("Calm", "203.0.113.30",
                             {{"192.168.1.1", 0, 1.2},
                              {"198.51.100.7", 0, 8.1, "AS64500"},
                              {"203.0.113.30", 0, 9.0, "AS64503"}})};
  const auto calmPage = pageOf(server, calm);
  EXPECT_TRUE(contains(calmPage,
                       "<p class=\"verdict\">The node was reached and answered "
                       "without trouble.</p>"))
      << calmPage;
  EXPECT_TRUE(contains(calmPage, "<code>all-clear</code>"));
  EXPECT_TRUE(contains(nodeSection(calmPage, 1), "<p class=\"clear\">"));
}

TEST(ReportPage, DrawsEachRouteWithItsRowsMarksAndTextAlternative) {
  const auto run = troubledRun();
  testServer server;
  const auto html = pageOf(server, run);

  const auto section = nodeSection(html, 1);
  const auto chart = chartOf(section);
  ASSERT_FALSE(chart.empty()) << section;
  // Above the hop table, which stays.
  EXPECT_LT(section.find("<svg class=\"chart\""), section.find("<table class=\"hops\">"));
  // One chart for each of the three nodes, counted over the whole page.
  EXPECT_EQ(occurrences(html, "<svg class=\"chart\""), 3u);

  // A text alternative that names the route, its segments and the marked hop.
  EXPECT_TRUE(contains(chart,
                       "role=\"img\" aria-labelledby=\"node-1-route-title "
                       "node-1-route-desc\""));
  EXPECT_TRUE(contains(chart,
                       "<title id=\"node-1-route-title\">Route to 203.0.113.10, hop by "
                       "hop</title>"));
  // The figures follow from `providerRoute(25, ...)`. Hops 3, 5, 6 and 7 lose 25 %, while silent
  // hop 4 is named separately and left out of the losses. It still belongs to the provider's
  // segment, as it lies between two hops of AS64500. The scale of 30 ms leaves room for the
  // slowest worst value, 26.56 ms.
  for (const auto* said :
       {"<desc id=\"node-1-route-desc\">7 hops towards 203.0.113.10.", "on a scale of 0 to 30 ms",
        "Hop 1: your home network.", "Hops 2 to 5: your provider&#39;s network.",
        "Hop 6: transit networks.", "Hop 7: the node&#39;s network.", "No answer from hop 4.",
        "Probes were lost at hops 3 and 5 to 7.", "Marked: hop 3, problem (route-loss)."}) {
    EXPECT_TRUE(contains(chart, said)) << said << "\n" << chart;
  }

  // A number for each of the seven hops, a host for the six that have one, a bar and a dot
  // for the six that answered, and a loss for the four that lost probes and the one that
  // did not answer.
  const auto layer = [&](std::string_view opening) {
    // Each layer of the chart stands on a line of its own, so it reaches from its opening tag to
    // the line break. An opening that is not found gives an empty view, whose count of 0 fails the
    // checks below.
    const auto start = chart.find(opening);
    return start == std::string_view::npos ? std::string_view()
                                           : chart.substr(start, chart.find('\n', start) - start);
  };
  EXPECT_EQ(occurrences(layer("<g class=\"n\""), "<text y="), 7u);
  EXPECT_EQ(occurrences(layer("<svg width=\"72%\">"), "<text y="), 6u);
  EXPECT_EQ(occurrences(layer("<svg class=\"loss\""), "<text x=\"100%\""), 5u);
  // In an SVG path, "H" draws a horizontal line to an absolute position, here the bar from best to
  // worst. "h0" is a line of no length, which shows as the dot for the average. Silent hop 4 has
  // neither, hence six of each.
  EXPECT_EQ(occurrences(layer("<svg class=\"plot\""), "H"), 6u);
  EXPECT_EQ(occurrences(layer("<svg class=\"plot\""), "h0"), 6u);
  // Rows are 34 units apart and the first baseline is at 36, so hop 3 is at 36 + 2 × 34 = 104 and
  // hop 4 at 36 + 3 × 34 = 138.
  for (const auto* row :
       {"<text y=\"36\">1</text>", "<text y=\"36\">192.168.1.1</text>", "<text y=\"138\">4</text>",
        "<g class=\"muted\"><text x=\"100%\" y=\"138\">no reply</text></g>",
        "<g class=\"bad\"><text x=\"100%\" y=\"104\">25 % lost</text>"}) {
    EXPECT_TRUE(contains(chart, row)) << row;
  }
  // The trailing bracket catches both an empty text element and one that starts with a severity
  // mark.
  EXPECT_FALSE(contains(chart, "<text y=\"138\"><")) << "hop 4 has no host";
  // The node's round trip, best to worst (19.17 to 26.56 ms) and its average (21.3 ms) on a
  // scale of 30 ms, in thousandths of the plot's width.
  EXPECT_TRUE(contains(chart, "M639 249H885")) << chart;
  // `routeReportOf` derives best as 21.3 × 0.9 = 19.17 and worst as 21.3 × 1.2 + 1 = 26.56.
  // Divided by 30 and taken in thousandths, these give 639 and 885, and the average gives 710.
  EXPECT_TRUE(contains(chart, "M710 249h0"));
  // The segments shaded, in one band each; the hop of the finding marked, in colour and word.
  for (const auto* band :
       {"<rect class=\"seg-home\" y=\"22\" width=\"100%\" height=\"32\"",
        "<rect class=\"seg-provider\" y=\"56\" width=\"100%\" height=\"134\"",
        "<rect class=\"seg-transit\" y=\"192\"", "<rect class=\"seg-destination\" y=\"226\""}) {
    // A band starts 14 above its first row's baseline and covers 34 for each row less a gap of 2.
    // The provider's four rows, hops 2 to 5, therefore start at 56 and are 4 × 34 - 2 = 134 high.
    EXPECT_TRUE(contains(chart, band)) << band;
  }
  // The third row's band starts at 22 + 2 × 34 = 90, so the mark sits on hop 3.
  EXPECT_TRUE(contains(chart, "<rect class=\"problem\" y=\"90\" width=\"4\" height=\"32\"/>"));
  EXPECT_TRUE(contains(chart,
                       "<text y=\"104\"><tspan class=\"problem\">problem</tspan> "
                       "198.51.100.7</text>"));
  // Later hops lose packets as well, but only the hop where the loss begins carries the mark.
  EXPECT_EQ(occurrences(chart, "<rect class=\"problem\""), 1u);
  // Where a router ignores probes, its mark says so as information, and its loss is no alarm.
  const auto charlie = chartOf(nodeSection(html, 3));
  EXPECT_TRUE(contains(charlie, "<tspan class=\"info\">info</tspan> 198.51.100.7"));
  // The plain group, without the "bad" class of lossy hops on Node Alpha's chart, is what keeps
  // this loss from looking like an alarm: hop 2 loses 62.5 %, yet the hops after it lose nothing.
  EXPECT_TRUE(contains(charlie, "<g><text x=\"100%\" y=\"70\">62.5 % lost</text></g>"));
  EXPECT_TRUE(contains(charlie, "<rect class=\"warning\""));
  // The key names the segments the route passes through.
  EXPECT_TRUE(contains(section, "<i class=\"key seg-transit\"></i>Transit"));
  // On Node Charlie's route the hop before the node is in the node's own AS64510, so no hop is
  // left over for a transit segment.
  EXPECT_FALSE(contains(nodeSection(html, 3), "<i class=\"key seg-transit\">"));
}

TEST(ReportPage, HostileNamesAndHostsAreEscapedInTheChartToo) {
  auto run = troubledRun();
  auto hops = providerRoute(25, "203.0.113.10", "AS64501");
  hops[1].host = "<script>alert(1)</script>";
  hops[5].host = "\"><svg onload=alert(2)>";
  run.Checks[0] = reachedNode("<img src=x onerror=alert(3)>", "203.0.113.10", hops);
  // Replaces the report that `reachedNode` built, whose destination was the node's address. The
  // address itself stays harmless, so the chart's title and description are shown to use the
  // report's own destination.
  run.Checks[0].MTR.Report = routeReportOf(hops, "</desc><script>alert(4)</script>");
  testServer server;
  const auto html = pageOf(server, run);

  const auto chart = chartOf(nodeSection(html, 1));
  ASSERT_FALSE(chart.empty());
  for (const auto* escaped :
       {"&lt;script&gt;alert(1)&lt;/script&gt;</text>",
        "&quot;&gt;&lt;svg onload=alert(2)&gt;</text>",
        "Route to &lt;/desc&gt;&lt;script&gt;alert(4)&lt;/script&gt;, hop by hop</title>",
        "towards &lt;/desc&gt;&lt;script&gt;alert(4)&lt;/script&gt;."}) {
    EXPECT_TRUE(contains(chart, escaped)) << escaped;
  }
  // The chart has svg elements of its own, so only the hostile form with `onload` is searched for.
  // "</desc><" would show a description ended early, which also means the page's own end tag may
  // not be followed directly by another tag.
  for (const auto* raw : {"<script", "<img", "<svg onload", "</desc><"}) {
    EXPECT_FALSE(contains(html, raw)) << raw;
  }
  // The verdict joins the names of troubled nodes into a sentence, another place where a node's
  // name reaches the page.
  EXPECT_TRUE(contains(html, "&lt;img src=x onerror=alert(3)&gt; and Node Bravo"));
}

// The report as data, read back.
json::Value documentOf(const httplib::Result& result) {
  EXPECT_TRUE(result);
  // EXPECT does not end the function, so a missing answer has to be turned away before its headers
  // are read.
  if (!result) return {};
  EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
  auto document = json::parse(result->body);
  EXPECT_TRUE(document) << result->body;
  return document.value_or(json::Value{});
}

// A missing member and one of another kind both give "(none)", so a failed comparison prints a
// readable value and no null pointer is followed.
std::string textOf(const json::Value& object, std::string_view name) {
  const auto* value = memberNamed(object, name);
  return value && value->kind == json::Kind::string ? value->text : std::string("(none)");
}

// Writes the parsed value back through the same `json::Writer` that `findingsJSON` uses, so the
// two strings can be compared directly.
std::string compact(const json::Value& value) {
  json::Writer writer;
  json::writeValue(writer, value);
  return std::move(writer).finish().value_or("");
}

std::string findingsJSON(const upload& run) {
  json::Writer writer;
  writeJSON(writer, readRunFindings(run));
  return std::move(writer).finish().value_or("");
}

// "2024-05-01T12:34:56Z", as the store keeps it.
bool isUTCStamp(std::string_view text) {
  // In the pattern "d" stands for a digit and any other character for itself. Only the form is
  // checked: a month of 99 would pass.
  constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:ddZ";
  // Has to come first, as the loop reads `text` at each position of the pattern.
  if (text.size() != kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    if (kForm[i] == 'd' ? !isASCIIDigit(text[i]) : text[i] != kForm[i]) return false;
  }
  return true;
}

TEST(ReportData, IsTheStoredRunWithWhenWhoAndItsFindings) {
  const auto run = troubledRun();
  const auto body = bodyOf(run);
  testServer server;
  auto stored = server.upload(body);
  ASSERT_EQ(statusOf(stored), 200);
  const auto reportID = answerOf(stored).ReportID;

  auto data = server.client().Get("/api/reports/" + reportID);
  ASSERT_EQ(statusOf(data), 200);
  EXPECT_EQ(data->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(data->get_header_value("Cache-Control"), "no-store");
  const auto document = documentOf(data);
  ASSERT_EQ(document.kind, json::Kind::object);
  std::vector<std::string> names;
  for (const auto& member : document.members) names.push_back(member.name);
  // Compares the names in order, so moving, adding or dropping a member of the document fails
  // here.
  EXPECT_EQ(names,
            (std::vector<std::string>{"reportId", "receivedAt", "uploader", "upload", "findings"}));
  EXPECT_EQ(textOf(document, "reportId"), reportID);
  EXPECT_TRUE(isUTCStamp(textOf(document, "receivedAt"))) << textOf(document, "receivedAt");
  EXPECT_EQ(textOf(document, "uploader"), "127.0.0.x");
  // The upload exactly as it was sent, and the findings the core reads from it.
  EXPECT_TRUE(contains(data->body, ",\"upload\":" + body + ",\"findings\":"));
  const auto* findings = memberNamed(document, "findings");
  ASSERT_TRUE(findings);
  EXPECT_EQ(compact(*findings), findingsJSON(run));

  // HEAD: the same answer without its body.
  auto head = server.client().Head("/api/reports/" + reportID);
  ASSERT_EQ(statusOf(head), 200);
  EXPECT_EQ(head->get_header_value("Content-Type"), "application/json");
  // HEAD announces the length that GET would send, so the size of the body received above is the
  // expected value.
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(data->body.size()));
  EXPECT_EQ(head->body, "");
}

TEST(ReportData, HandMadeUploadKeepsItsBytesAndStaysValidJSON) {
  // White space, unknown members, duplicates and number forms of the sender's own: all kept.
  // Bytes that are not UTF-8 cannot stand in a JSON document: each is U+FFFD, as read.
  const std::string body =
      std::string("{\n  \"id\": \"") + std::string(kRunID) +
      "\",\n  \"agent\": {\"build\": 1.50e1},\n  \"checks\": [\n    "
      "{\"node\": \"Caf\xC3\xA9 \xFF\xFE\", \"NODE\": \"Node \xE2\x80\xA8 \\u00e9\", "
      "\"address\": \"\", \"mtr\": {}, \"tcp\": {}, \"mc\": {}}\n  ]\n}\n";
  testServer server;
  auto stored = server.upload(body);
  ASSERT_EQ(statusOf(stored), 200) << (stored ? stored->body : "");
  auto data = server.client().Get("/api/reports/" + answerOf(stored).ReportID);
  ASSERT_EQ(statusOf(data), 200);
  // Replacing invalid bytes changes nothing in text that is already valid, so equality shows that
  // the whole answer is valid UTF-8.
  EXPECT_EQ(toValidUTF8(data->body), data->body);
  const auto document = documentOf(data);
  std::string expected = body;
  // Each of the two invalid bytes becomes a three-byte U+FFFD, so the expected text grows by four
  // bytes. Nothing else in it differs from what was sent.
  expected.replace(expected.find("\xFF\xFE"), 2, "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_TRUE(contains(data->body, ",\"upload\":" + expected + ",\"findings\":"));
  const auto* findings = memberNamed(document, "findings");
  ASSERT_TRUE(findings);
  const auto* nodes = memberNamed(*findings, "nodes");
  ASSERT_TRUE(nodes && nodes->elements.size() == 1);
  EXPECT_EQ(textOf(nodes->elements[0], "node"), "Node \xE2\x80\xA8 \xC3\xA9");
}

TEST(ReportData, UnknownOrMalformedIDsAreNotFoundInJSON) {
  testServer server;
  const auto reportID = reportIDOf(server, sampleRun());
  for (const auto& id : unknownIDs(reportID)) {
    const auto path = "/api/reports/" + id;
    auto data = server.client().Get(path);
    ASSERT_TRUE(data) << path;
    EXPECT_EQ(data->status, 404) << path;
    // This path answers with an error in JSON, so a client that expects data never has to parse a
    // page.
    EXPECT_EQ(answerOf(data).Error, "report not found") << path;
    EXPECT_FALSE(contains(data->body, "Node Alpha")) << path;
  }
}

TEST(ReportPage, IPv6UploaderIsMaskedToItsNetwork) {
  auto config = testConfig();
  // Listens on the IPv6 loopback address, which the machine running the test has to provide.
  config.listenHost = "::1";
  testServer server(std::move(config));
  ASSERT_NE(server.port(), 0);
  auto client = server.client("::1");
  httplib::Headers headers{{"Authorization", "Bearer " + std::string(kToken)}};
  // Posted through the client made for "::1", so that this is the peer address the server sees and
  // stores.
  auto result = client.Post("/api/results", headers, bodyOf(sampleRun()), "application/json");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200);
  auto page = client.Get("/report/" + answerOf(result).ReportID);
  ASSERT_TRUE(page);
  // The first 48 bits of ::1 are zero, so nothing but "::" remains of it.
  EXPECT_TRUE(contains(page->body, "<code>::/48</code>"));
}

// Behind a reverse proxy every upload comes from the proxy; only a proxy the provider named
// may say whom it forwards for, and only its own hop of the header counts.
TEST(ReportData, TheUploaderIsWhomATrustedProxyForwardsForAndNobodyElseSays) {
  // Starts a fresh server for each configuration and sends the header with the upload only, since
  // the uploader is settled then. Failures come back as words that match no masked address, so the
  // comparison shows which step went wrong.
  const auto uploaderOf = [](const serverConfig& config, const char* forwardedFor) {
    testServer server(config);
    auto client = server.client();
    httplib::Headers headers{{"Authorization", "Bearer " + std::string(kToken)},
                             {"X-Forwarded-For", forwardedFor}};
    auto stored = client.Post("/api/results", headers, bodyOf(sampleRun()), "application/json");
    if (statusOf(stored) != 200) return std::string("upload refused");
    auto data = client.Get("/api/reports/" + answerOf(stored).ReportID);
    return statusOf(data) == 200 ? textOf(documentOf(data), "uploader") : "report missing";
  };
  auto behindProxy = testConfig();
  behindProxy.trustedProxies = {*parseAddress("127.0.0.1")};
  // What the client itself wrote into the header comes first; the proxy appends its peer.
  EXPECT_EQ(uploaderOf(behindProxy, "10.9.8.7, 203.0.113.7"), "203.0.113.x");
  // The same header without a trusted proxy changes nothing: the connection's own address is used.
  EXPECT_EQ(uploaderOf(testConfig(), "10.9.8.7, 203.0.113.7"), "127.0.0.x");
  // A trusted proxy that passes on something unreadable leaves the proxy's own address as the last
  // one known.
  EXPECT_EQ(uploaderOf(behindProxy, "not an address"), "127.0.0.x");
}

TEST(ForwardedClient, WalksBackOnlyThroughTrustedProxies) {
  const std::vector<Address> proxies{*parseAddress("127.0.0.1"), *parseAddress("10.0.0.2"),
                                     *parseAddress("2001:db8::2")};
  const struct {
    const char* peer;
    std::vector<std::string_view> headers;
    const char* client;
  } cases[] = {
      {"203.0.113.7", {"198.51.100.1"}, "203.0.113.7"},  // no proxy: the header is the client's
      {"127.0.0.1", {}, "127.0.0.1"},                    // the proxy's own request
      {"127.0.0.1", {"198.51.100.1"}, "198.51.100.1"},
      {"127.0.0.1", {" 192.0.2.9 ,\t198.51.100.1 "}, "198.51.100.1"},
      // A chain of proxies, each trusted, ends at the first address that is not one.
      {"127.0.0.1", {"192.0.2.9, 198.51.100.1, 10.0.0.2"}, "198.51.100.1"},
      {"127.0.0.1", {"192.0.2.9", "198.51.100.1"}, "198.51.100.1"},
      {"127.0.0.1", {"198.51.100.1, 10.0.0.2", ""}, "198.51.100.1"},
      // An entry that is no address stops at the proxy that passed it on.
      {"127.0.0.1", {"198.51.100.1, unknown"}, "127.0.0.1"},
      {"127.0.0.1", {"198.51.100.1, unknown, 10.0.0.2"}, "10.0.0.2"},
      {"127.0.0.1", {"198.51.100.1:4711"}, "127.0.0.1"},
      {"127.0.0.1", {"fe80::1%eth0"}, "127.0.0.1"},
      // Every hop trusted: the first of them is as far as can be known.
      {"127.0.0.1", {"10.0.0.2"}, "10.0.0.2"},
      {"::ffff:127.0.0.1", {"2001:db8::7"}, "2001:db8::7"},
      {"2001:db8::2", {"::ffff:198.51.100.1"}, "198.51.100.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(forwardedClient(c.peer, c.headers, proxies), c.client)
        << c.peer << " " << (c.headers.empty() ? "" : c.headers.back());
  }
}

struct maskCase {
  const char* address;
  const char* masked;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `maskCase`. It makes the parameter print as its address instead of as raw bytes.
void PrintTo(const maskCase& c, std::ostream* os) {
  *os << c.address;
}

class MaskedAddress : public ::testing::TestWithParam<maskCase> {};

TEST_P(MaskedAddress, KeepsOnlyTheNetwork) {
  EXPECT_EQ(maskedAddress(GetParam().address), GetParam().masked);
}

// IPv4 loses its last number and IPv6 keeps its first three groups, so 2001:db8:85a3:8d3:...
// becomes 2001:db8:85a3::/48. A mapped address is masked as the IPv4 address it carries, a zone
// such as %eth0 is dropped, and text that is no address becomes "unknown" instead of being
// repeated.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaskedAddress,
    ::testing::Values(maskCase{"203.0.113.77", "203.0.113.x"},
                      maskCase{"2001:db8:85a3:8d3:1319:8a2e:370:7348", "2001:db8:85a3::/48"},
                      maskCase{"::ffff:198.51.100.7", "198.51.100.x"},
                      maskCase{"fe80::1%eth0", "fe80::/48"}, maskCase{"::1", "::/48"},
                      maskCase{"", "unknown"}, maskCase{"<b>", "unknown"}));

TEST(ReportPage, EscapingCoversMarkupAndBrokenText) {
  EXPECT_EQ(htmlEscape(R"(<a href="x" title='y'>&</a>)"),
            "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;");
  // The valid two-byte é is kept, the stray byte becomes U+FFFD, and the bracket right after it is
  // still escaped: a broken byte must not swallow the character that follows.
  EXPECT_EQ(htmlEscape("caf\xC3\xA9 \xFF<"), "caf\xC3\xA9 \xEF\xBF\xBD&lt;");
}

}  // namespace
