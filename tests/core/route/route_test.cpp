/*
 * Feeds hop reports and failures into the route check and compares the resulting mtrCheck field by
 * field. One table drives parseMTR with report text; a second drives runMTR with a runner that
 * only returns an error, so the step from error to message is tested without starting a process.
 * Further tests cover the deadline and cancellation that runMTR adds around its runner. The last
 * group runs the mtr found on PATH, then shell scripts put there under the same name, to pin the
 * arguments, the environment and the reading of the output.
 */
#include "route/route.h"

#include <gtest/gtest.h>

#include <optional>

#include "route/system_mtr.h"
#include "route_fixtures.h"

namespace {

using namespace std::chrono_literals;
using routeFixtures::readFile;
using routeFixtures::scratchDirectory;
using vexal::Address;
using vexal::Context;
using vexal::Error;
using vexal::ErrorKind;
using vexal::mtrCheck;
using vexal::parseAddress;
using vexal::Result;

struct summaryCase {
  const char* name;
  std::string report;
  // Address text handed to parseAddress. The result is dereferenced unchecked, so it has to be a
  // valid literal.
  const char* target;
  mtrCheck expected;  // Report is filled in by the test: the report, whenever Hops is present
};

// Names the case where a test lists its parameter.
void PrintTo(const summaryCase& c, std::ostream* out) {
  *out << c.name;
}

// Goes with a report that could be read, so Hops is set beside it. kUnreadable stands alone: those
// cases expect no hop count, no figures and an empty Report.
const char* kNoReply = "Destination did not reply to MTR probes.";
const char* kUnreadable = "mtr did not return a JSON hop report.";

// Wraps comma-separated hop entries in a report. The `dst` is fixed, yet ZoneTakesPart uses the
// target fe80::9%eth0 and still finds its hop, so the summary must compare hosts with the target
// it is given and not with `dst`.
std::string hubs(const std::string& entries) {
  return R"({"report":{"mtr":{"dst":"198.51.100.9"},"hubs":[)" + entries + "]}}";
}

class RouteSummary : public testing::TestWithParam<summaryCase> {};

TEST_P(RouteSummary, SummarisesTheReport) {
  const auto& c = GetParam();
  auto expected = c.expected;
  // Hops is tested for presence, not for its value. EmptyHubs sets it to 0 and so still expects
  // its report to be kept, while the unreadable cases leave it unset and expect an empty Report.
  if (expected.Hops) expected.Report = c.report;
  auto check = vexal::parseMTR(c.report, *parseAddress(c.target));
  EXPECT_EQ(check.OK, expected.OK);
  EXPECT_EQ(check.Hops, expected.Hops);
  EXPECT_EQ(check.LossPercent, expected.LossPercent);
  EXPECT_EQ(check.AverageMS, expected.AverageMS);
  EXPECT_EQ(check.Report, expected.Report);
  EXPECT_EQ(check.Error, expected.Error);
}

// Hops is the number of entries, whatever they hold: HostsThatAreNoLiterals counts five, a null
// among them. The figures come from the first entry that has both the target's address and a loss.
// In EntryWithoutLossIsPassedOver the first entry lacks a loss, so the second gives 5 and 20 and
// the third is ignored. In FirstDestinationHopDecides the first entry's loss of 100 stands,
// although a later one answered. Keys match in any letter case and a later duplicate wins, so
// `"avg":9,"Avg":8` gives 8. A value of the wrong kind makes the whole report unreadable.
INSTANTIATE_TEST_SUITE_P(
    Cases, RouteSummary,
    testing::Values(
        summaryCase{
            "WorkedExample",
            R"({"report":{"hubs":[{"ASN":"AS64496","Avg":0.7,"Best":0.5,"Last":0.6,"Loss%":0,"Snt":8,"StDev":0.2,"Wrst":1,"count":1,"host":"192.0.2.1"},{"count":2,"host":"???"},{"ASN":"AS64500","Avg":13.9,"Best":12.8,"Last":14.2,"Loss%":12.5,"Snt":8,"StDev":0.8,"Wrst":15.1,"count":3,"host":"198.51.100.9"}],"mtr":{"dst":"198.51.100.9","tool":"WinMTR 2.0"}}})",
            "198.51.100.9",
            {.OK = true, .Hops = 3, .LossPercent = 12.5, .AverageMS = 13.9}},
        summaryCase{"EmptyHubs", hubs(""), "198.51.100.9", {.Hops = 0, .Error = kNoReply}},
        summaryCase{"NoDestinationHop",
                    hubs(R"({"host":"192.0.2.1","Loss%":0,"Avg":1})"),
                    "198.51.100.9",
                    {.Hops = 1, .Error = kNoReply}},
        summaryCase{"AllProbesLost",
                    hubs(R"({"host":"198.51.100.9","Loss%":100,"Avg":20})"),
                    "198.51.100.9",
                    {.Hops = 1, .LossPercent = 100, .Error = kNoReply}},
        summaryCase{"NoAverage",
                    hubs(R"({"host":"198.51.100.9","Loss%":0,"Avg":null})"),
                    "198.51.100.9",
                    {.Hops = 1, .LossPercent = 0, .Error = kNoReply}},
        summaryCase{
            "EntryWithoutLossIsPassedOver",
            hubs(R"({"host":"198.51.100.9","Avg":1},{"host":"198.51.100.9","Loss%":5,"Avg":20},)"
                 R"({"host":"198.51.100.9","Loss%":0,"Avg":2})"),
            "198.51.100.9",
            {.OK = true, .Hops = 3, .LossPercent = 5, .AverageMS = 20}},
        summaryCase{
            "FirstDestinationHopDecides",
            hubs(
                R"({"host":"198.51.100.9","Loss%":100},{"host":"198.51.100.9","Loss%":0,"Avg":2})"),
            "198.51.100.9",
            {.Hops = 2, .LossPercent = 100, .Error = kNoReply}},
        summaryCase{"MappedHost",
                    hubs(R"({"host":"::ffff:198.51.100.9","Loss%":0,"Avg":3})"),
                    "198.51.100.9",
                    {.OK = true, .Hops = 1, .LossPercent = 0, .AverageMS = 3}},
        summaryCase{
            "ZoneTakesPart",
            hubs(
                R"({"host":"fe80::9","Loss%":0,"Avg":1},{"host":"fe80::9%eth0","Loss%":1,"Avg":2})"),
            "fe80::9%eth0",
            {.OK = true, .Hops = 2, .LossPercent = 1, .AverageMS = 2}},
        summaryCase{
            "HostsThatAreNoLiterals",
            hubs(
                R"({"host":"???","Loss%":0,"Avg":1},{"host":" 198.51.100.9","Loss%":0,"Avg":1},)"
                R"(null,{"host":null,"Loss%":0,"Avg":1},{"host":"198.51.100.09","Loss%":0,"Avg":1})"),
            "198.51.100.9",
            {.Hops = 5, .Error = kNoReply}},
        summaryCase{"NamesWithoutLetterCaseAndLaterDuplicates",
                    R"({"REPORT":{"Hubs":[{"HOST":"198.51.100.9","loss%":7,"avg":9,"Avg":8}]}})",
                    "198.51.100.9",
                    {.OK = true, .Hops = 1, .LossPercent = 7, .AverageMS = 8}},
        summaryCase{"LaterReportReplacesEarlier",
                    R"({"report":{"hubs":[]},"report":null})",
                    "198.51.100.9",
                    {.Error = kUnreadable}},
        summaryCase{"EmptyObject", "{}", "198.51.100.9", {.Error = kUnreadable}},
        summaryCase{"NullReport", R"({"report":null})", "198.51.100.9", {.Error = kUnreadable}},
        summaryCase{
            "ReportWithoutHubs", R"({"report":{}})", "198.51.100.9", {.Error = kUnreadable}},
        summaryCase{
            "NullHubs", R"({"report":{"hubs":null}})", "198.51.100.9", {.Error = kUnreadable}},
        summaryCase{"NotJSON", "mtr: unknown option", "198.51.100.9", {.Error = kUnreadable}},
        summaryCase{"TextAfterTheValue", hubs("") + " x", "198.51.100.9", {.Error = kUnreadable}},
        summaryCase{"HubsOfTheWrongKind",
                    R"({"report":{"hubs":{}}})",
                    "198.51.100.9",
                    {.Error = kUnreadable}},
        summaryCase{
            "HostOfTheWrongKind", hubs(R"({"host":1})"), "198.51.100.9", {.Error = kUnreadable}},
        summaryCase{"LossOfTheWrongKind",
                    hubs(R"({"host":"198.51.100.9","Loss%":"0"})"),
                    "198.51.100.9",
                    {.Error = kUnreadable}},
        summaryCase{"HubOfTheWrongKind", hubs("[]"), "198.51.100.9", {.Error = kUnreadable}},
        summaryCase{"TopLevelArray", "[]", "198.51.100.9", {.Error = kUnreadable}}),
    [](const testing::TestParamInfo<summaryCase>& info) { return info.param.name; });

// An error as a runner would return it, with the message that the route check should show for it.
struct failureCase {
  const char* name;
  Error error;
  std::string text;
};

// Names the case where a test lists its parameter.
void PrintTo(const failureCase& c, std::ostream* out) {
  *out << c.name;
}

class RouteFailure : public testing::TestWithParam<failureCase> {};

TEST_P(RouteFailure, BecomesTheRecordError) {
  const auto& c = GetParam();
  // The background context has not ended, so the runner's error alone decides the message.
  // EndedCallerGivesItsReason covers the other situation.
  auto check = vexal::runMTR(Context::background(), *parseAddress("192.0.2.1"),
                             [&](const Context&, const Address&) -> Result<std::string> {
                               return std::unexpected(c.error);
                             });
  EXPECT_FALSE(check.OK);
  EXPECT_FALSE(check.Hops);
  EXPECT_FALSE(check.LossPercent);
  EXPECT_FALSE(check.AverageMS);
  EXPECT_EQ(check.Report, "");
  EXPECT_EQ(check.Error, c.text);
}

// Repeats a character that takes three bytes in UTF-8, to show that the limit counts characters.
// The 1200 in the cases are 3600 bytes and must be cut to 1000 characters, or 3000 bytes; a limit
// of 1000 bytes would keep 333 characters and split the next one.
std::string codePoints(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "\xe2\x80\xa6";
  return text;
}

// The kind of the error selects the message. A notFound error becomes the install hint even when
// wrapped. An exitStatus error shows its standard error with the surrounding white space removed,
// or its own text if nothing is left, as with `" \t\n"`. Other errors show their text. Length
// limit and byte replacement come on top: the lone byte 0xff turns into the three bytes of U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Cases, RouteFailure,
    testing::Values(
        failureCase{"NotFoundThroughAPrefix",
                    Error::wrap("run", Error("mtr: executable file not found in PATH",
                                             ErrorKind::notFound)),
                    "Install mtr and add its directory to PATH."},
        failureCase{"StandardErrorOfAFailureStatus",
                    Error::wrap("run", Error("exit status 1", ErrorKind::exitStatus,
                                             "\n  mtr-packet: Failure to open raw sockets \r\n")),
                    "mtr-packet: Failure to open raw sockets"},
        failureCase{"BlankStandardError",
                    Error("exit status 0x10000", ErrorKind::exitStatus, " \t\n"),
                    "exit status 0x10000"},
        failureCase{"LongStandardErrorCut",
                    Error("exit status 1", ErrorKind::exitStatus, codePoints(1200)),
                    codePoints(1000)},
        failureCase{"LongTextCut", Error(codePoints(1200)), codePoints(1000)},
        failureCase{"InvalidBytesReplaced", Error("WinMTR: \xff"), "WinMTR: \xef\xbf\xbd"},
        failureCase{"ConversionError", Error("WinMTR did not return a hop report."),
                    "WinMTR did not return a hop report."}),
    [](const testing::TestParamInfo<failureCase>& info) { return info.param.name; });

