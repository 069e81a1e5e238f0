// An mtr-style report as a route tool may give it. The first byte picks the target. The
// summary keeps its invariants, its cell text is whole UTF-8, and the record can always be
// written, alone and inside an upload.
#include <array>

#include "base/address.h"
#include "base/json.h"
#include "checks/check_sequence.h"
#include "client/records.h"
#include "fuzz_check.h"
#include "route/route.h"

using vexal::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::array<vexal::Address, 4> targets = {
      *vexal::parseAddress("192.0.2.1"), *vexal::parseAddress("198.51.100.9"),
      *vexal::parseAddress("2001:db8::1"), *vexal::parseAddress("fe80::1%eth0")};
  const auto& target = targets[data[0] % targets.size()];
  const auto report = vexal::fuzz::textOf(data + 1, size - 1);

  const auto check = vexal::parseMTR(report, target);
  require(check.Hops.has_value() == !check.Report.empty(), "hops exactly when a report is kept");
  if (check.Hops) require(*check.Hops >= 0, "a hop count is never negative");
  if (check.OK) {
    require(check.AverageMS && check.LossPercent && *check.LossPercent < 100,
            "a reply has an average and a loss below 100");
    require(check.Error.empty(), "a reply has no error");
  } else {
    require(!check.AverageMS && !check.Error.empty(), "no reply: an error and no average");
  }
  require(vexal::fuzz::isValidUTF8(vexal::routeSummary(check)), "the cell text is valid UTF-8");

  auto indented = vexal::toIndentedJSON(check);
  require(indented && vexal::json::parse(*indented), "the record is written for the details");
  auto body = vexal::toJSON(vexal::upload{"5b0e7c42-9d1a-4f3e-8a27-61c4d09e3b55",
                                          {{.Node = "Alpha", .MTR = check}}});
  require(body && vexal::json::parse(*body), "the record is written in an upload");
  return 0;
}
