/*
 * Exercises address resolution, the TCP check and latency rounding against lookups and loopback
 * servers that the tests control. Resolution tests pass their own lookup into resolveNode and
 * judge the address or error that comes back. The TCP tests start a server first, keep it alive in
 * a local while checkTCP dials it, and compare the failure with the platform's own text. Tests of
 * a budget or a cancel measure time around the call, with two seconds of slack above the expected
 * end.
 */
#include "checks/checks.h"

#include <gtest/gtest.h>

#include <future>
#include <iomanip>
#include <thread>

#include "connector_texts.h"
#include "game_responder.h"
#include "under_wine.h"

using namespace std::chrono_literals;
using vexal::Address;
using vexal::Clock;
using vexal::Context;
using vexal::ErrorKind;

namespace {

Address literal(std::string_view text) {
  return vexal::parseAddress(text).value();
}

std::vector<Address> literals(std::initializer_list<std::string_view> texts) {
  std::vector<Address> addresses;
  for (auto text : texts) addresses.push_back(literal(text));
  return addresses;
}

// A lookup that says when it has begun and then blocks until released. The test waits for it
// to finish before it ends, so that no thread outlives the test; a lookup that never began has
// nothing to wait for.
struct stuckLookup {
  static constexpr auto kLimit = 30s;  // far past any test's own budget

  // The promises sit behind shared pointers because the lookup keeps its own copies: it may still
  // be running after resolveNode has given up on it, and must not reach back into this struct. A
  // promise itself cannot be copied, so capturing one directly would make the lambda uncopyable
  // too.
  std::shared_ptr<std::promise<void>> began = std::make_shared<std::promise<void>>();
  std::shared_future<void> beganSeen = began->get_future().share();
  std::shared_ptr<std::promise<void>> release = std::make_shared<std::promise<void>>();
  std::shared_ptr<std::promise<void>> finished = std::make_shared<std::promise<void>>();
  std::future<void> finishedSeen = finished->get_future();

  // Call this once per object, and let the result run once. A promise hands out its future a
  // single time and takes a value a single time; a second call of either throws std::future_error.
  vexal::hostLookup function() const {
    return [began = began, release = release->get_future().share(),
            finished = finished](const std::string&) -> vexal::Result<std::vector<Address>> {
      began->set_value();
      release.wait();
      finished->set_value();
      return literals({"192.0.2.1"});
    };
  }

  // Whether the lookup is under way, so that what the test does next meets it stuck.
  bool waitUntilBegun() const { return beganSeen.wait_for(kLimit) == std::future_status::ready; }

