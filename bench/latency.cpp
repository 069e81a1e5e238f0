// How far the latencies that our checks measure stray from what a minimal blocking client
// measures against the same loopback game server, and how fast a cancel frees a check that
// waits on a silent server.
//
// Each run of ours is paired with a run of the reference client, the two in random order;
// the figure is ours minus reference, in milliseconds. Like is compared with like: the
// unrounded span of our check against the unrounded reference, and the tenths that our
// record holds against the reference rounded the same way (whose differences are whole
// tenths, so they mostly show where loopback latency falls on that grid). Every run starts
// after a short quiet spell (--settle-us): on a loopback still busy with the previous
// connection's teardown, the next exchange's timing depends on which client went before.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "checks/checks.h"
#include "checks/minecraft.h"
#include "game_responder.h"

using namespace std::chrono_literals;
using vexal::Clock;
using vexal::Context;

namespace {

constexpr const char* kNode = "127.0.4.1";
constexpr const char* kSlowNode = "127.0.4.2";
constexpr auto kSlowDelay = 10ms;
constexpr int kWarmUp = 10;

using span = std::optional<std::chrono::nanoseconds>;

std::chrono::nanoseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
}

double toMS(std::chrono::nanoseconds elapsed) {
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

// The reference client: plain blocking sockets and one clock read on each side.
class referenceClient {
 public:
  explicit referenceClient(const char* node) {
    address_.sin_family = AF_INET;
    address_.sin_port = htons(vexal::kGamePort);
    inet_pton(AF_INET, node, &address_.sin_addr);
  }

  span connect() const {
    auto start = Clock::now();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == 0;
    auto elapsed = since(start);
    close(fd);
    return ok ? span(elapsed) : std::nullopt;
  }

  span ping() const {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0) {
      close(fd);
      return std::nullopt;
    }
    auto request = statusRequest();
    auto start = Clock::now();
    bool ok = send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size()) &&
              readFrames(fd, 2);
    auto elapsed = since(start);
    close(fd);
    return ok ? span(elapsed) : std::nullopt;
  }

 private:
  static std::string statusRequest() {
    std::string host = "mc.example.net";
    std::string handshake = {0x00, static_cast<char>(0xFF), 0x05, static_cast<char>(host.size())};
    handshake += host;
    handshake += {0x63, static_cast<char>(0xDD), 0x01};
    std::string request(1, static_cast<char>(handshake.size()));
    request += handshake;
    request += {0x01, 0x00, 0x09, 0x01};
    request += std::string(8, '\x2A');
    return request;
  }

  // Whether the frame that starts at `at` has fully arrived; if so, where it ends.
  static bool frameArrived(const std::string& data, std::size_t at, std::size_t& end) {
    std::size_t length = 0;
    for (int shift = 0; at < data.size() && shift < 35; shift += 7) {
      auto byte = static_cast<unsigned char>(data[at++]);
      length |= static_cast<std::size_t>(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) {
        end = at + length;
        return end <= data.size();
      }
    }
    return false;
  }

  // Reads until `count` whole frames have arrived.
  static bool readFrames(int fd, int count) {
    std::string data;
    std::size_t at = 0;
    char chunk[4096];
    while (count > 0) {
      if (std::size_t end = 0; frameArrived(data, at, end)) {
        at = end;
        --count;
        continue;
      }
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      data.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }

  sockaddr_in address_{};
};

struct spread {
  double median, p10, p90;
};

spread spreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  auto at = [&](double q) { return values[static_cast<std::size_t>(q * (values.size() - 1))]; };
  return {at(0.5), at(0.1), at(0.9)};
}

// Ours minus reference, unrounded and as recorded (both rounded to tenths).
struct comparison {
  std::vector<double> ours, reference, unrounded, rounded;
};

template <typename Ours, typename Reference>
comparison compare(int runs, std::chrono::microseconds settle, std::mt19937& order, Ours ours,
                   Reference reference) {
  comparison result;
  std::bernoulli_distribution oursFirst;
  for (int i = -kWarmUp; i < runs; ++i) {
    span a, b;
    if (oursFirst(order)) {
      std::this_thread::sleep_for(settle);
      a = ours();
      std::this_thread::sleep_for(settle);
      b = reference();
    } else {
      std::this_thread::sleep_for(settle);
      b = reference();
      std::this_thread::sleep_for(settle);
      a = ours();
    }
    if (i < 0) continue;
    if (!a || !b) {
      std::fprintf(stderr, "latency: a run failed\n");
      std::exit(1);
    }
    result.ours.push_back(toMS(*a));
    result.reference.push_back(toMS(*b));
    result.unrounded.push_back(toMS(*a) - toMS(*b));
    result.rounded.push_back(vexal::roundedMS(*a) - vexal::roundedMS(*b));
  }
  return result;
}

