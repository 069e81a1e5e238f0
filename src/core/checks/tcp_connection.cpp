#include "checks/tcp_connection.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <string>

#include "checks/tcp_endpoint.h"

namespace vexal {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

Result<tcp::endpoint> endpointOf(std::string_view target) {
  auto parts = parseConnectionTarget(target);
  if (!parts) return fail("invalid connection target " + std::string(target));
  error_code ec;
  auto address = asio::ip::make_address(addressText(parts->address), ec);
  if (ec) return fail(ec.message());
  return tcp::endpoint(address, parts->port);
}

struct tcpConnection::state {
  explicit state(const Context& context) : context(context) {}

  Context context;
  asio::io_context io;
  tcp::socket socket{io};
  CancelCallback watcher;

  void close() {
    error_code ignored;
    socket.close(ignored);
  }

  // Runs the operation that `start` begins until it completes or the context ends. An
  // operation that the deadline overtook is aborted, and its handler runs here, before the
  // locals that it writes go out of scope. That last run ends at once: closing the socket
  // ends its operations inside Asio's reactor (epoll here, select on Windows, never the
  // completion ports that would wait on the system).
  template <typename Start>
  error_code run(Start start) {
    // An operation begun after the end could complete at once on loopback.
    if (context.done()) return asio::error::operation_aborted;
    std::optional<error_code> outcome;
    start(outcome);
    io.restart();
    if (auto deadline = context.deadline()) {
      io.run_until(*deadline);
    } else {
      io.run();
    }
    if (!outcome) {
      close();
      io.run();
    }
    return *outcome;
  }

  // Asio reports a deadline and a cancel alike as an aborted operation; the context knows
  // which of the two it was.
  Error failure(const error_code& ec) const {
    auto reason = context.err();
    if (!reason) return Error(ec.message());
    auto code = reason->kind() == ErrorKind::canceled ? asio::error::operation_aborted
                                                      : asio::error::timed_out;
    return Error(error_code(code).message(), reason->kind());
  }
};

tcpConnection::tcpConnection(const Context& context) : state_(std::make_unique<state>(context)) {
  state_->watcher = context.onDone([s = state_.get()] { asio::post(s->io, [s] { s->close(); }); });
}

tcpConnection::~tcpConnection() {
  state_->watcher = CancelCallback();
  state_->close();
}

Result<void> tcpConnection::connect(std::string_view target) {
  auto endpoint = endpointOf(target);
  if (!endpoint) return fail(endpoint.error());
  auto ec = state_->run([&](std::optional<error_code>& outcome) {
    state_->socket.async_connect(*endpoint, [&outcome](const error_code& e) { outcome = e; });
  });
  if (ec) return fail(state_->failure(ec));
  return {};
}

Result<void> tcpConnection::write(std::span<const std::uint8_t> bytes) {
  auto ec = state_->run([&](std::optional<error_code>& outcome) {
    asio::async_write(state_->socket, asio::buffer(bytes.data(), bytes.size()),
                      [&outcome](const error_code& e, std::size_t) { outcome = e; });
  });
  if (ec) return fail(state_->failure(ec));
  return {};
}

Result<std::size_t> tcpConnection::readSome(std::span<std::uint8_t> buffer) {
  std::size_t transferred = 0;
  auto ec = state_->run([&](std::optional<error_code>& outcome) {
    state_->socket.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                                   [&](const error_code& e, std::size_t n) {
                                     outcome = e;
                                     transferred = n;
                                   });
  });
  if (ec) return fail(state_->failure(ec));
  return transferred;
}

}  // namespace vexal
