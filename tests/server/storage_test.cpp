// What the server promises about stored runs, whichever store holds them: each case runs
// against the store that MONITOR_TEST_STORE names in this test program.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <optional>
#include <string>
#include <future>
#include <iterator>
#include <thread>
#include <vector>

#include "client/run_id.h"
#include "earlier_schema.h"
#include "run_store.h"
#include "secrets.h"
#include "server_program.h"
#include "test_database.h"

using namespace vexal;
using namespace vexal::server;
using namespace vexal::server::testing;

namespace {

// GoogleTest builds a new fixture for each test, so each starts with a database of its own.
// Servers and stores are locals of the test bodies and are gone before `database` is.
class StoredRuns : public ::testing::TestWithParam<storeKind> {
 protected:
  testDatabase database{GetParam()};
};

TEST_P(StoredRuns, AcceptedRunIsServedAsItsReport) {
  testServer server(testConfig(database.location()));
  auto result = server.upload(bodyOf(sampleRun()));
  ASSERT_TRUE(result);
  ASSERT_EQ(result->status, 200);
  const auto answer = answerOf(result);
  EXPECT_EQ(answer.ID, kRunID);
  EXPECT_TRUE(isReportID(answer.ReportID));
  // Read from the database as well, so that the id in the answer is known to be the stored one and
  // not merely well formed.
  EXPECT_EQ(database.reportOf(std::string(kRunID)), answer.ReportID);

  auto page = server.client().Get("/report/" + answer.ReportID);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  for (const auto* part : {"Node Alpha", "Node Bravo", "11.4 ms", "AS64501", "127.0.0.x"}) {
    EXPECT_NE(page->body.find(part), std::string::npos) << part;
  }
  auto missing = server.client().Get("/report/AAAAAAAAAAAA");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

// The figures of one node of a stored run, read back column by column: text as it is, a
// number as its value, "null" for none.
struct storedFigures {
  std::vector<std::string> texts;
  std::vector<std::optional<double>> numbers;
};

// Runs one query for each column and takes the values as text, so that the same code reads both
// stores. `texts` holds address and network; `numbers` holds eight entries in the order of the
// column list below, which expectSampleFigures relies on.
storedFigures figuresIn(const testDatabase& database, const std::string& runID,
                        const std::string& node) {
  const auto where = " FROM node_figures WHERE run_id = " + sqlLiteral(runID) +
                     " AND node = " + sqlLiteral(node);
  storedFigures out;
  for (const auto* column : {"address", "network"}) {
    const auto rows = database.query(std::string("SELECT ") + column + where);
    // With no row or several, the count takes the place of the value, as in "(0 rows)", so the
    // comparison fails with a message that tells why.
    out.texts.push_back(rows.size() == 1 ? rows[0] : "(" + std::to_string(rows.size()) + " rows)");
  }
  // The CASE turns a flag into 1 or 0 whether the store keeps it as a boolean or as an integer.
  for (const auto* column : {"CASE WHEN route_ok THEN 1 ELSE 0 END", "route_hops", "route_loss",
                             "route_avg_ms", "CASE WHEN tcp_ok THEN 1 ELSE 0 END", "tcp_ms",
                             "CASE WHEN status_ok THEN 1 ELSE 0 END", "status_ms"}) {
    // COALESCE gives a missing figure a text of its own, which keeps it apart from a figure of 0.
    const auto rows = database.query(std::string("SELECT COALESCE(CAST(") + column +
                                     " AS TEXT), 'null')" + where);
    // A wrong number of rows also ends up as no value here; the "(n rows)" entry in `texts` is
    // what tells the two apart.
    if (rows.size() != 1 || rows[0] == "null") {
      out.numbers.push_back(std::nullopt);
    } else {
      out.numbers.push_back(std::stod(rows[0]));
    }
  }
  return out;
}

// What the sample run's two nodes must leave in the figures, uploaded from `network`.
void expectSampleFigures(const testDatabase& database, const std::string& runID,
                         const std::string& network) {
  // In order: route passed, 2 hops, 0% loss, 11.8 ms on average, TCP passed in 11.4 ms, status
  // passed in 12.9 ms. The comparison is exact, so the figures must come back from the store and
  // its text form without rounding.
  const auto alpha = figuresIn(database, runID, "Node Alpha");
  EXPECT_EQ(alpha.texts, (std::vector<std::string>{"203.0.113.10", network}));
  EXPECT_EQ(alpha.numbers,
            (std::vector<std::optional<double>>{1, 2, 0, 11.8, 1, 11.4, 1, 12.9}));
  // A node whose host did not resolve: nothing but three failures.
  const auto bravo = figuresIn(database, runID, "Node Bravo");
  EXPECT_EQ(bravo.texts, (std::vector<std::string>{"", network}));
  // Only the three flags have a value, 0. The other five must be missing, since a 0 there would
  // read as a measured figure and pull down a median.
  EXPECT_EQ(bravo.numbers, (std::vector<std::optional<double>>{0, std::nullopt, std::nullopt,
                                                               std::nullopt, 0, std::nullopt, 0,
                                                               std::nullopt}));
}

// Counts nodes, not runs: a stored sampleRun adds two. A query that returns nothing gives -1,
// which no expected count matches.
std::int64_t figureRows(const testDatabase& database) {
  const auto rows = database.query("SELECT COUNT(*) FROM node_figures");
  return rows.empty() ? -1 : std::stoll(rows[0]);
}

TEST_P(StoredRuns, EachNodesFiguresAreStoredWithItsRunAndNeverTwice) {
  testServer server(testConfig(database.location()));
  const auto run = bodyOf(sampleRun());
  // The first upload stores the run and the next two are repeats, which are also answered 200. Two
  // rows must remain, not six.
  for (int i = 0; i < 3; ++i) {
    auto answer = server.upload(run);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200);
  }
  expectSampleFigures(database, std::string(kRunID), "127.0.0.x");
  EXPECT_EQ(figureRows(database), 2);
  // The same run id with other results is refused, and leaves the figures as they were.
  auto other = sampleRun();
  // Only one latency differs, and the run id is still kRunID, so this is a conflict and not a new
  // run.
  other.Checks[0].TCP.LatencyMS = 99;
  auto conflict = server.upload(bodyOf(other));
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->status, 409);
  expectSampleFigures(database, std::string(kRunID), "127.0.0.x");
  EXPECT_EQ(figureRows(database), 2);
}

