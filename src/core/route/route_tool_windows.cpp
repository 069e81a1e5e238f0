/*
 * Supplies the route tool's name as a constant on Windows.
 */
#include "route/route_tool.h"

namespace vexal {

std::string_view routeToolName() {
  return "WinMTR";
}

}  // namespace vexal
