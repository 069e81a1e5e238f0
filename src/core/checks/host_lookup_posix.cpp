/*
 * Asks getaddrinfo for a host's addresses and copies the IPv4 and IPv6 entries into Address
 * values, in list order. A failure becomes an Error with the system's text. The list is freed on
 * return, after the copying, so nothing in the result points into it.
 */
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "checks/checks.h"

namespace vexal {

namespace {

Address fromSocketAddress(const sockaddr* address) {
  Address result;
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    std::memcpy(result.bytes.data(), &v4->sin_addr, 4);
    return result;
  }
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
  result.family = Address::Family::v6;
  std::memcpy(result.bytes.data(), &v6->sin6_addr, 16);
  // A scope id of 0 means no zone. Otherwise the zone is the interface's name, or the id in
  // decimal when no name is found for it.
  if (v6->sin6_scope_id != 0) {
    char name[IF_NAMESIZE] = {};
    result.zone = if_indextoname(v6->sin6_scope_id, name) != nullptr
                      ? std::string(name)
                      : std::to_string(v6->sin6_scope_id);
  }
  return result;
}

Error lookupError(int code) {
  // EAI_SYSTEM only says that the cause is in errno, which must be read before another call can
  // change it.
  if (code == EAI_SYSTEM) return Error(std::strerror(errno));
  return Error(gai_strerror(code));
}

}  // namespace

Result<std::vector<Address>> systemLookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address rather than one per socket type
  addrinfo* list = nullptr;
  int code = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (code != 0) return fail(lookupError(code));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(list, freeaddrinfo);
  std::vector<Address> addresses;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6) {
      addresses.push_back(fromSocketAddress(entry->ai_addr));
    }
  }
  return addresses;
}

}  // namespace vexal