TEST_P(StoredRuns, AnEarlierDatabaseIsUpgradedWithTheFiguresOfItsRuns) {
  // Three runs of two nodes each, from a schema without figures. Opening the server has to work
  // the figures out of the stored bodies: 3 × 2 = 6 rows.
  const auto earlier = makeVersionOneDatabase(database, 3);
  testServer server(testConfig(database.location()));
  // The port is 0 if the upgrade failed and the server did not open; the checks after this would
  // then only repeat that failure.
  ASSERT_NE(server.port(), 0);
  EXPECT_EQ(database.schemaVersion(), database.currentSchemaVersion());
  EXPECT_EQ(figureRows(database), 6);
  for (const auto& runID : earlier) expectSampleFigures(database, runID, "198.51.100.x");
  // The stores keep the time in different types, so both text forms are accepted: seconds since
  // 1970, or a timestamp of which only the start is compared. 1796896800 is 2026-12-10 10:00:00
  // UTC. The figures must carry the time the run arrived, not that of the upgrade.
  const auto when = database.query("SELECT CAST(received_at AS TEXT) FROM node_figures");
  ASSERT_EQ(when.size(), 6u);
  EXPECT_TRUE(when[0] == "1796896800" || when[0].starts_with("2026-12-10 10:00:00")) << when[0];

  // Its runs are served as before, and taken in as before.
  auto page = server.client().Get("/report/" + database.reportOf(earlier[0]));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // The repeat has to match a body stored under the earlier schema, and get the report id given
  // back then.
  auto repeated = server.upload(bodyOf(sampleRun(earlier[1])));
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->status, 200);
  EXPECT_EQ(answerOf(repeated).ReportID, database.reportOf(earlier[1]));
  auto fresh = server.upload(bodyOf(sampleRun()));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->status, 200);
  // Three earlier runs and the new one, the repeat adding nothing: 4 runs and 4 × 2 = 8 rows of
  // figures.
  EXPECT_EQ(database.runCount(), 4);
  EXPECT_EQ(figureRows(database), 8);
}

// The sample run with its first node far slower and losing half its probes.
upload slowRun() {
  // A new run id on each call, so that two slow runs are two reports and not a repeat.
  auto run = sampleRun(newRunID());
  auto& alpha = run.Checks[0];
  alpha.TCP.LatencyMS = 99;
  alpha.MC.LatencyMS = 200;
  // Only the field changes and the route report inside stays the sample's, so the 50% expected on
  // the page comes from this field.
  alpha.MTR.LossPercent = 50;
  return run;
}

