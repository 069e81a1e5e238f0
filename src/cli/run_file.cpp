/*
 * Saves a run as its JSON upload body and reads such a file back. Reading goes in layers:
 * readRunFile tests type and size and loads the bytes, then readRunBody parses them, fills an
 * upload and tests the record. The field readers can afford to skip unknown members and accept
 * null, because the record is finally serialized again and must match the input byte for byte.
 */
#include "run_file.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "base/json.h"
#include "system/temp_files.h"

namespace vexal::cli {

namespace {

constexpr std::size_t kRunIDLength = 36;

// Accepts the 8-4-4-4-12 form in lower case, with '4' at index 14 and 8, 9, a or b at index 19.
// The length is tested first because the fixed indexes rely on it.
bool isRunID(std::string_view text) {
  if (text.size() != kRunIDLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // One comparison catches both mistakes: a dash in the wrong place and another character where
    // a dash belongs.
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  const char variant = text[19];
  return text[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

bool readFlag(const json::Value& value, bool& field) {
  // null counts as read and leaves the field at its previous value.
  if (value.isNull()) return true;
  if (value.kind != json::Kind::boolean) return false;
  field = value.boolean;
  return true;
}

// Keeps the member as JSON text, written afresh from the parsed value, so a report of any shape
// can be carried along without being understood here.
bool readRaw(const json::Value& value, std::string& field) {
  if (value.isNull()) return true;
  json::Writer writer;
  json::writeValue(writer, value);
  auto text = std::move(writer).finish();
  if (!text) return false;
  field = std::move(*text);
  return true;
}

// Reads the members that the TCP and Minecraft checks have in common. An unknown name returns
// true, which skips it; the comparison in readRunBody catches it later.
bool readConnectionMember(std::string_view name, const json::Value& value, connectionCheck& check) {
  if (json::nameEquals(name, "ok")) return readFlag(value, check.OK);
  if (json::nameEquals(name, "latencyMs")) return json::readInto(value, check.LatencyMS);
  if (json::nameEquals(name, "error")) return json::readInto(value, check.Error);
  return true;
}

bool readMTR(const json::Value& value, mtrCheck& check) {
  return json::readObject(value, [&](std::string_view name, const json::Value& member) {
    if (json::nameEquals(name, "ok")) return readFlag(member, check.OK);
    if (json::nameEquals(name, "hops")) return json::readInto(member, check.Hops);
    if (json::nameEquals(name, "lossPercent")) return json::readInto(member, check.LossPercent);
    if (json::nameEquals(name, "averageMs")) return json::readInto(member, check.AverageMS);
    if (json::nameEquals(name, "report")) return readRaw(member, check.Report);
    if (json::nameEquals(name, "error")) return json::readInto(member, check.Error);
    return true;
  });
}

bool readNodeChecks(const json::Value& value, nodeChecks& checks) {
  return json::readObject(value, [&](std::string_view name, const json::Value& member) {
    if (json::nameEquals(name, "node")) return json::readInto(member, checks.Node);
    if (json::nameEquals(name, "address")) return json::readInto(member, checks.Address);
    if (json::nameEquals(name, "mtr")) return readMTR(member, checks.MTR);
    if (json::nameEquals(name, "tcp")) {
      return json::readObject(member, [&](std::string_view n, const json::Value& v) {
        return readConnectionMember(n, v, checks.TCP);
      });
    }
    if (json::nameEquals(name, "mc")) {
      return json::readObject(member, [&](std::string_view n, const json::Value& v) {
        if (json::nameEquals(n, "version")) return json::readInto(v, checks.MC.Version);
        return readConnectionMember(n, v, checks.MC);
      });
    }
    return true;
  });
}

std::unexpected<Error> notARun(std::string_view why) {
  return fail("not a saved run: " + std::string(why));
}

}  // namespace

std::string runFileName(std::string_view runID) {
  return "vexal-monitor-run-" + std::string(runID) + ".json";
}

Result<std::filesystem::path> saveRun(const upload& run,
                                      std::span<const std::filesystem::path> directories) {
  auto body = toJSON(run);
  if (!body) return fail(Error::wrap("save run", body.error()));
  std::string reasons;
  for (const auto& directory : directories) {
    // The name depends on the run id alone, so saving the same run twice in one directory meets
    // the existing file. That attempt is refused and the next directory is tried.
    const auto path = directory / runFileName(run.ID);
    auto written = writeNewPrivateFile(path, *body);
    if (written) return path;
    if (!reasons.empty()) reasons += "; ";
    reasons += written.error().text();
  }
  // When every directory fails, the message joins all their reasons with "; ". An empty list has
  // no reasons and gets a text of its own.
  return fail("save run: " + (reasons.empty() ? std::string("no directory to save in") : reasons));
}

Result<upload> readRunBody(std::string_view body) {
  auto document = json::parse(body);
  if (!document) return notARun("the file holds no JSON document");
  upload run;
  bool haveChecks = false;
  const bool read =
      json::readObject(*document, [&](std::string_view name, const json::Value& member) {
        if (json::nameEquals(name, "id")) return json::readInto(member, run.ID);
        if (json::nameEquals(name, "checks")) {
          if (member.kind != json::Kind::array) return false;
          haveChecks = true;
          // Sized first and then filled in place. A repeated "checks" member starts over instead
          // of adding to the earlier one.
          run.Checks.assign(member.elements.size(), nodeChecks{});
          for (std::size_t i = 0; i < member.elements.size(); ++i) {
            if (!readNodeChecks(member.elements[i], run.Checks[i])) return false;
          }
        }
        return true;
      });
  // The kind is tested as well, so a document that is not an object is refused whatever readObject
  // makes of it.
  if (!read || document->kind != json::Kind::object) {
    return notARun("the document is no run record");
  }
  if (!isRunID(run.ID)) return notARun("its id is no lower-case version-4 UUID");
  if (!haveChecks) return notARun("it has no checks");
  for (const auto& checks : run.Checks) {
    if (checks.Node.empty()) return notARun("a node result has no node name");
  }
  // What was saved is what gets sent: a run that would not be written back to the same
  // bytes has been edited or comes from elsewhere.
  auto again = toJSON(run);
  // An unknown member, for example, was skipped while reading, so it is absent from the new text
  // and the two differ. Extra whitespace fails in the same way.
  if (!again || *again != body) return notARun("it is not the upload body as it was sent");
  return run;
}

Result<upload> readRunFile(const std::filesystem::path& path) {
  const auto where = pathText(path);
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) return fail(where + ": no such file");
  if (error) return fail(where + ": " + error.message());
  // Tested before opening, since opening a pipe could block and a device may have no end.
  if (!std::filesystem::is_regular_file(status)) {
    return fail(where + ": not a saved run: not a regular file");
  }
  const auto size = std::filesystem::file_size(path, error);
  if (error) return fail(where + ": " + error.message());
  // Tested before loading, so that an oversized file is not pulled into memory. The length is
  // tested again after reading because the file can change in between.
  if (size > kRunFileLimit) return fail(where + ": not a saved run: the file is too large");
  std::ifstream file(path, std::ios::binary);
  if (!file) return fail(where + ": cannot be opened");
  std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad() || body.size() > kRunFileLimit) return fail(where + ": cannot be read");
  auto run = readRunBody(body);
  if (!run) return fail(where + ": " + run.error().text());
  return run;
}

}  // namespace vexal::cli
