/*
 * Stands in for the outside world of a monitor run: a loopback HTTP server with scripted answers,
 * and a set of checkers that return fixed results. A test passes the server its answers, takes a
 * client from it, and afterwards reads back what was requested and uploaded. Gates let the test
 * hold an upload or a name resolution midway, so that it can look at the window in that state.
 * Handlers run on server threads while the test reads from its own, so the counters and recorded
 * uploads share one mutex.
 */
#pragma once

// A monitor server on loopback and checks without a network, for the suites that drive the
// window through whole runs.

#include <QtGlobal>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "checks/check_sequence.h"
#include "client/client.h"
#include "local_http_server.h"

namespace vexal::testing {

inline const std::string kReportID = "Qm7x_Lp2-Vt9";

// A door that a fake check or the server waits at until the test opens it or the run ends.
class Gate {
 public:
  explicit Gate(bool open = false) : open_(open) {}

  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

  // Returns once the gate is open or the context has ended, and does not tell the caller which.
  // The callback takes mutex_ itself, so it is registered before this thread locks it; otherwise a
  // callback run on the spot would deadlock. It also refers to the local ended, which is declared
  // before onEnd and therefore outlives it. With the default background context, callers rely on
  // open().
  void wait(const vexal::Context& context = vexal::Context::background()) {
    bool ended = false;
    auto onEnd = context.onDone([&] {
      std::lock_guard lock(mutex_);
      ended = true;
      changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_ || ended; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_;
};

struct Answer {
  int status;
  std::string body;  // "$ID" stands for the run id of the upload being answered
};

// With the report id filled in, the body reads {"id":"$ID","reportId":"Qm7x_Lp2-Vt9"}. kReportID
// has to stay defined above, as it is needed when this constant is initialized.
inline const Answer kUploaded{200, R"({"id":"$ID","reportId":")" + kReportID + R"("})"};
inline const Answer kStorageOffline{503, R"({"error":"storage offline"})"};

inline Answer nodeList(const std::string& json) {
  return {200, json};
}

// The monitor server on loopback: answers in order (the last one repeats) and keeps every
// upload body. Uploads wait at `uploadGate` while it is shut.
class MonitorServer {
 public:
  MonitorServer(std::vector<Answer> nodeAnswers, std::vector<Answer> uploadAnswers,
                bool holdUploads = false)
      : nodeAnswers_(std::move(nodeAnswers)),
        uploadAnswers_(std::move(uploadAnswers)),
        uploadGate_(!holdUploads) {
    http_.server().Get("/api/nodes", [this](const httplib::Request&, httplib::Response& response) {
      answer(nodeAnswers_, nodeRequests_, {}, response);
    });
    http_.server().Post("/api/results",
                        [this](const httplib::Request& request, httplib::Response& response) {
                          {
                            // Recorded before the gate, so a test can see that an upload has
                            // arrived while its answer is still held. The lock ends with this
                            // block; keeping it during the wait would block uploads() and the
                            // other readers.
                            std::lock_guard lock(mutex_);
                            uploads_.push_back(request.body);
                            authorizations_.push_back(request.get_header_value("Authorization"));
                          }
                          uploadGate_.wait();
                          // The reader for responses is used on the request just to get its run
                          // id. A body it cannot read gives an empty id.
                          const auto sent = vexal::readUploadResponse(request.body);
                          answer(uploadAnswers_, uploadRequests_, sent ? sent->ID : "", response);
                        });
    http_.start();
  }

  ~MonitorServer() {
    // A held handler waits with no context that could end it, so the gate must open before the
    // server is stopped.
    uploadGate_.open();
    http_.stop();
  }

  vexal::monitorClient client(std::string token = "upload-token") const {
    auto client = vexal::newMonitorClient(http_.origin());
    Q_ASSERT(client);
    client->token = std::move(token);
    return std::move(*client);
  }

  std::string reportLink() const { return http_.origin() + "/report/" + kReportID; }

  int nodeRequests() const {
    std::lock_guard lock(mutex_);
    return nodeRequests_;
  }
  std::vector<std::string> uploads() const {
    std::lock_guard lock(mutex_);
    return uploads_;
  }
  std::vector<std::string> authorizations() const {
    std::lock_guard lock(mutex_);
    return authorizations_;
  }

 private:
  void answer(const std::vector<Answer>& answers, int& count, const std::string& runID,
              httplib::Response& response) {
    std::lock_guard lock(mutex_);
    // With two answers, requests 1, 2 and 3 get entries 0, 1 and 1. The list must hold at least
    // one answer, since size() - 1 would wrap around on an empty one.
    const auto& next = answers[std::min<std::size_t>(count++, answers.size() - 1)];
    std::string body = next.body;
    if (const auto at = body.find("$ID"); at != std::string::npos) body.replace(at, 3, runID);
    response.status = next.status;
    response.set_content(body, "application/json");
  }

  LocalHttpServer http_;
  const std::vector<Answer> nodeAnswers_;
  const std::vector<Answer> uploadAnswers_;
  Gate uploadGate_;
  mutable std::mutex mutex_;
  int nodeRequests_ = 0;
  int uploadRequests_ = 0;
  std::vector<std::string> uploads_;
  std::vector<std::string> authorizations_;
};

inline const vexal::mtrCheck kRoute{.OK = true,
                                    .Hops = 3,
                                    .LossPercent = 0.0,
                                    .AverageMS = 12.5,
                                    .Report = R"({"report":{"hubs":[]}})"};
inline const vexal::connectionCheck kTCP{.OK = true, .LatencyMS = 1.5};
inline const vexal::minecraftCheck kMinecraft{{true, 2.5, ""}, "1.20.4"};

// Checks without a network: literals resolve, anything else is unknown. Resolving `gatedHost`
// waits at `gate` first.
inline vexal::nodeCheckers fakeCheckers(Gate* gate = nullptr, std::string gatedHost = {}) {
  return {
      .resolve = [gate, gatedHost](const vexal::Context& context,
                                   std::string_view host) -> vexal::Result<vexal::Address> {
        // The gate is held by pointer and must outlive the checks, while the host name is copied.
        // The wait also ends with the context, so a cancelled run does not hang here.
        if (gate && host == gatedHost) gate->wait(context);
        if (auto address = vexal::parseAddress(host)) return *address;
        return vexal::fail("no such host");
      },
      .route = [](const vexal::Context&, const vexal::Address&) { return kRoute; },
      .tcp = [](const vexal::Context&, const vexal::Address&) { return kTCP; },
      .minecraft = [](const vexal::Context&, const vexal::Address&,
                      std::string_view) { return kMinecraft; },
  };
}

}  // namespace vexal::testing
