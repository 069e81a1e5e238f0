#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/address.h"
#include "base/error.h"
#include "log_level.h"

namespace vexal::server {

// Upload bodies above this size are refused with 413.
inline constexpr std::size_t kMaxUploadBytes = 4 * 1024 * 1024;
// A request line and header fields above this size, in whatever shape, are refused with 431.
inline constexpr std::size_t kMaxHeaderBytes = 16 * 1024;

// What one client may take of the server. Past the connection cap, new connections are
// answered 503 at once; a client that is too slow loses its connection.
struct serverLimits {
  std::size_t maxConnections = 1000;
  // From the moment a connection is ready for a request to the end of that request's header.
  std::chrono::milliseconds headerTimeout{5000};
  // An upload body must arrive at this rate at least, after a grace of headerTimeout.
  std::size_t minBodyBytesPerSecond = 64 * 1024;
  // A client must take an answer within this time.
  std::chrono::milliseconds writeTimeout{10000};
  // How long stop() lets the requests in progress finish before it closes their connections.
  std::chrono::milliseconds stopGrace{10000};
  // Threads that answer requests; 0 takes one per processor.
  unsigned threads = 0;
};

struct serverConfig {
  std::string listenHost = "127.0.0.1";  // an IP literal
  std::uint16_t listenPort = 0;          // 0 lets the system choose
  std::string nodeList;                  // served byte for byte at /api/nodes, until replaced
  // An SQLite file, ":memory:", or a PostgreSQL connection URI ("postgresql://…").
  std::string database = ":memory:";
  std::string token;  // the bearer token uploads must carry; never empty
  // The admin listener, for the provider's own tools (/healthz, /metrics, /overview): an IP
  // literal, or empty for none.
  std::string adminListenHost;
  std::uint16_t adminListenPort = 0;  // 0 lets the system choose
  // Reverse proxies whose X-Forwarded-For names the client (see forwardedClient); none
  // unless given, so that no client can name another address for itself.
  std::vector<Address> trustedProxies;
  // Told one line for each answered request (listener, method, path, status, bytes, time,
  // the client's network masked as on report pages; never a header or a body), each stored
  // run, each failure of the server itself, and when the database is lost and back; may be
  // empty.
  std::function<void(logLevel, std::string_view)> log;
  serverLimits limits;
};

// The monitor server over plain HTTP: GET /api/nodes, POST /api/results and the public
// report pages at /report/<id> with the same reports as data at /api/reports/<id>; on a
// listener of its own, when asked for, GET /healthz, /metrics and /overview for the provider.
class monitorServer {
 public:
  // Opens the database and binds the listening socket, so that port() is known at once.
  static Result<std::unique_ptr<monitorServer>> open(serverConfig config);
  ~monitorServer();
  monitorServer(const monitorServer&) = delete;
  monitorServer& operator=(const monitorServer&) = delete;

  std::uint16_t port() const;
  // The admin listener's port, or 0 when there is none.
  std::uint16_t adminPort() const;

  // Serves `list` from now on, when agents would take it: requests already begun finish
  // with the list they began with. Otherwise keeps the list it has and says why. Gives the
  // number of nodes. Safe from any thread.
  Result<std::size_t> replaceNodeList(std::string list);

  // Answers requests until stop() is called. When stop() came first, it stops as stop() does:
  // answers the requests of the connections already set up, then returns.
  void serve();
  // Stops accepting, answers every request already received, closes the idle connections,
  // and returns once serve() has returned. Safe from any thread.
  void stop();

 private:
  struct state;
  explicit monitorServer(std::unique_ptr<state> state);
  std::unique_ptr<state> state_;
};

}  // namespace vexal::server
