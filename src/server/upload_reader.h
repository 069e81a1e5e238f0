#pragma once

#include <cstddef>
#include <string_view>

#include "base/error.h"
#include "client/records.h"

namespace vexal::server {

// An agent checks at most this many nodes in one run.
inline constexpr std::size_t kMaxChecksPerUpload = 50;
// The longest node name an agent accepts.
inline constexpr std::size_t kMaxNodeNameBytes = 64;

// Reads an upload body strictly: exactly one JSON value holding an object with a run id
// that is a lower-case version-4 UUID and 1 to kMaxChecksPerUpload node results, each with
// a distinct non-empty node name, an IP literal or nothing as its address, and its three
// checks as objects. Member names match without regard to letter case, a later duplicate
// wins, unknown members are skipped, and a value of the wrong kind fails. A route report,
// when present, must be a JSON object; it comes back compact in `Report`.
// The error texts say what is wrong without repeating the input, so they can be sent back.
Result<upload> readUpload(std::string_view body);

// True for 8-4-4-4-12 lower-case hexadecimal digits with version 4 and the RFC 4122 variant.
bool isRunID(std::string_view text);

}  // namespace vexal::server
