#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "error.h"

namespace vexal::server {

// Upload bodies above this size are refused with 413.
inline constexpr std::size_t kMaxUploadBytes = 4 * 1024 * 1024;

struct serverConfig {
  std::string listenHost = "127.0.0.1";  // an IP literal
  std::uint16_t listenPort = 0;          // 0 lets the system choose
  std::string nodeList;                  // served byte for byte at /api/nodes
  std::string databasePath = ":memory:";
  std::string token;  // the bearer token uploads must carry; never empty
  // Told one line for each stored run and each failure of the server itself; may be empty.
  std::function<void(std::string_view)> log;
};

// The monitor server over plain HTTP: GET /api/nodes, POST /api/results and the public
// report pages at /report/<id>.
class monitorServer {
 public:
  // Opens the database and binds the listening socket, so that port() is known at once.
  static Result<std::unique_ptr<monitorServer>> open(serverConfig config);
  ~monitorServer();
  monitorServer(const monitorServer&) = delete;
  monitorServer& operator=(const monitorServer&) = delete;

  std::uint16_t port() const;

  // Answers requests until stop() is called; returns at once when stop() came first.
  void serve();
  // Ends serve() after the requests in progress are answered. Safe from any thread.
  void stop();

 private:
  struct state;
  explicit monitorServer(std::unique_ptr<state> state);
  std::unique_ptr<state> state_;
};

}  // namespace vexal::server
