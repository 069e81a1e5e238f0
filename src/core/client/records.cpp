/*
 * Converts check results to JSON and server answers back into records. The writeJSON overloads
 * share one writer and nest: an upload writes its nodeChecks, which write their three checks.
 * toJSON and toIndentedJSON create that writer and finish it. The readers parse first, then copy
 * known members, and report failure as a Result.
 */
#include "client/records.h"

namespace vexal {

namespace {

// Opens no object itself: the caller must be between beginObject and endObject, so that it can add
// members of its own, as minecraftCheck does with "version".
void writeConnectionMembers(json::Writer& writer, const connectionCheck& check) {
  writer.key("ok").boolean(check.OK);
  // Tests presence, not value: a measured latency of 0 is still written.
  if (check.LatencyMS) writer.key("latencyMs").number(*check.LatencyMS);
  if (!check.Error.empty()) writer.key("error").string(check.Error);
}

// The one text for values of an unexpected shape; syntax errors keep the parser's own text.
Error readError() {
  return Error("json: value of the wrong kind");
}

bool readNode(const json::Value& value, node& out) {
  return json::readObject(value, [&](std::string_view name, const json::Value& member) {
    if (json::nameEquals(name, "name")) return json::readInto(member, out.Name);
    if (json::nameEquals(name, "ip")) return json::readInto(member, out.Host);
    // Returning true skips an unknown member; false would make the whole node list fail.
    return true;
  });
}

}  // namespace

void writeJSON(json::Writer& writer, const mtrCheck& check) {
  writer.beginObject();
  writer.key("ok").boolean(check.OK);
  if (check.Hops) writer.key("hops").integer(*check.Hops);
  if (check.LossPercent) writer.key("lossPercent").number(*check.LossPercent);
  if (check.AverageMS) writer.key("averageMs").number(*check.AverageMS);
  if (!check.Report.empty()) writer.key("report").raw(check.Report);
  if (!check.Error.empty()) writer.key("error").string(check.Error);
  writer.endObject();
}

void writeJSON(json::Writer& writer, const connectionCheck& check) {
  writer.beginObject();
  writeConnectionMembers(writer, check);
  writer.endObject();
}

void writeJSON(json::Writer& writer, const minecraftCheck& check) {
  writer.beginObject();
  writeConnectionMembers(writer, check);
  if (!check.Version.empty()) writer.key("version").string(check.Version);
  writer.endObject();
}

void writeJSON(json::Writer& writer, const nodeChecks& checks) {
  writer.beginObject();
  writer.key("node").string(checks.Node);
  if (!checks.Address.empty()) writer.key("address").string(checks.Address);
  // The key must come directly before the nested call, which supplies its value. All three checks
  // are written, even one that holds no measurements.
  writer.key("mtr");
  writeJSON(writer, checks.MTR);
  writer.key("tcp");
  writeJSON(writer, checks.TCP);
  writer.key("mc");
  writeJSON(writer, checks.MC);
  writer.endObject();
}

void writeJSON(json::Writer& writer, const upload& run) {
  writer.beginObject();
  writer.key("id").string(run.ID);
  writer.key("checks").beginArray();
  for (const auto& checks : run.Checks) writeJSON(writer, checks);
  writer.endArray();
  writer.endObject();
}

Result<std::string> toJSON(const upload& run) {
  json::Writer writer(json::Layout::compact);
  writeJSON(writer, run);
  return std::move(writer).finish();
}

Result<std::string> toIndentedJSON(const checkResult& result) {
  if (std::holds_alternative<std::monostate>(result)) return fail("no result to write");
  json::Writer writer(json::Layout::indented);
  std::visit(
      [&](const auto& record) {
        // std::visit compiles this body for every alternative, so monostate needs a branch without
        // a writeJSON call, although it was already turned away above.
        if constexpr (!std::is_same_v<std::decay_t<decltype(record)>, std::monostate>) {
          writeJSON(writer, record);
        }
      },
      result);
  return std::move(writer).finish();
}

Result<std::vector<node>> readNodeList(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return fail(value.error());
  std::vector<node> nodes;
  // A body of null counts as an empty list, not as an error.
  if (value->isNull()) return nodes;
  if (value->kind != json::Kind::array) return fail(readError());
  nodes.reserve(value->elements.size());
  for (const auto& element : value->elements) {
    // A fresh entry for each element keeps a member missing here from inheriting the previous
    // node's value. One unreadable element fails the whole list.
    node entry;
    if (!readNode(element, entry)) return fail(readError());
    nodes.push_back(std::move(entry));
  }
  return nodes;
}

Result<uploadResponse> readUploadResponse(std::string_view body) {
  auto prefix = json::parseFirst(body);
  if (!prefix) return fail(prefix.error());
  // Members absent from the answer leave their fields at the defaults, so success here does not
  // mean that an ID or report ID arrived.
  uploadResponse response;
  bool ok = json::readObject(prefix->value, [&](std::string_view name, const json::Value& member) {
    if (json::nameEquals(name, "id")) return json::readInto(member, response.ID);
    if (json::nameEquals(name, "reportId")) return json::readInto(member, response.ReportID);
    if (json::nameEquals(name, "error")) return json::readInto(member, response.Error);
    return true;
  });
  if (!ok) return fail(readError());
  return response;
}

}  // namespace vexal
