#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/address.h"
#include "base/context.h"
#include "base/error.h"
#include "client/records.h"

// What every check of a node shares: resolving its host to one address, the milliseconds
// that the records carry, and the TCP connect check on the game port.
namespace vexal {

inline constexpr std::uint16_t kGamePort = 25565;
inline constexpr Clock::duration kResolveBudget = std::chrono::seconds(5);
inline constexpr Clock::duration kTCPBudget = std::chrono::seconds(5);

// Gives every address of `host`, of both families, in the order the resolver returns them.
// It may block for as long as the lookup takes: resolveNode runs it on a thread of its own.
using hostLookup = std::function<Result<std::vector<Address>>(const std::string& host)>;

// The system's resolver, its failures in its own words: getaddrinfo, or GetAddrInfoW on
// Windows (host_lookup_posix.cpp, host_lookup_windows.cpp).
Result<std::vector<Address>> systemLookup(const std::string& host);

// The one address that all checks of a node use: the first IPv4 address (an IPv4-mapped
// one as plain IPv4), else the first address with its zone. An address literal is its own
// answer. Bounded by a budget of 5 seconds; a cancelled context returns at once, even while
// the lookup itself goes on.
Result<Address> resolveNode(const Context& context, std::string_view host,
                            const hostLookup& lookup = systemLookup);

// A duration in milliseconds, rounded to one decimal with halves away from zero.
double roundedMS(std::chrono::nanoseconds elapsed);
// The milliseconds since `start` on the monotonic clock, rounded like roundedMS.
double elapsedMS(Clock::time_point start);

// The span of a TCP connect to the address on the game port, unrounded; the connection is
// closed at once without sending anything.
Result<std::chrono::nanoseconds> timeTCPConnect(const Context& context, const Address& address);

// Times a TCP connect to the address on the game port. Never fails as a call: a failure is
// the record's Error.
connectionCheck checkTCP(const Context& context, const Address& address);

}  // namespace vexal
