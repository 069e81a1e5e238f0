// vexal-monitor-cli end to end on a real route with the system mtr: the client, three routers
// and the node, each in a network namespace of the test's own, joined in a line by veth pairs,
// with a fault made with nftables in the middle router. The addresses come from the
// benchmarking ranges (198.18.0.0/15, 2001:2::/48); nothing outside these namespaces is
// touched, and no name is looked up. Needs root, and is skipped where namespaces cannot be made.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/address.h"
#include "base/context.h"
#include "base/json.h"
#include "checks/checks.h"
#include "child_process.h"
#include "game_responder.h"
#include "local_http_server.h"

using namespace std::chrono_literals;
using vexal::testing::childProcess;

namespace {

// An ip or nft command, which takes milliseconds.
constexpr auto kToolLimit = 20s;
// mtr measures for about 9 seconds; the TCP and status checks on this route take
// milliseconds.
constexpr auto kRunLimit = 90s;
// From a fresh route to one that carries a TCP connect: the neighbour lookups of every link.
constexpr auto kRouteReadyLimit = 10s;

// What the holder of a namespace writes into a router's fresh namespace.
constexpr std::pair<const char*, char> kRouterSettings[] = {
    {"/proc/sys/net/ipv4/ip_forward", '1'},
    {"/proc/sys/net/ipv6/conf/all/forwarding", '1'},
    // The kernel limits the ICMP errors that a router sends (about one a second to each
    // destination, after a small burst): left out, so that the only probes a router leaves
    // unanswered are the ones that a case drops.
    {"/proc/sys/net/ipv4/icmp_ratelimit", '0'},
    {"/proc/sys/net/ipv6/icmp/ratelimit", '0'},
};

// The forked holder, from the fork to its end: system calls only, as in any child of a
// process that may have threads.
[[noreturn]] void holdNamespace(int hold, int ready, pid_t test, bool router) {
  // It dies with the test however the test ends: with the thread that forked it, which is
  // the test's main thread, and at the latest when the test's end of `hold` closes.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != test) _exit(1);
  dup2(hold, STDIN_FILENO);
  dup2(ready, STDOUT_FILENO);
  close_range(3, ~0U, 0);
  // Which step failed (1 making the namespace, 2 the settings) and its errno.
  int report[2] = {0, 0};
  if (unshare(CLONE_NEWNET) != 0) {
    report[0] = 1;
    report[1] = errno;
  }
  for (std::size_t i = 0; router && report[0] == 0 && i < std::size(kRouterSettings); ++i) {
    const int file = open(kRouterSettings[i].first, O_WRONLY | O_CLOEXEC);
    if (file < 0 || write(file, &kRouterSettings[i].second, 1) != 1) {
      report[0] = 2;
      report[1] = errno;
    }
    if (file >= 0) close(file);
  }
  if (write(STDOUT_FILENO, report, sizeof report) != sizeof report) _exit(1);
  close(STDOUT_FILENO);
  char byte;
  while (read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
  }
  _exit(0);
}

struct namespaceRefused {
  bool notPermitted;  // this machine does not let the test make a namespace at all
  std::string text;
};

// A network namespace held by a child process that does nothing else, so that it needs no
// name and leaves nothing behind: it goes with the object, and with the test when the test
// ends any other way (a crash, or the kill at its time limit). Every interface in it goes
// with it; a veth pair goes when either end does.
class networkNamespace {
 public:
  static std::expected<std::unique_ptr<networkNamespace>, namespaceRefused> make(bool router) {
    int hold[2], ready[2];
    if (pipe2(hold, O_CLOEXEC) != 0) return std::unexpected(namespaceRefused{false, "pipe"});
    if (pipe2(ready, O_CLOEXEC) != 0) {
      close(hold[0]);
      close(hold[1]);
      return std::unexpected(namespaceRefused{false, "pipe"});
    }
    const pid_t test = getpid();
    const pid_t pid = fork();
    if (pid == 0) holdNamespace(hold[0], ready[1], test, router);
    close(hold[0]);
    close(ready[1]);
    if (pid < 0) {
      const int error = errno;
      close(hold[1]);
      close(ready[0]);
      return std::unexpected(namespaceRefused{false, std::string("fork: ") + strerror(error)});
    }
    std::unique_ptr<networkNamespace> made(new networkNamespace(pid, hold[1]));
    int report[2] = {0, 0};
    pollfd answer{ready[0], POLLIN, 0};
    const bool answered =
        poll(&answer, 1, 10'000) == 1 && read(ready[0], report, sizeof report) == sizeof report;
    close(ready[0]);
    if (!answered) return std::unexpected(namespaceRefused{false, "the holder did not answer"});
    if (report[0] == 1) {
      return std::unexpected(namespaceRefused{report[1] == EPERM || report[1] == EACCES,
                                              std::string("unshare: ") + strerror(report[1])});
    }
    if (report[0] == 2) {
      return std::unexpected(
          namespaceRefused{false, std::string("router settings: ") + strerror(report[1])});
    }
    return made;
  }

  ~networkNamespace() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(hold_);
  }
  networkNamespace(const networkNamespace&) = delete;
  networkNamespace& operator=(const networkNamespace&) = delete;

