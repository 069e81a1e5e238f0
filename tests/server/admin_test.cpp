// The provider's side of the server: the admin listener's paths, its metrics read by
// Prometheus's own checker, and the overview's figures as the store reads them, against the
// store that MONITOR_TEST_STORE names in this test program.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "run_store.h"
#include "server_fixture.h"
#include "server_program.h"
#include "test_database.h"

namespace vexal::server::testing {
namespace {

// Runs a whole server, or a run store alone, against a database of the chosen kind and checks what
// comes back. The tests of paths, health, metrics and the page start a testServer on the fixture's
// database and compare what its public and admin clients receive. The test of the figures skips
// HTTP: it saves runs into a store opened on the same kind of database and reads the overview
// through a callback turned into a wait. The free functions between the tests parse a scrape, run
// promtool on it, build runs with chosen latencies and wait for an overview.
class Admin : public ::testing::TestWithParam<storeKind> {
 protected:
  // GoogleTest builds a new fixture for each test, so every test has a database object of its own.
  // As a member it also outlives the server or store that a test body opens on its location.
  testDatabase database{GetParam()};
};

struct pathCase {
  std::string path;
  bool admin;  // served by the admin listener, else by the public one
};

TEST_P(Admin, EachListenerServesItsOwnPathsAndNoneOfTheOthers) {
  testServer server(testConfig(database.location(), true));
  ASSERT_NE(server.adminPort(), 0);
  ASSERT_NE(server.adminPort(), server.port());
  // The report paths below answer 200 only for a report that exists, so one run is stored first
  // and its ID goes into them.
  auto stored = server.upload(bodyOf(sampleRun()));
  ASSERT_EQ(statusOf(stored), 200);
  const auto reportID = answerOf(stored).ReportID;
  const std::vector<pathCase> cases = {
      {"/healthz", true},
      {"/metrics", true},
      {"/overview", true},
      {"/%68ealthz", true},  // the same path, escaped, is still only the admin's
      {"/api/nodes", false},
      {"/report/" + reportID, false},
      {"/api/reports/" + reportID, false},
  };
  for (const auto& c : cases) {
    auto publicAnswer = server.client().Get(c.path);
    auto adminAnswer = server.adminClient().Get(c.path);
    // Both answers must exist before their status is read; a failed connection gives an empty
    // result, and dereferencing that would be undefined.
    ASSERT_TRUE(publicAnswer && adminAnswer) << c.path;
    if (c.admin) {
      EXPECT_EQ(publicAnswer->status, 404) << c.path;
      EXPECT_EQ(adminAnswer->status, 200) << c.path;
    } else {
      EXPECT_EQ(publicAnswer->status, 200) << c.path;
      EXPECT_EQ(adminAnswer->status, 404) << c.path;
    }
  }
  // The table above is fetched with GET only, so the upload path is tried on the admin listener
  // separately. The run count of 1 is the upload made at the start: this one added nothing.
  auto upload = server.adminClient().Post("/api/results", bodyOf(sampleRun()), "application/json");
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->status, 404);
  EXPECT_EQ(database.runCount(), 1);
}

TEST_P(Admin, NoAdminListenerUnlessOneIsAskedFor) {
  testServer server(testConfig(database.location()));
  EXPECT_EQ(server.adminPort(), 0);
  // Without an admin listener its paths do not move to the public one: health stays a 404 there.
  EXPECT_EQ(statusOf(server.client().Get("/healthz")), 404);
}

TEST_P(Admin, HealthIsTheDatabaseAnswering) {
  testServer server(testConfig(database.location(), true));
  auto health = server.adminClient().Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "ok\n");
  // A cached "ok" could hide a database that has since stopped answering.
  EXPECT_EQ(health->get_header_value("Cache-Control"), "no-store");
}

// Each sample of a scrape by its name and labels, as Prometheus's text format writes them.
std::map<std::string, double> samplesOf(const std::string& scrape) {
  std::map<std::string, double> out;
  std::istringstream lines(scrape);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    // The value follows the last space, and a label's value may itself hold spaces, so the search
    // runs from the end. The line `a_total{b="c d"} 2` gives the key `a_total{b="c d"}` and the
    // value 2. A timestamp after the value would be taken for the value.
    const auto space = line.rfind(' ');
    if (space == std::string::npos) continue;
    out[line.substr(0, space)] = std::strtod(line.c_str() + space + 1, nullptr);
  }
  return out;
}

