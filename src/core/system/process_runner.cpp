/*
 * Words exit statuses and filters environments for child processes, where childEnvironment is
 * environmentWithout applied to the agent token's variable.
 */
#include "system/process_runner.h"

#include <algorithm>
#include <cstdio>

#include "base/command_line.h"
#include "base/json.h"

namespace vexal {

std::string exitStatusText(std::uint32_t status) {
  constexpr std::uint32_t kFirstHexStatus = 1 << 16;
  char buffer[32];
  // 65535 gives "exit status 65535", while 65536 gives "exit status 0x10000".
  std::snprintf(buffer, sizeof buffer,
                status < kFirstHexStatus ? "exit status %u" : "exit status 0x%x",
                static_cast<unsigned>(status));
  return buffer;
}

std::vector<std::string> environmentWithout(std::vector<std::string> environment,
                                            std::string_view name) {
  std::erase_if(environment, [&](const std::string& entry) {
    // Without a "=" the search gives npos, so the whole entry counts as the name.
    auto entryName = std::string_view(entry).substr(0, entry.find('='));
    // Unicode case folding, so that no spelling of the name slips through.
    return json::nameEquals(entryName, name);
  });
  return environment;
}

std::vector<std::string> childEnvironment(std::vector<std::string> environment) {
  return environmentWithout(std::move(environment), kAgentTokenVariable);
}

}  // namespace vexal