// Without a page the text holds none of the phrases that tests look for, so a test expecting one
// fails and can print what it got.
std::string pageOf(testServer& server, const httplib::Result& stored) {
  auto page = server.client().Get("/report/" + answerOf(stored).ReportID);
  return page && page->status == 200 ? page->body : "(no page)";
}

TEST_P(StoredRuns, AReportStandsAgainstItsNodesUsualFigures) {
  testServer server(testConfig(database.location()));
  // An ASSERT in a lambda leaves only the lambda; the test itself goes on after it.
  const auto uploadAll = [&](int count) {
    for (int i = 0; i < count; ++i) {
      auto stored = server.upload(bodyOf(sampleRun(newRunID())));
      ASSERT_TRUE(stored);
      ASSERT_EQ(stored->status, 200);
    }
  };
  // One short of ten. The test pins down that nine earlier reports give no comparison and eleven
  // do, and says nothing about ten.
  uploadAll(9);
  // Nine reports before it are too few to call anything usual.
  auto early = server.upload(bodyOf(slowRun()));
  ASSERT_TRUE(early);
  const auto earlyPage = pageOf(server, early);
  EXPECT_EQ(earlyPage.find("Usual for this node"), std::string::npos);
  EXPECT_EQ(earlyPage.find("slower than usual"), std::string::npos);

  // The count is now 9 + 1 slow + 1 = 11. Sorted by TCP time that is ten times 11.4 and once 99,
  // so the sixth, the median, is 11.4. For the same reason the usual loss stays at 0% despite the
  // one run with 50%.
  uploadAll(1);
  // Eleven reports before it, one of them slow: the medians are the sample's own figures.
  auto late = server.upload(bodyOf(slowRun()));
  ASSERT_TRUE(late);
  const auto page = pageOf(server, late);
  // The factor is cut to a whole number, not rounded: 99 / 11.4 is about 8.7 and shows as 8, and
  // 200 / 12.9 is about 15.5 and shows as 15.
  for (const auto* part :
       {"(the median of its 11 reports in the 7 days before this one): TCP connect 11.4 ms, "
        "status 12.9 ms, loss 0%.",
        "TCP connect: 8\u00d7 slower than usual for this node (99.0 ms against 11.4 ms).",
        "Minecraft status: 15\u00d7 slower than usual for this node (200.0 ms against 12.9 ms).",
        "Loss: 50% of probes to the node lost, where it usually loses 0%."}) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
  // The node that never resolved has reports too, and no figures to compare.
  EXPECT_NE(page.find("(the median of its 11 reports in the 7 days before this one)."),
            std::string::npos);

  // A report of usual figures is not called out.
  auto usual = server.upload(bodyOf(sampleRun(newRunID())));
  ASSERT_TRUE(usual);
  // Twelve reports come before this one, ten usual and two slow, so the medians have not moved.
  // The page still states the usual figures and only leaves out the warnings.
  const auto usualPage = pageOf(server, usual);
  EXPECT_NE(usualPage.find("Usual for this node"), std::string::npos);
  EXPECT_EQ(usualPage.find("slower than usual"), std::string::npos);
  EXPECT_EQ(usualPage.find("where it usually loses"), std::string::npos);
}

// A run of an earlier database whose first node connected in `tcpMS`.
earlierRun earlierAt(std::string receivedAt, double tcpMS) {
  // Runs made here differ in id, time and TCP time only. Status and loss are therefore the
  // sample's in every run, and only the TCP median depends on which runs are counted.
  auto run = sampleRun(newRunID());
  run.Checks[0].TCP.LatencyMS = tcpMS;
  return {std::move(receivedAt), std::move(run)};
}

// For queries that return a single number. Anything but one row gives -1, as does an empty text,
// on which std::stoll would throw.
std::int64_t numberOf(const std::vector<std::string>& rows) {
  return rows.size() == 1 && !rows[0].empty() ? std::stoll(rows[0]) : -1;
}

