/*
 * Drives the monitor client against an HTTP server run inside each test and checks both sides:
 * what arrives on the wire, and how the answer becomes nodes, a report link or an error text.
 * Handlers are registered before the server starts, and the client is built afterwards because it
 * needs the server's origin. What the handlers see is collected in locals captured by reference
 * and compared once the client call has returned.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "client/client.h"
#include "local_http_server.h"

using namespace vexal;
using vexal::testing::LocalHttpServer;

namespace {

const std::string kRunID = "5b0e7c42-9d1a-4f3e-8a27-61c4d09e3b55";

// The token variable is set only while the client is built, so the token a later upload sends is
// the one the client took at that moment.
monitorClient clientFor(const LocalHttpServer& server, const char* token = "test-token") {
  ::setenv("MONITOR_AGENT_TOKEN", token, 1);
  auto client = newMonitorClient(server.origin());
  ::unsetenv("MONITOR_AGENT_TOKEN");
  EXPECT_TRUE(client);
  return std::move(*client);
}

// Trailing spaces change the length but not the JSON value, so the cases differ only in size. The
// list takes 35 bytes, so 65536 adds 65501 spaces; a size below 35 would wrap the unsigned
// subtraction.
std::string nodeListOfSize(std::size_t size) {
  const std::string list = R"([{"name":"Alpha","ip":"127.0.0.2"}])";
  return list + std::string(size - list.size(), ' ');
}

// What the server saw of the requests made to it.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> bodies;
  std::vector<std::string> authorizations;
  std::vector<std::string> contentTypes;
  std::atomic<int> redirectsFollowed = 0;

  void record(const httplib::Request& request) {
    std::lock_guard lock(mutex);
    bodies.push_back(request.body);
    // A missing header is stored as an empty string, which is how a test sees that no token was
    // sent.
    authorizations.push_back(request.get_header_value("Authorization"));
    contentTypes.push_back(request.get_header_value("Content-Type"));
  }
};

}  // namespace

TEST(ClientNodes, StatusAndBodyRules) {
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: accepted
  };
  // The accepted 65536-byte body and the refused 65537-byte one hold the same list, so size alone
  // decides. The 404 carries a usable list and is still refused, so the status counts before the
  // body.
  const Case cases[] = {
      {200, R"([{"name":"Alpha","ip":"127.0.0.2"}])", ""},
      {200, nodeListOfSize(65536), ""},
      {200, nodeListOfSize(65537), "invalid or empty node list"},
      {200, nodeListOfSize(8 << 20), "invalid or empty node list"},
      {200, "[]", "invalid or empty node list"},
      {200, R"([{"name":"","ip":"127.0.0.2"}])", "the server returned an invalid node"},
      {204, "", "node list returned HTTP 204"},
      {302, "", "node list returned HTTP 302"},
      {404, R"([{"name":"Alpha","ip":"127.0.0.2"}])", "node list returned HTTP 404"},
  };
  for (const auto& c : cases) {
    LocalHttpServer server;
    Seen seen;
    server.server().Get("/api/nodes",
                        [&](const httplib::Request& request, httplib::Response& response) {
                          seen.record(request);
                          response.status = c.status;
                          if (c.status == 302) response.set_header("Location", "/elsewhere");
                          if (!c.body.empty()) response.set_content(c.body, "application/json");
                        });
    server.server().Get("/elsewhere", [&](const httplib::Request&, httplib::Response& response) {
      ++seen.redirectsFollowed;
      // A valid list here means that a followed redirect would look like success, so the 302 case
      // would fail on the result as well as on the counter.
      response.set_content(R"([{"name":"Alpha","ip":"127.0.0.2"}])", "application/json");
    });
    server.start();
    auto client = clientFor(server);
    auto nodes = client.nodes(Context::background());
    if (c.error.empty()) {
      ASSERT_TRUE(nodes) << nodes.error().text();
      ASSERT_EQ(nodes->size(), 1u);
      EXPECT_EQ((*nodes)[0].Name, "Alpha");
    } else {
      ASSERT_FALSE(nodes) << c.status;
      EXPECT_EQ(nodes.error().text(), c.error);
    }
    EXPECT_EQ(seen.redirectsFollowed, 0);
    ASSERT_EQ(seen.authorizations.size(), 1u);
    EXPECT_EQ(seen.authorizations[0], "") << "the node list request carries no token";
  }
}

TEST(ClientNodes, TransportErrorsPassThrough) {
  LocalHttpServer server;
  server.start();
  // Taken while the server runs; stopping it then leaves an origin where nothing listens.
  const auto origin = server.origin();
  server.stop();
  auto client = newMonitorClient(origin);
  ASSERT_TRUE(client);
  auto nodes = client->nodes(Context::background());
  ASSERT_FALSE(nodes);
  // Leaving out the first letter matches both "Connect" and "connect".
  EXPECT_NE(nodes.error().text().find("onnect"), std::string::npos) << nodes.error().text();

  auto canceled = withCancel(Context::background());
  // Cancelled before the call, so the context's error must win over the failed connection seen
  // above.
  canceled.cancel();
  EXPECT_EQ(client->nodes(canceled).error().text(), "context canceled");
}

TEST(ClientUpload, SendsTheSameBodyWithTheTokenAndFormsTheLink) {
  LocalHttpServer server;
  Seen seen;
  server.server().Post(
      "/api/results", [&](const httplib::Request& request, httplib::Response& response) {
        seen.record(request);
        response.set_content(R"({"id":")" + kRunID + R"(","reportId":"Qm7x_Lp2-Vt9"})",
                             "application/json");
      });
  server.start();
  // The spaces and the newline must be trimmed, or they would end up in the Authorization value
  // expected below.
  auto client = clientFor(server, "  test-token\n");

  std::vector<nodeChecks> checks(1);
  checks[0].Node = "R&D <1>";
  // A zero latency is still written when the check is OK; the untouched mtr and mc checks yield
  // only an ok of false.
  checks[0].TCP = {.OK = true, .LatencyMS = 0};
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto link = client.upload(Context::background(), kRunID, checks);
    ASSERT_TRUE(link) << link.error().text();
    EXPECT_EQ(*link, server.origin() + "/report/Qm7x_Lp2-Vt9");
  }
  ASSERT_EQ(seen.bodies.size(), 2u);
  EXPECT_EQ(
      seen.bodies[0],
      R"({"id":")" + kRunID +
          R"(","checks":[{"node":"R\u0026D \u003c1\u003e","mtr":{"ok":false},"tcp":{"ok":true,"latencyMs":0},"mc":{"ok":false}}]})");
  EXPECT_EQ(seen.bodies[1], seen.bodies[0]);
  EXPECT_EQ(seen.authorizations[0], "Bearer test-token");
  EXPECT_EQ(seen.contentTypes[0], "application/json");
}

TEST(ClientUpload, AnswersOfEveryStatus) {
  struct Case {
    int status;
    std::string body;
    std::string outcome;  // the link's path, or the error text
    bool ok;
  };
  const std::string valid = R"({"id":")" + kRunID + R"(","reportId":"Qm7x_Lp2-Vt9"})";
  const std::string invalidLink = "the monitor server did not return a valid report link";
  // With 200, only the first JSON value is read, key case and extra keys are ignored, and an
  // answer whose reportId lies behind 2048 bytes of padding is refused. With the other statuses,
  // even 201 and a valid body, the upload fails: a non-empty error string becomes the message,
  // anything else gives the text with the status.
  const Case cases[] = {
      {200, valid + "<!-- anything after the value -->", "/report/Qm7x_Lp2-Vt9", true},
      {200, R"({"ID":")" + kRunID + R"(","REPORTID":"Qm7x_Lp2-Vt9","extra":[1]})",
       "/report/Qm7x_Lp2-Vt9", true},
      {200, "", invalidLink, false},
      {200, "null", invalidLink, false},
      {200,
       R"({"id":")" + kRunID + R"(","pad":")" + std::string(2048, 'x') +
           R"(","reportId":"Qm7x_Lp2-Vt9"})",
       invalidLink, false},
      {401, R"({"error":"token rejected"})", "token rejected", false},
      {500, "<html>oops</html>", "upload returned HTTP 500", false},
      {500, R"({"error":""})", "upload returned HTTP 500", false},
      {500, R"({"error":5})", "upload returned HTTP 500", false},
      {201, valid, "upload returned HTTP 201", false},
      {307, "", "upload returned HTTP 307", false},
      {308, R"({"error":"moved for good"})", "moved for good", false},
  };
  for (const auto& c : cases) {
    LocalHttpServer server;
    std::atomic<int> followed = 0;
    server.server().Post("/api/results", [&](const httplib::Request&, httplib::Response& response) {
      response.status = c.status;
      // 307 and 308 ask for the POST to be repeated at the new place, so a client that followed
      // them would reach the handler below.
      if (c.status / 100 == 3) response.set_header("Location", "/api/elsewhere");
      response.set_content(c.body, "application/json");
    });
    server.server().Post("/api/elsewhere",
                         [&](const httplib::Request&, httplib::Response& response) {
                           ++followed;
                           response.set_content(valid, "application/json");
                         });
    server.start();
    auto client = clientFor(server);
    auto link = client.upload(Context::background(), kRunID, {});
    ASSERT_EQ(link.has_value(), c.ok) << c.status << " " << c.body;
    EXPECT_EQ(c.ok ? *link : link.error().text(), c.ok ? server.origin() + c.outcome : c.outcome);
    EXPECT_EQ(followed, 0);
  }
}

TEST(ClientUpload, UnwritableRunSendsNothing) {
  LocalHttpServer server;
  std::atomic<int> requests = 0;
  server.server().Post("/api/results",
                       [&](const httplib::Request&, httplib::Response&) { ++requests; });
  server.start();
  auto client = clientFor(server);
  std::vector<nodeChecks> checks(1);
  // This report is not valid JSON, so building the body fails before a request is made.
  checks[0].MTR.Report = "{not json";
  auto link = client.upload(Context::background(), kRunID, checks);
  ASSERT_FALSE(link);
  EXPECT_NE(link.error().text().find("json"), std::string::npos);
  EXPECT_EQ(requests, 0);
}
