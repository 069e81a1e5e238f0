#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include "child_process.h"
#include "client/run_id.h"
#include "server_fixture.h"

using namespace vexal;
using namespace vexal::server;
using namespace vexal::server::testing;
using vexal::testing::childProcess;

namespace {

constexpr auto kChildDeadline = std::chrono::seconds(30);
constexpr std::string_view kListening = "listening on http://127.0.0.1:";

// The server program as a child process with its own environment, its output captured.
class serverProgram : public childProcess {
 public:
  // `token`: the value of MONITOR_SERVER_TOKEN, or nothing to leave it unset.
  serverProgram(const std::vector<std::string>& arguments, std::optional<std::string> token)
      : childProcess({.arguments = commandLine(arguments),
                      .environment = tokenVariable(token),
                      .removed = {"MONITOR_SERVER_TOKEN"}}) {}

 private:
  static std::vector<std::string> commandLine(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{MONITOR_SERVER_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }

  static std::vector<std::pair<std::string, std::string>> tokenVariable(
      const std::optional<std::string>& token) {
    if (!token) return {};
    return {{"MONITOR_SERVER_TOKEN", *token}};
  }
};

std::filesystem::path writeNodeFile(const scratchDirectory& directory) {
  const auto path = directory.path() / "nodes.json";
  std::ofstream(path, std::ios::binary) << kNodeList;
  return path;
}

struct refusalCase {
  const char* name;
  std::vector<std::string> arguments;  // after --nodes FILE
  std::optional<std::string> token;
  const char* message;
};

const refusalCase kRefusals[] = {
    {"TokenUnset", {}, std::nullopt, "MONITOR_SERVER_TOKEN is not set"},
    {"TokenEmpty", {}, "", "MONITOR_SERVER_TOKEN is not set"},
    {"UnknownOption", {"--port", "80"}, std::string(kToken), "unknown option --port"},
    {"ListenHostName", {"--listen", "localhost:8787"}, std::string(kToken), "--listen needs"},
    {"ListenIPv6WithoutBrackets", {"--listen", "::1:8787"}, std::string(kToken), "--listen needs"},
    {"ListenPortTooLarge", {"--listen", "127.0.0.1:65536"}, std::string(kToken), "--listen needs"},
    {"ListenWithoutPort", {"--listen=127.0.0.1"}, std::string(kToken), "--listen needs"},
    {"DatabaseWithoutValue", {"--db"}, std::string(kToken), "--db needs a value"},
};

void PrintTo(const refusalCase& c, std::ostream* os) {
  *os << c.name;
}

class ProgramRefusesToStart : public ::testing::TestWithParam<refusalCase> {};

TEST_P(ProgramRefusesToStart, WithAMessageAndStatus2) {
  scratchDirectory directory;
  std::vector<std::string> arguments{
      "--nodes", writeNodeFile(directory), "--listen", "127.0.0.1:0", "--db", ":memory:"};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  serverProgram program(arguments, GetParam().token);
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.finish(kChildDeadline), 2);
  EXPECT_NE(program.err().find(GetParam().message), std::string::npos) << program.err();
  EXPECT_EQ(program.out().find("listening"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramRefusesToStart, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Program, RefusesAMissingNodeFile) {
  scratchDirectory directory;
  serverProgram missing({"--nodes", directory.path() / "absent.json"}, std::string(kToken));
  ASSERT_TRUE(missing.started());
  EXPECT_EQ(missing.finish(kChildDeadline), 2);
  EXPECT_NE(missing.err().find("absent.json"), std::string::npos);

  serverProgram none({"--listen", "127.0.0.1:0"}, std::string(kToken));
  EXPECT_EQ(none.finish(kChildDeadline), 2);
  EXPECT_NE(none.err().find("--nodes is required"), std::string::npos);
  EXPECT_NE(none.err().find("Usage:"), std::string::npos);
}

TEST(Program, RefusesAPortThatIsTaken) {
  scratchDirectory directory;
  testServer holder;
  const auto taken = "127.0.0.1:" + std::to_string(holder.port());
  serverProgram program(
      {"--nodes", writeNodeFile(directory), "--listen", taken, "--db", ":memory:"},
      std::string(kToken));
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.finish(kChildDeadline), 1);
  EXPECT_NE(program.err().find("listen on " + taken + ": Address already in use"),
            std::string::npos)
      << program.err();
}

TEST(Program, HelpGoesToStandardOutput) {
  serverProgram program({"--help"}, std::nullopt);
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.finish(kChildDeadline), 0);
  EXPECT_NE(program.out().find("Usage: vexal-monitor-server"), std::string::npos);
  EXPECT_NE(program.out().find("MONITOR_SERVER_TOKEN"), std::string::npos);
  EXPECT_EQ(program.err(), "");
}

TEST(Program, ServesUntilTerminatedAndNeverWritesTheToken) {
  scratchDirectory directory;
  const auto database = directory.path() / "runs.db";
  serverProgram program(
      {"--nodes", writeNodeFile(directory), "--listen", "127.0.0.1:0", "--db", database},
      std::string(kToken));
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.waitForOutput("\n", kChildDeadline)) << program.err();
  const auto& out = program.out();
  const auto at = out.find(kListening);
  ASSERT_NE(at, std::string::npos) << out;
  const int port = std::stoi(out.substr(at + kListening.size()));

