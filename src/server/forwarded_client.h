#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/address.h"

namespace vexal::server {

// The address a request came from. Behind a reverse proxy every connection comes from the
// proxy, so the proxies the provider names are trusted to say whom they forward for, in
// X-Forwarded-For; nobody else is, since any client can send the header.
//
// From the connection's own address, the entries of X-Forwarded-For are read from the right
// (each proxy appends the address it was reached from) for as long as the address reached so
// far is a trusted proxy; the first that is not is the client. An entry that is no IP address
// ends the walk at the proxy that passed it on.
//
// `peer`: the connection's address as text; `forwardedFor`: the values of every
// X-Forwarded-For header, in order. Gives the client's address as text.
std::string forwardedClient(const std::string& peer,
                            const std::vector<std::string_view>& forwardedFor,
                            const std::vector<Address>& trustedProxies);

}  // namespace vexal::server
