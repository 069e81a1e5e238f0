#pragma once

#include <string>
#include <string_view>

#include "build_settings.h"
#include "error.h"
#include "origin.h"

namespace vexal {

// The build settings the client depends on; tests put in their own.
struct clientSettings {
  std::string defaultOrigin = build::kDefaultOrigin;
  std::string defaultToken = build::kDefaultToken;
};

// The monitor server client: built once at start and never changed, so worker threads
// share it without locks.
struct monitorClient {
  serverOrigin server;
  std::string token;  // may be empty: uploads are then impossible
};

// Accepts the origin and chooses the upload token from MONITOR_AGENT_TOKEN, which is read
// here once.
Result<monitorClient> newMonitorClient(std::string_view origin,
                                       const clientSettings& settings = {});

}  // namespace vexal
