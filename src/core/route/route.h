#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/address.h"
#include "base/context.h"
#include "base/error.h"
#include "client/records.h"

// The route check of one node: a route report from the platform's tool, summarised into
// an mtrCheck.
namespace vexal {

inline constexpr auto kRouteBudget = std::chrono::seconds(35);

// Produces the mtr-style report of a route to the target.
using routeTool = std::function<Result<std::string>(const Context&, const Address&)>;

// The platform's route tool: the carried WinMTR on Windows, the system mtr elsewhere
// (route_windows.cpp, route_posix.cpp).
Result<std::string> routeReport(const Context& context, const Address& target);

// The name of that tool, for the window's credit line and the command-line program's help.
// Both tools are GPLv2.
std::string_view routeToolName();

// Runs `tool` under the route budget and records the outcome; never fails.
mtrCheck runMTR(const Context& context, const Address& target, const routeTool& tool = routeReport);

// The summary of an mtr-style report: hop count, and loss and average at the destination.
mtrCheck parseMTR(std::string_view report, const Address& target);

}  // namespace vexal
