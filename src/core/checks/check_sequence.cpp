#include "checks/check_sequence.h"

#include <cstdio>

#include "base/text.h"
#include "checks/checks.h"
#include "checks/minecraft.h"
#include "route/route.h"

namespace vexal {

namespace {

constexpr char kRunning[] = "Running\u2026";
constexpr char kFailed[] = "Failed";

// Sized by a first pass: a fixed buffer would cut an absurd value's digits, and the text
// after them, wherever it ran out (inside the middle dot, for one).
std::string formatted(const char* format, double first, double second = 0) {
  const int length = std::snprintf(nullptr, 0, format, first, second);
  if (length < 0) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, format, first, second);
  return text;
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

std::string routeSummary(const mtrCheck& check) {
  if (check.OK) {
    return formatted("%.1f ms \u00b7 %.0f%% loss", check.AverageMS.value_or(0),
                     check.LossPercent.value_or(0));
  }
  return check.Hops ? "No reply" : kFailed;
}

std::string connectionSummary(const connectionCheck& check) {
  return check.OK ? formatted("%.1f ms", check.LatencyMS.value_or(0)) : kFailed;
}

nodeChecks checkNode(const Context& context, const node& entry, const stageCallback& report,
                     const nodeCheckers& checkers) {
  nodeChecks checks{.Node = entry.Name};
  report({0, kRunning, {}});
  auto address = checkers.resolve(context, entry.Host);
  if (!address) {
    const auto error = limitCodePoints("Resolve node: " + address.error().text(), kErrorTextLimit);
    checks.MTR.Error = checks.TCP.Error = checks.MC.Error = error;
    report({0, "DNS failed", checks.MTR});
    report({1, "DNS failed", checks.TCP});
    report({2, "DNS failed", checks.MC});
    return checks;
  }
  checks.Address = addressText(*address);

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
    if (context.done()) break;
    results.push_back(checkNode(
        context, nodes[index], [&](const checkUpdate& update) { report(index, update); },
        checkers));
  }
  return results;
}

}  // namespace vexal
