// What only a shared PostgreSQL database gives: several servers on one database, a database
// that goes away and comes back, and its password kept out of sight.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>
#include <vector>

#include "client/run_id.h"
#include "earlier_schema.h"
#include "postgres_connection.h"
#include "run_store.h"
#include "server_program.h"
#include "test_database.h"

using namespace vexal;
using namespace vexal::server;
using namespace vexal::server::testing;
using vexal::testing::postgresCluster;

namespace {

constexpr std::string_view kUnavailable = "the database is unavailable, try again later";

class SharedDatabase : public ::testing::Test {
 protected:
  testDatabase database{storeKind::postgres};
};

// Starts the cluster again however a case that stopped it ends.
struct clusterRestart {
  ~clusterRestart() { sharedCluster().start(); }
};

TEST_F(SharedDatabase, RetryReachingTheOtherServerGetsTheSameReport) {
  testServer first(testConfig(database.location()));
  testServer second(testConfig(database.location()));
  const auto run = bodyOf(sampleRun());

  auto stored = first.upload(run);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->status, 200);
  const auto reportID = answerOf(stored).ReportID;

  auto retried = second.upload(run);
  ASSERT_TRUE(retried);
  EXPECT_EQ(retried->status, 200);
  EXPECT_EQ(answerOf(retried).ReportID, reportID);

  auto page = second.client().Get("/report/" + reportID);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Node Alpha"), std::string::npos);

  auto changed = sampleRun();
  changed.Checks[0].TCP.LatencyMS = 99.9;
  auto conflict = second.upload(bodyOf(changed));
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->status, 409);
  EXPECT_EQ(database.runCount(), 1);
}

TEST_F(SharedDatabase, ServersRacingOnOneRunIDStoreItOnce) {
  testServer first(testConfig(database.location()));
  testServer second(testConfig(database.location()));
  constexpr int kRounds = 10;
  constexpr int kSenders = 8;
  for (int round = 0; round < kRounds; ++round) {
    const auto runID = newRunID();
    const auto run = bodyOf(sampleRun(runID));
    std::vector<std::string> reportIDs(kSenders);
    std::vector<std::thread> senders;
    for (int i = 0; i < kSenders; ++i) {
      senders.emplace_back([&, i] {
        auto result = (i % 2 ? second : first).upload(run);
        if (result && result->status == 200) reportIDs[i] = answerOf(result).ReportID;
      });
    }
    for (auto& sender : senders) sender.join();
    EXPECT_TRUE(isReportID(reportIDs[0]));
    for (const auto& id : reportIDs) EXPECT_EQ(id, reportIDs[0]);
    EXPECT_EQ(database.reportOf(runID), reportIDs[0]);
  }
  EXPECT_EQ(database.runCount(), kRounds);
}

TEST_F(SharedDatabase, DatabaseStoppedAndStartedUnderLoad) {
  auto& cluster = sharedCluster();
  const clusterRestart restart;
  testServer server(testConfig(database.location()));
  uploadLoad load(server.port(), 8);
  ASSERT_TRUE(waitForAnswers(load, 40));

  cluster.stop();
  ASSERT_TRUE(waitUntil([&] { return load.unavailableCount() >= 20; }));
  // While it is away, an upload and a report are answered at once, and told to come back.
  const auto askedAt = std::chrono::steady_clock::now();
  auto upload = server.upload(bodyOf(sampleRun()));
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - askedAt;
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->status, 503);
  EXPECT_EQ(answerOf(upload).Error, kUnavailable);
  EXPECT_FALSE(upload->get_header_value("Retry-After").empty());
  auto page = server.client().Get("/report/AAAAAAAAAAAA");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 503);
  auto data = server.client().Get("/api/reports/AAAAAAAAAAAA");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->status, 503);
  EXPECT_EQ(answerOf(data).Error, kUnavailable);
  EXPECT_FALSE(data->get_header_value("Retry-After").empty());

  const auto answeredWhileDown = load.answeredCount();
  ASSERT_TRUE(cluster.start()) << cluster.problem();
  EXPECT_TRUE(waitForAnswers(load, answeredWhileDown + 40));
  load.stop();
  load.join();

  EXPECT_EQ(load.unanswered(), 0);
  EXPECT_EQ(load.refused(), 0);
  const auto answered = load.answered();
  auto stored = database.runIDs();
  for (const auto& runID : answered) EXPECT_TRUE(stored.contains(runID)) << runID;

  // The agent sends a refused run again: it is stored now, or was stored just before the
  // database went, and either way once, under one report id.
  const auto refused = load.unavailable();
  for (const auto& runID : refused) {
    auto retry = server.upload(bodyOf(sampleRun(runID)));
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->status, 200) << retry->body;
    EXPECT_EQ(answerOf(retry).ReportID, database.reportOf(runID));
  }
  stored = database.runIDs();
  std::set<std::string> sent = answered;
  sent.insert(refused.begin(), refused.end());
  EXPECT_EQ(stored, sent);
  EXPECT_EQ(database.runCount(), static_cast<std::int64_t>(sent.size()));
  std::printf(
      "database stopped and started under load: %zu answered 200, %zu answered 503 "
      "and sent again, %zu stored; an upload while it was down answered in %.1f ms\n",
      answered.size(), refused.size(), stored.size(), took.count());
}

