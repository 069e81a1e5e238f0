/*
 * Answers route requests through systemMTRReport, passing its result on unchanged.
 */
#include "mtr_unix.h"
#include "route.h"

namespace vexal {

Result<std::string> routeReport(const Context& context, const Address& target) {
  return systemMTRReport(context, target);
}

}  // namespace vexal
