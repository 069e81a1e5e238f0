/*
 * Checks nodes one after another and reports progress as it goes. For each node the host is
 * resolved first, and the address found is handed to the route, TCP and Minecraft checks, reported
 * as stages 0, 1 and 2. The checks are reached only through the nodeCheckers passed in, so a
 * caller can substitute its own.
 */
#include "checks/check_sequence.h"

#include "base/text.h"
#include "checks/checks.h"
#include "checks/minecraft.h"
#include "route/route.h"

namespace vexal {

namespace {

std::string milliseconds(double value) {
  return fixedPoint(value, 1) + " ms";
}

}  // namespace

nodeCheckers nodeCheckers::real() {
  return {
      .resolve = [](const Context& context,
                    std::string_view host) { return resolveNode(context, host); },
      .route = [](const Context& context,
                  const Address& target) { return runMTR(context, target); },
      .tcp = checkTCP,
      .minecraft = checkMinecraft,
  };
}

// An average of 12.34 with no loss reads "12.3 ms · 0% loss"; a missing figure shows as 0.
std::string routeSummary(const mtrCheck& check) {
  if (check.OK) {
    return milliseconds(check.AverageMS.value_or(0)) + " \u00b7 " +
           fixedPoint(check.LossPercent.value_or(0), 0) + "% loss";
  }
  return check.Hops ? kNoReply : kFailed;
}

std::string connectionSummary(const connectionCheck& check) {
  return check.OK ? milliseconds(check.LatencyMS.value_or(0)) : kFailed;
}

nodeChecks checkNode(const Context& context, const node& entry, const stageCallback& report,
                     const nodeCheckers& checkers) {
  nodeChecks checks{.Node = entry.Name};
  report({0, kRunning, {}});
  auto address = checkers.resolve(context, entry.Host);
  if (!address) {
    // The limit is applied after the prefix is added, so it covers the whole message.
    const auto error = limitCodePoints("Resolve node: " + address.error().text(), kErrorTextLimit);
    // Without an address no check can run, so all three carry the same error and each stage still
    // gets a final report.
    checks.MTR.Error = checks.TCP.Error = checks.MC.Error = error;
    report({0, kDNSFailed, checks.MTR});
    report({1, kDNSFailed, checks.TCP});
    report({2, kDNSFailed, checks.MC});
    return checks;
  }
  checks.Address = addressText(*address);

  // Stage 0 was reported as running before the host was resolved, so it is not announced again
  // here.
  checks.MTR = checkers.route(context, *address);
  report({0, routeSummary(checks.MTR), checks.MTR});

  report({1, kRunning, {}});
  checks.TCP = checkers.tcp(context, *address);
  report({1, connectionSummary(checks.TCP), checks.TCP});

  report({2, kRunning, {}});
  checks.MC = checkers.minecraft(context, *address, entry.Host);
  report({2, connectionSummary(checks.MC), checks.MC});
  return checks;
}

std::vector<nodeChecks> checkNodes(const Context& context, const std::vector<node>& nodes,
                                   const progressCallback& report, const nodeCheckers& checkers) {
  std::vector<nodeChecks> results;
  for (std::size_t index = 0; index < nodes.size(); ++index) {
    // Stopping here leaves fewer results than nodes, but each result keeps the index of its node.
    if (context.done()) break;
    results.push_back(checkNode(
        context, nodes[index], [&](const checkUpdate& update) { report(index, update); },
        checkers));
  }
  return results;
}

}  // namespace vexal
