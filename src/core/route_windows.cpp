/*
 * Answers route requests through mtrReport, passing its result on unchanged.
 */
#include "mtr_windows.h"
#include "route.h"

namespace vexal {

Result<std::string> routeReport(const Context& context, const Address& target) {
  return mtrReport(context, target);
}

}  // namespace vexal