// What `promtool check metrics` says of a scrape: nothing when it finds no fault.
std::string promtoolFaults(const std::string& scrape) {
  const vexal::testing::scratchDirectory directory;
  const auto file = directory.path() / "scrape.txt";
  // The temporary stream closes at the end of this statement, so the whole scrape is on disk
  // before the child reads it.
  std::ofstream(file, std::ios::binary) << scrape;
  // promtool reads the metrics from standard input, which the shell redirects from the file. The
  // arguments after the script become $0, the promtool program, and $1, the file, so neither path
  // needs quoting inside the script. With exec, the exit status is promtool's own.
  vexal::testing::childProcess check(
      {.arguments = {"sh", "-c", "exec \"$0\" check metrics < \"$1\"", MONITOR_PROMTOOL,
                     file.string()}});
  const auto status = check.finish(std::chrono::seconds(60));
  // An empty status does not equal 0, so a run that gave none within the deadline is reported as a
  // fault, with "none" for its exit code.
  if (status == 0) return "";
  return "promtool exit " + (status ? std::to_string(*status) : "none") + ": " + check.out() +
         check.err();
}

TEST_P(Admin, MetricsPassPrometheusChecksAndCountWhatHappened) {
  testServer server(testConfig(database.location(), true));
  // The checks in here are EXPECT, since ASSERT returns without a value and this lambda returns
  // the body. A failed scrape gives an empty string.
  auto scrape = [&] {
    auto answer = server.adminClient().Get("/metrics");
    EXPECT_TRUE(answer && answer->status == 200);
    if (answer) {
      EXPECT_EQ(answer->get_header_value("Content-Type"),
                "text/plain; version=0.0.4; charset=utf-8");
    }
    return answer ? answer->body : "";
  };
  const auto before = scrape();
  EXPECT_EQ(promtoolFaults(before), "");
  auto first = samplesOf(before);
  EXPECT_EQ(first[R"(vexal_monitor_uploads_total{outcome="stored"})"], 0);
  EXPECT_GT(first["process_resident_memory_bytes"], 0);
  EXPECT_GT(first["process_open_fds"], 0);
  EXPECT_GT(first["process_start_time_seconds"], 0);

  const auto run = bodyOf(sampleRun());
  // The same body goes twice: the first counts as stored, the second as repeated, and both answer
  // 200. The five uploads up to the oversized one make the 5 expected for the results route: two
  // 200s and one each of 401, 400 and 413.
  ASSERT_EQ(statusOf(server.upload(run)), 200);
  ASSERT_EQ(statusOf(server.upload(run)), 200);
  ASSERT_EQ(statusOf(server.upload(run, "Bearer wrong")), 401);
  ASSERT_EQ(statusOf(server.upload("{\"id\":")), 400);
  ASSERT_EQ(statusOf(server.upload(std::string(kMaxUploadBytes + 1, ' '))), 413);
  ASSERT_EQ(statusOf(server.client().Get("/api/nodes")), 200);

  // The expected count of 1 for the metrics route is the first scrape; this one is not yet counted
  // in its own answer.
  const auto after = scrape();
  EXPECT_EQ(promtoolFaults(after), "");
  auto samples = samplesOf(after);
  const std::map<std::string, double> expected = {
      {R"(vexal_monitor_uploads_total{outcome="stored"})", 1},
      {R"(vexal_monitor_uploads_total{outcome="repeated"})", 1},
      {R"(vexal_monitor_uploads_total{outcome="refused_token"})", 1},
      {R"(vexal_monitor_uploads_total{outcome="refused_malformed"})", 1},
      {R"(vexal_monitor_uploads_total{outcome="refused_too_large"})", 1},
      {R"(vexal_monitor_uploads_total{outcome="conflict"})", 0},
      {R"(vexal_monitor_uploads_total{outcome="unavailable"})", 0},
      {R"(vexal_monitor_requests_total{route="results",status="200"})", 2},
      {R"(vexal_monitor_requests_total{route="results",status="401"})", 1},
      {R"(vexal_monitor_requests_total{route="results",status="413"})", 1},
      {R"(vexal_monitor_requests_total{route="nodes",status="200"})", 1},
      {R"(vexal_monitor_requests_total{route="metrics",status="200"})", 1},
      {R"(vexal_monitor_request_duration_seconds_count{route="results"})", 5},
      // The run and its repeat, each a batch of its own.
      {"vexal_monitor_store_batch_runs_count", 2},
      {"vexal_monitor_store_batch_runs_sum", 2},
      {"vexal_monitor_store_batch_seconds_count", 2},
      {"vexal_monitor_store_reconnects_total", 0},
  };
  for (const auto& [sample, value] : expected) {
    // This must come before the lookup: operator[] would add a missing sample as 0, and the zeros
    // expected above would then pass without the server writing them.
    ASSERT_TRUE(samples.contains(sample)) << sample << " in\n" << after;
    EXPECT_EQ(samples[sample], value) << sample;
  }
  // This scrape's connection at least; an earlier one may not have been closed yet.
  EXPECT_GE(samples[R"(vexal_monitor_open_connections{listener="admin"})"], 1);
  EXPECT_TRUE(samples.contains(R"(vexal_monitor_open_connections{listener="public"})"));
}

