/*
 * Turns a finished run into text: an aligned table, lines of findings, or one JSON document. It
 * builds strings and leaves the writing to its caller. Node names and finding texts pass through
 * printableText on their way to the table and the finding lines, while the JSON writer is handed
 * its strings unchanged.
 */
#include "results.h"

#include <algorithm>

#include "base/json.h"
#include "base/text.h"
#include "checks/check_sequence.h"

namespace vexal::cli {

namespace {

constexpr char kNoAddress[] = "-";
constexpr std::size_t kColumnGap = 2;

}  // namespace

std::string printableText(std::string_view text) {
  std::string out = toValidUTF8(text);
  // Working byte by byte cannot split a character, as the bytes of a multi-byte UTF-8 sequence are
  // all 0x80 or above. The cast matters: where char is signed, those bytes would be negative and
  // count as below 0x20.
  std::replace_if(
      out.begin(), out.end(),
      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, ' ');
  return out;
}

std::array<std::string, 3> cellTexts(const nodeChecks& checks) {
  if (checks.Address.empty()) return {kDNSFailed, kDNSFailed, kDNSFailed};
  return {routeSummary(checks.MTR), connectionSummary(checks.TCP), connectionSummary(checks.MC)};
}

std::string resultTable(const std::vector<nodeChecks>& checks) {
  using row = std::array<std::string, 5>;
  std::vector<row> rows{{"Node", "Address", "MTR", "TCP :25565", "Minecraft :25565"}};
  for (const auto& entry : checks) {
    const auto cells = cellTexts(entry);
    rows.push_back({printableText(entry.Node), entry.Address.empty() ? kNoAddress : entry.Address,
                    cells[0], cells[1], cells[2]});
  }
  // The widest cell of each column, header included, so the subtraction below cannot go under
  // zero. In a column 9 wide, a cell of 4 gets 5 + 2 = 7 spaces; the last column gets none.
  std::array<std::size_t, 5> widths{};
  for (const auto& r : rows) {
    for (std::size_t column = 0; column < r.size(); ++column) {
      widths[column] = std::max(widths[column], codePointCount(r[column]));
    }
  }
  std::string table;
  for (const auto& r : rows) {
    std::string line;
    for (std::size_t column = 0; column < r.size(); ++column) {
      line += r[column];
      if (column + 1 < r.size()) {
        line.append(widths[column] - codePointCount(r[column]) + kColumnGap, ' ');
      }
    }
    table += line + "\n";
  }
  return table;
}

std::string findingLines(const runFindings& findings) {
  std::string lines;
  auto add = [&](std::string_view who, const finding& item) {
    lines += printableText(who) + ": " + std::string(severityName(item.level)) + ": " +
             printableText(item.text) + " [" + item.code + "]\n";
  };
  for (const auto& node : findings.nodes) {
    for (const auto& item : node.findings) {
      // Purely informative findings are left out for single nodes, but kept for the run as a whole
      // below.
      if (item.level != severity::info) add(node.node, item);
    }
  }
  for (const auto& item : findings.run) add("All nodes", item);
  return lines;
}

Result<std::string> resultDocument(const upload& run, const uploadOutcome& outcome) {
  json::Writer writer;
  writer.beginObject();
  writer.key("upload");
  writeJSON(writer, run);
  writer.key("findings");
  writeJSON(writer, readRunFindings(run));
  if (outcome.reportLink) writer.key("reportLink").string(*outcome.reportLink);
  if (outcome.error) writer.key("uploadError").string(*outcome.error);
  if (outcome.savedFile) writer.key("savedFile").string(*outcome.savedFile);
  writer.endObject();
  return std::move(writer).finish();
}

}  // namespace vexal::cli
