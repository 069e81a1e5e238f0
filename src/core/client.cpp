/*
 * Builds the client in a fixed order: the origin is accepted first, because the token is chosen
 * for the accepted server, and a refused origin ends the call before the environment is read.
 */
#include "client.h"

#include <cstdlib>

namespace vexal {

namespace {

constexpr char kTokenVariable[] = "MONITOR_AGENT_TOKEN";

}  // namespace

Result<monitorClient> newMonitorClient(std::string_view origin, const clientSettings& settings) {
  auto server = acceptOrigin(origin, settings.defaultOrigin);
  if (!server) return fail(server.error());
  const char* configured = std::getenv(kTokenVariable);
  auto token = chooseToken(*server, configured ? configured : "", settings.defaultOrigin,
                           settings.defaultToken);
  return monitorClient{std::move(*server), std::move(token)};
}

}  // namespace vexal