// A report of last week: its window is read from the hours kept for its nodes, made from
// their figures by its first view, and from the reports on either side of them one by one.
TEST_P(StoredRuns, AnEarlierReportIsComparedThroughItsNodesKeptHours) {
  // The stores differ in the table that holds the figures and in how they write a time; the DELETE
  // near the end depends on it.
  const bool sqlite = database.kind() == storeKind::sqlite;
  // The window is (2026-12-03T10:30:00Z, 2026-12-10T10:30:00Z]; its kept hours run from
  // 2026-12-03T11:00 to 2026-12-10T10:00, the report's own hour read run by run.
  std::vector<earlierRun> runs = {
      earlierAt("2026-12-03T10:30:00Z", 500),  // where the window starts, left out
      earlierAt("2026-12-03T10:30:01Z", 10),   // before the first kept hour
      earlierAt("2026-12-03T11:00:00Z", 11),   // the first kept hour
      earlierAt("2026-12-05T08:15:00Z", 12),   earlierAt("2026-12-05T08:45:00Z", 13),
      earlierAt("2026-12-07T00:00:00Z", 14),   earlierAt("2026-12-08T23:59:59Z", 15),
      earlierAt("2026-12-09T12:00:00Z", 16),   earlierAt("2026-12-09T12:30:00Z", 17),
      earlierAt("2026-12-10T09:59:59Z", 18),   // the last kept hour
      earlierAt("2026-12-10T10:05:00Z", 19),   // the report's own hour
      earlierAt("2026-12-10T10:30:00Z", 20),   // another run in the same second
      earlierAt("2026-12-10T10:30:01Z", 600),  // after the report, left out
  };
  // Arrives in the same second as the run with 20 ms. That one is counted and this one is not, so
  // a report has to be kept out of its own median by its identity, not by its time.
  auto report = earlierAt("2026-12-10T10:30:00Z", 99);
  // Copied before the move below, which takes the id along with the run.
  const auto reportRun = report.run.ID;
  runs.push_back(std::move(report));
  makeVersionOneDatabase(database, runs);
  // Counted are the runs with 10 to 20 ms, eleven in all, and the sixth of them is 15. Letting in
  // the 500 or the 99 would change both the count and the median.
  const auto expected =
      "(the median of its 11 reports in the 7 days before this one): TCP connect 15.0 ms, "
      "status 12.9 ms, loss 0%.";
  // Opens a new server for each view and closes it after, so a later view can take nothing from an
  // earlier one's memory, only what is in the database. The first call also upgrades the version
  // one database.
  const auto view = [&] {
    testServer server(testConfig(database.location()));
    auto page = server.client().Get("/report/" + database.reportOf(reportRun));
    return page && page->status == 200 ? page->body : "(no page)";
  };

  const auto first = view();
  EXPECT_NE(first.find(expected), std::string::npos) << first;
  // 99 / 15 is 6.6, again cut to a whole number.
  EXPECT_NE(first.find("TCP connect: 6\u00d7 slower than usual for this node (99.0 ms against "
                       "15.0 ms)."),
            std::string::npos);
  // Every hour between is kept, those without reports too, for both nodes.
  const auto kept = [&](const std::string& node, const std::string& what) {
    return numberOf(database.query("SELECT " + what + " FROM node_hours WHERE node = " +
                                   sqlLiteral(node)));
  };
  // From 2026-12-03T11:00 up to 2026-12-10T11:00 would be 7 × 24 = 168 hours. The last one, from
  // 10:00, is the report's own and is not kept, which leaves 167.
  EXPECT_EQ(kept("Node Alpha", "COUNT(*)"), 7 * 24 - 1);
  // The runs with 11 to 18 ms. Of the eleven counted, the other three (10, 19 and 20) lie outside
  // the kept hours and are read one by one.
  EXPECT_EQ(kept("Node Alpha", "SUM(reports)"), 8);
  EXPECT_EQ(kept("Node Bravo", "SUM(reports)"), 8);

  // Nodes missing different hours (Alpha those before 2026-12-06, Bravo those from then on)
  // each make their own again, and count no report twice.
  database.query("DELETE FROM node_hours WHERE (node = 'Node Alpha' AND hour < 1796515200) "
                 "OR (node = 'Node Bravo' AND hour >= 1796515200)");
  // 1796515200 is 2026-12-06T00:00:00Z. Alpha has lost 61 hours with the runs of 11 to 13 ms,
  // Bravo the other 106 with those of 14 to 18 ms. A fill that took the hours missing for one node
  // as missing for both would count reports twice, and the sums below would pass 8.
  const auto remade = view();
  EXPECT_NE(remade.find(expected), std::string::npos) << remade;
  EXPECT_EQ(kept("Node Alpha", "COUNT(*)"), 7 * 24 - 1);
  EXPECT_EQ(kept("Node Alpha", "SUM(reports)"), 8);
  EXPECT_EQ(kept("Node Bravo", "COUNT(*)"), 7 * 24 - 1);
  EXPECT_EQ(kept("Node Bravo", "SUM(reports)"), 8);

  // With the figures of the kept hours gone, a view reads the same from the hours alone.
  database.query(sqlite ? "DELETE FROM node_figures WHERE received_at >= 1796295600 "
                          "AND received_at < 1796896800"
                        : "DELETE FROM run_figures WHERE received_at >= '2026-12-03T11:00:00Z' "
                          "AND received_at < '2026-12-10T10:00:00Z'");
  // Of the 14 runs the 8 in the kept hours have lost their figures. Left are 500, 10, 19, 20, 600
  // and the report itself: 6 runs of two nodes.
  EXPECT_EQ(figureRows(database), 2 * 6);
  // Five of the figures needed for the median are older or newer than the rows left, so the same
  // 15.0 ms can only come from what the hours hold: they keep the figures themselves, not just a
  // count.
  const auto again = view();
  EXPECT_NE(again.find(expected), std::string::npos) << again;
}