TEST(RouteBudget, ThirtyFiveSecondsReleasedOnReturn) {
  std::optional<Context> seen;
  std::optional<vexal::Clock::duration> budget;
  auto check = vexal::runMTR(Context::background(), *parseAddress("192.0.2.1"),
                             [&](const Context& context, const Address&) -> Result<std::string> {
                               // Copied out of the runner so that the context can still be asked
                               // about its state after runMTR has returned.
                               seen = context;
                               // Measured inside the runner, when a little of the budget is
                               // already spent. The checks below therefore allow a range, above 34
                               // and up to 35 seconds, instead of one exact value.
                               budget = *context.deadline() - vexal::Clock::now();
                               return "{}";
                             });
  EXPECT_EQ(check.Error, kUnreadable);
  EXPECT_GT(*budget, 34s);
  EXPECT_LE(*budget, 35s);
  // The runner returned at once, long before the deadline, so the context can only be done because
  // runMTR ended it on its way out.
  EXPECT_TRUE(seen->done());
}

TEST(RouteBudget, EndedCallerGivesItsReason) {
  auto caller = vexal::withCancel(Context::background());
  // Cancelled before runMTR is called, so the context has a reason of its own by the time the
  // runner's error is judged.
  caller.cancel();
  auto check = vexal::runMTR(
      caller, *parseAddress("192.0.2.1"),
      [](const Context&, const Address&) -> Result<std::string> {
        // With a live context this error would be shown as "interrupted", its standard error. The
        // ended context takes precedence, because the killed process is only a consequence of it.
        return std::unexpected(Error("signal: killed", ErrorKind::exitStatus, "interrupted"));
      });
  EXPECT_EQ(check.Error, "context canceled");
}

