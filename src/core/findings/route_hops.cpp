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

std::string textOf(const json::Value& value) {
  return value.kind == json::Kind::string ? value.text : std::string();
}

std::optional<double> numberOf(const json::Value& value) {
  if (value.kind != json::Kind::number) return std::nullopt;
  auto parsed = json::numberValue(value.text);
  if (!parsed || !std::isfinite(*parsed)) return std::nullopt;
  return parsed;
}

// mtr writes "AS???" where the lookup found nothing.
bool isKnownASN(std::string_view asn) {
  return asn.starts_with("AS") && asn.size() > 2 && asn.find('?') == std::string_view::npos;
}

// What a member of a hop is read into.
struct hopField {
  std::string_view name;
  std::string* text;
  std::optional<double>* figure;
};

// Whether `memberName` may name `field`: a name whose first byte is ASCII names the field
// only if that byte is the field's first letter in either case, which spares most of the
// comparisons that folding the whole name costs.
bool mayName(std::string_view memberName, std::string_view field) {
  const auto first = static_cast<unsigned char>(memberName.empty() ? 0 : memberName[0]);
  if (first >= 0x80) return true;
  return (first | 0x20) == (static_cast<unsigned char>(field[0]) | 0x20);
}

// One pass over the hop's members, each read into the field it names: a later duplicate
// overwrites an earlier one, as the last member of a name wins everywhere on the wire.
routeHop readHop(const json::Value& hub, int place) {
  routeHop hop;
  std::string asn;
  std::optional<double> count;
  const hopField fields[] = {{"count", nullptr, &count},     {"host", &hop.host, nullptr},
                             {"ASN", &asn, nullptr},         {"Loss%", nullptr, &hop.lossPercent},
                             {"Snt", nullptr, &hop.sent},    {"Last", nullptr, &hop.last},
                             {"Avg", nullptr, &hop.average}, {"Best", nullptr, &hop.best},
                             {"Wrst", nullptr, &hop.worst},  {"StDev", nullptr, &hop.stdev}};
  if (hub.kind == json::Kind::object) {
    for (const auto& [name, value] : hub.members) {
      for (const auto& field : fields) {
        if (!mayName(name, field.name) || !json::nameEquals(name, field.name)) continue;
        if (field.text) *field.text = textOf(value);
        if (field.figure) *field.figure = numberOf(value);
        break;
      }
    }
  }
  if (isKnownASN(asn)) hop.asn = std::move(asn);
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
  out.hops.reserve(hubs->elements.size());
  for (const auto& hub : hubs->elements) {
    out.hops.push_back(readHop(hub, static_cast<int>(out.hops.size()) + 1));
  }
  return out;
}

}  // namespace vexal