  // The release has to come before the wait, or a lookup under way would stay blocked until
  // kLimit. The zero wait only polls whether it began. One that begins after the poll finds the
  // release already set and runs through without blocking.
  ~stuckLookup() {
    release->set_value();
    if (beganSeen.wait_for(0s) == std::future_status::ready) {
      EXPECT_EQ(finishedSeen.wait_for(kLimit), std::future_status::ready);
    }
  }
};

struct orderCase {
  const char* name;
  // What the fake lookup returns, in this order; the order matters because the choice depends on
  // it.
  std::vector<Address> answer;
  std::string address;  // the text of the address chosen
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the object's bytes.
void PrintTo(const orderCase& c, std::ostream* os) {
  *os << c.name;
}

class ResolveOrder : public testing::TestWithParam<orderCase> {};

// The lookup also records the host it was given, which shows that the name reaches it unchanged.
// Reading it after the call is in order because a successful answer means the lookup has returned.
TEST_P(ResolveOrder, PicksTheFirstIPv4ElseTheFirstAddress) {
  std::string asked;
  auto lookup = [&](const std::string& host) -> vexal::Result<std::vector<Address>> {
    asked = host;
    return GetParam().answer;
  };
  auto address = vexal::resolveNode(Context::background(), "mc.example.net", lookup);
  ASSERT_TRUE(address) << address.error().text();
  EXPECT_EQ(vexal::addressText(*address), GetParam().address);
  EXPECT_EQ(asked, "mc.example.net");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ResolveOrder,
    testing::Values(
        orderCase{"IPv6ThenIPv4", literals({"2001:db8::1", "192.0.2.7"}), "192.0.2.7"},
        orderCase{"OnlyIPv6KeepsTheFirstWithItsZone",
                  literals({"fe80::1%eth0", "2001:db8::1", "2001:db8::2"}), "fe80::1%eth0"},
        orderCase{"MappedIsPlainIPv4", literals({"2001:db8::1", "::ffff:192.0.2.9"}), "192.0.2.9"},
        orderCase{"FirstIPv4Wins", literals({"192.0.2.1", "::ffff:192.0.2.2", "192.0.2.3"}),
                  "192.0.2.1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The lookup succeeds here but with no addresses, so the error text has to come from resolveNode
// itself.
TEST(ResolveNode, AnEmptyAnswerIsAnError) {
  auto address = vexal::resolveNode(Context::background(), "mc.example.net",
                                    [](const std::string&) { return std::vector<Address>{}; });
  ASSERT_FALSE(address);
  EXPECT_EQ(address.error().text(), "no IP addresses returned");
}

TEST(ResolveNode, TheResolversErrorPassesUnchanged) {
  auto address = vexal::resolveNode(Context::background(), "mc.example.net",
                                    [](const std::string&) -> vexal::Result<std::vector<Address>> {
                                      return vexal::fail("Name or service not known");
                                    });
  ASSERT_FALSE(address);
  EXPECT_EQ(address.error().text(), "Name or service not known");
}

// The lookup fails the test if it is called, so a pass means the text was parsed directly. A
// mapped literal is reduced to IPv4 just as a looked-up one is.
TEST(ResolveNode, AnAddressLiteralIsItsOwnAnswer) {
  auto unused = [](const std::string& host) -> vexal::Result<std::vector<Address>> {
    ADD_FAILURE() << "looked up " << host;
    return vexal::fail("unexpected lookup");
  };
  for (auto [host, expected] : {std::pair{"203.0.113.10", "203.0.113.10"},
                                {"2001:db8::25", "2001:db8::25"},
                                {"::ffff:192.0.2.1", "192.0.2.1"}}) {
    auto address = vexal::resolveNode(Context::background(), host, unused);
    ASSERT_TRUE(address) << host;
    EXPECT_EQ(vexal::addressText(*address), expected);
  }
}

TEST(ResolveNode, TheSystemResolverPrefersIPv4ForLocalhost) {
  // When the system's lookup ended, on resolveNode's own lookup thread.
  auto ended = std::make_shared<std::promise<Clock::time_point>>();
  auto endedSeen = ended->get_future();
  // The promise is captured by value since this lookup can outlast resolveNode, and even the test
  // when it is skipped.
  auto lookup = [ended](const std::string& host) {
    auto addresses = vexal::systemLookup(host);
    ended->set_value(Clock::now());
    return addresses;
  };
  auto began = Clock::now();
  auto address = vexal::resolveNode(Context::background(), "localhost", lookup);
  if (!address && address.error().is(ErrorKind::deadlineExceeded) && vexal::testing::underWine()) {
    // Windows answers localhost within its resolver. Under wine the lookup is glibc's, read
    // from /etc/hosts through wine, and in a fresh prefix it has at times taken the whole
    // budget, or not ended at all. Had it ended in time, the answer was lost in resolveNode:
    // the agent's fault. One still running now did not end in time.
    if (endedSeen.wait_for(0s) != std::future_status::ready) {
      GTEST_SKIP() << "under wine, looking up localhost has not ended after the 5 s budget: "
                      "wine's timing, not the agent's";
    }
    // The future is ready at this point, so get does not block. The time counts from before
    // resolveNode was called and thus includes starting the thread; anything below the budget
    // means the answer was there in time.
    auto took = endedSeen.get() - began;
    ASSERT_GE(took, vexal::kResolveBudget) << "the lookup ended in time and its answer was lost";
    GTEST_SKIP() << "under wine, starting the lookup thread and looking up localhost took "
                 << std::fixed << std::setprecision(1)
                 << std::chrono::duration<double>(took).count()
                 << " s, past the 5 s budget: wine's timing, not the agent's";
  }
  ASSERT_TRUE(address) << address.error().text();
  EXPECT_EQ(vexal::addressText(*address), "127.0.0.1");
}

// The context has no deadline, so the limit comes from resolveNode alone. It must return between 5
// and 7 seconds while the lookup is still blocked; the lookup is released only when the local goes
// out of scope.
TEST(ResolveNode, ASlowLookupFailsWhenTheFiveSecondBudgetEnds) {
  stuckLookup lookup;
  auto began = Clock::now();
  auto address = vexal::resolveNode(Context::background(), "mc.example.net", lookup.function());
  auto took = Clock::now() - began;
  ASSERT_FALSE(address);
  EXPECT_EQ(address.error().text(), "context deadline exceeded");
  EXPECT_EQ(address.error().kind(), ErrorKind::deadlineExceeded);
  EXPECT_GE(took, vexal::kResolveBudget);
  EXPECT_LT(took, vexal::kResolveBudget + 2s);
}

TEST(ResolveNode, ACancelReturnsAtOnceWhileTheLookupIsStuck) {
  stuckLookup lookup;
  auto run = vexal::withCancel(Context::background());
  // Cancelled only once the lookup is stuck: a cancel before resolveNode starts it returns
  // at once too, but proves nothing.
  Clock::time_point cancelled;
  std::jthread canceller([&] {
    EXPECT_TRUE(lookup.waitUntilBegun());
    cancelled = Clock::now();
    run.cancel();
  });
  auto address = vexal::resolveNode(run, "mc.example.net", lookup.function());
  auto returned = Clock::now();
  // The join orders the write of the cancel time in the other thread before the read below;
  // without it the two would race.
  canceller.join();
  ASSERT_FALSE(address);
  EXPECT_EQ(address.error().kind(), ErrorKind::canceled);
  EXPECT_LT(returned - cancelled, 2s);
}

// A half goes up: 1.25 ms gives 1.3, where rounding halves to even would give 1.2. One nanosecond
// less gives 1.2. The comparison is exact, so the result must be the very double that the literal
// denotes.
TEST(ElapsedMS, RoundsToTenthsWithHalvesAwayFromZero) {
  struct {
    std::chrono::nanoseconds elapsed;
    double ms;
  } cases[] = {
      {1'250'000ns, 1.3}, {1'249'999ns, 1.2},   {50'000ns, 0.1}, {40'000ns, 0},
      {0ns, 0},           {10'050'000ns, 10.1}, {5s, 5000},
  };
  for (const auto& c : cases) EXPECT_EQ(vexal::roundedMS(c.elapsed), c.ms) << c.elapsed.count();
}

TEST(ElapsedMS, MeasuresOnTheMonotonicClock) {
  // Setting the start 3 ms back gives a known minimum without sleeping.
  auto start = Clock::now() - 3ms;
  auto ms = vexal::elapsedMS(start);
  EXPECT_GE(ms, 3.0);
  EXPECT_LT(ms, 1000.0);
}

// The checks always dial the game port, so each test's node gets a loopback address of its
// own; a test whose address is taken is skipped.
constexpr const char* kOpenNode = "127.0.3.1";
constexpr const char* kRefusingNode = "127.0.3.2";
constexpr const char* kStalledNode = "127.0.3.3";
constexpr const char* kCancelledNode = "127.0.3.4";

// The port has to equal vexal::kGamePort, which the other servers here take directly, or checkTCP
// would dial past the responder.
std::string onGamePort(const char* node) {
  return std::string(node) + ":25565";
}

TEST(CheckTCP, ConnectsToAnOpenPort) {
  auto responder = vexal::demo::gameResponder::start({.listen = onGamePort(kOpenNode)});
  if (!responder) GTEST_SKIP() << responder.error().text();
  auto check = vexal::checkTCP(Context::background(), literal(kOpenNode));
  EXPECT_TRUE(check.OK);
  ASSERT_TRUE(check.LatencyMS);
  EXPECT_GE(*check.LatencyMS, 0);
  EXPECT_EQ(check.Error, "");
}

// The refusing port is held until the check is over. A failed check must leave the latency unset,
// not zero.
TEST(CheckTCP, ARefusedPortGivesTheConnectorsText) {
  auto refusing = vexal::demo::refusingPort::start(literal(kRefusingNode), vexal::kGamePort);
  if (!refusing) GTEST_SKIP() << refusing.error().text();

  auto check = vexal::checkTCP(Context::background(), literal(kRefusingNode));
  EXPECT_FALSE(check.OK);
  EXPECT_FALSE(check.LatencyMS);
  EXPECT_EQ(check.Error, connectorTexts::refused());
}

TEST(CheckTCP, ANodeThatNeverAnswersFailsWhenTheFiveSecondBudgetEnds) {
  auto stalled = vexal::demo::stalledListener::start(literal(kStalledNode), vexal::kGamePort);
  if (!stalled) GTEST_SKIP() << stalled.error().text();
  auto began = Clock::now();
  auto check = vexal::checkTCP(Context::background(), literal(kStalledNode));
  auto took = Clock::now() - began;
  EXPECT_FALSE(check.OK);
  EXPECT_FALSE(check.LatencyMS);
  // The budget is the check's own, yet its end is reported in the system's words for a connection
  // timeout.
  EXPECT_EQ(check.Error, connectorTexts::timedOut());
  EXPECT_GE(took, vexal::kTCPBudget);
  EXPECT_LT(took, vexal::kTCPBudget + 2s);
}

TEST(CheckTCP, ACancelWhileConnectingFailsAtOnce) {
  auto stalled = vexal::demo::stalledListener::start(literal(kCancelledNode), vexal::kGamePort);
  if (!stalled) GTEST_SKIP() << stalled.error().text();
  auto run = vexal::withCancel(Context::background());
  std::jthread canceller([&] {
    // Nothing signals that the connect has begun, so a short pause lets it get under way. These 50
    // ms count towards the 2 s bound below, which is still well under the 5 s budget, so a cancel
    // that was ignored would show.
    std::this_thread::sleep_for(50ms);
    run.cancel();
  });
  auto began = Clock::now();
  auto check = vexal::checkTCP(run, literal(kCancelledNode));
  EXPECT_LT(Clock::now() - began, 2s);
  EXPECT_FALSE(check.OK);
  EXPECT_EQ(check.Error, connectorTexts::canceled());
}

}  // namespace