// Databases as earlier versions left them: figures kept, a row for each node, with no hours
// (version 2) or with them (version 3).
class EarlierFigures : public ::testing::TestWithParam<int> {
 protected:
  // The test parameter is the schema version here, so the store is taken from the macro directly.
  testDatabase database{MONITOR_TEST_STORE};
};

INSTANTIATE_TEST_SUITE_P(Versions, EarlierFigures, ::testing::Values(2, 3),
                         [](const auto& info) { return "Version" + std::to_string(info.param); });

// Builds the database of an earlier version backwards: runs are put in at version one, opening a
// store brings them to the current schema, and the tables are then rebuilt in the older shape.
// After that the server has to bring them forward again without losing a figure.
TEST_P(EarlierFigures, AreUpgraded) {
  const int version = GetParam();
  // The current version needs no upgrade, and which one that is depends on the store.
  if (version == database.currentSchemaVersion()) {
    GTEST_SKIP() << "the store's current version";
  }
  const auto earlier = makeVersionOneDatabase(database, 2);
  // Opened only for the upgrade and closed at once, so that no store is using the tables while
  // they are changed below.
  openRunStore(database.location())->reset();
  if (version == 2) database.query("DROP TABLE node_hours");
  if (database.kind() == storeKind::postgres) {
    // Those versions kept a row for each node, keyed by run and node.
    database.query(
        "CREATE TABLE by_node (run_id text NOT NULL REFERENCES runs (run_id) ON DELETE CASCADE, "
        "node text NOT NULL, address text NOT NULL, received_at timestamptz NOT NULL, network "
        "text NOT NULL, route_ok boolean NOT NULL, route_hops bigint, route_loss double "
        "precision, route_avg_ms double precision, tcp_ok boolean NOT NULL, tcp_ms double "
        "precision, status_ok boolean NOT NULL, status_ms double precision, PRIMARY KEY "
        "(run_id, node))");
    // The rows are copied while node_figures can still be read; the statements after this remove
    // what it reads from.
    database.query(
        "INSERT INTO by_node SELECT run_id, node, address, received_at, network, route_ok, "
        "route_hops, route_loss, route_avg_ms, tcp_ok, tcp_ms, status_ok, status_ms FROM "
        "node_figures");
    // In this store node_figures is a view over run_figures. It goes first, because PostgreSQL
    // does not drop a table that a view depends on, and because by_node is about to take its name.
    database.query("DROP VIEW node_figures");
    database.query("DROP TABLE run_figures");
    database.query("ALTER TABLE by_node RENAME TO node_figures");
    database.query("CREATE INDEX node_figures_by_node ON node_figures (node, received_at)");
  } else {
    // That version kept the SQLite figures in the order of node and time.
    database.query(
        "CREATE TABLE by_node (node TEXT NOT NULL, received_at INTEGER NOT NULL, run_id TEXT "
        "NOT NULL REFERENCES runs (run_id), address TEXT NOT NULL, network TEXT NOT NULL, "
        "route_ok INTEGER NOT NULL, route_hops INTEGER, route_loss REAL, route_avg_ms REAL, "
        "tcp_ok INTEGER NOT NULL, tcp_ms REAL, status_ok INTEGER NOT NULL, status_ms REAL, "
        "PRIMARY KEY (node, received_at, run_id)) STRICT, WITHOUT ROWID");
    // SELECT * fills the columns by position, so by_node above must list them in the same order as
    // the store's own table.
    database.query("INSERT INTO by_node SELECT * FROM node_figures");
    database.query("DROP TABLE node_figures");
    database.query("ALTER TABLE by_node RENAME TO node_figures");
  }
  // Set after the tables have their older shape and before the server opens, since the number and
  // the tables have to agree when the upgrade starts.
  database.setSchemaVersion(version);

  testServer server(testConfig(database.location()));
  ASSERT_NE(server.port(), 0);
  EXPECT_EQ(database.schemaVersion(), database.currentSchemaVersion());
  // Two runs of two nodes. More would mean that the upgrade had added figures to those already
  // there.
  EXPECT_EQ(figureRows(database), 4);
  // Hours are made when a report is viewed, and none has been, so the upgrade must leave the table
  // present and empty.
  EXPECT_EQ(numberOf(database.query("SELECT COUNT(*) FROM node_hours")), 0);
  expectSampleFigures(database, earlier[1], "198.51.100.x");
  expectSampleFigures(database, earlier[0], "198.51.100.x");
  // A new upload shows that the upgraded tables can also be written: 4 + 2 = 6 rows.
  auto stored = server.upload(bodyOf(sampleRun(newRunID())));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, 200);
  EXPECT_EQ(figureRows(database), 6);
}