TEST_F(SharedDatabase, RestartsUnderALoadOfNewAndRepeatedUploadsLeaveItTakingUploads) {
  auto& cluster = sharedCluster();
  const clusterRestart restart;
  testServer server(testConfig(database.location()));
  uploadLoad load(server.port(), 8, /*repeats=*/true);
  ASSERT_TRUE(waitForAnswers(load, 40));
  for (int i = 0; i < 3; ++i) {
    cluster.stop();
    ASSERT_TRUE(cluster.start()) << cluster.problem();
    // Answered 200 again, without the server being restarted.
    EXPECT_TRUE(waitForAnswers(load, load.answeredCount() + 40)) << "after restart " << i + 1;
  }
  load.stop();
  load.join();
  EXPECT_EQ(load.unanswered(), 0);
  EXPECT_EQ(load.refused(), 0);
  const auto stored = database.runIDs();
  for (const auto& runID : load.answered()) EXPECT_TRUE(stored.contains(runID)) << runID;
}

// The database refuses the writer's statements with an error that says the connection is
// ending, while the connection itself stays open: the store must still replace it.
TEST_F(SharedDatabase, AfterTheDatabaseIsLostTheStoreComesBackOnItsOwn) {
  testServer server(testConfig(database.location()));
  ASSERT_EQ(statusOf(server.upload(bodyOf(sampleRun()))), 200);
  database.query(R"sql(
    CREATE FUNCTION refuse_runs() RETURNS trigger LANGUAGE plpgsql AS $$
    BEGIN
      RAISE EXCEPTION 'terminating connection due to administrator command'
        USING ERRCODE = '57P01';
    END $$;
    CREATE TRIGGER refuse_runs BEFORE INSERT ON runs FOR EACH ROW EXECUTE FUNCTION refuse_runs();
  )sql");
  const auto runID = newRunID();
  const auto run = bodyOf(sampleRun(runID));
  auto refused = server.upload(run);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);

  database.query("DROP TRIGGER refuse_runs ON runs");
  EXPECT_TRUE(waitUntil([&] {
    auto retried = server.upload(run);
    return retried && retried->status == 200;
  }));
  EXPECT_NE(database.reportOf(runID), "");
}

// Connections that the database ended while they stood idle, as a restart or an idle
// timeout ends them, are found out by the next upload and the next report view: neither may
// be answered 503 when the database is there.
void expectServedAfterIdleConnectionsEnded(const testDatabase& database,
                                           const std::function<void()>& endConnections) {
  testServer server(testConfig(database.location()));
  auto first = server.upload(bodyOf(sampleRun()));
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  const auto reportID = answerOf(first).ReportID;
  ASSERT_EQ(statusOf(server.client().Get("/report/" + reportID)), 200);

  endConnections();
  const auto runID = newRunID();
  auto second = server.upload(bodyOf(sampleRun(runID)));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 200) << second->body;
  auto page = server.client().Get("/report/" + reportID);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(database.runCount(), 2);
}

