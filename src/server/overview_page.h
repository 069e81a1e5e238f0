#pragma once

#include <string>

#include "overview.h"

// The provider's overview as a page that stands alone, like the report page: inline style, no
// scripts, nothing fetched, every text escaped.
namespace vexal::server {

std::string overviewPage(const overview& figures);

}  // namespace vexal::server
