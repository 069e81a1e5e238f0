/*
 * Turns the body of an upload into an `upload` record, or into the first error met on the way.
 * Control runs from the whole document down: the run id, the list of checks, then each node result
 * with its three check objects, and at the bottom small readers that take one member each. Every
 * reader fills a field of the caller's record and gets the path of its object, so an error can
 * name the exact place. A failure at any depth ends the whole read, and the partly filled record
 * is dropped.
 */
#include "upload_reader.h"

#include <set>
#include <string>

#include "base/address.h"
#include "base/json.h"
#include "base/text.h"
#include "json_member.h"

namespace vexal::server {

namespace {

// 32 hexadecimal digits and 4 hyphens.
constexpr std::size_t kRunIDLength = 36;

// Where in the document a value stands, for error texts such as "checks[2].tcp.latencyMs".
std::string at(std::string_view parent, std::string_view member) {
  // Members of the document itself have no parent, so the id is reported as "id" and not as ".id".
  if (parent.empty()) return std::string(member);
  return std::string(parent) + "." + std::string(member);
}

// Puts the prefix on the text. An error made here is passed up through fail() unchanged, because a
// second call would add the prefix twice.
std::unexpected<Error> invalid(std::string_view where, std::string_view problem) {
  return fail("invalid upload: " + std::string(where) + " " + std::string(problem));
}

// A missing member leaves `out` as it was, so callers that need a value must test `out`
// afterwards, as is done for the id and the node name.
Result<void> readText(const json::Value& object, std::string_view name, std::string_view where,
                      std::string& out) {
  const auto* value = memberNamed(object, name);
  if (value && !json::readInto(*value, out)) return invalid(at(where, name), "must be a text");
  return {};
}

Result<void> readFlag(const json::Value& object, std::string_view name, std::string_view where,
                      bool& out) {
  const auto* value = memberNamed(object, name);
  // Null counts as missing here: the flag keeps the value it had.
  if (!value || value->isNull()) return {};
  if (value->kind != json::Kind::boolean) return invalid(at(where, name), "must be true or false");
  out = value->boolean;
  return {};
}

// A measurement: a number from 0 to `maximum`.
Result<void> readMeasure(const json::Value& object, std::string_view name, std::string_view where,
                         std::optional<double>& out, double maximum) {
  const auto* value = memberNamed(object, name);
  if (!value) return {};
  if (!json::readInto(*value, out)) return invalid(at(where, name), "must be a number");
  // Written as a negated range so that a NaN, for which both comparisons are false, is refused
  // too. With a maximum of 100, 100 passes and 100.5 does not.
  if (out && !(*out >= 0 && *out <= maximum)) return invalid(at(where, name), "is out of range");
  return {};
}

Result<void> readCount(const json::Value& object, std::string_view name, std::string_view where,
                       std::optional<std::int64_t>& out) {
  const auto* value = memberNamed(object, name);
  if (!value) return {};
  if (!json::readInto(*value, out)) return invalid(at(where, name), "must be a whole number");
  // There is no upper limit besides what fits in 64 bits.
  if (out && *out < 0) return invalid(at(where, name), "is out of range");
  return {};
}

// The checks of a node are always sent as objects, so a missing one or null is refused.
Result<const json::Value*> requireObject(const json::Value& object, std::string_view name,
                                         std::string_view where) {
  const auto* value = memberNamed(object, name);
  if (!value || value->kind != json::Kind::object) {
    return invalid(at(where, name), "must be an object");
  }
  return value;
}

// The report is written out again from its parsed value, so `out` holds this writer's text and not
// the sender's. Missing or null leaves `out` untouched.
Result<void> readReport(const json::Value& object, std::string_view where, std::string& out) {
  const auto* value = memberNamed(object, "report");
  if (!value || value->isNull()) return {};
  if (value->kind != json::Kind::object) return invalid(at(where, "report"), "must be an object");
  json::Writer writer;
  json::writeValue(writer, *value);
  auto text = std::move(writer).finish();
  if (!text) return invalid(at(where, "report"), "cannot be kept");
  out = std::move(*text);
  return {};
}

// Members are read in a fixed order, and the first bad one decides the error text. A check that
// failed may leave out its figures, which then stay unset.
Result<void> readMTR(const json::Value& object, std::string_view where, mtrCheck& out) {
  if (auto r = readFlag(object, "ok", where, out.OK); !r) return r;
  if (auto r = readCount(object, "hops", where, out.Hops); !r) return r;
  if (auto r = readMeasure(object, "lossPercent", where, out.LossPercent, 100); !r) return r;
  if (auto r = readMeasure(object, "averageMs", where, out.AverageMS, 1e9); !r) return r;
  if (auto r = readReport(object, where, out.Report); !r) return r;
  return readText(object, "error", where, out.Error);
}

// Serves both the tcp and the mc check, since the Minecraft result can be passed as a
// connectionCheck; its extra version is read by the caller.
Result<void> readConnection(const json::Value& object, std::string_view where,
                            connectionCheck& out) {
  if (auto r = readFlag(object, "ok", where, out.OK); !r) return r;
  if (auto r = readMeasure(object, "latencyMs", where, out.LatencyMS, 1e9); !r) return r;
  return readText(object, "error", where, out.Error);
}

Result<void> readNodeChecks(const json::Value& value, std::string_view where, nodeChecks& out) {
  if (value.kind != json::Kind::object) return invalid(where, "must be an object");
  if (auto r = readText(value, "node", where, out.Node); !r) return r;
  // Trimming is only for the test: a name of blanks is refused, but " Alpha" is kept with its
  // space. The limit counts bytes, so a letter that takes two bytes in UTF-8 counts twice.
  if (trimSpace(out.Node).empty() || out.Node.size() > kMaxNodeNameBytes) {
    return invalid(at(where, "node"),
                   "must be a name of 1 to " + std::to_string(kMaxNodeNameBytes) + " bytes");
  }
  if (auto r = readText(value, "address", where, out.Address); !r) return r;
  // The address is parsed only to test it; the record keeps the text as it was sent.
  if (!out.Address.empty() && !parseAddress(out.Address)) {
    return invalid(at(where, "address"), "must be an IP address");
  }

  auto mtr = requireObject(value, "mtr", where);
  if (!mtr) return fail(mtr.error());
  if (auto r = readMTR(**mtr, at(where, "mtr"), out.MTR); !r) return r;

  auto tcp = requireObject(value, "tcp", where);
  if (!tcp) return fail(tcp.error());
  if (auto r = readConnection(**tcp, at(where, "tcp"), out.TCP); !r) return r;

  auto mc = requireObject(value, "mc", where);
  if (!mc) return fail(mc.error());
  const auto mcWhere = at(where, "mc");
  if (auto r = readConnection(**mc, mcWhere, out.MC); !r) return r;
  return readText(**mc, "version", mcWhere, out.MC.Version);
}

}  // namespace

bool isRunID(std::string_view text) {
  // Must come first: the fixed positions read below, up to index 23, exist only in a text of full
  // length.
  if (text.size() != kRunIDLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The hyphens follow groups of 8, 4, 4 and 4 digits: 8, 8+5=13, 13+5=18 and 18+5=23.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // Index 14 opens the third group and holds the version; index 19 opens the fourth, where the
  // variant's leading bits 10 leave only 8, 9, a and b.
  const char variant = text[19];
  return text[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

Result<upload> readUpload(std::string_view body) {
  auto document = json::parse(body);
  if (!document) return fail("invalid upload: the body is not one JSON value");
  if (document->kind != json::Kind::object) return invalid("the body", "must be a JSON object");

  upload run;
  if (auto r = readText(*document, "id", "", run.ID); !r) return fail(r.error());
  // Also catches a missing id, which is still empty here and fails on its length.
  if (!isRunID(run.ID)) return invalid("id", "must be a lower-case version-4 UUID");

  const auto* checks = memberNamed(*document, "checks");
  // The size is checked before the resize below, so the sender cannot make it allocate more than
  // the permitted number of results.
  if (!checks || checks->kind != json::Kind::array || checks->elements.empty() ||
      checks->elements.size() > kMaxChecksPerUpload) {
    return invalid("checks", "must be a list of 1 to " + std::to_string(kMaxChecksPerUpload) +
                                 " node results");
  }
  // Sized once, before any name is noted: `names` holds views into the Node strings in this
  // vector, and growing it later could move them and leave the views dangling.
  run.Checks.resize(checks->elements.size());
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < run.Checks.size(); ++i) {
    const auto where = "checks[" + std::to_string(i) + "]";
    if (auto r = readNodeChecks(checks->elements[i], where, run.Checks[i]); !r) {
      return fail(r.error());
    }
    // Names are compared byte for byte, so "Alpha" and "alpha" are two nodes. If results 0 and 2
    // share a name, the error points at checks[2].node.
    if (!names.insert(run.Checks[i].Node).second) {
      return invalid(at(where, "node"), "names a node that an earlier result already names");
    }
  }
  return run;
}

}  // namespace vexal::server
