// vexal-monitor-cli end to end: the real local monitor server program, game responders and
// the system mtr, all on loopback.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "child_process.h"
#include "client/records.h"
#include "game_responder.h"
#include "local_http_server.h"
#include "run_file.h"
#include "scratch_directory.h"

using namespace std::chrono_literals;
using vexal::testing::childProcess;
using vexal::testing::readFile;
using vexal::testing::scratchDirectory;

namespace {

// The server program gets this as MONITOR_SERVER_TOKEN and the client as MONITOR_AGENT_TOKEN. An
// upload is accepted when the two agree, and the failed upload test passes a different one on
// purpose.
constexpr std::string_view kToken = "5f1c0c3a9e8b47d2a6f0b1c2d3e4f5a6";
// Long enough for a run of two nodes with the route checked, on a busy machine.
constexpr auto kRunLimit = 180s;

// One row of the server's runs table. The body is kept as the stored bytes, so tests can compare
// it exactly with what the client printed or saved.
struct storedRun {
  std::string runID;
  std::string reportID;
  std::string body;
};

// vexal-monitor-server with its own node list and database, on a port of its choosing.
class monitorServerProgram {
 public:
  // Writes the node list, starts the server and returns once its address is known. If the server
  // does not start, the test is marked as failed and origin() stays empty.
  explicit monitorServerProgram(const std::string& nodeList) {
    // The temporary stream closes at the end of this statement, so the list is complete on disk
    // before the server is started to read it.
    std::ofstream(directory_.path() / "nodes.json", std::ios::binary) << nodeList;
    // Port 0 lets the system pick a free port, so the real address has to be read from the
    // server's output.
    program_ = std::make_unique<childProcess>(childProcess::options{
        .arguments = {MONITOR_SERVER_PROGRAM, "--listen", "127.0.0.1:0", "--nodes",
                      directory_.path() / "nodes.json", "--db", database()},
        .environment = {{"MONITOR_SERVER_TOKEN", std::string(kToken)}}});
    constexpr std::string_view kListening = "listening on ";
    // Has to be a reference to the live output, not a copy: the searches below must see text that
    // arrives during the waits.
    const auto& out = program_->out();
    // Two waits, because output can arrive in pieces. The first finds the phrase, the second the
    // line break after it. Without the second, the address could be cut off in the middle of its
    // port number.
    if (!program_->waitForOutput(kListening, 60s) ||
        !program_->waitForOutput("\n", out.find(kListening), 60s)) {
      // A constructor cannot use the ASSERT macros, which return from the function with a value of
      // type void, so it records the failure and leaves by itself.
      ADD_FAILURE() << "the monitor server did not start: " << out << program_->err();
      return;
    }
    const auto at = out.find(kListening);
    origin_ = out.substr(at + kListening.size(), out.find('\n', at) - at - kListening.size());
  }

  const std::string& origin() const { return origin_; }
  std::filesystem::path database() const { return directory_.path() / "runs.db"; }

  // Opens the database afresh and read-only for each call, so it sees what the running server has
  // committed by then. An empty list can mean no rows or a database that could not be read.
  std::vector<storedRun> runs() const {
    std::vector<storedRun> found;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT run_id, report_id, body FROM runs", -1, &statement,
                             nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
          auto column = [&](int i) {
            // SQLite returns a null pointer for an empty or NULL column, which becomes an empty
            // string here. The bytes are valid only until the next step, so they are copied.
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, i));
            return std::string(bytes ? bytes : "",
                               static_cast<std::size_t>(sqlite3_column_bytes(statement, i)));
          };
          // The order follows the SELECT and the fields of storedRun; all three must change
          // together.
          found.push_back({column(0), column(1), column(2)});
        }
      }
      // Also reached when preparing failed: the statement is then null, and finalizing null does
      // nothing.
      sqlite3_finalize(statement);
    }
    // SQLite wants the handle closed even when opening it failed, so this stands outside the
    // condition.
    sqlite3_close(db);
    return found;
  }

 private:
  // Declared before program_ and therefore destroyed after it, so the directory with the database
  // outlasts the object that runs the server.
  scratchDirectory directory_;
  std::unique_ptr<childProcess> program_;
  std::string origin_;
};

