/*
 * Turns an mtr-style JSON report into an mtrCheck. runMTR calls the tool under a time budget and
 * hands its report to parseMTR or its error to failureText, so both outcomes come back as a
 * record. Parsing has two stages: nested readers copy report.hubs into hubEntry values, then
 * parseMTR picks out the destination's hub.
 */
#include "route/route.h"

#include <optional>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "client/records.h"

namespace vexal {

namespace {

constexpr double kNoReplyLoss = 100;
constexpr std::string_view kNotFound = "Install mtr and add its directory to PATH.";
constexpr std::string_view kUnreadable = "mtr did not return a JSON hop report.";
constexpr std::string_view kNoReply = "Destination did not reply to MTR probes.";

struct hubEntry {
  std::string host;
  std::optional<double> loss;
  std::optional<double> average;
};
using hubList = std::optional<std::vector<hubEntry>>;

// Members with other names return true and are thereby ignored.
bool readHub(const json::Value& value, hubEntry& hub) {
  return json::readObject(value, [&](std::string_view name, const json::Value& member) {
    if (json::nameEquals(name, "host")) return json::readInto(member, hub.host);
    if (json::nameEquals(name, "Loss%")) return json::readInto(member, hub.loss);
    if (json::nameEquals(name, "Avg")) return json::readInto(member, hub.average);
    return true;
  });
}

// The reset makes a repeated member replace the earlier list. Null leaves no list, which parseMTR
// calls unreadable, whereas an empty array is a list of 0 hops.
bool readHubs(const json::Value& value, hubList& hubs) {
  hubs.reset();
  if (value.isNull()) return true;
  if (value.kind != json::Kind::array) return false;
  hubs.emplace();
  for (const auto& element : value.elements) {
    if (!readHub(element, hubs->emplace_back())) return false;
  }
  return true;
}

// The hubs of report.hubs; nothing when either is absent or null.
bool readReport(const json::Value& document, hubList& hubs) {
  return json::readObject(document, [&](std::string_view name, const json::Value& report) {
    if (!json::nameEquals(name, "report")) return true;
    hubs.reset();
    return json::readObject(report, [&](std::string_view member, const json::Value& value) {
      return !json::nameEquals(member, "hubs") || readHubs(value, hubs);
    });
  });
}

// The order decides the message: a missing program first, then an ended budget, then what the tool
// wrote, and the general error text last.
std::string failureText(const Error& error, const Context& budget) {
  if (error.is(ErrorKind::notFound)) return std::string(kNotFound);
  // Whatever the tool said after the budget ended follows from the kill.
  if (auto reason = budget.err()) return reason->text();
  if (const Error* exit = error.find(ErrorKind::exitStatus)) {
    auto message = trimSpace(exit->detail());
    if (!message.empty()) return limitCodePoints(message, kErrorTextLimit);
  }
  return limitCodePoints(error.text(), kErrorTextLimit);
}

}  // namespace

mtrCheck runMTR(const Context& context, const Address& target, const routeTool& tool) {
  auto budget = withTimeout(context, kRouteBudget);
  auto report = tool(budget, target);
  if (report) return parseMTR(*report, target);
  return {.Error = failureText(report.error(), budget)};
}

mtrCheck parseMTR(std::string_view report, const Address& target) {
  hubList hubs;
  auto document = json::parse(report);
  if (!document || !readReport(*document, hubs) || !hubs) {
    return {.Error = std::string(kUnreadable)};
  }
  // Starts out as "no reply"; the error is cleared only once the destination is found to have
  // answered.
  mtrCheck check{.Hops = static_cast<std::int64_t>(hubs->size()),
                 .Report = std::string(report),
                 .Error = std::string(kNoReply)};
  for (const auto& hub : *hubs) {
    auto address = parseAddress(hub.host);
    // Hubs without a loss figure are passed over; the first remaining one at the target decides.
    // Unmapping lets an IPv4-mapped IPv6 address match its IPv4 target.
    if (!address || address->unmapped() != target || !hub.loss) continue;
    check.LossPercent = hub.loss;
    // A loss of 100 is still recorded, but leaves OK unset and the error in place.
    if (*hub.loss < kNoReplyLoss && hub.average) {
      check.OK = true;
      check.AverageMS = hub.average;
      check.Error.clear();
    }
    break;
  }
  return check;
}

}  // namespace vexal
