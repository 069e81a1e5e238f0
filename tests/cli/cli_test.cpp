// The parts of vexal-monitor-cli on their own: options, run files, results and progress.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/command_line.h"
#include "checks/check_sequence.h"
#include "cli_options.h"
#include "progress.h"
#include "results.h"
#include "run_file.h"
#include "scratch_directory.h"

using namespace vexal;
using namespace vexal::cli;
using vexal::testing::readFile;
using vexal::testing::scratchDirectory;

namespace {

// Passed to the parser as the default server, so a case without -server expects it back. The usage
// test spells the same address out in its expected text, and the two must change together.
constexpr std::string_view kOrigin = "https://monitor.example";
// A lower-case version 4 UUID. The refused bodies further down write it out again by hand, since a
// raw string literal cannot take in the constant.
constexpr std::string_view kRunID = "5b0e7c42-9d1a-4f3e-8a27-61c4d09e3b55";

// One command line and what parsing it must give. The outcome and the message are compared for
// every row. The server, the two switches and the file count just for a row whose outcome is run,
// so in the other rows they are fillers.
struct optionCase {
  const char* name;
  std::vector<std::string> arguments;
  cliOptions::Outcome outcome;
  std::string server;
  bool json;
  bool noUpload;
  std::string uploadFile;
  std::string message;
};

// The names become test names, so they must be unique and made of letters, digits or underscores.
// Several rows pin where a value ends: -json takes one only after an equals sign, so "--json
// false" leaves "false" over as a stray argument, while -server takes the next argument even when
// that is "-json".
const optionCase kOptionCases[] = {
    {"None", {}, cliOptions::Outcome::run, std::string(kOrigin), false, false, "", ""},
    {"Everything",
     {"-server", "http://127.0.0.1:8787", "--json", "-upload", "run.json"},
     cliOptions::Outcome::run,
     "http://127.0.0.1:8787",
     true,
     false,
     "run.json",
     ""},
    {"SwitchesWithValues",
     {"-json=false", "--no-upload=true"},
     cliOptions::Outcome::run,
     std::string(kOrigin),
     false,
     true,
     "",
     ""},
    {"SwitchTakesNoNextArgument",
     {"--json", "false"},
     cliOptions::Outcome::malformed,
     "",
     false,
     false,
     "",
     "unexpected argument: false"},
    {"UploadAfterEquals",
     {"--upload=a b.json"},
     cliOptions::Outcome::run,
     std::string(kOrigin),
     false,
     false,
     "a b.json",
     ""},
    {"UploadEmpty",
     {"--upload="},
     cliOptions::Outcome::malformed,
     "",
     false,
     false,
     "",
     "flag needs an argument: -upload"},
    {"BadSwitchValue",
     {"-json=yes"},
     cliOptions::Outcome::malformed,
     "",
     false,
     false,
     "",
     "invalid boolean value \"yes\" for -json: parse error"},
    {"Help", {"-json", "-h"}, cliOptions::Outcome::help, "", false, false, "", ""},
    {"AfterDoubleDash",
     {"--", "-json"},
     cliOptions::Outcome::malformed,
     "",
     false,
     false,
     "",
     "unexpected argument: -json"},
    {"BothUploadSwitches",
     {"-upload", "run.json", "-no-upload"},
     cliOptions::Outcome::malformed,
     "",
     false,
     false,
     "",
     "-upload and -no-upload cannot be used together"},
    {"ServerValueLikeAnOption",
     {"-server", "-json"},
     cliOptions::Outcome::run,
     "-json",
     false,
     false,
     "",
     ""},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// optionCase. Without it a failing case would be described by the raw bytes of the struct.
void PrintTo(const optionCase& c, std::ostream* os) {
  *os << c.name;
}

// Fixture for the table above. Its instances run as Cases/Options, so the plain TESTs below that
// are also named Options form a suite of their own and do not use this class.
class Options : public ::testing::TestWithParam<optionCase> {};

TEST_P(Options, AreParsedLikeTheWindowsOption) {
  const auto& c = GetParam();
  const auto options = parseCLIOptions(c.arguments, kOrigin);
  EXPECT_EQ(options.outcome, c.outcome);
  EXPECT_EQ(options.message, c.message);
  // After help or a malformed command line there are no settings to compare, and the row's
  // remaining fields are empty.
  if (c.outcome != cliOptions::Outcome::run) return;
  EXPECT_EQ(options.server, c.server);
  EXPECT_EQ(options.json, c.json);
  EXPECT_EQ(options.noUpload, c.noUpload);
  EXPECT_EQ(options.uploadFile, c.uploadFile);
}

// Appends the row's name to the test's name, as in
// Cases/Options.AreParsedLikeTheWindowsOption/Help, in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Cases, Options, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Options, UsageListsOptionsInNameOrderWithTheServersDefault) {
  // The third argument asks for the long help. With false the text stops before the exit statuses,
  // which is checked further down.
  const auto usage = cliUsageText("vexal-monitor-cli", kOrigin, false, "mtr");
  EXPECT_EQ(usage.find("Usage of vexal-monitor-cli:\n  -json\n    \t"), 0u) << usage;
  // The offsets stand for the order in the text. What follows each name keeps the matches apart:
  // "-upload file" cannot match inside "-no-upload", because a line break comes after that one.
  const auto json = usage.find("-json\n"), noUpload = usage.find("-no-upload\n"),
             server = usage.find("-server string\n"), upload = usage.find("-upload file\n");
  EXPECT_LT(json, noUpload);
  EXPECT_LT(noUpload, server);
  EXPECT_LT(server, upload);
  EXPECT_NE(usage.find("\tMonitor server origin (default \"https://monitor.example\")\n"),
            std::string::npos);
  EXPECT_EQ(usage.find("Exit status"), std::string::npos);
  const auto full = cliUsageText("vexal-monitor-cli", kOrigin, true, "mtr");
  for (const auto* line :
       {"  0    ", "  1    ", "  2    ", "  3    ", "  4    ", "  130  ", "MONITOR_AGENT_TOKEN"}) {
    EXPECT_NE(full.find(line), std::string::npos) << line;
  }
}

// The help names the route tool of the build it comes with: WinMTR on Windows, mtr elsewhere.
TEST(Options, HelpNamesTheBuildsRouteTool) {
  for (const std::string tool : {"mtr", "WinMTR"}) {
    const auto full = cliUsageText("vexal-monitor-cli", kOrigin, true, tool);
    // The line break inside the needle also pins where the text wraps, directly before the tool's
    // name.
    EXPECT_NE(full.find("(route with\n" + tool + ", TCP connect"), std::string::npos) << full;
    // The other tool's name must be absent. The search is case-sensitive, so " mtr" does not match
    // the end of "WinMTR".
    EXPECT_EQ(full.find(tool == "mtr" ? "WinMTR" : " mtr"), std::string::npos) << full;
    std::istringstream lines(full);
    // size() counts bytes, so a character outside ASCII would use up more than one of the 80.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  }
  EXPECT_EQ(cliUsageText("vexal-monitor-cli", kOrigin, false, "mtr"),
            cliUsageText("vexal-monitor-cli", kOrigin, false, "WinMTR"));
}

// One node with every check passed and a route report, one that did not resolve.
upload sampleRun() {
  nodeChecks alpha{.Node = "R&D \u00b7 Alpha", .Address = "127.0.0.2"};
  alpha.MTR = {
      .OK = true,
      .Hops = 1,
      .LossPercent = 0,
      .AverageMS = 0.1,
      .Report = R"({"report":{"hubs":[{"Avg":0.1,"Loss%":0,"count":1,"host":"127.0.0.2"}]}})"};
  alpha.TCP = {.OK = true, .LatencyMS = 0.4};
  alpha.MC.OK = true;
  alpha.MC.LatencyMS = 12.9;
  alpha.MC.Version = "1.21.4";
  nodeChecks bravo{.Node = "Bravo"};
  // The same resolve error stands in all three stages and Address stays empty. The table turns
  // this into "DNS failed" and "-", and the finding quotes the error without its "Resolve node: "
  // prefix.
  bravo.MTR.Error = bravo.TCP.Error = bravo.MC.Error = "Resolve node: no IP addresses returned";
  return {std::string(kRunID), {alpha, bravo}};
}

TEST(RunFile, HoldsTheUploadBodyAndReadsBackToTheSameRun) {
  scratchDirectory directory;
  const std::filesystem::path directories[] = {directory.path()};
  const auto run = sampleRun();
  auto saved = saveRun(run, directories);
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(*saved, directory.path() / ("vexal-monitor-run-" + std::string(kRunID) + ".json"));
  // The file must match the upload body byte for byte, with no line break added at its end.
  EXPECT_EQ(readFile(*saved), toJSON(run).value());
  struct stat info {};
  ASSERT_EQ(stat(saved->c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto read = readRunFile(*saved);
  ASSERT_TRUE(read) << read.error().text();
  // The runs are compared through their JSON, so they are equal as far as the upload body can
  // tell.
  EXPECT_EQ(toJSON(*read).value(), toJSON(run).value());
}

TEST(RunFile, NeverOverwritesAndMovesOnToTheNextDirectory) {
  scratchDirectory first, second;
  const std::filesystem::path both[] = {first.path(), second.path()};
  const auto run = sampleRun();
  const auto taken = first.path() / runFileName(run.ID);
  // The temporary stream closes at the end of the statement, so the text is on disk before saveRun
  // meets the file.
  std::ofstream(taken) << "someone else's";
  auto saved = saveRun(run, both);
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(saved->parent_path(), second.path());
  EXPECT_EQ(readFile(taken), "someone else's");

  // A planted link is not followed either.
  const auto target = first.path() / "target";
  std::filesystem::remove(taken);
  // The link points to a file that does not exist. Writing through it would create that file,
  // which the last check would notice. With a single directory to try there is nowhere to move on
  // to, so the save has to fail and name the path.
  std::filesystem::create_symlink(target, taken);
  const std::filesystem::path onlyFirst[] = {first.path()};
  auto refused = saveRun(run, onlyFirst);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find(taken.string()), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(RunFile, AcceptsOnlyTheCompactBodyOfANamedRun) {
  const auto body = toJSON(sampleRun()).value();
  EXPECT_TRUE(readRunBody(body));
  // The list runs from other JSON values to near misses: the accepted body with a line break after
  // it, the same body without its closing brace, a run lacking its checks, checks given as an
  // object, and a string where ok must be a boolean.
  for (
      const std::string& refused : {
          std::string("null"),
          std::string("[]"),
          body + "\n",
          body.substr(0, body.size() - 1),
          std::string(R"({"id":"5b0e7c42-9d1a-4f3e-8a27-61c4d09e3b55"})"),
          std::string(R"({"id":"5b0e7c42-9d1a-1f3e-8a27-61c4d09e3b55","checks":[]})"),
          std::string(R"({"id":"5b0e7c42-9d1a-4f3e-8a27-61c4d09e3b55","checks":{}})"),
          std::string(
              R"({"id":"5b0e7c42-9d1a-4f3e-8a27-61c4d09e3b55","checks":[{"node":"A","mtr":{"ok":"yes"},"tcp":{"ok":false},"mc":{"ok":false}}]})"),
      }) {
    auto read = readRunBody(refused);
    ASSERT_FALSE(read) << refused;
    EXPECT_EQ(read.error().text().find("not a saved run: "), 0u) << read.error().text();
  }
}

TEST(Results, TableShowsTheWindowsCellTextsInAlignedColumns) {
  auto run = sampleRun();
  // The escape character and the line break each come out as one space in the table, so a node's
  // name can neither send a control sequence to the terminal nor split its row.
  run.Checks.push_back({.Node = "Evil\x1b[2J\nName", .Address = "::1"});
  run.Checks.back().MTR = {
      .OK = false, .Hops = 3, .Error = "Destination did not reply to MTR probes."};
  run.Checks.back().TCP = {.OK = false, .Error = "connection refused"};
  // The inner braces fill the base part that holds OK and Error, because a designated initializer
  // cannot name members of a base.
  run.Checks.back().MC = {{.OK = false, .Error = "connection refused"}};
  // Widths count characters, not bytes. The longest name, "Evil [2J Name", has 13, so with a gap
  // of two the Address column starts at 15. "R&D · Alpha" has 11 characters in 12 bytes and gets
  // four spaces.
  EXPECT_EQ(resultTable(run.Checks),
            "Node           Address    MTR               TCP :25565  Minecraft :25565\n"
            "R&D \u00b7 Alpha    127.0.0.2  0.1 ms \u00b7 0% loss  0.4 ms      12.9 ms\n"
            "Bravo          -          DNS failed        DNS failed  DNS failed\n"
            "Evil [2J Name  ::1        No reply          Failed      Failed\n");
}

// The table of a node that did not resolve reads as the window's cells did while it ran.
TEST(Results, UnresolvedNodeHasTheCellTextsOfItsStages) {
  // One slot for each stage, indexed by the stage's number.
  std::array<std::string, 3> reported;
  const nodeCheckers unresolvable{
      .resolve = [](const Context&, std::string_view) -> Result<Address> {
        return fail("no such host");
      }};
  const auto checks = checkNode(
      Context::background(), {"Bravo", "bravo.invalid"},
      [&](const checkUpdate& update) {
        // Later updates overwrite earlier ones, so what remains is the last summary of each stage,
        // the text that stayed in the cell.
        reported[static_cast<std::size_t>(update.stage)] = update.summary;
      },
      unresolvable);
  ASSERT_TRUE(checks.Address.empty());
  EXPECT_EQ(cellTexts(checks), reported);
}

TEST(Results, DocumentHoldsTheBodyAsSentTheFindingsAndTheOutcome) {
  const auto run = sampleRun();
  const auto body = toJSON(run).value();
  const std::string findings =
      R"("findings":{"run":[],"nodes":[)"
      R"({"node":"R\u0026D · Alpha","address":"127.0.0.2","findings":[]},)"
      R"({"node":"Bravo","address":"","findings":[{"code":"dns-failed","severity":"problem",)"
      R"("text":"The node's name could not be looked up, so nothing else could be checked: )"
      R"(no IP addresses returned"}]}]})";
  // With an empty outcome the document ends after the findings: link, error and saved file are
  // left out, not written as empty strings.
  EXPECT_EQ(resultDocument(run, {}).value(), R"({"upload":)" + body + "," + findings + "}");
  EXPECT_EQ(
      resultDocument(run, {.reportLink = "http://127.0.0.1:8787/report/Qm7x_Lp2-Vt9"}).value(),
      R"({"upload":)" + body + "," + findings +
          R"(,"reportLink":"http://127.0.0.1:8787/report/Qm7x_Lp2-Vt9"})");
  EXPECT_EQ(resultDocument(run, {.error = "token <rejected>", .savedFile = "/tmp/r.json"}).value(),
            R"({"upload":)" + body + "," + findings +
                R"(,"uploadError":"token \u003crejected\u003e","savedFile":"/tmp/r.json"})");
}

