#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/address.h"
#include "base/error.h"

// WinMTR's text report turned into the JSON report of the mtr tool.
namespace vexal {

// One element of "hubs", keyed by member name; a std::map keeps the members in the byte
// order in which the report writes them.
using winMTRHopValue = std::variant<std::int64_t, double, std::string>;
using winMTRHop = std::map<std::string, winMTRHopValue>;

// Converts the standard output of one WinMTR run into the compact mtr-style report for
// `target`. Pure: no I/O, no state.
Result<std::string> parseWinMTR(std::string_view output, const Address& target);

// Fills `host`, `ASN` and the seven statistics of `hop` from all fields of one hop line
// (field 0 is the hop number).
Result<void> parseWinMTRHop(const std::vector<std::string_view>& fields, winMTRHop& hop);

}  // namespace vexal
