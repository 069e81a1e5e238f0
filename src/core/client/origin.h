#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vexal {

// An accepted monitor server origin.
struct serverOrigin {
  std::string scheme;  // lower case: "https", or "http" for a loopback host
  std::string host;    // the host part as given: name or literal (IPv6 in brackets), optional port
  std::string path;    // "" or "/"

  // The address of `path` (which starts with "/") on this origin.
  std::string url(std::string_view path) const;
};

// Accepts the text as a monitor server origin, or refuses it with the text the user sees.
// `defaultOrigin` fills the refusal's example.
Result<serverOrigin> acceptOrigin(std::string_view text, std::string_view defaultOrigin);

// Whether the host part names this machine: "localhost" exactly, or a loopback IP literal.
bool isLoopbackHost(std::string_view hostName);

// The upload token: the configured value without surrounding white space, or, when that is
// empty and the origin is exactly the default origin, the default-origin token.
std::string chooseToken(const serverOrigin& origin, std::string_view configured,
                        std::string_view defaultOrigin, std::string_view defaultToken);

}  // namespace vexal
