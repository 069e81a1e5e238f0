/*
 * Forwards route reports to mtrReport and supplies WinMTR as the tool's name.
 */
#include "route/route.h"
#include "route/winmtr_runner.h"

namespace vexal {

Result<std::string> routeReport(const Context& context, const Address& target) {
  return mtrReport(context, target);
}

std::string_view routeToolName() {
  return "WinMTR";
}

}  // namespace vexal
