/*
 * Runs the real server inside the test process and gives tests what they need to talk to it.
 * testConfig makes a configuration, testServer opens a server from it and serves on a thread, and
 * its clients connect over loopback to the port the system gave. sampleRun and bodyOf make the
 * upload, answerOf reads the reply. The helpers report trouble as GoogleTest failures and then
 * return an empty or default value, so a test has to assert what it depends on.
 */
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "client/client.h"
#include "client/records.h"
#include "monitor_server.h"
#include "scratch_directory.h"

namespace vexal::server::testing {

using vexal::testing::scratchDirectory;

inline constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
inline constexpr std::string_view kRunID = "5b0e7c42-9d1a-4f3e-8a27-61c4d09e3b55";
inline constexpr std::string_view kNodeList =
    R"([{"name":"Demo Node Alpha","ip":"127.0.0.2"},{"name":"Demo Node Bravo","ip":"127.0.0.3"}])";

// `adminListen`: whether the admin listener is opened too, on a port the system chooses.
inline serverConfig testConfig(std::string database = ":memory:", bool adminListen = false) {
  // Port 0 lets the system pick a free port, so tests can run side by side; the real one is known
  // from testServer::port() once the server is open.
  return {
      .listenHost = "127.0.0.1",
      .listenPort = 0,
      .nodeList = std::string(kNodeList),
      .database = std::move(database),
      .token = std::string(kToken),
      .adminListenHost = adminListen ? "127.0.0.1" : "",
  };
}

// The server in this process, answering on its own thread until destroyed.
class testServer {
 public:
  // ADD_FAILURE does not end the test. After a failed open the object lives on without a server:
  // port() is 0 and stop() does nothing, so a test that cannot go on asserts that the port is not
  // 0.
  explicit testServer(serverConfig config = testConfig()) {
    auto opened = monitorServer::open(std::move(config));
    if (!opened) {
      ADD_FAILURE() << "open server: " << opened.error().text();
      return;
    }
    server_ = std::move(*opened);
    thread_ = std::thread([this] { server_->serve(); });
  }
  // The thread runs on server_ and must be joined before the members go: destroying a std::thread
  // that is still joinable ends the process.
  ~testServer() { stop(); }

  // Stops the server as a signal would, and waits until it has stopped.
  void stop() {
    // A joined thread is no longer joinable, so the destructor may call this again after a test
    // has.
    if (!server_ || !thread_.joinable()) return;
    server_->stop();
    thread_.join();
  }

  std::uint16_t port() const { return server_ ? server_->port() : 0; }
  std::uint16_t adminPort() const { return server_ ? server_->adminPort() : 0; }

  // Each call makes a client of its own, so threads of a test share no connection.
  httplib::Client client(const std::string& host = "127.0.0.1") const {
    return clientOf(host, port());
  }
  httplib::Client adminClient() const { return clientOf("127.0.0.1", adminPort()); }

  static httplib::Client clientOf(const std::string& host, std::uint16_t port) {
    httplib::Client c(host, port);
    c.set_connection_timeout(10);
    c.set_read_timeout(30);
    c.set_write_timeout(30);
    return c;
  }

  httplib::Result upload(const std::string& body,
                         std::optional<std::string> authorization = std::nullopt) const {
    httplib::Headers headers;
    // A given `authorization` is the whole header value, scheme included; an empty one still sends
    // the header, with nothing in it.
    headers.emplace("Authorization", authorization.value_or("Bearer " + std::string(kToken)));
    return client().Post("/api/results", headers, body, "application/json");
  }

 private:
  std::unique_ptr<monitorServer> server_;
  std::thread thread_;
};

// A valid run: one node that passed every check with a two-hop route, one that did not resolve.
inline upload sampleRun(std::string_view id = kRunID) {
  // storage_test.cpp repeats these figures as numbers and as page text, so a change here has to be
  // made there too.
  upload run;
  run.ID = std::string(id);
  nodeChecks alpha;
  alpha.Node = "Node Alpha";
  alpha.Address = "203.0.113.10";
  alpha.MTR = {
      .OK = true,
      .Hops = 2,
      .LossPercent = 0,
      .AverageMS = 11.8,
      .Report =
          R"({"report":{"hubs":[{"ASN":"AS64500","Avg":1.2,"Best":0.9,"Last":1.1,"Loss%":0,"Snt":10,"StDev":0.2,"Wrst":1.8,"count":1,"host":"192.0.2.1"},{"count":2,"host":"???"},{"ASN":"AS64501","Avg":11.8,"Best":11.2,"Last":11.5,"Loss%":12.5,"Snt":10,"StDev":0.4,"Wrst":12.6,"count":3,"host":"203.0.113.10"}],"mtr":{"dst":"203.0.113.10","tool":"WinMTR 2.0"}}})"};
  alpha.TCP = {.OK = true, .LatencyMS = 11.4};
  alpha.MC.OK = true;
  alpha.MC.LatencyMS = 12.9;
  alpha.MC.Version = "1.21.4";
  nodeChecks bravo;
  bravo.Node = "Node Bravo";
  bravo.MTR.Error = bravo.TCP.Error = bravo.MC.Error = "Resolve node: no IP addresses returned";
  run.Checks = {alpha, bravo};
  return run;
}

inline std::string bodyOf(const upload& run) {
  auto body = toJSON(run);
  EXPECT_TRUE(body) << body.error().text();
  return body.value_or("");
}

// An answer's status, or 0 when there was no answer.
inline int statusOf(const httplib::Result& result) {
  return result ? result->status : 0;
}

// The answer read as the agent reads it.
inline uploadResponse answerOf(const httplib::Result& result) {
  // No answer gives an empty one without recording a failure; callers assert the result first.
  if (!result) return {};
  EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
  auto answer = readUploadResponse(result->body);
  EXPECT_TRUE(answer) << result->body;
  return answer.value_or(uploadResponse{});
}

inline std::int64_t storedRunCount(const std::filesystem::path& database) {
  sqlite3* db = nullptr;
  // Stays -1 when the file cannot be opened or the table cannot be read, which keeps a failure
  // apart from an empty table's 0.
  std::int64_t count = -1;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM runs", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      count = sqlite3_column_int64(statement, 0);
    }
    // Finalized before the close, as sqlite3_close refuses a connection with statements left; a
    // null statement is fine here.
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return count;
}

}  // namespace vexal::server::testing