// One run whose first node, "Node Alpha", had the figures given; its second, "Node Bravo",
// did not resolve.
upload runWith(std::string id, bool tcpOK, std::optional<double> tcpMS,
               std::optional<double> statusMS, std::optional<double> loss) {
  auto run = sampleRun(id);
  auto& alpha = run.Checks[0];
  alpha.TCP.OK = tcpOK;
  // Set whatever tcpOK says, so a failed connect can still carry a latency, as the third run of
  // the overview test does with 30 ms.
  alpha.TCP.LatencyMS = tcpMS;
  alpha.TCP.Error = tcpOK ? "" : "Connect: connection refused";
  alpha.MC.LatencyMS = statusMS;
  alpha.MTR.LossPercent = loss;
  return run;
}

Result<runStore::overviewRead> overviewNow(runStore& store, std::vector<std::string> nodes,
                                           std::int64_t now) {
  // The promise is shared with the callback, so an answer that arrives after the wait below has
  // given up still finds it alive.
  auto promise = std::make_shared<std::promise<Result<runStore::overviewRead>>>();
  auto answer = promise->get_future();
  store.readOverview(std::move(nodes), now, [promise](Result<runStore::overviewRead> read) {
    promise->set_value(std::move(read));
  });
  if (answer.wait_for(kChildDeadline) != std::future_status::ready) return fail("no answer");
  return answer.get();
}