// Starts a game server on the given loopback address. The port is the same for all nodes, so nodes
// in one test need different addresses. If it cannot start, the test is marked as failed and the
// result is null. The caller holds the pointer for as long as the node should answer.
std::unique_ptr<vexal::demo::gameResponder> responderOn(const std::string& address,
                                                        const std::string& version) {
  auto responder =
      vexal::demo::gameResponder::start({.listen = address + ":25565", .version = version});
  EXPECT_TRUE(responder) << responder.error().text();
  return responder ? std::move(*responder) : nullptr;
}

std::string nodeList(const std::vector<std::pair<std::string, std::string>>& nodes) {
  std::string list = "[";
  for (const auto& [name, host] : nodes) {
    // Longer than the opening bracket means that an entry is already there, so a comma is due.
    if (list.size() > 1) list += ",";
    list += R"({"name":")" + name + R"(","ip":")" + host + R"("})";
  }
  return list + "]";
}

// How to start the client once. Without a token the variable is not set at all, which differs from
// setting it to an empty string.
struct cliRun {
  std::vector<std::string> arguments;
  std::optional<std::string> token;
  std::filesystem::path workingDirectory;
  std::vector<std::pair<std::string, std::string>> environment = {};
};

// Starts the client and returns without waiting; the tests call finish for the exit status. A
// token in the environment of the test run itself is removed, so a case without a token really has
// none. The token given here has to survive that removal, although both lists name the same
// variable.
std::unique_ptr<childProcess> startCLI(const cliRun& run) {
  std::vector<std::string> arguments{MONITOR_CLI_PROGRAM};
  arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
  auto environment = run.environment;
  if (run.token) environment.emplace_back("MONITOR_AGENT_TOKEN", *run.token);
  return std::make_unique<childProcess>(childProcess::options{
      .arguments = arguments,
      .environment = environment,
      .removed = {"MONITOR_AGENT_TOKEN"},
      .workingDirectory = run.workingDirectory,
  });
}

// The member `name` of the document's top level, written back compact.
std::string memberText(const vexal::json::Value& document, std::string_view name) {
  // The first member with that name wins. The result is empty when there is none and also when the
  // value cannot be written. Comparing it with a stored body works as long as parsing and writing
  // keep the order of members and the form of numbers.
  for (const auto& [member, value] : document.members) {
    if (member != name) continue;
    vexal::json::Writer writer;
    vexal::json::writeValue(writer, value);
    return std::move(writer).finish().value_or("");
  }
  return {};
}

TEST(Program, PrintsTheRunAsTheServerStoredItWithItsReportLink) {
  // Only Alpha gets a game server. Nothing is started on Bravo's address, so its connection is
  // refused, and the run still has to end with status 0.
  auto alpha = responderOn("127.0.9.1", "1.21.4");
  monitorServerProgram server(nodeList({{"Alpha", "127.0.9.1"}, {"Bravo", "127.0.9.2"}}));
  scratchDirectory work;
  auto cli = startCLI({{"-server", server.origin(), "--json"}, std::string(kToken), work.path()});
  ASSERT_EQ(cli->finish(kRunLimit), 0) << cli->err();

  const auto runs = server.runs();
  ASSERT_EQ(runs.size(), 1u);
  // One document on one line: the body exactly as the server received it, what its figures
  // mean, and the link.
  const auto& out = cli->out();
  // Compared as text rather than parsed, so a changed order, spacing or escape in the body would
  // show.
  EXPECT_TRUE(out.starts_with(R"({"upload":)" + runs[0].body + R"(,"findings":{"run":[],)")) << out;
  // The client does not print the report's ID by itself, so the expected link is put together from
  // the server's origin and the ID in its database.
  EXPECT_TRUE(out.ends_with(R"(,"reportLink":")" + server.origin() + "/report/" + runs[0].reportID +
                            "\"}\n"))
      << out;
  EXPECT_NE(out.find(R"({"node":"Bravo","address":"127.0.9.2","findings":[{"code":"tcp-refused",)"),
            std::string::npos)
      << out;

  auto stored = vexal::cli::readRunBody(runs[0].body);
  ASSERT_TRUE(stored) << stored.error().text();
  EXPECT_EQ(stored->ID, runs[0].runID);
  // Fatal on purpose: the checks below index both entries.
  ASSERT_EQ(stored->Checks.size(), 2u);
  const auto& first = stored->Checks[0];
  EXPECT_EQ(first.Node, "Alpha");
  EXPECT_EQ(first.Address, "127.0.9.1");
  EXPECT_TRUE(first.MTR.OK) << first.MTR.Error;
  EXPECT_FALSE(first.MTR.Report.empty());
  EXPECT_TRUE(first.TCP.OK);
  EXPECT_TRUE(first.MC.OK);
  EXPECT_EQ(first.MC.Version, "1.21.4");
  EXPECT_FALSE(stored->Checks[1].TCP.OK);

  // Progress went to standard error, one plain line per finished stage.
  EXPECT_NE(cli->err().find("node 1 of 2 \u00b7 Alpha \u00b7 MTR \u00b7 "), std::string::npos)
      << cli->err();
  EXPECT_NE(cli->err().find("node 2 of 2 \u00b7 Bravo \u00b7 TCP \u00b7 Failed \u00b7 "),
            std::string::npos);
  // A carriage return would mean the live, rewritten line, which is for terminals. Here standard
  // error is captured.
  EXPECT_EQ(cli->err().find('\r'), std::string::npos);
  // A run that was uploaded leaves no file behind in the working directory.
  EXPECT_TRUE(work.entries().empty());
}

