#pragma once

// The server program as a child process, and a load of uploads from several clients.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "client/run_id.h"
#include "run_store.h"
#include "server_fixture.h"
#include "upload_reader.h"

namespace vexal::server::testing {

inline constexpr auto kChildDeadline = std::chrono::seconds(30);
inline constexpr std::string_view kListening = "listening on http://127.0.0.1:";

// The server program as a child process with its own environment, its output captured.
class serverProgram : public vexal::testing::childProcess {
 public:
  // `token`: the value of MONITOR_SERVER_TOKEN, or nothing to leave it unset.
  serverProgram(const std::vector<std::string>& arguments, std::optional<std::string> token,
                std::vector<std::pair<std::string, std::string>> environment = {})
      : childProcess({.arguments = commandLine(arguments),
                      .environment = withToken(std::move(environment), token),
                      .removed = {"MONITOR_SERVER_TOKEN"}}) {}

  // The port from the line saying where it listens, or 0 when the program did not start
  // listening.
  int waitForPort() {
    if (!waitForOutput(kListening, kChildDeadline)) return 0;
    const auto at = out().find(kListening);
    if (!waitForOutput("\n", at, kChildDeadline)) return 0;
    return std::stoi(out().substr(at + kListening.size()));
  }

 private:
  static std::vector<std::string> commandLine(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{MONITOR_SERVER_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }

  static std::vector<std::pair<std::string, std::string>> withToken(
      std::vector<std::pair<std::string, std::string>> environment,
      const std::optional<std::string>& token) {
    if (token) environment.emplace_back("MONITOR_SERVER_TOKEN", *token);
    return environment;
  }
};

// One save straight to a store, waited for within a limit.
inline Result<runStore::saved> saveNow(runStore& store, const std::string& runID,
                                       const std::string& body) {
  auto promise = std::make_shared<std::promise<Result<runStore::saved>>>();
  auto answer = promise->get_future();
  auto run = readUpload(body);
  store.save({.runID = runID, .uploader = "127.0.0.1", .body = body,
              .figures = run ? figuresOf(*run) : std::vector<nodeFigures>()},
             [promise](Result<runStore::saved> saved) { promise->set_value(std::move(saved)); });
  if (answer.wait_for(kChildDeadline) != std::future_status::ready) return fail("no answer");
  return answer.get();
}

// One report looked up straight in a store, waited for within a limit.
inline Result<runStore::lookup> findNow(runStore& store, const std::string& reportID) {
  auto promise = std::make_shared<std::promise<Result<runStore::lookup>>>();
  auto answer = promise->get_future();
  store.findReport(reportID, [promise](Result<runStore::lookup> found) {
    promise->set_value(std::move(found));
  });
  if (answer.wait_for(kChildDeadline) != std::future_status::ready) return fail("no answer");
  return answer.get();
}

inline std::filesystem::path writeNodeFile(const scratchDirectory& directory) {
  const auto path = directory.path() / "nodes.json";
  std::ofstream(path, std::ios::binary) << kNodeList;
  return path;
}

// Uploads from several clients at once, each run with its own id, until stop() or until the
// server no longer takes connections. With several ports, the clients take turns over them.
// With `repeats`, every other upload of a client sends its run before again, as an agent
// whose answer was lost does.
class uploadLoad {
 public:
  uploadLoad(std::vector<int> ports, int clients, bool repeats = false) : repeats_(repeats) {
    for (int i = 0; i < clients; ++i) {
      senders_.emplace_back([this, port = ports[i % ports.size()]] { send(port); });
    }
  }
  uploadLoad(int port, int clients, bool repeats = false)
      : uploadLoad(std::vector<int>{port}, clients, repeats) {}
  ~uploadLoad() {
    stop();
    join();
  }

  void stop() { stopping_ = true; }

  void join() {
    for (auto& sender : senders_) {
      if (sender.joinable()) sender.join();
    }
  }

  std::size_t answeredCount() {
    std::lock_guard lock(mutex_);
    return answered_.size();
  }
  std::set<std::string> answered() {
    std::lock_guard lock(mutex_);
    return answered_;
  }
  // Runs answered 503: the database was away, and the agent would send them again.
  std::size_t unavailableCount() {
    std::lock_guard lock(mutex_);
    return unavailable_.size();
  }
  std::set<std::string> unavailable() {
    std::lock_guard lock(mutex_);
    return unavailable_;
  }
  int unanswered() const { return unanswered_; }
  int refused() const { return refused_; }

 private:
  void send(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(10);
    client.set_read_timeout(30);
    const httplib::Headers headers{{"Authorization", "Bearer " + std::string(kToken)}};
    std::string previous;
    while (!stopping_) {
      const bool repeat = repeats_ && !previous.empty();
      const auto runID = repeat ? std::exchange(previous, {}) : newRunID();
      if (repeats_ && !repeat) previous = runID;
      auto result =
          client.Post("/api/results", headers, bodyOf(sampleRun(runID)), "application/json");
      if (!result && result.error() == httplib::Error::Connection) return;
      if (!result && result.error() == httplib::Error::Read) {
        // The whole upload went out and the connection ended without an answer.
        ++unanswered_;
      } else if (result && result->status == 200) {
        std::lock_guard lock(mutex_);
        answered_.insert(runID);
      } else if (result && result->status == 503) {
        {
          std::lock_guard lock(mutex_);
          unavailable_.insert(runID);
        }
        // As an agent would, the client keeps the run and does not hammer the server.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      } else if (result) {
        ++refused_;
      }
    }
  }

  std::mutex mutex_;
  std::set<std::string> answered_;
  std::set<std::string> unavailable_;
  std::atomic<int> unanswered_ = 0;
  std::atomic<int> refused_ = 0;
  std::atomic<bool> stopping_ = false;
  const bool repeats_;
  std::vector<std::thread> senders_;
};

// Waits until `done` holds, for at most kChildDeadline; whether it held.
template <typename Condition>
bool waitUntil(Condition done) {
  const auto until = std::chrono::steady_clock::now() + kChildDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline bool waitForAnswers(uploadLoad& load, std::size_t count) {
  return waitUntil([&] { return load.answeredCount() >= count; });
}

// A started program on `database`, and the port it listens on.
struct runningProgram {
  explicit runningProgram(const std::string& database)
      : program({"--nodes", writeNodeFile(directory), "--listen", "127.0.0.1:0", "--db", database},
                std::string(kToken)) {
    port = program.waitForPort();
  }

  scratchDirectory directory;
  serverProgram program;
  int port = 0;
};

}  // namespace vexal::server::testing
