#include "findings/route_hops.h"

#include <cmath>

#include "base/json.h"

namespace vexal {

namespace {

// The last member named `name` without regard to letter case, as the wire reads records.
const json::Value* member(const json::Value& object, std::string_view name) {
  const json::Value* found = nullptr;
  if (object.kind != json::Kind::object) return found;
  for (const auto& [memberName, value] : object.members) {
    if (json::nameEquals(memberName, name)) found = &value;
  }
  return found;
}

std::string text(const json::Value& object, std::string_view name) {
  const auto* value = member(object, name);
  return value && value->kind == json::Kind::string ? value->text : std::string();
}

std::optional<double> number(const json::Value& object, std::string_view name) {
  const auto* value = member(object, name);
  if (!value || value->kind != json::Kind::number) return std::nullopt;
  auto parsed = json::numberValue(value->text);
  if (!parsed || !std::isfinite(*parsed)) return std::nullopt;
  return parsed;
}

// mtr writes "AS???" where the lookup found nothing.
std::string knownASN(std::string asn) {
  return asn.starts_with("AS") && asn.size() > 2 && asn.find('?') == std::string::npos
             ? asn
             : std::string();
}

routeHop readHop(const json::Value& hub, int place) {
  routeHop hop{
      .host = text(hub, "host"),
      .asn = knownASN(text(hub, "ASN")),
      .lossPercent = number(hub, "Loss%"),
      .sent = number(hub, "Snt"),
      .last = number(hub, "Last"),
      .average = number(hub, "Avg"),
      .best = number(hub, "Best"),
      .worst = number(hub, "Wrst"),
      .stdev = number(hub, "StDev"),
  };
  const auto count = number(hub, "count");
  hop.number = count && *count >= 1 && *count < 1000 ? static_cast<int>(*count) : place;
  if (auto address = parseAddress(hop.host)) hop.address = address->unmapped().withoutZone();
  return hop;
}

}  // namespace

std::optional<routeReport> readRouteReport(std::string_view text) {
  auto document = json::parse(text);
  if (!document) return std::nullopt;
  const auto* report = member(*document, "report");
  const auto* hubs = report ? member(*report, "hubs") : nullptr;
  if (!hubs || hubs->kind != json::Kind::array) return std::nullopt;
  routeReport out;
  if (const auto* mtr = member(*report, "mtr")) {
    out.tool = vexal::text(*mtr, "tool");
    out.destination = vexal::text(*mtr, "dst");
  }
  for (const auto& hub : hubs->elements) {
    out.hops.push_back(readHop(hub, static_cast<int>(out.hops.size()) + 1));
  }
  return out;
}

}  // namespace vexal
