/*
 * Pins the JSON that the client's check records are written as and read from, comparing whole
 * strings so that key order, number format and escaping all count. The writing tests go through
 * toJSON, toIndentedJSON or the compact helper, and cover which members are left out and what
 * makes writing fail. The reading tests feed literal bodies to readNodeList and
 * readUploadResponse, which differ in how they treat text after the first JSON value.
 */
#include "client/records.h"

#include <gtest/gtest.h>

using namespace vexal;

namespace {

// Runs one record through a fresh Writer. A failed finish is recorded without ending the test, and
// value_or then gives the comparison an empty string instead of dereferencing a missing result.
std::string compact(const auto& record) {
  json::Writer writer;
  writeJSON(writer, record);
  auto text = std::move(writer).finish();
  EXPECT_TRUE(text);
  return text.value_or("");
}

}  // namespace

TEST(Records, ExampleUploadBodyByteForByte) {
  // The report is JSON text already. The expected body holds it unquoted and unchanged under
  // "report", so it must be embedded as a value, not escaped as a string.
  const std::string report =
      R"({"report":{"hubs":[{"ASN":"AS64500","Avg":1.2,"Best":0.9,"Last":1.1,"Loss%":0,"Snt":10,"StDev":0.2,"Wrst":1.8,"count":1,"host":"192.0.2.1"},{"ASN":"AS64501","Avg":11.8,"Best":11.2,"Last":11.5,"Loss%":0,"Snt":10,"StDev":0.4,"Wrst":12.6,"count":2,"host":"203.0.113.10"}],"mtr":{"dst":"203.0.113.10","tool":"WinMTR 2.0"}}})";
  upload run;
  run.ID = "5b0e7c42-9d1a-4f3e-8a27-61c4d09e3b55";
  nodeChecks alpha;
  alpha.Node = "Node Alpha";
  alpha.Address = "203.0.113.10";
  alpha.MTR = {.OK = true, .Hops = 2, .LossPercent = 0, .AverageMS = 11.8, .Report = report};
  alpha.TCP = {.OK = true, .LatencyMS = 11.4};
  alpha.MC.OK = true;
  alpha.MC.LatencyMS = 12.9;
  alpha.MC.Version = "1.21.4";
  nodeChecks bravo;
  bravo.Node = "Node Bravo";
  const std::string resolveError = "Resolve node: no IP addresses returned";
  // One message goes to all three checks. Bravo's Address stays unset, so the expected body has no
  // "address" for it, and its failed checks carry just "ok" and "error".
  bravo.MTR.Error = bravo.TCP.Error = bravo.MC.Error = resolveError;
  run.Checks = {alpha, bravo};

  EXPECT_EQ(
      *toJSON(run),
      R"({"id":"5b0e7c42-9d1a-4f3e-8a27-61c4d09e3b55","checks":[{"node":"Node Alpha","address":"203.0.113.10","mtr":{"ok":true,"hops":2,"lossPercent":0,"averageMs":11.8,"report":{"report":{"hubs":[{"ASN":"AS64500","Avg":1.2,"Best":0.9,"Last":1.1,"Loss%":0,"Snt":10,"StDev":0.2,"Wrst":1.8,"count":1,"host":"192.0.2.1"},{"ASN":"AS64501","Avg":11.8,"Best":11.2,"Last":11.5,"Loss%":0,"Snt":10,"StDev":0.4,"Wrst":12.6,"count":2,"host":"203.0.113.10"}],"mtr":{"dst":"203.0.113.10","tool":"WinMTR 2.0"}}}},"tcp":{"ok":true,"latencyMs":11.4},"mc":{"ok":true,"latencyMs":12.9,"version":"1.21.4"}},{"node":"Node Bravo","mtr":{"ok":false,"error":"Resolve node: no IP addresses returned"},"tcp":{"ok":false,"error":"Resolve node: no IP addresses returned"},"mc":{"ok":false,"error":"Resolve node: no IP addresses returned"}}]})");
}

TEST(Records, OmittedWhenEmptyButPresentZeroIsWritten) {
  EXPECT_EQ(compact(connectionCheck{}), R"({"ok":false})");
  // LatencyMS is an optional: a measured 0 is written, while an unset one drops its key. Testing
  // for a nonzero value instead would lose real zeros.
  EXPECT_EQ(compact(connectionCheck{.OK = true, .LatencyMS = 0}), R"({"ok":true,"latencyMs":0})");
  minecraftCheck mc;
  mc.OK = true;
  mc.LatencyMS = 12.9;
  EXPECT_EQ(compact(mc), R"({"ok":true,"latencyMs":12.9})");
  mc.Version = "1.21.4";
  EXPECT_EQ(compact(mc), R"({"ok":true,"latencyMs":12.9,"version":"1.21.4"})");
  EXPECT_EQ(compact(mtrCheck{.Hops = 0, .LossPercent = 0}),
            R"({"ok":false,"hops":0,"lossPercent":0})");
  // Unlike the optional members, "checks" is written even with no entries, as [].
  EXPECT_EQ(compact(upload{.ID = "x"}), R"({"id":"x","checks":[]})");
  EXPECT_EQ(compact(nodeChecks{.Node = "R&D 1"}),
            R"({"node":"R\u0026D 1","mtr":{"ok":false},"tcp":{"ok":false},"mc":{"ok":false}})");
}

