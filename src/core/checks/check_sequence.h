#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/address.h"
#include "base/context.h"
#include "base/error.h"
#include "client/records.h"

// The checks of a node list: nodes one at a time in list order, and within a node
// resolution, route, TCP and Minecraft, each stage reported when it starts and ends.
namespace vexal {

// The stages a node goes through. Tests put in their own to run the sequence without a
// network; the defaults are the real checks.
struct nodeCheckers {
  std::function<Result<Address>(const Context&, std::string_view host)> resolve;
  std::function<mtrCheck(const Context&, const Address&)> route;
  std::function<connectionCheck(const Context&, const Address&)> tcp;
  std::function<minecraftCheck(const Context&, const Address&, std::string_view host)> minecraft;

  static nodeCheckers real();
};

using stageCallback = std::function<void(const checkUpdate&)>;
using progressCallback = std::function<void(std::size_t index, const checkUpdate&)>;

// Runs every stage of one node and reports each start and end. Once begun, a node always
// goes through all of them; on an ended context they fail quickly.
nodeChecks checkNode(const Context& context, const node& entry, const stageCallback& report,
                     const nodeCheckers& checkers = nodeCheckers::real());

// Checks the nodes in order, stopping before the next node once the context has ended.
// Gives the records of the nodes it began, in list order.
std::vector<nodeChecks> checkNodes(const Context& context, const std::vector<node>& nodes,
                                   const progressCallback& report,
                                   const nodeCheckers& checkers = nodeCheckers::real());

// The texts of the table cells: a stage waits as kQueued and runs as kRunning; a finished
// one has its figures or one of the others. Every stage of a node whose host did not
// resolve ends with kDNSFailed.
inline constexpr char kQueued[] = "Queued";
inline constexpr char kRunning[] = "Running\u2026";
inline constexpr char kFailed[] = "Failed";
inline constexpr char kNoReply[] = "No reply";
inline constexpr char kDNSFailed[] = "DNS failed";
std::string routeSummary(const mtrCheck& check);
std::string connectionSummary(const connectionCheck& check);

}  // namespace vexal
