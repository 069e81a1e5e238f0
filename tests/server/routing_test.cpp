/*
 * Checks two sides of the server's HTTP surface over real connections to a testServer in this
 * process: what GET on /api/nodes returns, and how requests with an unknown path or a wrong method
 * are turned away. A table of routeCase values drives the second part through one parameterised
 * test, which starts a new server for each case. One test needs no server: it reads the demo node
 * list from disk and holds it to validateNodeList.
 */
#include <gtest/gtest.h>

#include "base/address.h"
#include "server_fixture.h"
#include "server_options.h"

using namespace vexal;
using namespace vexal::server;
using namespace vexal::server::testing;
using namespace std::literals;

namespace {

TEST(NodeList, IsServedByteForByte) {
  // Not even a valid node list: the file is served as it stands, whatever it holds.
  const std::string nodes("\xEF\xBB\xBF [{\"name\":\"N\xC3\xB6\xFF\",\"ip\":1}\0]\r\n\t"sv);
  // The sv suffix on the literal above keeps its zero byte. Built from a plain C string, `nodes`
  // would end there and the bytes after it would go untested.
  auto config = testConfig();
  config.nodeList = nodes;
  testServer server(std::move(config));
  auto result = server.client().Get("/api/nodes");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(result->body, nodes);
}

TEST(NodeList, NeedsNoToken) {
  testServer server;
  auto result = server.client().Get("/api/nodes");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->body, kNodeList);
  auto nodes = readNodeList(result->body);
  ASSERT_TRUE(nodes);
  EXPECT_EQ(nodes->size(), 2u);
}

TEST(NodeList, DemoListPassesTheAgentsRulesAndStaysOnLoopback) {
  auto body = readFileBytes(MONITOR_DEMO_NODES);
  ASSERT_TRUE(body) << body.error().text();
  auto nodes = validateNodeList(*body);
  ASSERT_TRUE(nodes) << nodes.error().text();
  // Without this the loop below would have nothing to check on an empty list.
  EXPECT_GE(nodes->size(), 2u);
  for (const auto& node : *nodes) {
    const auto address = parseAddress(node.Host, false);
    ASSERT_TRUE(address) << node.Host;
    EXPECT_TRUE(isLoopback(*address)) << node.Host;
  }
}

struct routeCase {
  const char* name;
  const char* method;
  const char* path;
  int status;
  const char* allow;  // the Allow header of a 405
};

// GoogleTest finds this by argument-dependent lookup and names a failing case as "PUT
// /api/results" rather than by the bytes of the struct.
void PrintTo(const routeCase& c, std::ostream* os) {
  *os << c.method << " " << c.path;
}

class Routing : public ::testing::TestWithParam<routeCase> {};

TEST_P(Routing, UnknownPathsAndWrongMethodsAnswerInJSON) {
  testServer server;
  httplib::Request request;
  request.method = GetParam().method;
  request.path = GetParam().path;
  if (request.method != "GET") request.body = "{}";
  // No Authorization header is set, so the 405 cases on /api/results also show that a wrong method
  // is answered as such without a token.
  request.set_header("Content-Type", "application/json");
  auto result = server.client().send(request);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, GetParam().status);
  // A header that is absent reads as an empty string, so the 404 cases expect no Allow value.
  EXPECT_EQ(result->get_header_value("Allow"), GetParam().allow);
  // answerOf adds its own checks: the JSON content type, and a body that parses as an upload
  // answer.
  EXPECT_NE(answerOf(result).Error, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Routing,
    ::testing::Values(routeCase{"Root", "GET", "/", 404, ""},
                      routeCase{"ApiOnly", "GET", "/api", 404, ""},
                      routeCase{"NodesWithSlash", "GET", "/api/nodes/", 404, ""},
                      routeCase{"NodesInUpperCase", "GET", "/API/NODES", 404, ""},
                      routeCase{"PostToUnknown", "POST", "/api/upload", 404, ""},
                      routeCase{"PostNodes", "POST", "/api/nodes", 405, "GET, HEAD"},
                      routeCase{"DeleteNodes", "DELETE", "/api/nodes", 405, "GET, HEAD"},
                      routeCase{"GetResults", "GET", "/api/results", 405, "POST"},
                      routeCase{"PutResults", "PUT", "/api/results", 405, "POST"},
                      routeCase{"OptionsResults", "OPTIONS", "/api/results", 405, "POST"},
                      routeCase{"PostReport", "POST", "/report/Qm7x_Lp2-Vt9", 405, "GET, HEAD"},
                      routeCase{"PutReportData", "PUT", "/api/reports/Qm7x_Lp2-Vt9", 405,
                                "GET, HEAD"},
                      routeCase{"ReportsWithoutID", "GET", "/api/reports", 404, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