TEST(Program, AFailedUploadIsSavedAndArrivesOnceWhenSentAgain) {
  auto node = responderOn("127.0.9.3", "1.20.6");
  monitorServerProgram server(nodeList({{"Charlie", "127.0.9.3"}}));
  scratchDirectory work;

  // The checks themselves succeed and just the upload is rejected, so status 4 goes together with
  // a full table on standard output.
  auto failed = startCLI({{"-server", server.origin()}, "not-the-token", work.path()});
  ASSERT_EQ(failed->finish(kRunLimit), 4) << failed->err();
  EXPECT_TRUE(server.runs().empty());
  EXPECT_NE(failed->err().find("Upload failed. token rejected\n"), std::string::npos)
      << failed->err();
  // The table is there, the link is not.
  EXPECT_EQ(failed->out().find("Node"), 0u) << failed->out();
  // The two spaces after the name and the address are the gap between columns, with no further
  // padding here because Charlie and its address are wider than their headings.
  EXPECT_NE(failed->out().find("Charlie  127.0.9.3  "), std::string::npos) << failed->out();
  // And after it, what the figures mean.
  EXPECT_NE(failed->out().find("\n\nAll nodes: info: Every node was reached and answered "
                               "without trouble. [all-clear]\n"),
            std::string::npos)
      << failed->out();
  EXPECT_EQ(failed->out().find("Report:"), std::string::npos);

  const auto saved = work.entries();
  // Fatal on purpose, since the rest of the test works with this one file.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_NE(failed->err().find(saved[0].string()), std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat(saved[0].c_str(), &info), 0);
  // The saved run is readable and writable by its owner alone, as in the saveRun tests.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto body = readFile(saved[0]);
  auto run = vexal::cli::readRunBody(body);
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(saved[0].filename(), "vexal-monitor-run-" + run->ID + ".json");

  auto again = startCLI({{"-server", server.origin(), "-upload", saved[0], "-json"},
                         std::string(kToken),
                         work.path()});
  // With -upload the client sends the file's run instead of making a new one. The checks below
  // show it: the stored ID and body are those of the file.
  ASSERT_EQ(again->finish(kRunLimit), 0) << again->err();
  auto runs = server.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].runID, run->ID);
  EXPECT_EQ(runs[0].body, body);
  auto document = vexal::json::parse(again->out());
  ASSERT_TRUE(document) << again->out();
  EXPECT_EQ(memberText(*document, "upload"), body);
  const std::string link = server.origin() + "/report/" + runs[0].reportID;
  // memberText returns JSON, so the expected link carries its quotation marks.
  EXPECT_EQ(memberText(*document, "reportLink"), "\"" + link + "\"");

  // Sending it once more changes nothing on the server: the same run, the same report.
  auto once_more = startCLI({{"-server", server.origin(), "--upload=" + saved[0].string()},
                             std::string(kToken),
                             work.path()});
  // Status 0 again: a run the server already has counts as uploaded.
  ASSERT_EQ(once_more->finish(kRunLimit), 0) << once_more->err();
  EXPECT_NE(once_more->out().find("\nReport: " + link + "\n"), std::string::npos)
      << once_more->out();
  // Still one row on the server, and the file sent is still there with no second one beside it.
  EXPECT_EQ(server.runs().size(), 1u);
  EXPECT_EQ(work.entries().size(), 1u);
}

// One file that -upload must turn down. The contents are made by a function, so a case can start
// from a valid body and spoil it or ignore it altogether.
struct refusedFile {
  const char* name;
  // The file's contents, given the body of a real run; nothing for no file at all.
  std::function<std::optional<std::string>(const std::string& body)> contents;
  // The text expected right after the file's path and a colon in the error output.
  const char* message;
};