// The system mtr, found on PATH. It needs raw sockets: the tests run as root.
TEST(SystemMTR, MeasuresTheRouteToLoopback) {
  // No runner is passed, so this goes through the default one.
  auto check = vexal::runMTR(Context::background(), *parseAddress("127.0.0.1"));
  ASSERT_TRUE(check.OK) << check.Error;
  EXPECT_GE(*check.Hops, 1);
  EXPECT_EQ(check.LossPercent, 0);
  EXPECT_TRUE(check.AverageMS);
  // The search text has no space after the colon, so it also relies on the report being rewritten
  // in compact form.
  EXPECT_NE(check.Report.find(R"("dst":"127.0.0.1")"), std::string::npos) << check.Report;
  EXPECT_EQ(check.Report.find(R"("src")"), std::string::npos) << "the local host name stays here";
}

TEST(SystemMTR, MissingFromPath) {
  // An empty directory as the whole PATH hides an installed mtr. The call goes through runMTR
  // because that is where the failed lookup becomes the install hint.
  scratchDirectory empty;
  auto check = vexal::runMTR(Context::background(), *parseAddress("127.0.0.1"),
                             [&](const Context& context, const Address& target) {
                               return vexal::systemMTRReport(context, target,
                                                             {"PATH=" + empty.path().string()});
                             });
  EXPECT_EQ(check.Error, "Install mtr and add its directory to PATH.");
}