// The server's connections to one database, as pg_stat_activity lists them.
std::string serverSessions(const testDatabase& database) {
  return "FROM pg_stat_activity WHERE application_name = 'vexal-monitor-server' "
         "AND datname = '" +
         database.name() + "'";
}

bool serverSessionsEnded(const testDatabase& database) {
  return waitUntil([&] {
    const auto count = database.query("SELECT COUNT(*) " + serverSessions(database));
    return !count.empty() && count[0] == "0";
  });
}

TEST_F(SharedDatabase, IdleConnectionsTheDatabaseTerminatedCostNoUpload) {
  expectServedAfterIdleConnectionsEnded(database, [&] {
    database.query("SELECT pg_terminate_backend(pid) " + serverSessions(database));
    EXPECT_TRUE(serverSessionsEnded(database));
  });
}

TEST_F(SharedDatabase, IdleConnectionsTheDatabaseTimedOutCostNoUpload) {
  // Sessions opened from now on are ended after standing idle this long.
  database.query("ALTER DATABASE " + database.name() + " SET idle_session_timeout = '500ms'");
  expectServedAfterIdleConnectionsEnded(database,
                                        [&] { EXPECT_TRUE(serverSessionsEnded(database)); });
}

// Resumes the cluster however a case that paused it ends.
struct clusterResume {
  ~clusterResume() { sharedCluster().resume(); }
};

TEST_F(SharedDatabase, ASilentDatabaseHoldsNoThreadThatAnswersOthers) {
  auto config = testConfig(database.location());
  config.limits.threads = 2;  // as on a machine with two cores
  testServer server(config);
  auto stored = server.upload(bodyOf(sampleRun()));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->status, 200);
  const auto page = "/report/" + answerOf(stored).ReportID;
  ASSERT_EQ(statusOf(server.client().Get(page)), 200);

  {
    const clusterResume resume;
    sharedCluster().pause();
    constexpr int kViews = 4;
    std::vector<int> statuses(kViews, 0);
    std::atomic<int> viewed = 0;
    std::vector<std::thread> viewers;
    for (int i = 0; i < kViews; ++i) {
      viewers.emplace_back([&, i] {
        auto view = server.client().Get(page);
        if (view) statuses[i] = view->status;
        ++viewed;
      });
    }
    // However far the views have come, the node list is served at once all the while.
    for (int asked = 0; asked < 3 || viewed < kViews; ++asked) {
      const auto askedAt = std::chrono::steady_clock::now();
      auto nodes = server.client().Get("/api/nodes");
      const auto took = std::chrono::steady_clock::now() - askedAt;
      ASSERT_TRUE(nodes);
      EXPECT_EQ(nodes->status, 200);
      EXPECT_LT(took, std::chrono::seconds(1)) << "asked " << asked + 1 << " times";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (auto& viewer : viewers) viewer.join();
    for (const int status : statuses) EXPECT_EQ(status, 503);
  }
  EXPECT_TRUE(waitUntil([&] {
    auto view = server.client().Get(page);
    return view && view->status == 200;
  }));
}

// The admin listener's health follows the database: 503 with the reason while it is stopped
// or silent, within the health budget and never with a password, and 200 once it is back.
TEST_F(SharedDatabase, HealthFollowsTheDatabaseAwayAndBack) {
  testServer server(testConfig(database.location(), true));
  ASSERT_EQ(statusOf(server.adminClient().Get("/healthz")), 200);
  // Silent as a host that drops every packet, then stopped outright.
  const std::function<void()> ways[] = {[] { sharedCluster().pause(); },
                                        [] { sharedCluster().stop(); }};
  for (const auto& away : ways) {
    {
      const clusterResume resume;
      const clusterRestart restart;
      away();
      const auto askedAt = std::chrono::steady_clock::now();
      auto health = server.adminClient().Get("/healthz");
      EXPECT_LT(std::chrono::steady_clock::now() - askedAt, std::chrono::seconds(5));
      ASSERT_TRUE(health);
      EXPECT_EQ(health->status, 503);
      EXPECT_TRUE(health->body.starts_with("unavailable: ")) << health->body;
      EXPECT_EQ(health->body.find("password"), std::string::npos) << health->body;
    }
    EXPECT_TRUE(waitUntil([&] { return statusOf(server.adminClient().Get("/healthz")) == 200; }));
  }
}