// Apart from the missing file, the cases share one message. They cover text that is not JSON, JSON
// of another shape, and runs that are well formed but break a rule of the saved format.
const refusedFile kRefusedFiles[] = {
    {"Missing", [](const std::string&) { return std::nullopt; }, "no such file"},
    {"NotJSON", [](const std::string&) { return std::string("PK\x03\x04 not a run"); },
     "not a saved run"},
    {"Empty", [](const std::string&) { return std::string(); }, "not a saved run"},
    {"NodeList", [](const std::string&) { return std::string(R"([{"name":"A","ip":"x"}])"); },
     "not a saved run"},
    {"Reformatted",
     [](const std::string& body) {
       std::string spaced = body;
       // Turns {"id" into { "id". That is still valid JSON with the same meaning, but no longer
       // the compact form that the client writes.
       spaced.insert(1, " ");
       return spaced;
     },
     "not a saved run"},
    {"TwoRuns", [](const std::string& body) { return body + body; }, "not a saved run"},
    {"UpperCaseRunID",
     [](const std::string&) {
       // The shape is right and the letters of the ID are upper case, so the spelling of the ID is
       // what this case tests.
       return std::string(
           R"({"id":"5B0E7C42-9D1A-4F3E-8A27-61C4D09E3B55","checks":[{"node":"A","mtr":{"ok":false},"tcp":{"ok":false},"mc":{"ok":false}}]})");
     },
     "not a saved run"},
    {"NodeWithoutName",
     [](const std::string&) {
       // The ID is acceptable here, but the one node has an empty name.
       return std::string(
           R"({"id":"5b0e7c42-9d1a-4f3e-8a27-61c4d09e3b55","checks":[{"node":"","mtr":{"ok":false},"tcp":{"ok":false},"mc":{"ok":false}}]})");
     },
     "not a saved run"},
};

void PrintTo(const refusedFile& c, std::ostream* os) {
  *os << c.name;
}

class RefusedRunFile : public ::testing::TestWithParam<refusedFile> {};