double report(const char* check, std::chrono::milliseconds delay, const comparison& c) {
  auto ours = spreadOf(c.ours), reference = spreadOf(c.reference);
  auto unrounded = spreadOf(c.unrounded), rounded = spreadOf(c.rounded);
  std::printf(
      "%-3s delay=%2lldms runs=%zu  ours median=%.3f  reference median=%.3f\n"
      "    unrounded ours-reference median=%+.3f p10=%+.3f p90=%+.3f\n"
      "    rounded   ours-reference median=%+.3f p10=%+.3f p90=%+.3f\n",
      check, static_cast<long long>(delay.count()), c.unrounded.size(), ours.median,
      reference.median, unrounded.median, unrounded.p10, unrounded.p90, rounded.median,
      rounded.p10, rounded.p90);
  return unrounded.median;
}

std::unique_ptr<vexal::demo::gameResponder> nodeAt(const char* address,
                                                   std::chrono::milliseconds delay) {
  auto responder = vexal::demo::gameResponder::start(
      {.listen = std::string(address) + ":25565", .delay = delay});
  if (!responder) {
    std::fprintf(stderr, "latency: %s\n", responder.error().text().c_str());
    std::exit(1);
  }
  return std::move(*responder);
}

// Milliseconds from cancel() until minecraftPing, blocked on a silent server, returns.
std::vector<double> cancelTimes(int runs) {
  auto silent = vexal::demo::gameResponder::start({.reply = vexal::demo::gameReply::silent});
  if (!silent) {
    std::fprintf(stderr, "latency: %s\n", silent.error().text().c_str());
    std::exit(1);
  }
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto run = vexal::withCancel(Context::background());
    Clock::time_point cancelled;
    std::jthread canceller([&] {
      std::this_thread::sleep_for(20ms);
      cancelled = Clock::now();
      run.cancel();
    });
    auto pong = vexal::minecraftPing(run, (*silent)->target(), "mc.example.net", vexal::kGamePort);
    auto returned = Clock::now();
    canceller.join();
    if (pong) {
      std::fprintf(stderr, "latency: a silent server answered\n");
      std::exit(1);
    }
    times.push_back(std::chrono::duration<double, std::milli>(returned - cancelled).count());
  }
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 200;
  int settleUS = 2000;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view option = argv[i], value = argv[i + 1];
    int* target = option == "--runs" ? &runs : option == "--settle-us" ? &settleUS : nullptr;
    if (target == nullptr) break;
    std::from_chars(value.data(), value.data() + value.size(), *target);
  }
  if (argc % 2 == 0 || runs < 1 || settleUS < 0) {
    std::fprintf(stderr, "usage: latency [--runs N] [--settle-us N]\n");
    return 2;
  }
  auto settle = std::chrono::microseconds(settleUS);

  std::random_device seed;
  std::mt19937 order(seed());
  double tcpError = 0, mcError = 0;
  for (auto [node, delay] : {std::pair{kNode, 0ms}, std::pair{kSlowNode, kSlowDelay}}) {
    auto responder = nodeAt(node, delay);
    auto address = vexal::parseAddress(node).value();
    auto target = responder->target();
    referenceClient reference(node);
    auto background = Context::background();

    auto tcp = compare(
        runs, settle, order,
        [&]() -> span {
          auto elapsed = vexal::timeTCPConnect(background, address);
          return elapsed ? span(*elapsed) : std::nullopt;
        },
        [&] { return reference.connect(); });
    auto mc = compare(
        runs, settle, order,
        [&]() -> span {
          auto pong = vexal::minecraftPing(background, target, "mc.example.net", vexal::kGamePort);
          return pong ? span(pong->elapsed) : std::nullopt;
        },
        [&] { return reference.ping(); });
    auto worse = [](double a, double b) { return std::abs(b) > std::abs(a) ? b : a; };
    tcpError = worse(tcpError, report("tcp", delay, tcp));
    mcError = worse(mcError, report("mc", delay, mc));
  }

  auto cancel = spreadOf(cancelTimes(std::max(runs / 4, 10)));
  std::printf("cancel to return: median=%.3f p10=%.3f p90=%.3f ms\n", cancel.median, cancel.p10,
              cancel.p90);
  std::printf("latency: tcp_err_ms=%.3f mc_err_ms=%.3f cancel_ms=%.3f\n", tcpError, mcError,
              cancel.median);
  return 0;
}
