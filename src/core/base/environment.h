#pragma once

namespace vexal {

// The upload token's variable: read once at start, and never passed on to child processes.
inline constexpr char kAgentTokenVariable[] = "MONITOR_AGENT_TOKEN";

}  // namespace vexal