TEST_P(StoredRuns, RetryOfTheSameRunGetsTheSameReportAndStoresOnce) {
  testServer server(testConfig(database.location()));
  const auto run = bodyOf(sampleRun());

  auto first = server.upload(run);
  auto second = server.upload(run);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(second->status, 200);
  // The sender of a repeat cannot know whether its first upload arrived, so both answers must lead
  // to the same report.
  EXPECT_EQ(answerOf(first).ReportID, answerOf(second).ReportID);
  EXPECT_EQ(database.runCount(), 1);
}

TEST_P(StoredRuns, SameRunIDWithOtherResultsIsAConflict) {
  testServer server(testConfig(database.location()));
  auto first = server.upload(bodyOf(sampleRun()));
  ASSERT_TRUE(first);
  const auto reportID = answerOf(first).ReportID;

  auto changed = sampleRun();
  changed.Checks[0].TCP.LatencyMS = 99.9;
  auto second = server.upload(bodyOf(changed));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 409);
  EXPECT_EQ(answerOf(second).Error, "this run id was already uploaded with different results");
  EXPECT_EQ(database.runCount(), 1);

  auto page = server.client().Get("/report/" + reportID);
  ASSERT_TRUE(page);
  // The refused upload must not have replaced the stored one: the page still shows the first TCP
  // time and nothing of the second.
  EXPECT_NE(page->body.find("11.4 ms"), std::string::npos);
  EXPECT_EQ(page->body.find("99.9"), std::string::npos);
}

TEST_P(StoredRuns, ConcurrentRetriesStoreOnce) {
  testServer server(testConfig(database.location()));
  const auto run = bodyOf(sampleRun());

  constexpr int kSenders = 8;
  // Sized before the threads start, so each writes an element of its own and no lock is needed.
  std::vector<std::string> reportIDs(kSenders);
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.emplace_back([&, i] {
      auto result = server.upload(run);
      // A failed upload leaves its element empty, which the comparison below then finds.
      if (result && result->status == 200) reportIDs[i] = answerOf(result).ReportID;
    });
  }
  for (auto& sender : senders) sender.join();
  for (const auto& id : reportIDs) EXPECT_EQ(id, reportIDs[0]);
  // Needed beside the comparison: if every upload had failed, all the ids would be equal and
  // empty.
  EXPECT_TRUE(isReportID(reportIDs[0]));
  EXPECT_EQ(database.runCount(), 1);
}

TEST_P(StoredRuns, RunsSurviveARestart) {
  std::string reportID;
  {
    // The end of this block stops the server and waits for its thread, so the second one opens a
    // database that nobody else is using.
    testServer server(testConfig(database.location()));
    auto result = server.upload(bodyOf(sampleRun()));
    ASSERT_TRUE(result);
    reportID = answerOf(result).ReportID;
  }
  testServer server(testConfig(database.location()));
  auto retry = server.upload(bodyOf(sampleRun()));
  ASSERT_TRUE(retry);
  // The second server has not seen this run before, so the id can only have come from the
  // database.
  EXPECT_EQ(answerOf(retry).ReportID, reportID);
  auto page = server.client().Get("/report/" + reportID);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

TEST_P(StoredRuns, LargestBodyIsStoredByteForByte) {
  testServer server(testConfig(database.location()));
  // A valid run padded with white space to the limit is read; one byte more is refused.
  std::string largest = bodyOf(sampleRun());
  // White space after the JSON value is still valid, so the padding changes the size and nothing
  // else.
  largest.resize(kMaxUploadBytes, ' ');
  auto accepted = server.upload(largest);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, 200);
  // The same bytes again are a repeat, not a conflict: the body came back whole.
  auto again = server.upload(largest);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(answerOf(again).ReportID, answerOf(accepted).ReportID);

  // A single space more. It must be turned down for its size, before the store could take it for a
  // conflict with the run already there.
  auto refused = server.upload(largest + " ");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  EXPECT_EQ(answerOf(refused).Error, "request body too large");
  EXPECT_EQ(database.runCount(), 1);
}