// Points the client at a working local server that counts requests, so a file that slipped through
// would be noticed as a request as well as by the exit status.
TEST_P(RefusedRunFile, SendsNothingAndEndsWithStatus2) {
  vexal::testing::LocalHttpServer server;
  // Atomic because the handler runs on the server's threads while the test reads the count on its
  // own.
  std::atomic<int> requests{0};
  // Runs ahead of routing and so counts a request whatever its path. Unhandled lets the server go
  // on with it as usual.
  server.server().set_pre_routing_handler([&](const httplib::Request&, httplib::Response&) {
    ++requests;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.start();

  vexal::upload run{"5b0e7c42-9d1a-4f3e-8a27-61c4d09e3b55", {{.Node = "A"}}};
  run.Checks[0].MTR.Error = run.Checks[0].TCP.Error = run.Checks[0].MC.Error =
      "Resolve node: no IP addresses returned";
  const auto body = vexal::toJSON(run).value();
  // Proves that the starting body is accepted, so a refusal in the cases derived from it comes
  // from the change made to it.
  ASSERT_TRUE(vexal::cli::readRunBody(body));

  scratchDirectory work;
  const auto file = work.path() / "run.json";
  // No contents means that no file is created at all, which is the Missing case. Binary mode keeps
  // the bytes as given.
  if (auto contents = GetParam().contents(body)) std::ofstream(file, std::ios::binary) << *contents;
  auto cli =
      startCLI({{"-server", server.origin(), "-upload", file}, std::string(kToken), work.path()});
  ASSERT_EQ(cli->finish(kRunLimit), 2) << cli->err();
  EXPECT_NE(cli->err().find(file.string() + ": " + GetParam().message), std::string::npos)
      << cli->err();
  EXPECT_EQ(cli->out(), "");
  // The file is refused before the server is contacted, even for something harmless such as the
  // node list.
  EXPECT_EQ(requests, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedRunFile, ::testing::ValuesIn(kRefusedFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// A directory can be opened by path much like a file, so it needs a check of its own. The test
// starts no server: the client must stop at the path with status 2.
TEST(Program, RefusesADirectoryAsRunFile) {
  scratchDirectory work;
  auto cli = startCLI({{"-server", "http://127.0.0.1:9", "-upload", work.path()},
                       std::string(kToken),
                       work.path()});
  ASSERT_EQ(cli->finish(kRunLimit), 2) << cli->err();
  EXPECT_NE(cli->err().find("not a saved run: not a regular file"), std::string::npos)
      << cli->err();
}

// Where each case points the program.
enum class target { none, monitorServer, failingServer };

// One command line with the exit status and output it must lead to. The two texts are searched
// for, not compared whole, so an empty one matches any output and checks nothing.
struct statusCase {
  const char* name;
  std::vector<std::string> arguments;  // -server is added for a target
  target server;
  std::optional<std::string> token;
  int status;
  const char* standardError;   // a part of it
  const char* standardOutput;  // a part of it
  bool savesRun;
};

// Status 2 covers command lines that are refused, 3 a node list that could not be loaded, and 4 a
// run that was made but not uploaded. The last two rows differ in intent: without a token the run
// is saved and ends with 4, while --no-upload asks for no upload, saves nothing and ends with 0.
const statusCase kStatusCases[] = {
    {"Help", {"-h"}, target::none, std::nullopt, 0, "", "\nExit status:\n  0 ", false},
    {"LongHelp", {"--help"}, target::none, std::nullopt, 0, "", "  -upload file\n", false},
    {"UnknownOption",
     {"-verbose"},
     target::none,
     std::nullopt,
     2,
     "flag provided but not defined: -verbose\nUsage of vexal-monitor-cli:\n",
     "",
     false},
    {"OptionWithoutValue",
     {"-upload"},
     target::none,
     std::nullopt,
     2,
     "flag needs an argument: -upload\n",
     "",
     false},
    {"StrayArgument",
     {"run.json"},
     target::none,
     std::nullopt,
     2,
     "unexpected argument: run.json\n",
     "",
     false},
    {"UploadAndNoUpload",
     {"--no-upload", "--upload", "run.json"},
     target::none,
     std::nullopt,
     2,
     "-upload and -no-upload cannot be used together\n",
     "",
     false},
    {"OriginRefused",
     {"-server", "monitor.example"},
     target::none,
     std::nullopt,
     2,
     "enter a monitor server origin such as https://",
     "",
     false},
    {"HTTPSRefused",
     {"--server=http://monitor.example"},
     target::none,
     std::nullopt,
     2,
     "the monitor server must use HTTPS\n",
     "",
     false},
    {"NodeListFailed",
     {"--json"},
     target::failingServer,
     std::string(kToken),
     3,
     "Could not load nodes. ",
     "",
     false},
    {"NoTokenSavesTheRun",
     {},
     target::monitorServer,
     std::nullopt,
     4,
     "Uploads are unavailable in this build.",
     "Delta  127.0.9.20  ",
     true},
    {"NoUploadNeedsNoToken",
     {"--no-upload"},
     target::monitorServer,
     std::nullopt,
     0,
     "",
     "Delta  127.0.9.20  ",
     false},
};

void PrintTo(const statusCase& c, std::ostream* os) {
  *os << c.name;
}

class ExitStatus : public ::testing::TestWithParam<statusCase> {};

// Starts just the server that the case asks for, runs the client in an empty directory, and
// compares status, both outputs and the number of files left behind.
TEST_P(ExitStatus, SaysHowTheRunWent) {
  const auto& param = GetParam();
  // Optional, because starting the real server takes time and most cases end before they would
  // contact one.
  std::optional<monitorServerProgram> monitor;
  vexal::testing::LocalHttpServer failing;
  auto arguments = param.arguments;
  if (param.server == target::monitorServer) {
    // Nothing listens at the node's game port: the route is checked, the rest fails fast.
    monitor.emplace(nodeList({{"Delta", "127.0.9.20"}}));
    // Goes in front of the case's own arguments, so a case can end in an option or a stray
    // argument without swallowing -server.
    arguments.insert(arguments.begin(), {"-server", monitor->origin()});
  } else if (param.server == target::failingServer) {
    failing.server().Get("/api/nodes", [](const httplib::Request&, httplib::Response& response) {
      // The node list request is answered, but with an error status, so the client fails at
      // loading nodes and not at connecting.
      response.status = 503;
    });
    failing.start();
    arguments.insert(arguments.begin(), {"-server", failing.origin()});
  }
  scratchDirectory work;
  auto cli = startCLI({arguments, param.token, work.path()});
  ASSERT_EQ(cli->finish(kRunLimit), param.status) << cli->err();
  EXPECT_NE(cli->err().find(param.standardError), std::string::npos) << cli->err();
  EXPECT_NE(cli->out().find(param.standardOutput), std::string::npos) << cli->out();
  EXPECT_EQ(work.entries().size(), param.savesRun ? 1u : 0u);
  if (monitor) {
    // Of the cases that use the real server, one has no token and the other asks for no upload, so
    // in both the database must stay without runs.
    EXPECT_TRUE(monitor->runs().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExitStatus, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The part of a process's entry in /proc that the interrupt test needs: who started it, which
// group it is in, and whether it still runs.
struct processInfo {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t group = 0;
  char state = '?';
  std::string name;
};

// Takes a snapshot of the running processes from /proc. Processes come and go while it is read, so
// the list is not a picture of a single moment.
std::vector<processInfo> processes() {
  std::vector<processInfo> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    // Directories named by digits alone are processes; the other entries of /proc are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = readFile(entry.path() / "stat");
    const auto open = stat.find('(');
    // Searches from the end, because a process name may itself contain spaces and parentheses. In
    // "42 (a) b) S 1 42" the name is "a) b", which a search for the first closing parenthesis
    // would cut short.
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    processInfo info;
    info.pid = std::stoi(name);
    info.name = stat.substr(open + 1, close - open - 1);
    // Skips the parenthesis and the space after it. The next three fields are the state, the
    // parent and the process group, in the order they are read below.
    std::istringstream rest(stat.substr(close + 2));
    rest >> info.state >> info.parent >> info.group;
    found.push_back(info);
  }
  return found;
}

// Processes of `group` that still run; zombies waiting for a parent that is not ours to
// reap them do not count.
std::size_t livingInGroup(pid_t group) {
  std::size_t count = 0;
  for (const auto& process : processes()) {
    // A zombie has already ended and merely keeps its entry until its parent collects the status.
    if (process.group == group && process.state != 'Z') ++count;
  }
  return count;
}

// The parameter is the signal number to send.
class Interrupt : public ::testing::TestWithParam<int> {};

// Waits until the route tool is really running, interrupts the client, and then checks that it
// stopped promptly and left nothing behind: no process, no temporary or saved file, no output and
// no stored run.
TEST_P(Interrupt, DuringTheRouteCheckKillsMtrAndUploadsNothing) {
  monitorServerProgram server(nodeList({{"Echo", "127.0.9.30"}}));
  scratchDirectory work;
  // Becomes the client's TMPDIR, so temporary files that outlive the run can be found without
  // looking through the system's shared directory.
  scratchDirectory temporary;
  auto cli = startCLI({{"-server", server.origin()},
                       std::string(kToken),
                       work.path(),
                       {{"TMPDIR", temporary.path().string()}}});

  std::optional<processInfo> mtr;
  // Looks every 20 ms for up to 60 s and stops as soon as the tool is found, because the signal
  // has to arrive while the route is being checked.
  for (auto until = std::chrono::steady_clock::now() + 60s;
       !mtr && std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
    for (const auto& process : processes()) {
      // Matching the parent keeps an mtr started by someone else out. The name matches only after
      // the child has replaced itself with the tool; until then it carries the client's name.
      if (process.parent == cli->pid() && process.name == "mtr") mtr = process;
    }
  }
  ASSERT_TRUE(mtr) << cli->err();
  // The route tool runs in a process group of its own, so a terminal's Ctrl-C reaches the
  // program alone, and the program ends the whole group.
  EXPECT_EQ(mtr->group, mtr->pid);

  const auto signalled = std::chrono::steady_clock::now();
  cli->signal(GetParam());
  // The same status is expected for both signals, although 130 is by shell convention the number
  // for SIGINT alone (128 + 2).
  ASSERT_EQ(cli->finish(kRunLimit), 130) << cli->err();
  // mtr alone would measure for several seconds more.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
  EXPECT_NE(cli->err().find("Interrupted: nothing was uploaded.\n"), std::string::npos)
      << cli->err();
  EXPECT_EQ(cli->out(), "");
  // Counts the whole group and not just the tool, so helper processes it started must be gone too.
  EXPECT_EQ(livingInGroup(mtr->group), 0u);
  EXPECT_TRUE(temporary.entries().empty());
  // An interrupted run is not saved either, unlike one whose upload failed.
  EXPECT_TRUE(work.entries().empty());
  EXPECT_TRUE(server.runs().empty());
}

// The abbreviated signal names give the tests the endings INT and TERM. sigabbrev_np is a GNU
// extension, so this needs glibc.
INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
