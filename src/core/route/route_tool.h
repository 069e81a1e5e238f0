#pragma once

#include <string_view>

namespace vexal {

// The name of the program that measures routes in this build: the carried WinMTR on Windows,
// the system mtr elsewhere. Both are GPLv2.
std::string_view routeToolName();

}  // namespace vexal
