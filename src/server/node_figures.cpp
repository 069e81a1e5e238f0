/*
 * Reduces an upload to one flat row of figures per node, and turns UTC timestamps into seconds. A
 * stored body is parsed first and then takes the same path as an upload already in memory, so both
 * give equal rows. Measurements that are not finite become nothing on the way. The functions share
 * no state and need no order of calls.
 */
#include "node_figures.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "overview.h"
#include "upload_reader.h"

namespace vexal::server {

namespace {

// A database column never gets an infinity or NaN, however the record was made.
std::optional<double> finite(std::optional<double> value) {
  return value && std::isfinite(*value) ? value : std::nullopt;
}

// from_chars stops quietly at the first character it cannot use, so the end is compared too: "1:"
// would otherwise pass as 1.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  const auto* first = text.data() + at;
  const auto [end, ec] = std::from_chars(first, first + count, value);
  if (ec != std::errc() || end != first + count) return std::nullopt;
  return value;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January 1970 belongs to 1969.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era is 400 years, or 146097 days. For 1970-01-01, era 4 and doe 135080 give 584388 + 135080
  // - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

std::optional<double> medianOf(std::vector<double> values) {
  return percentileOf(std::move(values), 0.5);
}

std::vector<nodeFigures> figuresOf(const upload& run) {
  std::vector<nodeFigures> out;
  out.reserve(run.Checks.size());
  for (const auto& checks : run.Checks) {
    out.push_back({
        .node = checks.Node,
        .address = checks.Address,
        .routeOK = checks.MTR.OK,
        .routeHops = checks.MTR.Hops,
        .destinationLoss = finite(checks.MTR.LossPercent),
        .routeAverageMS = finite(checks.MTR.AverageMS),
        .tcpOK = checks.TCP.OK,
        .tcpMS = finite(checks.TCP.LatencyMS),
        .statusOK = checks.MC.OK,
        .statusMS = finite(checks.MC.LatencyMS),
    });
  }
  return out;
}

std::optional<std::vector<nodeFigures>> figuresOfBody(std::string_view body) {
  auto run = readUpload(body);
  if (!run) return std::nullopt;
  return figuresOf(*run);
}

std::optional<std::int64_t> unixSecondsOf(std::string_view utc) {
  // The length is tested first, so the fixed positions after it are always inside the text.
  if (utc.size() != 20 || utc[4] != '-' || utc[7] != '-' || utc[10] != 'T' || utc[13] != ':' ||
      utc[16] != ':' || utc[19] != 'Z') {
    return std::nullopt;
  }
  const auto year = digits(utc, 0, 4), month = digits(utc, 5, 2), day = digits(utc, 8, 2);
  const auto hour = digits(utc, 11, 2), minute = digits(utc, 14, 2), second = digits(utc, 17, 2);
  // Second 60 admits a leap second, which yields the same value as the next minute's start.
  if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12 ||
      *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  return daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
         *hour * 3600 + *minute * 60 + *second;
}

}  // namespace vexal::server
