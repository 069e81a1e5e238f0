// The answer to an upload: the first byte picks the HTTP status, the rest is the body. Only
// a 200 with this run's id and a well-formed report id gives a link, and the link stays on
// the server's origin.
#include <array>
#include <optional>

#include "client/client.h"
#include "client/origin.h"
#include "client/records.h"
#include "fuzz_check.h"

using vexal::fuzz::require;

namespace {

constexpr std::array<long, 8> kStatuses = {200, 200, 201, 301, 400, 401, 413, 503};
constexpr std::string_view kRunID = "5b0e7c42-9d1a-4f3e-8a27-61c4d09e3b55";
constexpr std::string_view kReportPrefix = "http://127.0.0.1:8787/report/";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const auto server = vexal::acceptOrigin("http://127.0.0.1:8787", "").value();
  const long status = kStatuses[data[0] % kStatuses.size()];
  const auto body = vexal::fuzz::textOf(data + 1, size - 1);

  std::optional<vexal::uploadResponse> answer;
  if (auto read = vexal::readUploadResponse(body)) answer = std::move(*read);
  auto link = vexal::judgeUploadAnswer(server, status, answer, kRunID);
  if (!link) {
    require(!link.error().text().empty(), "a failed upload says why");
    return 0;
  }
  require(status == 200 && answer && answer->ID == kRunID, "a link only for this run's 200");
  require(link->starts_with(kReportPrefix), "the link is a report on the server's origin");
  require(vexal::isReportID(std::string_view(*link).substr(kReportPrefix.size())),
          "the link ends in a valid report id");
  return 0;
}