TEST(Results, FindingLinesNameTheNodeAndLeaveInfoToTheReport) {
  // The third finding sets no level and gets no line, and Quiet, whose one finding is of that
  // kind, does not appear at all. The finding for the whole run comes first in the struct but last
  // in the text, under "All nodes".
  runFindings findings{
      .run = {{.code = "shared-hop", .level = severity::problem, .text = "Shared."}},
      .nodes = {{.node = "Evil\x1b[2J\nName",
                 .findings = {{.code = "route-loss", .level = severity::problem, .text = "Lost."},
                              {.code = "jitter", .level = severity::warning, .text = "Varies."},
                              {.code = "hop-ignores-probes", .text = "Harmless."}}},
                {.node = "Quiet", .findings = {{.code = "destination-ignores-probes"}}}}};
  EXPECT_EQ(findingLines(findings),
            "Evil [2J Name: problem: Lost. [route-loss]\n"
            "Evil [2J Name: warning: Varies. [jitter]\n"
            "All nodes: problem: Shared. [shared-hop]\n");
  EXPECT_EQ(findingLines({}), "");
}

// Reads back what was written to a temporary stream. The flush and rewind are needed before
// switching from writing to reading. A read of zero bytes ends the loop, and the caller still has
// to close the stream.
std::string streamText(std::FILE* stream) {
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char buffer[256];
  while (auto n = std::fread(buffer, 1, sizeof buffer, stream)) text.append(buffer, n);
  return text;
}

