#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/address.h"
#include "base/error.h"

// A game server on loopback that answers the server-list status exchange, well or badly on
// purpose: for the local demo, the tests and the benchmarks.
namespace vexal::demo {

// What the responder does once a client has connected.
enum class gameReply {
  status,            // the status response, then the pong once the ping has been read
  together,          // the status response and the pong in one write, once the ping is in
  closeAfterStatus,  // the status response, then closes the connection
  silent,            // reads whatever comes and never answers
  script,            // once the first bytes have arrived, sends `script` as it stands
  drip,              // answers like `status`, one byte every `dripInterval`
};

struct gameResponderOptions {
  // "address:port" with an IPv6 address in brackets; port 0 picks a free one.
  std::string listen = "127.0.0.1:0";
  std::string version = "1.21.4";
  // The status JSON exactly as sent; made from `version` when unset.
  std::optional<std::string> statusText;
  // Held before each answer.
  std::chrono::milliseconds delay{0};
  gameReply reply = gameReply::status;
  std::string script;
  bool closeAfterScript = false;
  std::chrono::milliseconds dripInterval{10};
};

// Listens from construction, serving each client on its own; the destructor stops serving
// and closes every connection.
class gameResponder {
 public:
  static Result<std::unique_ptr<gameResponder>> start(gameResponderOptions options);
  ~gameResponder();
  gameResponder(const gameResponder&) = delete;
  gameResponder& operator=(const gameResponder&) = delete;

  // "127.0.0.1:41234": where it listens, the port filled in.
  std::string target() const;
  // The bytes that the latest client sent in its first read, as one read received them.
  std::vector<std::uint8_t> firstRead() const;
  // Waits until a client's first bytes have arrived: from then on, a silent responder holds
  // the client waiting for an answer.
  bool waitForFirstRead(std::chrono::milliseconds within) const;
  // Waits until a client has closed a connection that the responder still held open.
  bool waitForHangUp(std::chrono::milliseconds within) const;

 private:
  struct state;
  explicit gameResponder(std::unique_ptr<state> state);
  std::unique_ptr<state> state_;
};

// A listener whose accept queue is full, so that a further connect is never answered: a node
// that drops the handshake.
class stalledListener {
 public:
  static Result<std::unique_ptr<stalledListener>> start(const Address& address,
                                                        std::uint16_t port = 0);
  ~stalledListener();
  stalledListener(const stalledListener&) = delete;
  stalledListener& operator=(const stalledListener&) = delete;

  std::string target() const;

 private:
  struct state;
  explicit stalledListener(std::unique_ptr<state> state);
  std::unique_ptr<state> state_;
};

// A port that is bound but never listens, so that every connect to it is refused.
class refusingPort {
 public:
  static Result<std::unique_ptr<refusingPort>> start(const Address& address, std::uint16_t port);
  ~refusingPort();
  refusingPort(const refusingPort&) = delete;
  refusingPort& operator=(const refusingPort&) = delete;

 private:
  struct state;
  explicit refusingPort(std::unique_ptr<state> state);
  std::unique_ptr<state> state_;
};

// The status JSON that a server of version `name` sends.
std::string statusJSON(const std::string& name);

}  // namespace vexal::demo