TEST_P(Admin, OverviewReadsEachNodesFiguresOfTheStoredRuns) {
  auto opened = openRunStore(database.location());
  ASSERT_TRUE(opened) << opened.error().text();
  auto& store = **opened;
  struct sent {
    upload run;
    std::string uploader;
  };
  const std::vector<sent> runs = {
      {runWith("a0000000-0000-4000-8000-000000000001", true, 10, 11, 0), "203.0.113.7"},
      {runWith("a0000000-0000-4000-8000-000000000002", true, 20, 13, 0), "203.0.113.8"},
      {runWith("a0000000-0000-4000-8000-000000000003", false, 30, std::nullopt, 50),
       "198.51.100.9"},
      {runWith("a0000000-0000-4000-8000-000000000004", true, 40, 17, 100), "203.0.113.9"},
  };
  for (const auto& [run, uploader] : runs) {
    auto promise = std::make_shared<std::promise<Result<runStore::saved>>>();
    auto done = promise->get_future();
    store.save(
        {.runID = run.ID, .uploader = uploader, .body = bodyOf(run), .figures = figuresOf(run)},
        [promise](Result<runStore::saved> saved) { promise->set_value(std::move(saved)); });
    // Each save is waited for before the next begins, and all are stored before the overview is
    // read.
    ASSERT_EQ(done.wait_for(kChildDeadline), std::future_status::ready);
    auto saved = done.get();
    ASSERT_TRUE(saved && saved->result == runStore::outcome::stored);
  }
  // A node that only an upload names is not the provider's, and a run outside the week is
  // not in it: both are left out.
  auto stranger = runWith("a0000000-0000-4000-8000-000000000005", true, 999, 999, 0);
  // Only the first check is renamed. The second still names Node Bravo, so this run counts there,
  // which is why Bravo has 5 reports and Alpha 4.
  stranger.Checks[0].Node = "Stranger";
  ASSERT_TRUE(saveNow(store, stranger.ID, bodyOf(stranger)));

  // Taken after the last save, because a read leaves out runs later than its now, as the read in
  // the past at the end shows.
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  auto read = overviewNow(store, {"Node Alpha", "Node Bravo", "Node Charlie"}, now);
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_TRUE(read->available);
  const auto& figures = read->figures;
  EXPECT_EQ(figures.now, now);
  ASSERT_EQ(figures.nodes.size(), 3u);
  EXPECT_EQ(figures.nodes[0].node, "Node Alpha");
  // The percentiles interpolate between sorted values. TCP has 10, 20, 30, 40, the failed
  // connect's 30 included: the median is 25, and the 90th percentile lies at 0.9 * 3 = 2.7, so 30
  // + 0.7 * 10 = 37. Status has 11, 13, 17, the run without a value left out: the median is 13,
  // and position 1.8 gives 13 + 0.8 * 4 = 16.2. Loss has 0, 0, 50, 100, with median 25.
  const windowFigures alpha{.reports = 4,
                            .routeFailed = 0,
                            .tcpFailed = 1,
                            .statusFailed = 0,
                            .tcpMedianMS = 25,
                            .tcpP90MS = 37,
                            .statusMedianMS = 13,
                            .statusP90MS = 16.2,
                            .lossMedian = 25};
  // All the runs were saved moments ago, so the day and the week hold the same ones and must
  // agree.
  for (const auto* window : {&figures.nodes[0].day, &figures.nodes[0].week}) {
    EXPECT_EQ(window->reports, alpha.reports);
    EXPECT_EQ(window->tcpFailed, alpha.tcpFailed);
    EXPECT_EQ(window->routeFailed, alpha.routeFailed);
    EXPECT_EQ(window->tcpMedianMS, alpha.tcpMedianMS);
    ASSERT_TRUE(window->tcpP90MS);
    // Interpolated values may differ in their last bits, so these are compared with a tolerance;
    // the optional is checked first because it is dereferenced.
    EXPECT_DOUBLE_EQ(*window->tcpP90MS, *alpha.tcpP90MS);
    EXPECT_EQ(window->statusMedianMS, alpha.statusMedianMS);
    ASSERT_TRUE(window->statusP90MS);
    EXPECT_DOUBLE_EQ(*window->statusP90MS, *alpha.statusP90MS);
    EXPECT_EQ(window->lossMedian, alpha.lossMedian);
  }
  // Every check of Bravo failed: it did not resolve.
  const auto& bravo = figures.nodes[1].week;
  EXPECT_EQ(bravo.reports, 5);
  EXPECT_EQ(bravo.routeFailed, 5);
  EXPECT_EQ(bravo.tcpFailed, 5);
  EXPECT_EQ(bravo.statusFailed, 5);
  EXPECT_FALSE(bravo.tcpMedianMS);
  // A node asked for that no run names still gets its entry, in the order asked, with zero
  // reports.
  EXPECT_EQ(figures.nodes[2].week.reports, 0);
  // Every run had trouble at Bravo; the network of the refused connect had it at Alpha too.
  const std::vector<networkTrouble> networks = {
      {"203.0.113.x", 6, 3},
      {"198.51.100.x", 2, 2},
      {"127.0.0.x", 1, 1},
  };
  EXPECT_EQ(figures.networks, networks);

  // Seen from an hour more than a week ago, the runs just saved lie in the future, so the week's
  // window must end at its now as well as begin before it.
  auto past = overviewNow(store, {"Node Alpha"}, now - kOverviewWeekSeconds - 3600);
  ASSERT_TRUE(past);
  ASSERT_EQ(past->figures.nodes.size(), 1u);
  EXPECT_EQ(past->figures.nodes[0].week.reports, 0);
}

TEST_P(Admin, OverviewPageStandsAloneAndNamesTheServedNodes) {
  testServer server(testConfig(database.location(), true));
  ASSERT_EQ(statusOf(server.upload(bodyOf(sampleRun()))), 200);
  auto page = server.adminClient().Get("/overview");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"),
            std::string::npos);
  // These names come from the server's own nodes: the uploaded run calls its nodes "Node Alpha"
  // and "Node Bravo", which would not match the longer names.
  for (const auto* node : {"Demo Node Alpha", "Demo Node Bravo"}) {
    EXPECT_NE(page->body.find(node), std::string::npos) << node;
  }
  EXPECT_EQ(page->body.find("<script"), std::string::npos);
}

// Each build of this program tests the one store kind its macro names, and that kind is printed
// into the test names.
INSTANTIATE_TEST_SUITE_P(Store, Admin, ::testing::Values(MONITOR_TEST_STORE),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace vexal::server::testing