TEST_F(SharedDatabase, ServerKilledUnderLoadLosesNothingItAnswered) {
  runningProgram killed(database.location());
  runningProgram survivor(database.location());
  ASSERT_NE(killed.port, 0) << killed.program.err();
  ASSERT_NE(survivor.port, 0) << survivor.program.err();
  uploadLoad load({killed.port, survivor.port}, 8);
  ASSERT_TRUE(waitForAnswers(load, 80));

  killed.program.signal(SIGKILL);
  EXPECT_EQ(killed.program.finish(kChildDeadline), 128 + SIGKILL);
  // The other server goes on taking uploads.
  const auto atKill = load.answeredCount();
  EXPECT_TRUE(waitForAnswers(load, atKill + 40));
  load.stop();
  load.join();

  const auto answered = load.answered();
  const auto stored = database.runIDs();
  std::size_t lost = 0;
  for (const auto& runID : answered) {
    if (!stored.contains(runID)) ++lost;
  }
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ(load.refused(), 0);
  std::printf("kill -9 of one of two servers under load: %zu answered 200, %zu stored, %zu lost\n",
              answered.size(), stored.size(), lost);
}

TEST_F(SharedDatabase, UploadsArrivingTogetherCommitTogether) {
  auto store = openRunStore(database.location());
  ASSERT_TRUE(store) << store.error().text();
  constexpr int kRuns = 200;
  // Made first, bodies and figures, so that the runs reach the store together: making and
  // reading a body takes far longer than handing it over, most of all under the sanitizers.
  std::vector<newRun> runs;
  for (int i = 0; i < kRuns; ++i) {
    auto runID = newRunID();
    auto body = bodyOf(sampleRun(runID));
    auto figures = figuresOf(*readUpload(body));
    runs.push_back({.runID = std::move(runID),
                    .uploader = "127.0.0.1",
                    .body = std::move(body),
                    .figures = std::move(figures)});
  }
  std::vector<std::future<Result<runStore::saved>>> answers;
  for (auto& run : runs) {
    auto promise = std::make_shared<std::promise<Result<runStore::saved>>>();
    answers.push_back(promise->get_future());
    (*store)->save(std::move(run),
                   [promise](Result<runStore::saved> saved) { promise->set_value(saved); });
  }
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(kChildDeadline), std::future_status::ready);
    const auto saved = answer.get();
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(saved->result, runStore::outcome::stored);
  }
  // Rows that one transaction wrote carry its id.
  const auto transactions =
      std::stoi(database.query("SELECT COUNT(DISTINCT xmin::text) FROM runs")[0]);
  EXPECT_EQ(database.runCount(), kRuns);
  EXPECT_LT(transactions, kRuns / 4) << transactions << " transactions";
}

TEST_F(SharedDatabase, ServerNeedsNoMoreThanToReadAndAddRuns) {
  {
    // The administrator makes the tables, here as a server run by their owner does.
    auto store = openRunStore(database.location());
    ASSERT_TRUE(store) << store.error().text();
  }
  const auto role = postgresCluster::freshName("uploader");
  database.query("REVOKE CREATE ON SCHEMA public FROM PUBLIC");
  database.query("CREATE ROLE " + role + " LOGIN");
  database.query("GRANT SELECT, INSERT ON runs, run_figures, node_hours TO " + role);
  database.query("GRANT SELECT ON monitor_schema, node_figures TO " + role);

  testServer server(testConfig(sharedCluster().uri(database.name(), role)));
  ASSERT_NE(server.port(), 0);
  const auto run = bodyOf(sampleRun());
  auto stored = server.upload(run);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->status, 200) << stored->body;
  auto repeated = server.upload(run);
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->status, 200);
  EXPECT_EQ(answerOf(repeated).ReportID, answerOf(stored).ReportID);
  auto page = server.client().Get("/report/" + answerOf(stored).ReportID);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(database.runCount(), 1);
  EXPECT_EQ(database.query("SELECT COUNT(*) FROM node_figures"), std::vector<std::string>{"2"});
  // The report's comparison kept the settled hours of its nodes' week, empty as they are.
  EXPECT_GT(std::stoi(database.query("SELECT COUNT(*) FROM node_hours")[0]), 0);
}