TEST_P(StoredRuns, ReportIDThatIsTakenIsReplacedByANewOne) {
  // The id source hands out the same id twice before a fresh one.
  const std::string taken = "TakenTaken-1";
  // Calls 0 and 1 give the taken id, later ones a new id. The first save uses call 0, the second
  // collides on call 1 and has to ask again. The lambda holds references to this counter and to
  // `taken`, so both are declared before the store.
  int handedOut = 0;
  auto store = openRunStore(database.location(), {.reportIDs = [&]() -> Result<std::string> {
                              if (handedOut++ < 2) return taken;
                              return newReportID();
                            }});
  ASSERT_TRUE(store) << store.error().text();
  const auto body = bodyOf(sampleRun());
  auto first = saveNow(**store, std::string(kRunID), body);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->result, runStore::outcome::stored);
  EXPECT_EQ(first->reportID, taken);

  const auto otherID = newRunID();
  auto second = saveNow(**store, otherID, bodyOf(sampleRun(otherID)));
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(second->result, runStore::outcome::stored);
  EXPECT_TRUE(isReportID(second->reportID)) << second->reportID;
  EXPECT_NE(second->reportID, taken);
  // At least three and not exactly three: the store may ask for more ids than it uses.
  EXPECT_GE(handedOut, 3);
  EXPECT_EQ(database.runCount(), 2);
}

// "2024-05-01T12:34:56Z"
bool isUTCTime(std::string_view text) {
  // A '0' in the shape stands for a digit, and any other character for itself. Only the form is
  // checked, so "9999-99-99T99:99:99Z" would pass as well.
  constexpr std::string_view kShape = "0000-00-00T00:00:00Z";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast matters for bytes above 127: where char is signed they are negative, and
    // std::isdigit is undefined for those.
    const bool fits = kShape[i] == '0' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0
                                       : text[i] == kShape[i];
    if (!fits) return false;
  }
  return true;
}

TEST_P(StoredRuns, FoundReportIsTheRunAsItArrived) {
  auto store = openRunStore(database.location());
  ASSERT_TRUE(store) << store.error().text();
  // Bytes that are no valid UTF-8 come back as they were sent.
  const auto body = bodyOf(sampleRun()) + " \xFF\xFE ";
  // saveNow passes the body on whether or not readUpload accepts it; if it does not, the run is
  // saved without figures.
  auto saved = saveNow(**store, std::string(kRunID), body);
  ASSERT_TRUE(saved) << saved.error().text();
  ASSERT_EQ(saved->result, runStore::outcome::stored);

  auto found = findNow(**store, saved->reportID);
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_TRUE(found->available);
  ASSERT_TRUE(found->run);
  EXPECT_EQ(found->run->runID, kRunID);
  EXPECT_EQ(found->run->reportID, saved->reportID);
  EXPECT_EQ(found->run->uploader, "127.0.0.1");
  EXPECT_EQ(found->run->body, body);
  EXPECT_TRUE(isUTCTime(found->run->receivedAt)) << found->run->receivedAt;

  // An id that no run has is not an error. The lookup succeeds, says the database was available,
  // and holds no run, so callers can tell "not found" from "cannot say now".
  auto missing = findNow(**store, "AAAAAAAAAAAA");
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_TRUE(missing->available);
  EXPECT_FALSE(missing->run);
}

