/*
 * Walks back from the connection's peer through the forwarded entries, last header first and right
 * to left within each. `client` holds the address reached so far, and the walk goes one entry
 * further only while that address is among the trusted proxies.
 */
#include "forwarded_client.h"

#include <algorithm>
#include <optional>

namespace vexal::server {

namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == text.npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A proxy's IPv4 address may reach the server mapped into IPv6, on a dual-stack listener.
bool trusted(const Address& address, const std::vector<Address>& proxies) {
  const auto plain = address.unmapped();
  return std::any_of(proxies.begin(), proxies.end(),
                     [&](const Address& proxy) { return proxy.unmapped() == plain; });
}

}  // namespace

std::string forwardedClient(const std::string& peer,
                            const std::vector<std::string_view>& forwardedFor,
                            const std::vector<Address>& trustedProxies) {
  auto client = parseAddress(peer);
  // A peer that is not a trusted proxy is returned exactly as given, and its headers are never
  // looked at.
  if (!client || !trusted(*client, trustedProxies)) return peer;
  for (auto header = forwardedFor.rbegin(); header != forwardedFor.rend(); ++header) {
    std::string_view rest = *header;
    while (!rest.empty()) {
      const auto comma = rest.rfind(',');
      const auto entry = trimmed(comma == rest.npos ? rest : rest.substr(comma + 1));
      // Without a comma this was the header's leftmost entry, and the emptied `rest` moves the
      // walk to the header before it.
      rest = comma == rest.npos ? std::string_view() : rest.substr(0, comma);
      const auto address = parseAddress(entry, false);
      if (!address) return addressText(*client);
      client = address->unmapped();
      if (!trusted(*client, trustedProxies)) return addressText(*client);
    }
  }
  // Reached when every entry was a trusted proxy, giving the leftmost one, or when there were no
  // entries, giving the peer.
  return addressText(*client);
}

}  // namespace vexal::server
