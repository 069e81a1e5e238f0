/*
 * Turns the given server text into a checked origin and picks the upload token for it.
 * acceptOrigin lets parseURL split the text and parseHost decode the host, then hostName strips
 * port and brackets for the loopback test. Decisions rest on the decoded host, while the accepted
 * origin carries the host as written. Parse failures travel up as empty optionals and become a
 * refusal text only in acceptOrigin. chooseToken works on the accepted origin.
 */
#include "client/origin.h"

#include <optional>

#include "base/address.h"
#include "base/text.h"

namespace vexal {

namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Characters a host may hold as they are (RFC 3986 reg-name, IP literals and a port).
bool isHostCharacter(char c) {
  // Without the cast, a signed char would make bytes from 0x80 up negative, and non-ASCII host
  // names would be refused.
  if (isAlpha(c) || isASCIIDigit(c) || static_cast<unsigned char>(c) >= 0x80) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '[':
    case ']':
    case '<':
    case '>':
    case '"':
      return true;
    default:
      return false;
  }
}

// How strict unescape is: host limits both escapes and plain characters, zone only plain
// characters, and path takes every well-formed escape and every character.
enum class Component { host, zone, path };

// Decodes percent escapes. In a host, escapes stand only for non-ASCII bytes, except %25,
// which escapes the "%" before an IPv6 zone.
std::optional<std::string> unescape(std::string_view text, Component component) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hexDigitValue(text[i + 1]), low = hexDigitValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // A high digit below 8 means an ASCII byte: "%41" is refused, while "%C3" becomes 12 * 16 +
      // 3 = 195. This keeps delimiters such as "/" from entering the decoded host outside a zone.
      if (component == Component::host && high < 8 && text.substr(i, 3) != "%25") {
        return std::nullopt;
      }
      out += static_cast<char>(high * 16 + low);
      i += 2;
      continue;
    }
    if (component != Component::path && !isHostCharacter(c)) return std::nullopt;
    out += c;
  }
  return out;
}

// ":" followed by nothing or by digits only.
bool isOptionalPort(std::string_view colonPort) {
  if (colonPort.empty()) return true;
  if (colonPort.front() != ':') return false;
  for (char c : colonPort.substr(1)) {
    if (!isASCIIDigit(c)) return false;
  }
  return true;
}

// The host part decoded, brackets and port kept; nothing when it is malformed.
std::optional<std::string> parseHost(std::string_view host) {
  if (host.starts_with('[')) {
    const auto close = host.rfind(']');
    if (close == std::string_view::npos || !isOptionalPort(host.substr(close + 1))) {
      return std::nullopt;
    }
    // "[fe80::1%25eth0]:8443" is decoded as "[fe80::1", "%25eth0" and "]:8443", giving
    // "[fe80::1%eth0]:8443". Separate calls are needed because only the zone may hold escapes of
    // any ASCII byte.
    const auto zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto address = unescape(host.substr(0, zone), Component::host);
      auto zoneText = unescape(host.substr(zone, close - zone), Component::zone);
      auto rest = unescape(host.substr(close), Component::host);
      if (!address || !zoneText || !rest) return std::nullopt;
      return *address + *zoneText + *rest;
    }
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!isOptionalPort(host.substr(colon))) return std::nullopt;
  }
  return unescape(host, Component::host);
}

// The host name: the decoded host part without its port and without IPv6 brackets.
std::string_view hostName(std::string_view host) {
  // "[::1]:8443" loses its port, then its brackets, leaving "::1". In "[::1]" the last colon is
  // followed by "1]", which is no port, so only the brackets go. The result points into the
  // argument, which must outlive it.
  const auto colon = host.rfind(':');
  if (colon != std::string_view::npos && isOptionalPort(host.substr(colon))) {
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return host;
}

struct ParsedURL {
  std::string scheme;
  bool hasUserInfo = false;
  std::string rawHost;      // as written
  std::string decodedHost;  // escapes decoded
  std::string path;         // decoded
  std::string query;
  std::string fragment;
};

// A URL reference in the usual syntax; nothing when it cannot be parsed.
std::optional<ParsedURL> parseURL(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  }
  ParsedURL url;
  std::string_view rest = text;
  // The fragment is cut first, so a "?" or ":" inside it is not taken for a query or scheme.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    auto fragment = unescape(rest.substr(hash + 1), Component::path);
    if (!fragment) return std::nullopt;
    url.fragment = *fragment;
    rest = rest.substr(0, hash);
  }
  // A scheme is a letter, then letters, digits, "+", "-" or ".", up to a colon. "localhost:8080"
  // thus reads as scheme "localhost" with rest "8080", gets no host and is refused by
  // acceptOrigin.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (isAlpha(c)) continue;
    if (isASCIIDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;
      url.scheme = asciiLower(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    break;
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (!rest.starts_with('/')) {
    // An opaque or relative reference: no authority, so no host.
    return url;
  }
  // After a scheme, "///" means an empty authority; without one, it begins a plain path.
  if (rest.starts_with("//") && (!url.scheme.empty() || !rest.starts_with("///"))) {
    auto authority = rest.substr(2);
    rest = {};
    if (auto slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    // The host follows the last "@". The text before it is dropped and only the flag remains, on
    // which acceptOrigin refuses.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      url.hasUserInfo = true;
      authority = authority.substr(at + 1);
    }
    auto host = parseHost(authority);
    if (!host) return std::nullopt;
    url.rawHost = std::string(authority);
    url.decodedHost = *host;
  }
  auto path = unescape(rest, Component::path);
  if (!path) return std::nullopt;
  url.path = *path;
  return url;
}

}  // namespace

std::string serverOrigin::url(std::string_view requestPath) const {
  return scheme + "://" + host + std::string(requestPath);
}

bool isLoopbackHost(std::string_view name) {
  if (name == "localhost") return true;
  auto address = parseAddress(name);
  return address && isLoopback(*address);
}

Result<serverOrigin> acceptOrigin(std::string_view text, std::string_view defaultOrigin) {
  const auto refusal = [&] {
    return fail("enter a monitor server origin such as " + std::string(defaultOrigin));
  };
  auto url = parseURL(text);
  if (!url) return refusal();
  const auto name = hostName(url->decodedHost);
  if (name.empty() || url->hasUserInfo) return refusal();
  if (!url->query.empty() || !url->fragment.empty()) return refusal();
  if (!url->path.empty() && url->path != "/") return refusal();
  const bool allowed = url->scheme == "https" || (url->scheme == "http" && isLoopbackHost(name));
  if (!allowed) return fail("the monitor server must use HTTPS");
  return serverOrigin{url->scheme, url->rawHost, url->path};
}

std::string chooseToken(const serverOrigin& origin, std::string_view configured,
                        std::string_view defaultOrigin, std::string_view defaultToken) {
  const auto token = trimSpace(configured);
  if (!token.empty()) return std::string(token);
  // This is a text comparison: a host with ":443" differs from a default without a port, and a
  // defaultOrigin with capitals in its host never matches. Other origins get an empty token, so
  // the default token is not paired with them.
  if (origin.scheme + "://" + asciiLower(origin.host) == defaultOrigin) {
    return std::string(defaultToken);
  }
  return {};
}

}  // namespace vexal
