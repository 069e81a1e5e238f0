#include <gtest/gtest.h>

#include "report_page.h"
#include "server_fixture.h"

using namespace vexal;
using namespace vexal::server;
using namespace vexal::server::testing;

namespace {

constexpr std::string_view kHostileNode = "<script>alert(1)</script>";
constexpr std::string_view kHostileError = R"("><img src=x onerror=alert(2)> & 'quoted')";

std::string reportIDOf(const testServer& server, const upload& run) {
  auto result = server.upload(bodyOf(run));
  EXPECT_TRUE(result && result->status == 200) << (result ? result->body : "no answer");
  return answerOf(result).ReportID;
}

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
    EXPECT_FALSE(contains(html, part)) << part;
  }
}

TEST(ReportPage, EveryTextFromTheUploadIsEscaped) {
  auto run = sampleRun();
  auto& node = run.Checks[0];
  node.Node = std::string(kHostileNode);
  node.MTR.OK = false;
  node.MTR.Error = std::string(kHostileError);
  node.MTR.Report =
      R"({"report":{"hubs":[{"ASN":"<i>AS1</i>","Avg":1,"count":1,"host":"<b>192.0.2.1</b>"}],)"
      R"("mtr":{"dst":"<u>dst</u>","tool":"<svg onload=alert(3)>"}}})";
  node.TCP = {.OK = false, .Error = "</code></p><form action=x>"};
  node.MC.Version = "</td><iframe src=x>";
  run.Checks[1].Node = "R&D \"1\"";

  testServer server;
  auto page = server.client().Get("/report/" + reportIDOf(server, run));
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  const auto& html = page->body;

  for (const auto* raw : {"<script", "<img", "<svg", "<b>", "<i>", "<u>", "<form", "<iframe",
                          "alert(1)</", "R&D", "\"1\""}) {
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

TEST(ReportPage, UnknownOrMalformedIDsAreNotFound) {
  testServer server;
  const auto reportID = reportIDOf(server, sampleRun());
  const std::string other = reportID.substr(0, 11) + (reportID[11] == 'A' ? "B" : "A");
  for (const std::string& path : std::vector<std::string>{
           "/report/" + other, "/report/" + reportID.substr(0, 11), "/report/" + reportID + "A",
           "/report/" + reportID + "%0A", "/report/", "/report/../api/nodes",
           std::string("/report/%3Cscript%3Ealert(1)%3C%2Fscript%3E"),
           "/report/" + reportID.substr(0, 11) + "."}) {
    auto page = server.client().Get(path);
    ASSERT_TRUE(page) << path;
    EXPECT_EQ(page->status, 404) << path;
    EXPECT_FALSE(contains(page->body, "<script")) << path;
    EXPECT_FALSE(contains(page->body, "Node Alpha")) << path;
  }
}

TEST(ReportPage, IPv6UploaderIsMaskedToItsNetwork) {
  auto config = testConfig();
  config.listenHost = "::1";
  testServer server(std::move(config));
  ASSERT_NE(server.port(), 0);
  auto client = server.client("::1");
  httplib::Headers headers{{"Authorization", "Bearer " + std::string(kToken)}};
  auto result = client.Post("/api/results", headers, bodyOf(sampleRun()), "application/json");
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200);
  auto page = client.Get("/report/" + answerOf(result).ReportID);
  ASSERT_TRUE(page);
  EXPECT_TRUE(contains(page->body, "<code>::/48</code>"));
}

struct maskCase {
  const char* address;
  const char* masked;
};

void PrintTo(const maskCase& c, std::ostream* os) {
  *os << c.address;
}

class MaskedAddress : public ::testing::TestWithParam<maskCase> {};

TEST_P(MaskedAddress, KeepsOnlyTheNetwork) {
  EXPECT_EQ(maskedAddress(GetParam().address), GetParam().masked);
}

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
  EXPECT_EQ(htmlEscape("caf\xC3\xA9 \xFF<"), "caf\xC3\xA9 \xEF\xBF\xBD&lt;");
}

}  // namespace
