// A connection whose peer never takes what is written: the write fills the socket buffers
// and stays pending until the budget or a cancel ends it, and then the connection must let go
// at once, on every platform, without the system's help.
#include "checks/tcp_connection.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connector_texts.h"

namespace {

using namespace std::chrono_literals;
using vexal::Clock;
using vexal::Context;
using vexal::ErrorKind;

// Listens on loopback and never accepts: the system completes the handshake from its backlog,
// and nobody ever reads.
class deafListener {
 public:
  deafListener() {
    namespace asio = boost::asio;
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
  }
  std::string target() const {
    return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }

 private:
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_{context_};
};

struct endCase {
  const char* name;
  bool cancel;  // else the budget ends
};

class UnreadWrite : public ::testing::TestWithParam<endCase> {};

TEST_P(UnreadWrite, EndsWithTheContextAndLetsGo) {
  deafListener listener;
  // Far more than loopback buffers hold; made before the budget starts, since filling it takes
  // a while under the sanitizers.
  const std::vector<std::uint8_t> bytes(64 << 20, 0x5a);
  auto run = vexal::withCancel(Context::background());
  auto budget = vexal::withTimeout(run, GetParam().cancel ? 30s : 2s);
  auto began = Clock::now();
  {
    vexal::tcpConnection connection(budget);
    auto opened = connection.connect(listener.target());
    ASSERT_TRUE(opened) << opened.error().text();
    std::optional<std::jthread> canceller;
    if (GetParam().cancel) {
      canceller.emplace([&] {
        std::this_thread::sleep_for(300ms);
        run.cancel();
      });
    }
    auto written = connection.write(bytes);
    ASSERT_FALSE(written);
    if (GetParam().cancel) {
      EXPECT_EQ(written.error().text(), connectorTexts::canceled());
      EXPECT_TRUE(written.error().is(ErrorKind::canceled));
    } else {
      EXPECT_EQ(written.error().text(), connectorTexts::timedOut());
      EXPECT_TRUE(written.error().is(ErrorKind::deadlineExceeded));
    }
  }
  // Generous for a busy machine; without a bound of its own the connection would hang here.
  EXPECT_LT(Clock::now() - began, 10s);
}

INSTANTIATE_TEST_SUITE_P(TCPConnection, UnreadWrite,
                         ::testing::Values(endCase{"BudgetEnds", false}, endCase{"Cancelled", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
