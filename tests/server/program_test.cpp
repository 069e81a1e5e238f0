#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "run_store.h"
#include "server_options.h"
#include "server_program.h"

using namespace vexal;
using namespace vexal::server;
using namespace vexal::server::testing;

namespace {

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
    {"TrustedProxyHostName",
     {"--trusted-proxy", "localhost"},
     std::string(kToken),
     "--trusted-proxy needs the IP address"},
    {"DatabaseWithoutValue", {"--db"}, std::string(kToken), "--db needs a value"},
    {"DatabaseEmpty",
     {"--db="},
     std::string(kToken),
     "--db needs a file name or a postgresql:// URI"},
    // Connection strings that are not libpq's URIs must not become SQLite files named after
    // them, password and all.
    {"DatabaseSchemeMistyped",
     {"--db", "postgressql://monitor:pw-9f1c@db.internal/runs"},
     std::string(kToken),
     "--db looks like a connection string"},
    {"DatabaseSchemeWithoutSlashes",
     {"--db=postgresql:monitor:pw-9f1c@db.internal/runs"},
     std::string(kToken),
     "--db looks like a connection string"},
    {"DatabaseKeyValueSettings",
     {"--db", "host=db.internal user=monitor password=pw-9f1c dbname=runs"},
     std::string(kToken),
     "--db looks like a connection string"},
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
  EXPECT_EQ(program.err().find("pw-9f1c"), std::string::npos) << program.err();
  EXPECT_EQ(program.out().find("listening"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramRefusesToStart, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DatabaseLocation, APathIsTakenOnlyWhenItIsPlainlyOne) {
  const std::pair<const char*, std::optional<databaseKind>> cases[] = {
      {"monitor.db", databaseKind::sqlite},
      {"/var/lib/vexal-monitor-server/runs.db", databaseKind::sqlite},
      {":memory:", databaseKind::sqlite},
      {"./host=db.internal.db", databaseKind::sqlite},
      {"/srv/runs/postgres://x.db", databaseKind::sqlite},
      {"postgresql://monitor@db.internal/runs", databaseKind::postgres},
      {"postgres:///runs?host=/run/postgresql", databaseKind::postgres},
      {"postgresql:///runs", databaseKind::postgres},
      {"Postgresql://monitor@db.internal/runs", std::nullopt},
      {"pgsql://monitor@db.internal/runs", std::nullopt},
      {"postgresq://monitor:pw@db.internal/runs", std::nullopt},
      {"sqlite:runs.db", std::nullopt},
      {"dbname=runs", std::nullopt},
      {"runs.db?mode=ro", std::nullopt},
  };
  for (const auto& [location, expected] : cases) {
    const auto kind = databaseKindOf(location);
    EXPECT_EQ(kind ? std::optional(*kind) : std::nullopt, expected) << location;
    if (!kind) {
      EXPECT_EQ(kind.error().text().find(location), std::string::npos) << kind.error().text();
      EXPECT_FALSE(openRunStore(location)) << location;
    }
  }
}

TEST(DatabaseLocation, WithoutTheOptionComesFromTheEnvironmentOrTheStateDirectory) {
  const struct {
    const char* variable;
    const char* stateDirectory;
    const char* expected;
  } cases[] = {
      {nullptr, nullptr, "monitor.db"},
      {"", "", "monitor.db"},
      {nullptr, "/var/lib/vexal-monitor-server", "/var/lib/vexal-monitor-server/monitor.db"},
      {nullptr, "/var/lib/vexal-monitor-server/", "/var/lib/vexal-monitor-server/monitor.db"},
      // systemd lists every directory of StateDirectory=; the first is the service's own.
      {nullptr, "/var/lib/first:/var/lib/second", "/var/lib/first/monitor.db"},
      {"", "/var/lib/vexal-monitor-server", "/var/lib/vexal-monitor-server/monitor.db"},
      {"postgresql://monitor@db.internal/runs", "/var/lib/vexal-monitor-server",
       "postgresql://monitor@db.internal/runs"},
      {"/srv/runs.db", nullptr, "/srv/runs.db"},
  };
  for (const auto& c : cases) {
    const auto database = defaultDatabase(c.variable, c.stateDirectory);
    ASSERT_TRUE(database) << database.error().text();
    EXPECT_EQ(*database, c.expected);
  }
  const auto refused = defaultDatabase("host=db.internal password=pw-9f1c", nullptr);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.error().text().starts_with("MONITOR_SERVER_DB looks like a connection string"))
      << refused.error().text();
  EXPECT_EQ(refused.error().text().find("pw-9f1c"), std::string::npos);
}

// As systemd starts it: no --db, and the state directory it made in the environment.
TEST(Program, KeepsItsRunsInTheServiceStateDirectoryAndSaysWhere) {
  scratchDirectory directory;
  const auto state = directory.path() / "state";
  std::filesystem::create_directory(state);
  serverProgram program({"--nodes", writeNodeFile(directory).string(), "--listen", "127.0.0.1:0"},
                        std::string(kToken), {{"STATE_DIRECTORY", state.string()}});
  ASSERT_NE(program.waitForPort(), 0) << program.err();
  const auto database = (state / "monitor.db").string();
  EXPECT_NE(program.out().find("database " + database + " opened, schema version "),
            std::string::npos)
      << program.out();
  EXPECT_TRUE(std::filesystem::exists(database));

  serverProgram refused({"--nodes", writeNodeFile(directory).string(), "--listen", "127.0.0.1:0"},
                        std::string(kToken), {{"MONITOR_SERVER_DB", "sqlite:runs.db"}});
  EXPECT_EQ(refused.finish(kChildDeadline), 2);
  EXPECT_NE(refused.err().find("MONITOR_SERVER_DB looks like a connection string"),
            std::string::npos)
      << refused.err();
}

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

}  // namespace