  pid_t pid() const { return pid_; }
  std::string path() const { return "/proc/" + std::to_string(pid_) + "/ns/net"; }

  // The command run inside the namespace by nsenter.
  std::vector<std::string> command(const std::vector<std::string>& command) const {
    std::vector<std::string> entered{"nsenter", "--net=" + path(), "--"};
    entered.insert(entered.end(), command.begin(), command.end());
    return entered;
  }

  // Runs `work` on a thread that has entered the namespace: the sockets it opens, and the
  // threads it starts, belong to the namespace for good.
  ::testing::AssertionResult within(const std::function<void()>& work) const {
    const int file = open(path().c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return ::testing::AssertionFailure() << path() << ": " << strerror(errno);
    int error = 0;
    std::thread([&] {
      if (setns(file, CLONE_NEWNET) != 0) {
        error = errno;
        return;
      }
      work();
    }).join();
    close(file);
    if (error != 0) return ::testing::AssertionFailure() << "setns: " << strerror(error);
    return ::testing::AssertionSuccess();
  }

 private:
  networkNamespace(pid_t pid, int hold) : pid_(pid), hold_(hold) {}
  pid_t pid_;
  int hold_;
};

// An ip or nft command inside `place`; its standard error when it fails.
::testing::AssertionResult inside(const networkNamespace& place,
                                  const std::vector<std::string>& command) {
  childProcess tool({.arguments = place.command(command)});
  const auto status = tool.finish(kToolLimit);
  if (status == 0) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  for (const auto& argument : command) failure << argument << " ";
  return failure << "ended with " << (status ? std::to_string(*status) : "no status in time")
                 << ": " << tool.err();
}

enum class ipFamily { v4, v6 };

constexpr int kRouters = 3;
// The places in the line: the client, the routers, the node.
constexpr int kNodeHop = kRouters + 1;
// The router with the fault; the lossy link is the one in front of it.
constexpr int kFaultyHop = 2;

// Link k joins place k-1 and place k as a /24 and a /64 of its own: its client side is .1,
// its node side .2. So hop k of the route, as the client's mtr sees it, is 198.18.k.2
// (2001:2:0:k::2), and the node is hop 4.
std::string linkAddress(int link, int side, ipFamily family) {
  const auto k = std::to_string(link);
  const auto s = std::to_string(side);
  return family == ipFamily::v4 ? "198.18." + k + "." + s : "2001:2:0:" + k + "::" + s;
}

std::string hopAddress(int hop, ipFamily family) {
  return linkAddress(hop, 2, family);
}

// The route, its namespaces made and wired: every router forwards, every place has a route
// to the client's link and to the node's.
class namespaceRoute {
 public:
  // Fails the test, or gives the reason to skip it.
  std::optional<std::string> make() {
    for (int place = 0; place <= kNodeHop; ++place) {
      auto made = networkNamespace::make(place > 0 && place < kNodeHop);
      if (!made && made.error().notPermitted) {
        return "this machine does not let the test make network namespaces (" + made.error().text +
               ")";
      }
      if (!made) {
        ADD_FAILURE() << "making a network namespace: " << made.error().text;
        return std::nullopt;
      }
      places_.push_back(std::move(*made));
      if (!ip(place, {"link", "set", "lo", "up"})) return std::nullopt;
    }
    for (int link = 1; link <= kNodeHop; ++link) {
      if (!wire(link)) return std::nullopt;
    }
    for (const auto family : {ipFamily::v4, ipFamily::v6}) {
      const std::string v = family == ipFamily::v4 ? "-4" : "-6";
      const std::string clientLink = family == ipFamily::v4 ? "198.18.1.0/24" : "2001:2:0:1::/64";
      if (!ip(0, {v, "route", "add", "default", "via", hopAddress(1, family)})) {
        return std::nullopt;
      }
      for (int router = 1; router <= kRouters; ++router) {
        if (router > 1 &&
            !ip(router, {v, "route", "add", clientLink, "via", linkAddress(router, 1, family)})) {
          return std::nullopt;
        }
        if (!ip(router, {v, "route", "add", "default", "via", hopAddress(router + 1, family)})) {
          return std::nullopt;
        }
      }
      if (!ip(kNodeHop, {v, "route", "add", "default", "via", linkAddress(kNodeHop, 1, family)})) {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  const networkNamespace& at(int place) const { return *places_[place]; }
  const networkNamespace& client() const { return at(0); }
  const networkNamespace& node() const { return at(kNodeHop); }

 private:
  bool ip(int place, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "ip");
    const auto done = inside(*places_[place], arguments);
    EXPECT_TRUE(done);
    return done;
  }

  // A veth pair between place link-1 ("east" there) and place link ("west" there).
  bool wire(int link) {
    const int west = link - 1;
    const int east = link;
    if (!ip(west, {"link", "add", "east", "type", "veth", "peer", "name", "west", "netns",
                   std::to_string(places_[east]->pid())})) {
      return false;
    }
    for (const auto& [place, device, side] :
         {std::tuple{west, "east", 1}, std::tuple{east, "west", 2}}) {
      if (!ip(place,
              {"address", "add", linkAddress(link, side, ipFamily::v4) + "/24", "dev", device}) ||
          // Duplicate address detection would hold the address back for a second or more.
          !ip(place, {"address", "add", linkAddress(link, side, ipFamily::v6) + "/64", "dev",
                      device, "nodad"}) ||
          !ip(place, {"link", "set", device, "up"})) {
        return false;
      }
    }
    return true;
  }

  std::vector<std::unique_ptr<networkNamespace>> places_;
};

// The faults, as nftables rule sets for the router at hop 2. Each drops packets by a counter
// of its own (numgen inc), never by chance. With 8 probes to a hop and random loss at a rate
// p, the lossy link is named only when hops 2 and 3 each lose some of their probes (hop 2 not
// all of them) and the node loses 2 to 7: at the best rate, about 54 %, that fails one run
// in 22, and a test that fails by chance is no test. A counter drops exactly every second
// packet it counts, so each hop's figure is known: 4 probes of 8, 50 %.

// The link in front of the router loses every second probe (mtr's ICMP echo requests) that
// crosses it towards the node, counted for each TTL apart: the probes to hops 2, 3 and 4
// arrive at this router with a TTL of 1, 2 and 3, and one counter for all of them would drop
// the probes of one hop and spare another's, as mtr sends them in turn. The connection checks'
// packets are left alone, so that they do not depend on which of their packets a counter hits.
std::string lossyLink() {
  std::string rules =
      "table inet fault {\n chain lossy {\n  type filter hook prerouting priority raw;\n";
  for (int ttl = 1; ttl <= kNodeHop - kFaultyHop + 1; ++ttl) {
    const auto n = std::to_string(ttl);
    rules +=
        "  iifname \"west\" ip ttl " + n + " icmp type echo-request numgen inc mod 2 == 1 drop\n";
    rules += "  iifname \"west\" ip6 hoplimit " + n +
             " icmpv6 type echo-request numgen inc mod 2 == 1 drop\n";
  }
  return rules + " }\n}\n";
}

// The router forwards everything but never says that a probe's time ran out on it.
std::string silentRouter() {
  return "table inet fault {\n chain silent {\n  type filter hook output priority filter;\n"
         "  icmp type time-exceeded drop\n  icmpv6 type time-exceeded drop\n }\n}\n";
}

// The router answers every second probe whose time ran out on it, as routers that limit
// their answers to probes do.
std::string limitingRouter() {
  return "table inet fault {\n chain limiting {\n  type filter hook output priority filter;\n"
         "  icmp type time-exceeded numgen inc mod 2 == 1 drop\n"
         "  icmpv6 type time-exceeded numgen inc mod 2 == 1 drop\n }\n}\n";
}

struct routeCase {
  const char* name;
  ipFamily family;
  std::string rules;
  // The finding that must name hop 2; no other finding may be a problem.
  const char* code;
  const char* severity;
  // Whether hop 2 answered any probe, so that the finding gives its address.
  bool hopAnswers;
  // A part of the finding's text: the figure it names.
  const char* figure;
};

const routeCase kRouteCases[] = {
    {"LossyLink", ipFamily::v4, lossyLink(), "route-loss", "problem", true,
     "onwards: 50 % of probes to the node got no answer."},
    {"LossyLinkIPv6", ipFamily::v6, lossyLink(), "route-loss", "problem", true,
     "onwards: 50 % of probes to the node got no answer."},
    {"SilentRouter", ipFamily::v4, silentRouter(), "hop-ignores-probes", "info", false,
     " did not answer probes, but the hops after it did"},
    {"LimitingRouter", ipFamily::v4, limitingRouter(), "hop-ignores-probes", "info", true,
     " left 50 % of probes unanswered, but the hops after it lost fewer or none"},
};

void PrintTo(const routeCase& c, std::ostream* os) {
  *os << c.name;
}

const vexal::json::Value* member(const vexal::json::Value& object, std::string_view name) {
  for (const auto& [memberName, value] : object.members) {
    if (memberName == name) return &value;
  }
  return nullptr;
}

std::string textOf(const vexal::json::Value* value) {
  return value && value->kind == vexal::json::Kind::string ? value->text : std::string();
}

std::string compact(const vexal::json::Value& value) {
  vexal::json::Writer writer;
  vexal::json::writeValue(writer, value);
  return std::move(writer).finish().value_or("");
}

class NamespaceRoute : public ::testing::TestWithParam<routeCase> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "making network namespaces needs root";
    if (auto refused = route_.make()) GTEST_SKIP() << *refused;
    ASSERT_FALSE(HasFailure()) << "the route could not be made";
  }

