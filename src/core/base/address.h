#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexal {

// One IP address: IPv4, or IPv6 with an optional zone.
struct Address {
  enum class Family { v4, v6 };
  Family family = Family::v4;
  // IPv4 in the first four bytes; IPv6 in all sixteen.
  std::array<std::uint8_t, 16> bytes{};
  std::string zone;  // IPv6 only

  bool isV4() const { return family == Family::v4; }
  bool isV6() const { return family == Family::v6; }
  // ::ffff:0:0/96
  bool isV4Mapped() const;
  // The IPv4 address a mapped address carries (without zone); other addresses unchanged.
  Address unmapped() const;
  Address withoutZone() const;

  static Address v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);

  friend bool operator==(const Address&, const Address&) = default;
};

// Reads an IP address literal: IPv4 in dotted decimal with four parts and no leading zeros,
// or IPv6 in any standard text form (:: compression, a dotted IPv4 tail, and a zone after
// "%" when `allowZone`). No brackets, no surrounding white space.
std::optional<Address> parseAddress(std::string_view text, bool allowZone = true);

// Dotted decimal for IPv4; the canonical form of RFC 5952 for IPv6 (mapped addresses with
// their dotted IPv4 tail), then "%" and the zone when there is one.
std::string addressText(const Address& address);

// "192.0.2.1:25565", or "[2001:db8::1%eth0]:25565".
std::string connectionTarget(const Address& address, std::uint16_t port);

// The address and port of a connection target: the reverse of connectionTarget.
struct targetParts {
  Address address;
  std::uint16_t port = 0;
};
std::optional<targetParts> parseConnectionTarget(std::string_view target);

// 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104; an address with a zone is not loopback.
bool isLoopback(const Address& address);

}  // namespace vexal