TEST_F(SharedDatabase, ServersStartingTogetherOnAnEarlierSchemaUpgradeItOnce) {
  makeVersionOneDatabase(database, 40);
  constexpr int kServers = 4;
  std::vector<std::future<Result<std::unique_ptr<runStore>>>> stores;
  for (int i = 0; i < kServers; ++i) {
    stores.push_back(
        std::async(std::launch::async, [&] { return openRunStore(database.location()); }));
  }
  for (auto& store : stores) {
    ASSERT_EQ(store.wait_for(kChildDeadline), std::future_status::ready);
    const auto opened = store.get();
    EXPECT_TRUE(opened) << opened.error().text();
  }
  EXPECT_EQ(database.schemaVersion(), database.currentSchemaVersion());
  EXPECT_EQ(database.query("SELECT COUNT(*) FROM node_figures"), std::vector<std::string>{"80"});
}

TEST_F(SharedDatabase, AnEarlierSchemaIsNotUpgradedByARoleThatMayNotCreateTables) {
  makeVersionOneDatabase(database, 1);
  const auto role = postgresCluster::freshName("uploader");
  database.query("REVOKE CREATE ON SCHEMA public FROM PUBLIC");
  database.query("CREATE ROLE " + role + " LOGIN");
  database.query("GRANT SELECT, INSERT ON runs TO " + role);
  database.query("GRANT SELECT ON monitor_schema TO " + role);

  auto store = openRunStore(sharedCluster().uri(database.name(), role));
  ASSERT_FALSE(store);
  EXPECT_NE(store.error().text().find("a role that may create tables must do it once"),
            std::string::npos)
      << store.error().text();
  EXPECT_EQ(database.schemaVersion(), 1);
  EXPECT_EQ(database.runCount(), 1);
}

std::string commandLineOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST_F(SharedDatabase, PasswordIsNeverShown) {
  const auto& cluster = sharedCluster();
  scratchDirectory directory;
  const auto nodes = writeNodeFile(directory).string();
  const std::string wrong = "wrong-secret-6b2e";

  serverProgram refused(
      {"--nodes", nodes, "--listen", "127.0.0.1:0", "--db",
       cluster.tcpURI(database.name(), std::string(postgresCluster::kUser) + ":" + wrong)},
      std::string(kToken));
  EXPECT_EQ(refused.finish(kChildDeadline), 1);
  EXPECT_NE(refused.err().find("password authentication failed"), std::string::npos)
      << refused.err();
  EXPECT_NE(refused.err().find("postgresql://monitor@127.0.0.1:"), std::string::npos)
      << refused.err();
  EXPECT_EQ(refused.err().find(wrong), std::string::npos) << refused.err();

  // In the URI: taken, and gone from the command line that others can read.
  serverProgram inURI({"--nodes", nodes, "--listen", "127.0.0.1:0", "--db",
                       cluster.tcpURI(database.name(), std::string(postgresCluster::kUser) + ":" +
                                                           postgresCluster::kPassword)},
                      std::string(kToken));
  const int port = inURI.waitForPort();
  ASSERT_NE(port, 0) << inURI.err();
  EXPECT_EQ(commandLineOf(inURI.pid()).find(postgresCluster::kPassword), std::string::npos);
  inURI.signal(SIGTERM);
  EXPECT_EQ(inURI.finish(kChildDeadline), 0);

  // From PGPASSWORD, as libpq takes it.
  serverProgram fromVariable({"--nodes", nodes, "--listen", "127.0.0.1:0", "--db",
                              cluster.tcpURI(database.name(), postgresCluster::kUser)},
                             std::string(kToken), {{"PGPASSWORD", postgresCluster::kPassword}});
  ASSERT_NE(fromVariable.waitForPort(), 0) << fromVariable.err();
  fromVariable.signal(SIGTERM);
  EXPECT_EQ(fromVariable.finish(kChildDeadline), 0);

  for (const auto* program : {&refused, &inURI, &fromVariable}) {
    EXPECT_EQ(program->out().find(postgresCluster::kPassword), std::string::npos);
    EXPECT_EQ(program->err().find(postgresCluster::kPassword), std::string::npos);
  }
}