TEST_P(StoredRuns, SchemaCarriesAVersionAndANewerOneIsLeftAlone) {
  {
    auto store = openRunStore(database.location());
    ASSERT_TRUE(store) << store.error().text();
    ASSERT_TRUE(saveNow(**store, std::string(kRunID), bodyOf(sampleRun())));
  }
  EXPECT_EQ(database.schemaVersion(), database.currentSchemaVersion());
  // Opening a second time at the current version must work and change nothing. The store is closed
  // again before the version is altered.
  auto reopened = openRunStore(database.location());
  ASSERT_TRUE(reopened) << reopened.error().text();
  reopened->reset();

  const auto newer = std::to_string(database.currentSchemaVersion() + 1);
  // One above the current version stands for a database that a later program has written. Opening
  // it has to fail with the version in the message, and the stored run has to be there afterwards.
  database.setSchemaVersion(database.currentSchemaVersion() + 1);
  auto opened = openRunStore(database.location());
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().text().find("the schema is version " + newer), std::string::npos)
      << opened.error().text();
  EXPECT_EQ(database.runCount(), 1);
}

TEST_P(StoredRuns, ProgramServesUntilTerminatedAndNeverWritesTheToken) {
  scratchDirectory directory;
  serverProgram program(
      {"--nodes", writeNodeFile(directory), "--listen", "127.0.0.1:0", "--db", database.location()},
      std::string(kToken));
  ASSERT_TRUE(program.started());
  const int port = program.waitForPort();
  ASSERT_NE(port, 0) << program.out() << program.err();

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
  // Waits until the output names the report, so the text searched for the token at the end
  // includes what the program writes about an accepted upload.
  ASSERT_TRUE(program.waitForOutput(reportID, kChildDeadline));

  program.signal(SIGTERM);
  // SIGTERM must lead to an ordinary exit with status 0, after which the output is complete and
  // the database is no longer in use.
  EXPECT_EQ(program.finish(kChildDeadline), 0) << program.err();
  EXPECT_EQ(database.runCount(), 1);

  std::vector<std::string> texts{program.out(), program.err()};
  if (database.kind() == storeKind::sqlite) {
    texts.push_back(vexal::testing::readFile(database.location()));
    // Shows that the bytes read are those of the database with the run in it. Looking for the
    // token in an empty or wrong file would find nothing and prove nothing.
    EXPECT_NE(texts.back().find(std::string(kRunID)), std::string::npos);
  } else {
    // Without a file to read, the stored body is searched instead; encode() turns the bytes into
    // text.
    texts.push_back(database.query("SELECT encode(body, 'escape') FROM runs").at(0));
  }
  for (const auto& text : texts) EXPECT_EQ(text.find(kToken), std::string::npos);
}

TEST_P(StoredRuns, ProgramTerminatedUnderLoadAnswersEveryUploadItReceived) {
  runningProgram running(database.location());
  ASSERT_NE(running.port, 0) << running.program.err();
  uploadLoad load(running.port, 8);
  // With forty answers in, the eight clients are in full swing when the signal comes, rather than
  // still connecting.
  EXPECT_TRUE(waitForAnswers(load, 40));
  running.program.signal(SIGTERM);
  // Nobody calls stop(): the clients go on sending until a connection is refused, so uploads keep
  // coming all through the shutdown.
  load.join();
  EXPECT_EQ(running.program.finish(kChildDeadline), 0) << running.program.err();

  EXPECT_GE(load.answeredCount(), 40u);
  EXPECT_EQ(load.unanswered(), 0);
  EXPECT_EQ(load.refused(), 0);
  EXPECT_EQ(load.unavailableCount(), 0u);
  // Equal both ways: no answered run is missing, and no run was stored whose client did not get
  // its answer.
  EXPECT_EQ(database.runIDs(), load.answered());
}

TEST_P(StoredRuns, ProgramKilledUnderLoadKeepsEveryUploadItAnswered) {
  runningProgram running(database.location());
  ASSERT_NE(running.port, 0) << running.program.err();
  uploadLoad load(running.port, 8);
  EXPECT_TRUE(waitForAnswers(load, 40));
  running.program.signal(SIGKILL);
  load.join();
  // A child ended by a signal is reported as 128 plus its number, as a shell does: 128 + 9 = 137.
  EXPECT_EQ(running.program.finish(kChildDeadline), 128 + SIGKILL);

  const auto answered = load.answered();
  const auto stored = database.runIDs();
  EXPECT_GE(answered.size(), 40u);
  // Checked in one direction only. A run may have been stored just before the kill with its answer
  // still unsent, so the database may hold more than was answered.
  for (const auto& runID : answered) EXPECT_TRUE(stored.contains(runID)) << runID;
}

// One store for each build of this program, with its name as the suffix of the test names.
INSTANTIATE_TEST_SUITE_P(Store, StoredRuns, ::testing::Values(MONITOR_TEST_STORE),
                         [](const auto& info) { return nameOf(info.param); });

}  // namespace
