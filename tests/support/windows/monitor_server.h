#pragma once

// A monitor server for the Windows programs' end-to-end tests, in the test process: it serves
// a node list and takes uploads as the monitor server does, answering them with a status of
// the test's choice; every upload it receives is kept.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "local_http_server.h"

namespace vexal::testing {

struct receivedUpload {
  std::string body;
  std::string authorization;
};

class monitorServer {
 public:
  static constexpr std::string_view kReportID = "Qm7x_Lp2-Vt9";

  monitorServer(std::string nodeList, int uploadStatus) {
    server_.server().Get("/api/nodes", [this, nodeList](const httplib::Request&,
                                                        httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        ++nodeListRequests_;
      }
      response.set_content(nodeList, "application/json");
    });
    server_.server().Post("/api/results", [this, uploadStatus](const httplib::Request& request,
                                                               httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        uploads_.push_back({request.body, request.get_header_value("Authorization")});
      }
      response.status = uploadStatus;
      if (uploadStatus != 200) {
        response.set_content(R"({"error":"the database is unavailable"})", "application/json");
        return;
      }
      response.set_content(R"({"id":")" + runID(request.body) + R"(","reportId":")" +
                               std::string(kReportID) + "\"}",
                           "application/json");
    });
    server_.start();
  }

  std::string origin() const { return server_.origin(); }

  std::vector<receivedUpload> uploads() const {
    std::lock_guard lock(mutex_);
    return uploads_;
  }

  int nodeListRequests() const {
    std::lock_guard lock(mutex_);
    return nodeListRequests_;
  }

 private:
  // The body's first member is the run id, as the agent writes it.
  static std::string runID(std::string_view body) {
    constexpr std::string_view kStart = R"({"id":")";
    if (!body.starts_with(kStart)) return {};
    body.remove_prefix(kStart.size());
    return std::string(body.substr(0, body.find('"')));
  }

  mutable std::mutex mutex_;
  std::vector<receivedUpload> uploads_;
  int nodeListRequests_ = 0;
  LocalHttpServer server_;
};

}  // namespace vexal::testing
