#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "server_fixture.h"

extern char** environ;

using namespace vexal;
using namespace vexal::server;
using namespace vexal::server::testing;

namespace {

constexpr auto kChildDeadline = std::chrono::seconds(30);
constexpr std::string_view kListening = "listening on http://127.0.0.1:";

// The server program as a child process with its own environment, its output captured.
class serverProgram {
 public:
  // `token`: the value of MONITOR_SERVER_TOKEN, or nothing to leave it unset.
  serverProgram(const std::vector<std::string>& arguments, std::optional<std::string> token) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
      if (!std::string_view(*entry).starts_with("MONITOR_SERVER_TOKEN=")) {
        environment.emplace_back(*entry);
      }
    }
    if (token) environment.push_back("MONITOR_SERVER_TOKEN=" + *token);

    std::vector<std::string> argv{MONITOR_SERVER_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());

    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) return;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
      close(outPipe[0]);
      close(outPipe[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    auto args = pointers(argv);
    auto env = pointers(environment);
    if (posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), env.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
    deadline_ = std::chrono::steady_clock::now() + kChildDeadline;
  }

  ~serverProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  bool started() const { return pid_ > 0; }

  // Reads standard output until it holds `text`; false when the program ended or time ran out.
  bool waitForOutput(std::string_view text) {
    while (out_text().find(text) == std::string::npos) {
      if (!pump()) return false;
    }
    return true;
  }

  void signal(int number) { kill(pid_, number); }

  // The exit status, or 128 and the signal's number when a signal ended the program.
  int finish() {
    while (pump()) {
    }
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  const std::string& out_text() const { return out_text_; }
  const std::string& err_text() const { return err_text_; }

 private:
  static std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
  }

  // Reads what is there from either pipe; false when both ended or the deadline passed.
  bool pump() {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (out_ < 0 && err_ < 0)) return false;
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) return false;
    readFrom(fds[0], out_, out_text_);
    readFrom(fds[1], err_, err_text_);
    return true;
  }

  static void readFrom(const pollfd& fd, int& descriptor, std::string& text) {
    if (descriptor < 0 || fd.revents == 0) return;
    char buffer[4096];
    const ssize_t n = read(descriptor, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else {
      close(descriptor);
      descriptor = -1;
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::chrono::steady_clock::time_point deadline_;
  std::string out_text_;
  std::string err_text_;
};

std::filesystem::path writeNodeFile(const temporaryDirectory& directory) {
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
  temporaryDirectory directory;
  std::vector<std::string> arguments{
      "--nodes", writeNodeFile(directory), "--listen", "127.0.0.1:0", "--db", ":memory:"};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  serverProgram program(arguments, GetParam().token);
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.finish(), 2);
  EXPECT_NE(program.err_text().find(GetParam().message), std::string::npos) << program.err_text();
  EXPECT_EQ(program.out_text().find("listening"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramRefusesToStart, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Program, RefusesAMissingNodeFile) {
  temporaryDirectory directory;
  serverProgram missing({"--nodes", directory.path() / "absent.json"}, std::string(kToken));
  ASSERT_TRUE(missing.started());
  EXPECT_EQ(missing.finish(), 2);
  EXPECT_NE(missing.err_text().find("absent.json"), std::string::npos);

  serverProgram none({"--listen", "127.0.0.1:0"}, std::string(kToken));
  EXPECT_EQ(none.finish(), 2);
  EXPECT_NE(none.err_text().find("--nodes is required"), std::string::npos);
  EXPECT_NE(none.err_text().find("Usage:"), std::string::npos);
}

TEST(Program, RefusesAPortThatIsTaken) {
  temporaryDirectory directory;
  testServer holder;
  const auto taken = "127.0.0.1:" + std::to_string(holder.port());
  serverProgram program(
      {"--nodes", writeNodeFile(directory), "--listen", taken, "--db", ":memory:"},
      std::string(kToken));
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.finish(), 1);
  EXPECT_NE(program.err_text().find("listen on " + taken + ": Address already in use"),
            std::string::npos)
      << program.err_text();
}

TEST(Program, HelpGoesToStandardOutput) {
  serverProgram program({"--help"}, std::nullopt);
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.finish(), 0);
  EXPECT_NE(program.out_text().find("Usage: vexal-monitor-server"), std::string::npos);
  EXPECT_NE(program.out_text().find("MONITOR_SERVER_TOKEN"), std::string::npos);
  EXPECT_EQ(program.err_text(), "");
}

TEST(Program, ServesUntilTerminatedAndNeverWritesTheToken) {
  temporaryDirectory directory;
  const auto database = directory.path() / "runs.db";
  serverProgram program(
      {"--nodes", writeNodeFile(directory), "--listen", "127.0.0.1:0", "--db", database},
      std::string(kToken));
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.waitForOutput("\n")) << program.err_text();
  const auto& out = program.out_text();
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
  ASSERT_TRUE(program.waitForOutput(reportID));

  program.signal(SIGTERM);
  EXPECT_EQ(program.finish(), 0) << program.err_text();
  EXPECT_EQ(storedRunCount(database), 1);

  std::ifstream file(database, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(bytes.find(std::string(kRunID)), std::string::npos);
  for (const auto& text : {program.out_text(), program.err_text(), bytes}) {
    EXPECT_EQ(text.find(kToken), std::string::npos);
  }
}

}  // namespace