TEST(Progress, PlainLinesForEachFinishedStage) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  {
    // Width 0 selects plain lines. The enclosing block destroys the reporter before the stream is
    // read, so output from its destructor would be included.
    progressReporter progress(stream, 0);
    progress.step("Loading nodes\u2026");
    // Node positions count from zero here and from one in the text, so 0 of 2 prints as "node 1 of
    // 2". An update without a result marks a stage that is still running and adds no line.
    progress.update(0, 2, "Alpha", {0, "Running\u2026", {}});
    progress.update(0, 2, "Alpha", {0, "0.1 ms \u00b7 0% loss", mtrCheck{.OK = true}});
    progress.update(1, 2, "Bad\nName", {0, "Running\u2026", {}});
    progress.update(1, 2, "Bad\nName", {0, "DNS failed", mtrCheck{}});
    progress.update(1, 2, "Bad\nName", {1, "DNS failed", connectionCheck{}});
  }
  const auto text = streamText(stream);
  std::fclose(stream);
  const std::string dot = " \u00b7 ";
  // The match stops before the time, which depends on how long the stage took.
  EXPECT_EQ(text.find("Loading nodes\u2026\nnode 1 of 2" + dot + "Alpha" + dot + "MTR" + dot +
                      "0.1 ms \u00b7 0% loss" + dot),
            0u)
      << text;
  EXPECT_NE(text.find("\nnode 2 of 2" + dot + "Bad Name" + dot + "TCP" + dot + "DNS failed" + dot +
                      "0.0 s\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // Four lines: the loading step, one finished stage for Alpha and two for the second node. The
  // line break inside that node's name became a space and adds none.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
}

TEST(Progress, OneLiveLineFittedToTheTerminalAndClearedAtTheEnd) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  {
    progressReporter progress(stream, 50);
    progress.update(0, 3, "A node with a very long name indeed", {0, "Running\u2026", {}});
    progress.update(0, 3, "A node with a very long name indeed", {0, "Failed", mtrCheck{}});
    progress.finish();
  }
  const auto text = streamText(stream);
  std::fclose(stream);
  // The name gives way, so that the position, the stage and the time stay in view.
  const std::string running =
      "\rnode 1 of 3 \u00b7 A node with\u2026 \u00b7 MTR running\u2026 \u00b7 0.0 s";
  // The line is 49 columns wide, one less than the terminal: 11 for the position, 12 for the
  // shortened name, 12 for the stage, 5 for the time and three separators of 3.
  EXPECT_EQ(text.find(running), 0u) << text;
  // Here the name gets 20 columns: 11 + 3 + 20 + 3 + 3 + 3 + 6 makes 49 again, with no room left
  // for a time.
  EXPECT_NE(text.find("\rnode 1 of 3 \u00b7 A node with a very \u2026 \u00b7 MTR \u00b7 Failed"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // The last thing written blanks the line and returns to its start.
  EXPECT_EQ(text.substr(text.size() - 51), "\r" + std::string(49, ' ') + "\r") << text;
}

}  // namespace
