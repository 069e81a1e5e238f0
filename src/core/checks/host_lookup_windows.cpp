#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/windows_text.h"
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
  // Windows writes zones as interface numbers: fe80::1%12.
  if (v6->sin6_scope_id != 0) result.zone = std::to_string(v6->sin6_scope_id);
  return result;
}

// Windows sockets count their users: each lookup holds them for its own duration, so it
// works before anything else in the agent has started them.
class socketsStarted {
 public:
  socketsStarted() {
    WSADATA data;
    error_ = ::WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~socketsStarted() {
    if (error_ == 0) ::WSACleanup();
  }
  socketsStarted(const socketsStarted&) = delete;
  socketsStarted& operator=(const socketsStarted&) = delete;

  int error() const { return error_; }

 private:
  int error_ = 0;
};

}  // namespace

Result<std::vector<Address>> systemLookup(const std::string& host) {
  socketsStarted sockets;
  if (sockets.error() != 0) return fail(windows::systemText(sockets.error()));
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address rather than one per socket type
  ADDRINFOW* list = nullptr;
  int code = ::GetAddrInfoW(windows::wide(host).c_str(), nullptr, &hints, &list);
  if (code != 0) return fail(windows::systemText(static_cast<DWORD>(code)));
  std::unique_ptr<ADDRINFOW, decltype(&::FreeAddrInfoW)> owned(list, ::FreeAddrInfoW);
  std::vector<Address> addresses;
  for (const ADDRINFOW* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6) {
      addresses.push_back(fromSocketAddress(entry->ai_addr));
    }
  }
  return addresses;
}

}  // namespace vexal
