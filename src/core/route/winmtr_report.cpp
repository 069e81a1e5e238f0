/*
 * Converts the text table that WinMTR prints into an mtr-style JSON report. parseWinMTR starts at
 * the last report marker, looks for the column header, then takes the numbered hop lines in strict
 * order and passes those with a reply to parseWinMTRHop. Each hop is a set of named values, which
 * writeReport turns into the hubs array beside the target and tool name. One malformed hop fails
 * the whole report, while lines that do not start with a hop number are skipped.
 */
#include "route/winmtr_report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "base/json.h"
#include "base/text.h"

namespace vexal {

namespace {

constexpr std::string_view kReportMarker = "My traceroute  [WinMTR 2.0]";
constexpr std::string_view kStatisticsHeader = "Host Loss% Snt Last Avg Best Wrst StDev";
constexpr std::string_view kNoReply = "(waiting for reply)";
constexpr std::string_view kTool = "WinMTR 2.0";
constexpr std::int64_t kMaxHops = 64;
// In header order; the first is the only one with an upper bound.
constexpr std::array<std::string_view, 7> kStatistics = {"Loss%", "Snt",  "Last", "Avg",
                                                         "Best",  "Wrst", "StDev"};
constexpr double kMaxLossPercent = 100;

// Joins the fields from `from` up to but not including `to` with single spaces, so that column
// padding plays no part when a line is compared with the header or the no-reply text.
std::string joinFields(const std::vector<std::string_view>& fields, std::size_t from,
                       std::size_t to) {
  std::string joined;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) joined += ' ';
    joined += fields[i];
  }
  return joined;
}

std::string joinFields(const std::vector<std::string_view>& fields, std::size_t from = 0) {
  return joinFields(fields, from, fields.size());
}

// The lines are views into `text`, which must outlive them. Text that ends in a newline gives a
// last empty line: "a\n" yields "a" and "".
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    auto end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The number of a hop line's first field ("12.", "+3.", "007."), or nothing when the field
// is not a whole number followed by one full stop.
std::optional<std::int64_t> hopNumber(std::string_view field) {
  if (!field.ends_with('.')) return std::nullopt;
  field.remove_suffix(1);
  auto digits = field;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, isASCIIDigit)) return std::nullopt;
  // from_chars takes a minus sign but not a plus, so "+3." is read as "3". A negative number gets
  // through here and fails the sequence check in parseWinMTR.
  if (field.front() == '+') field.remove_prefix(1);
  std::int64_t number = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), number);
  // Digits beyond the range of 64 bits end here.
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return number;
}

// A statistic in plain decimal notation (sign, digits, fraction, exponent). Words such as
// NaN or Inf, and values beyond the range of a double, give nothing.
std::optional<double> decimalValue(std::string_view text) {
  auto rest = text;
  const auto skipSign = [&] {
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
  };
  const auto skipDigits = [&] {
    auto count = std::ranges::find_if_not(rest, isASCIIDigit) - rest.begin();
    rest.remove_prefix(static_cast<std::size_t>(count));
    return count;
  };
  skipSign();
  auto mantissaDigits = skipDigits();
  if (rest.starts_with('.')) {
    rest.remove_prefix(1);
    mantissaDigits += skipDigits();
  }
  // Digits on one side of the point are enough for this check: "5." and ".5" pass, "." does not.
  if (mantissaDigits == 0) return std::nullopt;
  if (rest.starts_with('e') || rest.starts_with('E')) {
    rest.remove_prefix(1);
    skipSign();
    if (skipDigits() == 0) return std::nullopt;
  }
  if (!rest.empty()) return std::nullopt;
  // JSON numbers have no leading plus sign.
  if (text.starts_with('+')) text.remove_prefix(1);
  return json::numberValue(text);
}

void writeHop(json::Writer& writer, const winMTRHop& hop) {
  writer.beginObject();
  for (const auto& [name, value] : hop) {
    writer.key(name);
    // Dispatches on the stored type, so that the hop count is written as an integer, statistics as
    // numbers and the rest as strings.
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::int64_t>) {
            writer.integer(v);
          } else if constexpr (std::is_same_v<T, double>) {
            writer.number(v);
          } else {
            writer.string(v);
          }
        },
        value);
  }
  writer.endObject();
}

