/*
 * Turns a host into one address and times a TCP connect to it. An address literal is parsed on the
 * spot; a name is looked up on a detached thread while the caller waits for the result, the end of
 * the context or the deadline, whichever comes first. The two sides meet in a shared state guarded
 * by its mutex. A connect time stays in nanoseconds until it goes into a record, where it is
 * rounded.
 */
#include "checks/checks.h"

#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "checks/tcp_connection.h"

namespace vexal {

namespace {

Result<Address> pickAddress(const std::vector<Address>& addresses) {
  if (addresses.empty()) return fail("no IP addresses returned");
  for (const auto& address : addresses) {
    if (address.isV4()) return address;
    if (address.isV4Mapped()) return address.unmapped();
  }
  return addresses.front();
}

// What the lookup thread and the waiting caller share. The thread keeps it alive, so a
// caller that gave up can return while the lookup goes on.
struct lookupState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Result<std::vector<Address>>> result;
  bool ended = false;  // the caller's budget ended
};

}  // namespace

Result<Address> resolveNode(const Context& context, std::string_view host,
                            const hostLookup& lookup) {
  if (auto literal = parseAddress(host)) return pickAddress({*literal});

  auto budget = withTimeout(context, kResolveBudget);
  if (auto reason = budget.context().err()) return fail(*reason);
  auto state = std::make_shared<lookupState>();
  try {
    // The thread may outlive this call, so it holds its own copies of the lookup and the host
    // text; the view in `host` could dangle by then.
    std::thread([state, lookup, name = std::string(host)] {
      auto result = lookup(name);
      {
        std::lock_guard lock(state->mutex);
        state->result = std::move(result);
      }
      state->changed.notify_all();
    }).detach();
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
  auto wake = budget.context().onDone([state] {
    {
      // Setting the flag under the mutex keeps the wake-up from slipping in between the waiter's
      // test of its condition and its sleep.
      std::lock_guard lock(state->mutex);
      state->ended = true;
    }
    state->changed.notify_all();
  });

  auto deadline = *budget.context().deadline();
  {
    std::unique_lock lock(state->mutex);
    state->changed.wait_until(lock, deadline, [&] { return state->result || state->ended; });
    // Tested before the budget's end, so a result that is already stored wins even if the context
    // ended in the meantime.
    if (state->result) {
      if (!*state->result) return fail(state->result->error());
      return pickAddress(**state->result);
    }
  }
  // The wait ended with the budget: cancelled, or past the deadline, which asking notices.
  return fail(*budget.context().err());
}

double roundedMS(std::chrono::nanoseconds elapsed) {
  // 12,345,678 ns become 123.45678 tenths, which round to 123 and give 12.3 ms.
  double tenths = static_cast<double>(elapsed.count()) / 1e6 * 10;
  return std::round(tenths) / 10;
}

double elapsedMS(Clock::time_point start) {
  return roundedMS(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start));
}

Result<std::chrono::nanoseconds> timeTCPConnect(const Context& context, const Address& address) {
  auto budget = withTimeout(context, kTCPBudget);
  tcpConnection connection(budget);
  auto start = Clock::now();
  auto opened = connection.connect(connectionTarget(address, kGamePort));
  if (!opened) return fail(opened.error());
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
}

connectionCheck checkTCP(const Context& context, const Address& address) {
  auto span = timeTCPConnect(context, address);
  if (!span) return {.OK = false, .Error = limitCodePoints(span.error().text(), kErrorTextLimit)};
  return {.OK = true, .LatencyMS = roundedMS(*span)};
}

}  // namespace vexal
