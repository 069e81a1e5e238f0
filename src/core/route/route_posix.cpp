/*
 * Forwards route reports to the system's mtr and supplies that tool's name.
 */
#include "route/route.h"
#include "route/system_mtr.h"

namespace vexal {

Result<std::string> routeReport(const Context& context, const Address& target) {
  return systemMTRReport(context, target);
}

std::string_view routeToolName() {
  return "mtr";
}

}  // namespace vexal