namespace {

// SIGHUP reads the node list again: a list agents would take is served from then on, whole,
// while clients keep asking; a broken, missing or oversized file keeps the list served.
TEST(Program, ReadsItsNodeListAgainOnSIGHUPAndKeepsItWhenTheFileIsBroken) {
  scratchDirectory directory;
  const auto path = writeNodeFile(directory);
  serverProgram program({"--nodes", path.string(), "--listen", "127.0.0.1:0", "--db", ":memory:"},
                        std::string(kToken));
  ASSERT_TRUE(program.started());
  const int port = program.waitForPort();
  ASSERT_NE(port, 0) << program.out() << program.err();
  const std::string other =
      R"([{"name":"Demo Node Charlie","ip":"127.0.0.4"},{"name":"Demo Node Delta","ip":"127.0.0.5"}])";
  const auto write = [&](const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  };
  // Each reload's line, after what the program wrote before it.
  const auto reload = [&](const std::string& expected) {
    const auto before = program.out().size();
    program.signal(SIGHUP);
    EXPECT_TRUE(program.waitForOutput(expected, before, kChildDeadline)) << program.out();
  };

  // Clients asking all along see one list or the other, never a mix.
  std::atomic<bool> asking = true;
  std::atomic<int> answers = 0, wrong = 0;
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&] {
      httplib::Client client("127.0.0.1", port);
      while (asking) {
        auto res = client.Get("/api/nodes");
        if (!res || res->status != 200 || (res->body != kNodeList && res->body != other)) ++wrong;
        ++answers;
      }
    });
  }
  for (int round = 0; round < 3; ++round) {
    write(other);
    reload("serves the node list of " + path.string() + " again: 2 nodes");
    write(std::string(kNodeList));
    reload("serves the node list of " + path.string() + " again");
  }
  asking = false;
  for (auto& c : clients) c.join();
  EXPECT_GT(answers, 0);
  EXPECT_EQ(wrong, 0);

  httplib::Client client("127.0.0.1", port);
  write(other);
  reload("again: 2 nodes");
  for (const auto& broken : {std::string(R"([{"name":"Demo Node Echo")"),
                             std::string(70000, ' ') + other}) {
    write(broken);
    reload("keeps the node list it serves: " + path.string() + ": ");
    auto res = client.Get("/api/nodes");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, other);
  }
  std::filesystem::remove(path);
  reload("keeps the node list it serves");
  auto res = client.Get("/api/nodes");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, other);

  program.signal(SIGTERM);
  EXPECT_EQ(program.finish(kChildDeadline), 0) << program.err();
}

}  // namespace

