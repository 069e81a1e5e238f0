#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

// The upload token and the report ids: the two values an outsider must not be able to guess.
namespace vexal::server {

// Compares in a time that depends only on the length of `expected`, so that the time an
// answer takes tells at most how long the token is.
bool constantTimeEquals(std::string_view given, std::string_view expected);

// True when `authorization` is "Bearer" (in any letter case), one or more spaces and `token`.
bool bearerTokenMatches(std::string_view authorization, std::string_view token);

// 12 characters of the URL-safe base64 alphabet (72 bits) from the system's random source.
Result<std::string> newReportID();

}  // namespace vexal::server
