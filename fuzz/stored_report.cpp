// A run as anyone may upload it, read back as the report page, the report as data and the
// findings every view reads from it. Whatever the body holds, the findings stay within
// their promises, the page is whole UTF-8 with nothing of the upload left unescaped, and
// the data is one valid JSON document.
#include <string>

#include "base/json.h"
#include "findings/findings.h"
#include "fuzz_check.h"
#include "report_data.h"
#include "report_page.h"
#include "upload_reader.h"

using vexal::fuzz::require;

namespace {

bool isCode(std::string_view code) {
  if (code.empty() || code.front() == '-' || code.back() == '-') return false;
  for (const char c : code) {
    if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
  }
  return true;
}

void requireSound(const vexal::finding& item) {
  require(isCode(item.code), "a finding's code is kebab-case");
  require(!item.text.empty() && vexal::fuzz::isValidUTF8(item.text),
          "a finding's text is whole UTF-8");
  require(!item.hop || *item.hop >= 1, "a hop is numbered from 1");
  require(vexal::fuzz::isValidUTF8(item.address) && vexal::fuzz::isValidUTF8(item.asn),
          "a finding's address and AS number are whole UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto body = vexal::fuzz::textOf(data, size);
  auto run = vexal::server::readUpload(body);
  if (!run) return 0;

  const auto findings = vexal::readRunFindings(*run);
  require(findings.nodes.size() == run->Checks.size(), "findings for every node");
  for (const auto& item : findings.run) requireSound(item);
  for (const auto& node : findings.nodes) {
    for (const auto& item : node.findings) requireSound(item);
  }

  const vexal::server::storedRun stored{.runID = run->ID,
                                        .reportID = "0123456789abcdef0123456789abcdef",
                                        .uploader = "203.0.113.77",
                                        .receivedAt = "2024-05-01T12:34:56Z",
                                        .body = std::string(body)};
  const auto page = vexal::server::reportPage(stored, *run);
  require(vexal::fuzz::isValidUTF8(page), "the page is whole UTF-8");
  require(page.find("<script") == std::string::npos, "no script gets onto the page");
  const auto document = vexal::server::reportData(stored, *run);
  require(vexal::json::parse(document).has_value(), "the report as data is valid JSON");
  return 0;
}
