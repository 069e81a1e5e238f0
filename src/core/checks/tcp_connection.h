#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/address.h"
#include "base/context.h"
#include "base/error.h"

namespace vexal {

// A TCP connection whose every blocking step is bounded by one context: a step ends when it
// completes, when the context's deadline passes, or at once when the context ends, which
// closes the connection. The destructor closes it on every way out.
//
// When a step is ended by the context, its error is the connector's own text for that case
// ("Connection timed out" after the deadline, "Operation canceled" after a cancel), with the
// kind deadlineExceeded or canceled.
class tcpConnection {
 public:
  // Arms the watcher: from now on, the end of `context` closes the connection.
  explicit tcpConnection(const Context& context);
  ~tcpConnection();
  tcpConnection(const tcpConnection&) = delete;
  tcpConnection& operator=(const tcpConnection&) = delete;

  // Opens the connection to a target such as "192.0.2.1:25565" or "[fe80::1%eth0]:25565".
  Result<void> connect(std::string_view target);
  // Writes all of `bytes`.
  Result<void> write(std::span<const std::uint8_t> bytes);
  // Reads at least one byte; the end of the stream is an error ("End of file").
  Result<std::size_t> readSome(std::span<std::uint8_t> buffer);

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace vexal
