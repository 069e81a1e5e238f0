// WinMTR's standard output, as the program on the user's machine may print it. The first
// byte picks the target. A converted report is JSON that the route summary reads as a
// report with one hop entry per hop line.
#include <array>

#include "base/address.h"
#include "base/json.h"
#include "fuzz_check.h"
#include "route/route.h"
#include "route/winmtr_report.h"

using vexal::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::array<vexal::Address, 4> targets = {
      *vexal::parseAddress("192.0.2.1"), *vexal::parseAddress("198.51.100.9"),
      *vexal::parseAddress("2001:db8::1"), *vexal::parseAddress("fe80::1%eth0")};
  const auto& target = targets[data[0] % targets.size()];
  const auto output = vexal::fuzz::textOf(data + 1, size - 1);

  auto report = vexal::parseWinMTR(output, target);
  if (!report) {
    require(!report.error().text().empty(), "a refused report says why");
    return 0;
  }
  require(vexal::json::parse(*report).has_value(), "the converted report reads back as JSON");
  auto summary = vexal::parseMTR(*report, target);
  require(summary.Hops.has_value(), "the route summary reads the converted report");
  require(summary.Report == *report, "the summary keeps the report unchanged");
  return 0;
}
