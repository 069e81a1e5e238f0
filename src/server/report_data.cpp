#include "report_data.h"

#include "base/json.h"
#include "base/text.h"
#include "findings/findings.h"
#include "report_page.h"

namespace vexal::server {

std::string reportData(const storedRun& stored, const upload& run) {
  json::Writer findings;
  writeJSON(findings, readRunFindings(run));
  // Findings hold texts and whole numbers only, so they always write.
  const auto findingsJSON = std::move(findings).finish().value_or(R"({"run":[],"nodes":[]})");

  std::string out = "{\"reportId\":";
  json::appendQuoted(out, stored.reportID);
  out += ",\"receivedAt\":";
  json::appendQuoted(out, stored.receivedAt);
  out += ",\"uploader\":";
  json::appendQuoted(out, maskedAddress(stored.uploader));
  // The body passed the upload reader, which takes one JSON value with nothing but JSON
  // white space around it, so it stands as a member's value as it is. Bytes that are not
  // UTF-8 can only sit inside its strings, where U+FFFD keeps the value valid.
  out += ",\"upload\":";
  out += toValidUTF8(stored.body);
  out += ",\"findings\":";
  out += findingsJSON;
  out += "}";
  return out;
}

}  // namespace vexal::server