  // Whether a TCP connect from the client reaches the node's game port before `within` ends.
  bool nodeReachable(const vexal::Address& node) {
    bool connected = false;
    const bool entered = route_.client().within([&] {
      const auto until = std::chrono::steady_clock::now() + kRouteReadyLimit;
      while (!connected && std::chrono::steady_clock::now() < until) {
        auto attempt = vexal::withTimeout(vexal::Context::background(), 1s);
        connected = vexal::timeTCPConnect(attempt, node).has_value();
        if (!connected) std::this_thread::sleep_for(100ms);
      }
    });
    return entered && connected;
  }

  namespaceRoute route_;
};

TEST_P(NamespaceRoute, TheFindingsNameTheHopOfTheFault) {
  const auto& param = GetParam();
  const auto nodeText = hopAddress(kNodeHop, param.family);
  const auto node = vexal::parseAddress(nodeText);
  ASSERT_TRUE(node);

  std::unique_ptr<vexal::demo::gameResponder> responder;
  ASSERT_TRUE(route_.node().within([&] {
    auto started = vexal::demo::gameResponder::start(
        {.listen = vexal::connectionTarget(*node, 25565), .version = "1.21.4"});
    if (started) responder = std::move(*started);
  }));
  ASSERT_TRUE(responder) << "the game responder did not start in the node's namespace";
  ASSERT_TRUE(nodeReachable(*node)) << "the route to " << nodeText << " carries no traffic";
  ASSERT_TRUE(inside(route_.at(kFaultyHop), {"nft", param.rules}));

  // The node list, served on the client's own loopback.
  vexal::testing::LocalHttpServer nodeList;
  nodeList.server().Get("/api/nodes", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"([{"name":"Foxtrot","ip":")" + nodeText + R"("}])", "application/json");
  });
  ASSERT_TRUE(route_.client().within([&] { nodeList.start(); }));