// Stand-ins for mtr, found on PATH like the real one.
class SystemMTRStandIn : public testing::Test {
 protected:
  // Writes `body` as the mtr script, replacing that of an earlier call in the same test, and runs
  // it against `target`. The script's directory comes first on PATH so that it hides an installed
  // mtr; the system directories after it keep tools such as `tr` within reach.
  Result<std::string> run(const std::string& body, const char* target,
                          std::vector<std::string> environment = {}) {
    routeFixtures::writeScript(bin_ / "mtr", body);
    environment.push_back("PATH=" + bin_.path().string() + ":/usr/bin:/bin");
    return vexal::systemMTRReport(Context::background(), *parseAddress(target),
                                  std::move(environment));
  }

  scratchDirectory bin_;
  // Files the scripts write about themselves, kept apart from the directory on PATH.
  scratchDirectory records_;
};

TEST_F(SystemMTRStandIn, ArgumentsAndEnvironment) {
  const auto record = records_.path().string();
  // The script records one argument per line, then its environment, and prints an empty object as
  // its report. /proc/$$/environ shows the environment the shell was started with, without
  // variables the shell sets for itself; `tr` turns the zero bytes between entries into line
  // breaks.
  const auto body = "printf '%s\\n' \"$@\" > " + record +
                    "/arguments; tr '\\0' '\\n' < /proc/$$/environ > " + record +
                    "/environment; echo '{}'";
  const std::pair<const char*, const char*> targets[] = {{"127.0.0.1", "-4"}, {"::1", "-6"}};
  for (const auto& [target, family] : targets) {
    // Both spellings of the token must be missing from the recorded environment, so the name has
    // to be matched without regard to letter case.
    auto report = run(body, target, {"MONITOR_AGENT_TOKEN=secret", "monitor_agent_token=secret"});
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_EQ(*report, "{}");
    EXPECT_EQ(readFile(records_ / "arguments"),
              std::string("--json\n-n\n-c\n8\n-G\n1\n") + family + "\n" + target + "\n");
    EXPECT_EQ(readFile(records_ / "environment"),
              "PATH=" + bin_.path().string() + ":/usr/bin:/bin\n");
  }
}

TEST_F(SystemMTRStandIn, JudgedByStandardOutput) {
  struct outcome {
    std::string body;
    std::string text;  // the report, or the error
    bool fails;
  };
  // Exit status 0 is not enough: blank standard output with a message on standard error is a
  // failure, with the trimmed message as its text. If both are empty, the result is an empty
  // report. Once there is output, a warning on standard error is ignored. JSON is rewritten
  // without spaces and without `src`, while numbers keep their spelling, so 0.10 stays 0.10. Text
  // that is not JSON passes unchanged, line break included, and is left for parseMTR to refuse. A
  // failure status gives the status as the text.
  const outcome cases[] = {
      {"echo ' mtr: Failed to resolve host: x ' >&2; exit 0", "mtr: Failed to resolve host: x",
       true},
      {"echo '  ' ; echo 'mtr: no permission' >&2", "mtr: no permission", true},
      {"exit 0", "", false},
      {"echo '{}'; echo 'warning' >&2", "{}", false},
      {R"(echo '{"report": {"mtr": {"src": "my-laptop", "dst": "127.0.0.1"}, "hubs": [{"Avg": 0.10}]}}')",
       R"({"report":{"mtr":{"dst":"127.0.0.1"},"hubs":[{"Avg":0.10}]}})", false},
      {"echo 'not json'", "not json\n", false},
      {"echo 'usage' >&2; exit 1", "exit status 1", true},
  };
  for (const auto& c : cases) {
    auto report = run(c.body, "127.0.0.1");
    ASSERT_EQ(!report, c.fails) << c.body;
    EXPECT_EQ(report ? *report : report.error().text(), c.text);
  }
}

}  // namespace
