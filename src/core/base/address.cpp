/*
 * Converts IP addresses and address-with-port targets between text and bytes, and recognises
 * mapped and loopback addresses. parseAddress picks the family by the presence of a colon and
 * hands the text to one of two strict readers, which must consume it whole. addressText writes the
 * bytes back, and the two target functions add or strip the port and the brackets around IPv6. No
 * state is shared, and a refused text gives an empty optional.
 */
#include "base/address.h"

#include <charconv>
#include <cstdio>

#include "base/text.h"

namespace vexal {

namespace {

// Ten zero bytes, then two of 0xFF; the IPv4 address sits in the four bytes after them.
constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// Four decimal parts of 0 to 255 without leading zeros.
bool parseIPv4(std::string_view text, std::uint8_t* out) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return false;
      text.remove_prefix(1);
    }
    int value = 0, digits = 0;
    // Up to four digits are read, so a part such as 1000 is refused by the range check below,
    // while `value` cannot overflow however long the text is.
    while (!text.empty() && text.front() >= '0' && text.front() <= '9' && digits < 4) {
      if (digits == 1 && value == 0) return false;  // a leading zero
      value = value * 10 + (text.front() - '0');
      ++digits;
      text.remove_prefix(1);
    }
    if (digits == 0 || value > 255) return false;
    out[part] = static_cast<std::uint8_t>(value);
  }
  return text.empty();
}

// Groups are written from the front as they are read; those after a "::" are moved to the end
// afterwards. On failure `out` may be partly filled.
bool parseIPv6(std::string_view text, std::array<std::uint8_t, 16>& out) {
  int ellipsis = -1;  // the byte position where "::" stands
  int i = 0;
  if (text.starts_with("::")) {
    ellipsis = 0;
    text.remove_prefix(2);
  }
  while (!text.empty() && i < 16) {
    std::size_t length = 0;
    int group = 0;
    // Reading stops after a fifth digit, which is enough to refuse a group such as 12345.
    while (length < text.size() && length < 5 && hexDigitValue(text[length]) >= 0) {
      group = group * 16 + hexDigitValue(text[length]);
      ++length;
    }
    if (length == 0 || length > 4) return false;
    // The digits before the dot were only looked at: `text` has not moved, so parseIPv4 sees the
    // tail from its first digit. Without "::" exactly six groups must come before it.
    if (length < text.size() && text[length] == '.') {
      // A dotted IPv4 tail fills the last four bytes.
      if ((ellipsis < 0 && i != 12) || i + 4 > 16) return false;
      if (!parseIPv4(text, out.data() + i)) return false;
      i += 4;
      text = {};
      break;
    }
    out[i] = static_cast<std::uint8_t>(group >> 8);
    out[i + 1] = static_cast<std::uint8_t>(group & 0xFF);
    i += 2;
    text.remove_prefix(length);
    if (text.empty()) break;
    // A lone colon at the end, as in "1:", is refused here.
    if (text.front() != ':' || text.size() == 1) return false;
    text.remove_prefix(1);
    if (text.front() == ':') {
      if (ellipsis >= 0) return false;
      ellipsis = i;
      text.remove_prefix(1);
    }
  }
  if (!text.empty()) return false;
  if (i < 16) {
    if (ellipsis < 0) return false;
    // "1::2" leaves the loop with ellipsis 2 and i 4: the bytes at 2 and 3 move to 14 and 15, then
    // 2 to 13 become zero. Copying from the last byte down keeps overlapping ranges intact.
    const int moved = i - ellipsis;
    for (int k = moved - 1; k >= 0; --k) out[16 - moved + k] = out[ellipsis + k];
    for (int k = ellipsis; k < 16 - moved; ++k) out[k] = 0;
  } else if (ellipsis >= 0) {
    return false;  // "::" must stand for at least one group
  }
  return true;
}

std::string dotted(const std::uint8_t* bytes) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  return buffer;
}