  // The program is the first process of a PID namespace of its own, so that the mtr it starts
  // (in a process group of its own) ends with it, and it ends with the test, whichever way the
  // test ends.
  auto arguments =
      route_.client().command({"unshare", "--pid", "--kill-child", "--", MONITOR_CLI_PROGRAM,
                               "-server", nodeList.origin(), "--json", "--no-upload"});
  arguments.insert(arguments.begin(), {"setpriv", "--pdeathsig", "KILL"});
  childProcess cli({.arguments = arguments});
  ASSERT_EQ(cli.finish(kRunLimit), 0) << cli.err();

  auto document = vexal::json::parse(cli.out());
  ASSERT_TRUE(document) << cli.out();
  const auto* findings = member(*document, "findings");
  const auto* nodes = findings ? member(*findings, "nodes") : nullptr;
  ASSERT_TRUE(nodes && nodes->elements.size() == 1) << cli.out();
  const auto* items = member(nodes->elements[0], "findings");
  ASSERT_TRUE(items) << cli.out();
  // What the real route gave, for whoever reads the test's output.
  std::cout << param.name << ": " << compact(*items) << "\n";

  int named = 0;
  for (const auto& item : items->elements) {
    const auto code = textOf(member(item, "code"));
    const auto level = textOf(member(item, "severity"));
    if (code != param.code) {
      EXPECT_NE(level, "problem") << compact(item);
      continue;
    }
    ++named;
    EXPECT_EQ(level, param.severity);
    const auto* hop = member(item, "hop");
    EXPECT_EQ(hop ? hop->text : "", std::to_string(kFaultyHop)) << compact(item);
    EXPECT_EQ(textOf(member(item, "address")),
              param.hopAnswers ? hopAddress(kFaultyHop, param.family) : "");
    EXPECT_NE(textOf(member(item, "text")).find(param.figure), std::string::npos) << compact(item);
  }
  EXPECT_EQ(named, 1) << "the route's report: " << cli.out();
}

INSTANTIATE_TEST_SUITE_P(Cases, NamespaceRoute, ::testing::ValuesIn(kRouteCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