namespace {

// Lines of the program's output that hold `text`.
std::vector<std::string> linesWith(const std::string& out, std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (auto end = out.find('\n'); end != std::string::npos; end = out.find('\n', start)) {
    auto line = out.substr(start, end - start);
    if (line.find(text) != std::string::npos) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// Each answered request is one line of standard output naming its path, never its query,
// headers or body; --log-level warning leaves them out.
TEST(Program, WritesALineForEachRequestAndNothingOfItsSecrets) {
  for (const std::string level : {"info", "warning"}) {
    scratchDirectory directory;
    serverProgram program({"--nodes", writeNodeFile(directory).string(), "--listen",
                           "127.0.0.1:0", "--db", ":memory:", "--log-level", level},
                          std::string(kToken));
    ASSERT_TRUE(program.started());
    const int port = program.waitForPort();
    ASSERT_NE(port, 0) << program.out() << program.err();
    httplib::Client client("127.0.0.1", port);
    ASSERT_TRUE(client.Get("/api/nodes"));
    ASSERT_TRUE(client.Get("/report/AAAAAAAAAAAA?key=query-secret-71"));
    ASSERT_TRUE(client.Get("/odd%20path%0Aline"));
    const auto body = bodyOf(sampleRun());
    auto stored = client.Post("/api/results",
                              {{"Authorization", "Bearer " + std::string(kToken)}}, body,
                              "application/json");
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->status, 200);
    program.signal(SIGTERM);
    EXPECT_EQ(program.finish(kChildDeadline), 0) << program.err();

    const auto& out = program.out();
    EXPECT_NE(out.find("listening on http://127.0.0.1:"), std::string::npos) << level;
    for (const auto* secret : {kToken.data(), "query-secret-71", "Bearer", "Demo Node Alpha"}) {
      EXPECT_EQ(out.find(secret), std::string::npos) << level << ": " << secret;
    }
    if (level == "warning") {
      EXPECT_TRUE(linesWith(out, " bytes ").empty()) << out;
      continue;
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"public GET /api/nodes 200 ", " 127.0.0.x"},
        {"public GET /report/AAAAAAAAAAAA 404 ", " 127.0.0.x"},
        {"public GET /odd\\x20path\\x0aline 404 ", " 127.0.0.x"},
        {"public POST /api/results 200 ", " 127.0.0.x"},
    };
    for (const auto& [start, end] : expected) {
      const auto lines = linesWith(out, start);
      ASSERT_EQ(lines.size(), 1u) << start << "\n" << out;
      EXPECT_TRUE(lines[0].starts_with(start) && lines[0].ends_with(end)) << lines[0];
      EXPECT_NE(lines[0].find(" bytes "), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find(" ms "), std::string::npos) << lines[0];
    }
  }
}

}  // namespace

namespace {

// A datagram socket where the program, as systemd's service manager would see it, reports.
class notifySocket {
 public:
  explicit notifySocket(const std::filesystem::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~notifySocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  notifySocket(const notifySocket&) = delete;
  notifySocket& operator=(const notifySocket&) = delete;

  bool ready() const { return fd_ >= 0; }

  // Reads messages until `count` of them hold `text`; false when the deadline passed first.
  bool waitFor(std::string_view text, std::chrono::seconds within, int count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::count_if(messages_.begin(), messages_.end(), [&](const std::string& m) {
             return m.find(text) != std::string::npos;
           }) < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) messages_.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  std::string received() const {
    std::string all;
    for (const auto& m : messages_) all += m + "\n--\n";
    return all;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  std::vector<std::string> messages_;
};

// Started as a Type=notify service with a watchdog, the program says when it is ready, lives
// on the watchdog's beat, says when it reloads and when it stops.
TEST(Program, TellsTheServiceManagerWhenItIsReadyReloadsAndStops) {
  scratchDirectory directory;
  const auto socketPath = directory.path() / "notify";
  notifySocket manager(socketPath);
  ASSERT_TRUE(manager.ready());
  serverProgram program({"--nodes", writeNodeFile(directory).string(), "--listen",
                         "127.0.0.1:0", "--db", ":memory:"},
                        std::string(kToken),
                        {{"NOTIFY_SOCKET", socketPath.string()}, {"WATCHDOG_USEC", "200000"}});
  ASSERT_TRUE(program.started());
  ASSERT_NE(program.waitForPort(), 0) << program.err();
  EXPECT_TRUE(manager.waitFor("READY=1\nSTATUS=listening on http://127.0.0.1:", kChildDeadline))
      << manager.received();
  // A 200 ms watchdog hears the program beat again and again.
  EXPECT_TRUE(manager.waitFor("WATCHDOG=1", kChildDeadline, 3)) << manager.received();
  program.signal(SIGHUP);
  EXPECT_TRUE(manager.waitFor("RELOADING=1", kChildDeadline)) << manager.received();
  program.signal(SIGTERM);
  EXPECT_TRUE(manager.waitFor("STOPPING=1", kChildDeadline)) << manager.received();
  EXPECT_EQ(program.finish(kChildDeadline), 0) << program.err();
}

}  // namespace