  httplib::Client client("127.0.0.1", port);
  auto nodes = client.Get("/api/nodes");
  ASSERT_TRUE(nodes);
  EXPECT_EQ(nodes->body, kNodeList);
  httplib::Headers headers{{"Authorization", "Bearer " + std::string(kToken)}};
  auto refused = client.Post("/api/results", {{"Authorization", "Bearer wrong"}},
                             bodyOf(sampleRun()), "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  auto stored = client.Post("/api/results", headers, bodyOf(sampleRun()), "application/json");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 200);
  const auto reportID = answerOf(stored).ReportID;
  ASSERT_TRUE(program.waitForOutput(reportID, kChildDeadline));

  program.signal(SIGTERM);
  EXPECT_EQ(program.finish(kChildDeadline), 0) << program.err();
  EXPECT_EQ(storedRunCount(database), 1);

  std::ifstream file(database, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(bytes.find(std::string(kRunID)), std::string::npos);
  for (const auto& text : {program.out(), program.err(), bytes}) {
    EXPECT_EQ(text.find(kToken), std::string::npos);
  }
}

// Uploads from several clients at once, each run with its own id, until the server no
// longer takes connections.
class uploadLoad {
 public:
  uploadLoad(int port, int clients) {
    for (int i = 0; i < clients; ++i) senders_.emplace_back([this, port] { send(port); });
  }
  ~uploadLoad() { join(); }

  void join() {
    for (auto& sender : senders_) {
      if (sender.joinable()) sender.join();
    }
  }

  std::size_t answeredCount() {
    std::lock_guard lock(mutex_);
    return answered_.size();
  }
  std::set<std::string> answered() {
    std::lock_guard lock(mutex_);
    return answered_;
  }
  int unanswered() const { return unanswered_; }
  int refused() const { return refused_; }

 private:
  void send(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(10);
    client.set_read_timeout(30);
    const httplib::Headers headers{{"Authorization", "Bearer " + std::string(kToken)}};
    for (;;) {
      const auto runID = newRunID();
      auto result =
          client.Post("/api/results", headers, bodyOf(sampleRun(runID)), "application/json");
      if (!result && result.error() == httplib::Error::Connection) return;
      if (!result && result.error() == httplib::Error::Read) {
        // The whole upload went out and the connection ended without an answer.
        ++unanswered_;
      } else if (result && result->status == 200) {
        std::lock_guard lock(mutex_);
        answered_.insert(runID);
      } else if (result) {
        ++refused_;
      }
    }
  }

  std::mutex mutex_;
  std::set<std::string> answered_;
  std::atomic<int> unanswered_ = 0;
  std::atomic<int> refused_ = 0;
  std::vector<std::thread> senders_;
};

std::set<std::string> storedRunIDs(const std::filesystem::path& database) {
  std::set<std::string> ids;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT run_id FROM runs", -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        ids.insert(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return ids;
}

// A started program with a database of its own, and the port it listens on.
struct runningProgram {
  scratchDirectory directory;
  std::filesystem::path database = directory.path() / "runs.db";
  serverProgram program{
      {"--nodes", writeNodeFile(directory), "--listen", "127.0.0.1:0", "--db", database},
      std::string(kToken)};
  int port = 0;

  runningProgram() {
    if (!program.waitForOutput("\n", kChildDeadline)) return;
    const auto at = program.out().find(kListening);
    if (at != std::string::npos)
      port = std::stoi(program.out().substr(at + kListening.size()));
  }
};

void waitForAnswers(uploadLoad& load, std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + kChildDeadline;
  while (load.answeredCount() < count && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST(Program, TerminatedUnderLoadAnswersEveryUploadItReceived) {
  runningProgram running;
  ASSERT_NE(running.port, 0) << running.program.err();
  uploadLoad load(running.port, 8);
  waitForAnswers(load, 40);
  running.program.signal(SIGTERM);
  load.join();
  EXPECT_EQ(running.program.finish(kChildDeadline), 0) << running.program.err();

  EXPECT_GE(load.answeredCount(), 40u);
  EXPECT_EQ(load.unanswered(), 0);
  EXPECT_EQ(load.refused(), 0);
  EXPECT_EQ(storedRunIDs(running.database), load.answered());
}

TEST(Program, KilledUnderLoadKeepsEveryUploadItAnswered) {
  runningProgram running;
  ASSERT_NE(running.port, 0) << running.program.err();
  uploadLoad load(running.port, 8);
  waitForAnswers(load, 40);
  running.program.signal(SIGKILL);
  load.join();
  EXPECT_EQ(running.program.finish(kChildDeadline), 128 + SIGKILL);

  const auto answered = load.answered();
  const auto stored = storedRunIDs(running.database);
  EXPECT_GE(answered.size(), 40u);
  for (const auto& runID : answered) EXPECT_TRUE(stored.contains(runID)) << runID;
}

}  // namespace
