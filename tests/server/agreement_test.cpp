// The command-line program, the report page and the report as data read the same run the
// same way: the real program sends a run to the server in this process, and its own JSON
// document is held against what the server answers for the report it was given.
#include <gtest/gtest.h>

#include <fstream>

#include "base/json.h"
#include "child_process.h"
#include "findings/findings.h"
#include "json_member.h"
#include "report_page.h"
#include "report_runs.h"
#include "server_fixture.h"

using namespace vexal;
using namespace vexal::server;
using namespace vexal::server::testing;
using vexal::testing::childProcess;

namespace {

constexpr auto kProgramDeadline = std::chrono::seconds(60);

std::string compact(const json::Value& value) {
  json::Writer writer;
  json::writeValue(writer, value);
  return std::move(writer).finish().value_or("");
}

// The findings member of a JSON document, written back compact.
std::string findingsOf(std::string_view document) {
  const auto parsed = json::parse(document);
  EXPECT_TRUE(parsed) << document;
  const auto* findings = parsed ? memberNamed(*parsed, "findings") : nullptr;
  EXPECT_TRUE(findings) << document;
  return findings ? compact(*findings) : std::string();
}

std::string reportLinkOf(std::string_view document) {
  const auto parsed = json::parse(document);
  const auto* link = parsed ? memberNamed(*parsed, "reportLink") : nullptr;
  return link && link->kind == json::Kind::string ? link->text : std::string();
}

class Agreement : public ::testing::TestWithParam<upload> {};

TEST_P(Agreement, ProgramPageAndDataGiveTheSameFindings) {
  const auto& run = GetParam();
  testServer server;
  scratchDirectory work;
  const auto file = work / "run.json";
  std::ofstream(file, std::ios::binary) << bodyOf(run);

  childProcess program({.arguments = {MONITOR_CLI_PROGRAM, "-server",
                                      "http://127.0.0.1:" + std::to_string(server.port()), "--json",
                                      "--upload", file.string()},
                        .environment = {{"MONITOR_AGENT_TOKEN", std::string(kToken)}},
                        .workingDirectory = work.path().string()});
  ASSERT_TRUE(program.started());
  ASSERT_EQ(program.finish(kProgramDeadline), 0) << program.err();
  const auto& document = program.out();

  const auto link = reportLinkOf(document);
  const auto at = link.rfind("/report/");
  ASSERT_NE(at, std::string::npos) << document;
  const auto reportID = link.substr(at + 8);

  vexal::json::Writer writer;
  writeJSON(writer, readRunFindings(run));
  const auto expected = std::move(writer).finish().value_or("");
  EXPECT_EQ(findingsOf(document), expected);

  auto data = server.client().Get("/api/reports/" + reportID);
  ASSERT_TRUE(data);
  ASSERT_EQ(data->status, 200);
  EXPECT_EQ(findingsOf(data->body), expected);

  // The page shows each of those findings in the words they have everywhere else.
  auto page = server.client().Get("/report/" + reportID);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  const auto findings = readRunFindings(run);
  for (const auto& item : findings.run) {
    EXPECT_NE(page->body.find(htmlEscape(item.text)), std::string::npos) << item.code;
  }
  for (const auto& node : findings.nodes) {
    for (const auto& item : node.findings) {
      EXPECT_NE(page->body.find(htmlEscape(item.text)), std::string::npos) << item.code;
    }
  }
}

upload withoutTrouble() {
  upload run{.ID = "7e2d4c6a-8b1f-4e3d-a5c7-9f1e3b5d7a9c"};
  run.Checks = {reachedNode("Calm & \"quiet\"", "2001:db8::10",
                            {{"fe80::1", 0, 0.9},
                             {"2001:db8:1::1", 0, 7.5, "AS64500"},
                             {"2001:db8::10", 12.5, 9.1, "AS64501"}})};
  return run;
}

constexpr const char* kRunNames[] = {"Troubled", "Sample", "WithoutTrouble"};

INSTANTIATE_TEST_SUITE_P(Runs, Agreement,
                         ::testing::Values(troubledRun(), sampleRun(), withoutTrouble()),
                         [](const auto& info) { return std::string(kRunNames[info.index]); });

}  // namespace
