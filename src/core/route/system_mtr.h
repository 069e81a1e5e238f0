#pragma once

#include <string>
#include <vector>

#include "base/address.h"
#include "base/context.h"
#include "base/error.h"
#include "system/process_runner.h"

// The route check with the system's mtr, which writes the mtr-style JSON report itself.
namespace vexal {

// The report of `mtr --json` against `target`: eight probes a hop, one a second. mtr is
// looked up in the PATH of `environment`, which it gets without the upload token; it is
// killed with its helper when `context` ends.
Result<std::string> systemMTRReport(const Context& context, const Address& target,
                                    std::vector<std::string> environment = currentEnvironment());

}  // namespace vexal