TEST(Records, WritingFailsForNonFiniteNumbersAndBrokenReports) {
  upload run{.ID = "x", .Checks = {nodeChecks{}}};
  // JSON has no form for NaN, so one such latency deep in a check must fail the whole upload.
  run.Checks[0].TCP.LatencyMS = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(toJSON(run));
  // Cleared first, so that the next failure can come only from the truncated report.
  run.Checks[0].TCP.LatencyMS.reset();
  run.Checks[0].MTR.Report = R"({"report":)";
  EXPECT_FALSE(toJSON(run));
}

TEST(Records, IndentedFormForTheDetailsDialog) {
  EXPECT_EQ(*toIndentedJSON(connectionCheck{.OK = true, .LatencyMS = 1.3}),
            "{\n  \"ok\": true,\n  \"latencyMs\": 1.3\n}");
  // The embedded report is laid out again at its own depth, two spaces per level, while the empty
  // array stays on one line as [].
  EXPECT_EQ(*toIndentedJSON(mtrCheck{.OK = false,
                                     .Hops = 0,
                                     .Report = R"({"report":{"hubs":[]}})",
                                     .Error = "Destination did not reply to MTR probes."}),
            "{\n  \"ok\": false,\n  \"hops\": 0,\n  \"report\": {\n    \"report\": {\n"
            "      \"hubs\": []\n    }\n  },\n  \"error\": \"Destination did not reply to MTR "
            "probes.\"\n}");
  EXPECT_FALSE(toIndentedJSON(checkResult{}));
}

TEST(Records, NodeListReading) {
  struct Case {
    const char* body;
    bool ok;
    std::vector<std::pair<std::string, std::string>> nodes;
  };
  // Keys match in any letter case and the last duplicate wins: "Ip":"h" followed by "ip":null
  // leaves an empty host. A null list reads as no nodes, and a null element as one empty node. A
  // name or ip of the wrong type fails the list even if a valid duplicate follows, whereas unknown
  // keys may hold anything.
  const Case cases[] = {
      {R"([{"name":"Node Alpha","ip":"203.0.113.10"},{"name":"Node Bravo","ip":"mc.example.net"}])",
       true,
       {{"Node Alpha", "203.0.113.10"}, {"Node Bravo", "mc.example.net"}}},
      {R"([{"NAME":"Node Alpha","IP":"192.0.2.7","extra":[1,2]}])",
       true,
       {{"Node Alpha", "192.0.2.7"}}},
      {R"([{"name":"a","name":"b","Ip":"h","ip":null}])", true, {{"b", ""}}},
      {R"([null])", true, {{"", ""}}},
      {R"(null)", true, {}},
      {" [] \n", true, {}},
      {R"([{"name":5,"ip":"192.0.2.7"}])", false, {}},
      {R"([{"name":"a","ip":"h","name":5,"name":"b"}])", false, {}},
      {R"({"nodes":[]})", false, {}},
      {R"([1])", false, {}},
      {R"([[]])", false, {}},
      {R"("x")", false, {}},
      {R"([] [])", false, {}},
      {R"([{"name":"a"}] x)", false, {}},
      {R"([{"node_name":"a","ip":{"x":1}}])", false, {}},
      {R"([{"node_name":"a","extra":{"x":1}}])", true, {{"", ""}}},
  };
  for (const auto& c : cases) {
    auto nodes = readNodeList(c.body);
    ASSERT_EQ(nodes.has_value(), c.ok) << c.body;
    if (!nodes) continue;
    // Must stop the test on a mismatch, since the loop below indexes both lists by the expected
    // size.
    ASSERT_EQ(nodes->size(), c.nodes.size()) << c.body;
    for (std::size_t i = 0; i < c.nodes.size(); ++i) {
      EXPECT_EQ((*nodes)[i].Name, c.nodes[i].first) << c.body;
      EXPECT_EQ((*nodes)[i].Host, c.nodes[i].second) << c.body;
    }
  }
}

TEST(Records, UploadResponseReadsTheFirstValueOnly) {
  // The text after the closing brace is ignored here, while readNodeList refuses "[] []". Keys
  // again match in any case.
  auto response = readUploadResponse(
      R"({"ID":"5b0e7c42-9d1a-4f3e-8a27-61c4d09e3b55","REPORTID":"Qm7x_Lp2-Vt9","more":1} and text)");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->ID, "5b0e7c42-9d1a-4f3e-8a27-61c4d09e3b55");
  EXPECT_EQ(response->ReportID, "Qm7x_Lp2-Vt9");
  EXPECT_EQ(readUploadResponse(R"({"error":"token rejected"})")->Error, "token rejected");
  EXPECT_TRUE(readUploadResponse("null"));
  // The last body ends before its closing brace, so even a complete "id" member is not enough.
  for (const char* bad : {"", "<html>", R"({"error":5})", R"([])", R"({"id":"x")"}) {
    EXPECT_FALSE(readUploadResponse(bad)) << bad;
  }
}