std::string ipv6Text(const std::array<std::uint8_t, 16>& bytes) {
  int groups[8];
  for (int g = 0; g < 8; ++g) groups[g] = bytes[2 * g] << 8 | bytes[2 * g + 1];
  // The longest run of two or more zero groups, the first one on a tie.
  int bestStart = -1, bestLength = 1;
  for (int g = 0; g < 8;) {
    if (groups[g] != 0) {
      ++g;
      continue;
    }
    int end = g;
    while (end < 8 && groups[end] == 0) ++end;
    // Since `bestLength` starts at 1, a single zero group stays written as 0. 2001:db8:0:0:1:0:0:1
    // has two runs of two, and the strict comparison keeps the first: 2001:db8::1:0:0:1.
    if (end - g > bestLength) {
      bestStart = g;
      bestLength = end - g;
    }
    g = end;
  }
  std::string out;
  char buffer[8];
  for (int g = 0; g < 8; ++g) {
    if (g == bestStart) {
      out += "::";
      g += bestLength - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buffer, sizeof buffer, "%x", groups[g]);
    out += buffer;
  }
  return out;
}

}  // namespace

bool Address::isV4Mapped() const {
  return isV6() && std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), bytes.begin());
}

Address Address::unmapped() const {
  if (!isV4Mapped()) return *this;
  return v4(bytes[12], bytes[13], bytes[14], bytes[15]);
}

Address Address::withoutZone() const {
  Address copy = *this;
  copy.zone.clear();
  return copy;
}

// The other twelve bytes stay zero and the zone empty, so the defaulted comparison finds equal
// IPv4 addresses equal.
Address Address::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  Address address;
  address.bytes[0] = a;
  address.bytes[1] = b;
  address.bytes[2] = c;
  address.bytes[3] = d;
  return address;
}

std::optional<Address> parseAddress(std::string_view text, bool allowZone) {
  Address address;
  if (text.find(':') == std::string_view::npos) {
    if (!parseIPv4(text, address.bytes.data())) return std::nullopt;
    return address;
  }
  address.family = Address::Family::v6;
  // Text without a colon never gets here, so an IPv4 address with a zone fails in parseIPv4. The
  // zone is only checked for not being empty.
  if (auto percent = text.find('%'); percent != std::string_view::npos) {
    address.zone = std::string(text.substr(percent + 1));
    if (!allowZone || address.zone.empty()) return std::nullopt;
    text = text.substr(0, percent);
  }
  if (!parseIPv6(text, address.bytes)) return std::nullopt;
  return address;
}

std::string addressText(const Address& address) {
  if (address.isV4()) return dotted(address.bytes.data());
  std::string text = address.isV4Mapped() ? "::ffff:" + dotted(address.bytes.data() + 12)
                                          : ipv6Text(address.bytes);
  if (!address.zone.empty()) text += "%" + address.zone;
  return text;
}

std::string connectionTarget(const Address& address, std::uint16_t port) {
  auto host = addressText(address);
  if (address.isV6()) host = "[" + host + "]";
  return host + ":" + std::to_string(port);
}

std::optional<targetParts> parseConnectionTarget(std::string_view target) {
  const auto colon = target.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto host = target.substr(0, colon);
  const auto portText = target.substr(colon + 1);
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  targetParts parts;
  // Reading straight into 16 bits makes 65536 a range error, and the check of `end` refuses
  // trailing characters as in "80x".
  const auto [end, ec] =
      std::from_chars(portText.data(), portText.data() + portText.size(), parts.port);
  if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size()) {
    return std::nullopt;
  }
  auto address = parseAddress(host);
  // IPv6 needs brackets and IPv4 must not have them: in 2001:db8::1:80 the last group could
  // otherwise be taken for a port.
  if (!address || address->isV6() != bracketed) return std::nullopt;
  parts.address = *address;
  return parts;
}

bool isLoopback(const Address& address) {
  if (address.isV4()) return address.bytes[0] == 127;
  if (!address.zone.empty()) return false;
  if (address.isV4Mapped()) return address.bytes[12] == 127;
  static constexpr std::array<std::uint8_t, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0,
                                                           0, 0, 0, 0, 0, 0, 0, 1};
  return address.bytes == kLoopback6;
}

}  // namespace vexal
