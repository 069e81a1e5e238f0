#include "route/system_mtr.h"

#include "base/json.h"
#include "base/text.h"
#include "client/records.h"

namespace vexal {

namespace {

constexpr const char* kProgram = "mtr";
constexpr const char* kProbes = "8";
// How long mtr waits for late replies after the last probe. mtr 0.95 waits at least one
// whole interval whatever is asked, so one second costs nothing over the least.
constexpr const char* kGraceSeconds = "1";

// mtr names the local machine in report.mtr.src; the report is published with the results,
// and the machine's name is nobody else's business.
std::string withoutSourceHost(std::string report) {
  auto document = json::parse(report);
  if (!document) return report;
  for (auto& [name, section] : document->members) {
    if (!json::nameEquals(name, "report") || section.kind != json::Kind::object) continue;
    for (auto& [sectionName, run] : section.members) {
      if (!json::nameEquals(sectionName, "mtr")) continue;
      std::erase_if(run.members, [](const auto& member) { return member.name == "src"; });
    }
  }
  json::Writer writer;
  json::writeValue(writer, *document);
  return std::move(writer).finish().value_or(std::move(report));
}

}  // namespace

Result<std::string> systemMTRReport(const Context& context, const Address& target,
                                    std::vector<std::string> environment) {
  auto run = runProcess(context, {.program = kProgram,
                                  .arguments = {"--json", "-n", "-c", kProbes, "-G", kGraceSeconds,
                                                target.isV4() ? "-4" : "-6", addressText(target)},
                                  .environment = childEnvironment(std::move(environment))});
  if (run.error) return fail(*run.error);
  // mtr ends with status 0 on some failures, such as an address it cannot probe, and says
  // why on standard error alone.
  if (trimSpace(run.standardOutput).empty()) {
    auto reason = trimSpace(run.standardError);
    if (!reason.empty()) return fail(limitCodePoints(reason, kErrorTextLimit));
  }
  return withoutSourceHost(std::move(run.standardOutput));
}

}  // namespace vexal