// Objects with fixed members are written in the byte order of their names, like the hops.
Result<std::string> writeReport(const std::vector<winMTRHop>& hubs, const Address& target) {
  json::Writer writer(json::Layout::compact);
  writer.beginObject().key("report").beginObject();
  writer.key("hubs").beginArray();
  for (const auto& hop : hubs) writeHop(writer, hop);
  writer.endArray();
  writer.key("mtr").beginObject();
  writer.key("dst").string(addressText(target));
  writer.key("tool").string(kTool);
  writer.endObject();
  writer.endObject().endObject();
  return std::move(writer).finish();
}

}  // namespace

Result<std::string> parseWinMTR(std::string_view output, const Address& target) {
  // The last marker is used, so earlier copies of the report in the same output are ignored.
  auto marker = output.rfind(kReportMarker);
  if (marker == std::string_view::npos) return fail("WinMTR did not return a hop report.");

  std::vector<winMTRHop> hubs;
  bool headerFound = false;
  std::int64_t hopLines = 0;
  for (auto line : splitLines(output.substr(marker))) {
    auto fields = splitFields(line);
    if (fields.empty()) continue;
    if (!headerFound) {
      // The line is consumed whether or not it is the header; hops are read from the line after
      // it.
      headerFound = joinFields(fields) == kStatisticsHeader;
      continue;
    }
    auto number = hopNumber(fields[0]);
    if (!number) continue;
    // hopLines counts the numbered lines, so 1, 2, 4 fails at the third, where 4 meets 3. Gaps,
    // repeats and a first hop other than 1 are refused, as is hop 65.
    if (*number != ++hopLines || *number > kMaxHops) {
      return fail("WinMTR returned an invalid hop sequence.");
    }
    // A hop that is waiting for a reply keeps just these two members and gets no statistics.
    winMTRHop hop{{"count", *number}, {"host", std::string("???")}};
    if (joinFields(fields, 1) != kNoReply) {
      if (auto filled = parseWinMTRHop(fields, hop); !filled) {
        return fail(Error::wrap("WinMTR hop " + std::to_string(*number), filled.error()));
      }
    }
    hubs.push_back(std::move(hop));
  }
  if (!headerFound) return fail("WinMTR did not return its statistics table.");
  return writeReport(hubs, target);
}

// On failure `hop` may be partly filled; parseWinMTR then drops it with the whole report.
Result<void> parseWinMTRHop(const std::vector<std::string_view>& fields, winMTRHop& hop) {
  // Columns are counted from the end: the ASN text may span several fields.
  const auto n = fields.size();
  const auto firstStatistic = n - kStatistics.size();
  // Ten fields are the least: hop number, one ASN field, address and seven statistics. The count
  // is tested first because with fewer than seven fields the unsigned subtraction above wraps
  // round. With 12 fields, the statistics start at 5, the address is field 4 and the ASN text
  // spans fields 1 to 3.
  if (n < 10 || !fields[firstStatistic].ends_with('%')) {
    return fail("unexpected statistics columns");
  }
  auto address = parseAddress(fields[firstStatistic - 1]);
  if (!address) return fail("invalid numeric hop address");
  hop["host"] = addressText(address->withoutZone().unmapped());
  hop["ASN"] = joinFields(fields, 1, firstStatistic - 1);

  for (std::size_t column = 0; column < kStatistics.size(); ++column) {
    auto text = fields[firstStatistic + column];
    // The loss column must end in a percent sign, as checked above; in the other columns one is
    // dropped if present.
    if (text.ends_with('%')) text.remove_suffix(1);
    auto value = decimalValue(text);
    const bool isLoss = column == 0;
    if (!value || *value < 0 || (isLoss && *value > kMaxLossPercent)) {
      return fail("invalid " + std::string(kStatistics[column]) + " value");
    }
    hop[std::string(kStatistics[column])] = *value;
  }
  return {};
}

}  // namespace vexal