TEST(PostgresStart, ServerDoesNotStartWithoutItsDatabase) {
  scratchDirectory directory;
  // Nothing listens on port 1 of loopback: the connection is refused at once.
  const std::string uri = "postgresql://monitor@127.0.0.1:1/runs";
  serverProgram program(
      {"--nodes", writeNodeFile(directory).string(), "--listen", "127.0.0.1:0", "--db", uri},
      std::string(kToken));
  EXPECT_EQ(program.finish(kChildDeadline), 1);
  EXPECT_NE(program.err().find("open database " + uri), std::string::npos) << program.err();
  EXPECT_EQ(program.out().find("listening"), std::string::npos);
}

TEST(PostgresStart, AHostNameThatNeverResolvesEndsTheStartInTime) {
  scratchDirectory directory;
  vexal::testing::childProcess program(
      {.arguments = {MONITOR_SILENT_NAME_SERVER, MONITOR_SERVER_PROGRAM, "--nodes",
                     writeNodeFile(directory).string(), "--listen", "127.0.0.1:0", "--db",
                     "postgresql://monitor@db.invalid/runs"},
       .environment = {{"MONITOR_SERVER_TOKEN", std::string(kToken)}}});
  // The resolver would wait for minutes; the start has a limit of its own, lookup included.
  const auto status = program.finish(kChildDeadline);
  if (status == 77) GTEST_SKIP() << "no network and mount namespaces here";
  EXPECT_EQ(status, 1);
  EXPECT_NE(program.err().find("the database did not answer in time"), std::string::npos)
      << program.err();
}

struct locationCase {
  const char* uri;
  const char* shown;
  const char* blotted;  // the argument as the process list shows it afterwards
};

const locationCase kLocations[] = {
    {"postgresql://monitor:s3cret@db.internal:5433/runs",
     "postgresql://monitor@db.internal:5433/runs",
     "postgresql://monitor:******@db.internal:5433/runs"},
    {"postgres://monitor@10.0.0.5/runs?password=s3cret&sslmode=require",
     "postgresql://monitor@10.0.0.5/runs",
     "postgres://monitor@10.0.0.5/runs?password=******&sslmode=require"},
    {"postgresql:///runs?host=/run/postgresql", "postgresql:///run/postgresql/runs",
     "postgresql:///runs?host=/run/postgresql"},
    // libpq reads the user part up to the first '@': these characters belong to the password.
    {"postgresql://monitor:s3cret?x@db.internal/runs", "postgresql://monitor@db.internal/runs",
     "postgresql://monitor:********@db.internal/runs"},
    {"postgresql://monitor:s3#cret@db.internal/runs?sslmode=require",
     "postgresql://monitor@db.internal/runs",
     "postgresql://monitor:*******@db.internal/runs?sslmode=require"},
};

void PrintTo(const locationCase& c, std::ostream* os) {
  *os << c.uri;
}

class PostgresLocation : public ::testing::TestWithParam<locationCase> {};

TEST_P(PostgresLocation, IsShownAndListedWithoutItsPassword) {
  auto where = postgres::parseLocation(GetParam().uri);
  ASSERT_TRUE(where) << where.error().text();
  EXPECT_EQ(where->shown, GetParam().shown);
  EXPECT_EQ(
      postgres::withoutSecrets(std::string("failed for ") + GetParam().uri, *where).find("s3cret"),
      std::string::npos);
  std::string argument = std::string("--db=") + GetParam().uri;
  postgres::blotPasswordInArgument(argument.data());
  EXPECT_EQ(argument, std::string("--db=") + GetParam().blotted);
}

INSTANTIATE_TEST_SUITE_P(Cases, PostgresLocation, ::testing::ValuesIn(kLocations));

TEST(PostgresLocationText, UnreadableURIIsRefusedWithoutQuotingIt) {
  auto where = postgres::parseLocation("postgresql://monitor:%zzsecret@host/db");
  ASSERT_FALSE(where);
  EXPECT_EQ(where.error().text().find("secret"), std::string::npos) << where.error().text();
}

}  // namespace
