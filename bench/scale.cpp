// The provider's pages on a large database, on loopback only: the bench seeds an SQLite file
// and a PostgreSQL database of its own (a throwaway cluster) with --runs stored runs of 5
// nodes each (default 1,000,000), spread evenly over the --days before now (default 365),
// each run with its node figures as the server stores them; then starts this build's server
// on each (or --server PATH) with its admin listener and times, as a client sees them:
//   overview  GET /overview, the week of every node and the networks with the most trouble;
//   report    GET /report/<id> of the newest run, its comparison with each node's week included.
// One line per store, last: scale: store=S runs=N days=D seed_s=N overview_ms=MEDIAN
// overview_max_ms=N report_first_ms=N report_ms=MEDIAN report_max_ms=N, where the first view
// of the report makes the kept hours of its nodes' week, which later views read.
// Exits non-zero when the overview takes more than 1 s on PostgreSQL or 2 s on SQLite, or a
// report page more than 50 ms (medians).
#include <httplib.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "client/records.h"
#include "postgres_cluster.h"
#include "scratch_directory.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vexal::testing::childProcess;
using vexal::testing::postgresCluster;
using vexal::testing::scratchDirectory;

constexpr int kNodes = 5;
constexpr int kOverviewViews = 5;
constexpr int kReportViews = 30;
constexpr double kOverviewBudgetPostgresMS = 1000;
constexpr double kOverviewBudgetSQLiteMS = 2000;
constexpr double kReportBudgetMS = 50;
constexpr const char* kToken = "scale-bench-token-0123456789abcdef";

struct settings {
  std::string server = MONITOR_SERVER_PROGRAM;
  long long runs = 1'000'000;
  long long days = 365;
  std::vector<std::string> stores = {"sqlite", "postgres"};
};

std::string nodeName(int k) {
  return "Scale Node " + std::to_string(k);
}

// Every seeded run has this body: 5 nodes that answered, as an agent uploads them.
std::string runBody() {
  vexal::upload run;
  run.ID = "00000000-0000-4000-8000-000000000001";
  for (int k = 1; k <= kNodes; ++k) {
    vexal::nodeChecks node;
    node.Node = nodeName(k);
    node.Address = "127.0.0." + std::to_string(10 + k);
    node.MTR = {.OK = true, .Hops = 8, .LossPercent = 0, .AverageMS = 24.5};
    node.TCP = {.OK = true, .LatencyMS = 21.0 + k};
    node.MC.OK = true;
    node.MC.LatencyMS = 33.0 + k;
    node.MC.Version = "1.21.4";
    run.Checks.push_back(node);
  }
  return vexal::toJSON(run).value_or("");
}

std::string nodeListJSON() {
  std::string out = "[";
  for (int k = 1; k <= kNodes; ++k) {
    if (k > 1) out += ",";
    out += R"({"name":")" + nodeName(k) + R"(","ip":"127.0.0.)" + std::to_string(10 + k) + "\"}";
  }
  return out + "]";
}

// Figures that vary from run to run: most connects between 20 and 70 ms, one in 50 refused,
// one route in 20 losing a quarter of its probes.
constexpr const char* kSQLiteSeed = R"sql(
PRAGMA synchronous = OFF;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < :runs)
INSERT INTO runs (run_id, report_id, uploader, received_at, body)
SELECT printf('00000000-0000-4000-8000-%012d', i), printf('b%011d', i), '203.0.113.' || (i % 200),
       strftime('%Y-%m-%dT%H:%M:%SZ', :now - i * :spacing, 'unixepoch'), :body
FROM n ORDER BY i DESC;
)sql";
// In the order uploads would have added them: by time, each run's nodes together.
constexpr const char* kSQLiteFigures = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < :runs),
k(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM k WHERE k < :nodes)
INSERT INTO node_figures (node, received_at, run_id, address, network, route_ok, route_hops,
                          route_loss, route_avg_ms, tcp_ok, tcp_ms, status_ok, status_ms)
SELECT 'Scale Node ' || k, CAST(:now - i * :spacing AS INTEGER),
       printf('00000000-0000-4000-8000-%012d', i), '127.0.0.1', '203.0.113.x', 1, 8,
       CASE WHEN i % 20 = 0 THEN 25.0 ELSE 0.0 END, 24.5,
       i % 50 != 0, CASE WHEN i % 50 != 0 THEN 20.0 + (i * 7 + k) % 50 END, 1,
       30.0 + (i * 11 + k) % 37
FROM n, k ORDER BY i DESC, k;
)sql";

constexpr const char* kPostgresSeed = R"sql(
SET session_replication_role = replica;
INSERT INTO runs (run_id, report_id, uploader, received_at, body)
SELECT '00000000-0000-4000-8000-' || lpad(i::text, 12, '0'), 'b' || lpad(i::text, 11, '0'),
       '203.0.113.' || (i % 200), to_timestamp($2::float8 - i * $3::float8), convert_to($4, 'UTF8')
FROM generate_series(1, $1::bigint) i;
INSERT INTO run_figures (run_id, received_at, network, node, address, route_ok, route_hops,
                         route_loss, route_avg_ms, tcp_ok, tcp_ms, status_ok, status_ms)
SELECT '00000000-0000-4000-8000-' || lpad(i::text, 12, '0'), to_timestamp($2::float8 - i * $3::float8),
       '203.0.113.x', ARRAY(SELECT 'Scale Node ' || k FROM generate_series(1, 5) k),
       array_fill('127.0.0.1'::text, '{5}'), array_fill(true, '{5}'), array_fill(8::bigint, '{5}'),
       array_fill(CASE WHEN i % 20 = 0 THEN 25.0 ELSE 0.0 END::float8, '{5}'),
       array_fill(24.5::float8, '{5}'), array_fill(i % 50 <> 0, '{5}'),
       ARRAY(SELECT CASE WHEN i % 50 <> 0 THEN 20.0 + (i * 7 + k) % 50 END::float8
             FROM generate_series(1, 5) k),
       array_fill(true, '{5}'),
       ARRAY(SELECT (30.0 + (i * 11 + k) % 37)::float8 FROM generate_series(1, 5) k)
FROM generate_series(1, $1::bigint) i;
)sql";

bool sqliteExec(sqlite3* db, const std::string& sql,
                const std::vector<std::pair<std::string, std::string>>& values) {
  const char* rest = sql.c_str();
  while (*rest) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, rest, -1, &s, &rest) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
      return false;
    }
    if (!s) continue;
    for (const auto& [name, value] : values) {
      const int index = sqlite3_bind_parameter_index(s, name.c_str());
      if (index == 0) continue;
      if (name == ":body") {
        sqlite3_bind_blob(s, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
      } else if (name == ":node") {
        sqlite3_bind_text(s, index, value.c_str(), -1, SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_double(s, index, std::stod(value));
      }
    }
    const int status = sqlite3_step(s);
    sqlite3_finalize(s);
    if (status != SQLITE_DONE && status != SQLITE_ROW) {
      std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
      return false;
    }
  }
  return true;
}

bool seedSQLite(const std::string& path, const settings& s, double now, double spacing) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  const std::vector<std::pair<std::string, std::string>> common = {
      {":runs", std::to_string(s.runs)},
      {":now", std::to_string(now)},
      {":spacing", std::to_string(spacing)},
      {":body", runBody()}};
  bool ok = sqliteExec(db, kSQLiteSeed, common);
  auto values = common;
  values.emplace_back(":nodes", std::to_string(kNodes));
  ok = ok && sqliteExec(db, kSQLiteFigures, values);
  ok = ok && sqliteExec(db, "COMMIT; ANALYZE; PRAGMA wal_checkpoint(TRUNCATE);", {});
  sqlite3_close(db);
  return ok;
}

bool seedPostgres(const std::string& uri, const settings& s, double now, double spacing) {
  PGconn* db = PQconnectdb(uri.c_str());
  bool ok = PQstatus(db) == CONNECTION_OK;
  const std::string runs = std::to_string(s.runs), at = std::to_string(now),
                    gap = std::to_string(spacing), body = runBody();
  // The statements one by one: a parameterised call takes a single statement.
  std::string_view script = kPostgresSeed;
  while (ok && !script.empty()) {
    const auto end = script.find(";\n");
    const std::string statement(script.substr(0, end));
    script = end == script.npos ? "" : script.substr(end + 2);
    if (statement.find_first_not_of(" \n") == std::string::npos) continue;
    const char* values[] = {runs.c_str(), at.c_str(), gap.c_str(), body.c_str()};
    // A statement is given the values it names: $1 to $3, or $1 to $4.
    const int count = statement.find("$4") != std::string::npos   ? 4
                      : statement.find("$1") != std::string::npos ? 3
                                                                  : 0;
    PGresult* r =
        count ? PQexecParams(db, statement.c_str(), count, nullptr, values, nullptr, nullptr, 0)
              : PQexec(db, statement.c_str());
    ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) std::fprintf(stderr, "postgres: %s\n", PQresultErrorMessage(r));
    PQclear(r);
  }
  if (ok) {
    PGresult* r = PQexec(db, "VACUUM ANALYZE");
    ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
  }
  PQfinish(db);
  return ok;
}

// The server on `database` with its admin listener; the ports it printed, or 0.
struct runningServer {
  runningServer(const settings& s, const std::filesystem::path& nodes, const std::string& database)
      : program({.arguments = {s.server, "--nodes", nodes.string(), "--listen", "127.0.0.1:0",
                               "--admin-listen", "127.0.0.1:0", "--db", database},
                 .environment = {{"MONITOR_SERVER_TOKEN", kToken}}}) {
    constexpr std::string_view kAdmin = "admin listening on http://127.0.0.1:";
    if (!program.waitForOutput(kAdmin, 10min)) return;
    const auto& out = program.out();
    const auto at = out.find(kAdmin) + kAdmin.size();
    adminPort = std::stoi(out.substr(at));
    constexpr std::string_view kPublic = "server listening on http://127.0.0.1:";
    if (const auto p = out.find(kPublic); p != out.npos) {
      port = std::stoi(out.substr(p + kPublic.size()));
    }
  }
  ~runningServer() {
    program.signal(SIGTERM);
    program.finish(std::chrono::seconds(30));
  }
  childProcess program;
  int port = 0;
  int adminPort = 0;
};

struct timings {
  double first = 0;
  double median = 0;
  double max = 0;
};

// The first view warms the caches, and makes a report's kept hours: it is given apart.
std::optional<timings> timeViews(int port, const std::string& path, int views) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60);
  std::vector<double> ms;
  for (int i = 0; i <= views; ++i) {
    const auto began = Clock::now();
    auto answer = client.Get(path);
    const std::chrono::duration<double, std::milli> took = Clock::now() - began;
    if (!answer || answer->status != 200) {
      std::fprintf(stderr, "GET %s: %d\n", path.c_str(), answer ? answer->status : 0);
      return std::nullopt;
    }
    ms.push_back(took.count());
  }
  const double first = ms.front();
  ms.erase(ms.begin());
  std::sort(ms.begin(), ms.end());
  return timings{first, ms[ms.size() / 2], ms.back()};
}

bool measure(const std::string& store, const settings& s) {
  const scratchDirectory directory;
  const auto nodes = directory.path() / "nodes.json";
  std::ofstream(nodes) << nodeListJSON();
  std::optional<postgresCluster> cluster;
  std::string database;
  if (store == "sqlite") {
    database = (directory.path() / "runs.db").string();
  } else {
    cluster.emplace(MONITOR_POSTGRES_BIN);
    if (!cluster->problem().empty()) {
      std::fprintf(stderr, "PostgreSQL: %s\n", cluster->problem().c_str());
      return false;
    }
    database = cluster->uri();
  }
  // The server makes its schema; the bench fills it as years of uploads would have.
  { const runningServer first(s, nodes, database); }
  const auto seedStart = Clock::now();
  const double now = static_cast<double>(std::time(nullptr));
  const double spacing = static_cast<double>(s.days) * 86400 / static_cast<double>(s.runs);
  const bool seeded = store == "sqlite" ? seedSQLite(database, s, now, spacing)
                                        : seedPostgres(database, s, now, spacing);
  const std::chrono::duration<double> seedTime = Clock::now() - seedStart;
  if (!seeded) return false;

  const runningServer server(s, nodes, database);
  if (server.adminPort == 0 || server.port == 0) {
    std::fprintf(stderr, "server did not start: %s\n", server.program.err().c_str());
    return false;
  }
  const auto overview = timeViews(server.adminPort, "/overview", kOverviewViews);
  const auto report = timeViews(server.port, "/report/b00000000001", kReportViews);
  if (!overview || !report) return false;
  std::printf(
      "scale: store=%s runs=%lld days=%lld seed_s=%.0f overview_ms=%.0f overview_max_ms=%.0f "
      "report_first_ms=%.1f report_ms=%.1f report_max_ms=%.1f\n",
      store.c_str(), s.runs, s.days, seedTime.count(), overview->median, overview->max,
      report->first, report->median, report->max);
  std::fflush(stdout);
  const double overviewBudget =
      store == "sqlite" ? kOverviewBudgetSQLiteMS : kOverviewBudgetPostgresMS;
  return overview->median <= overviewBudget && report->median <= kReportBudgetMS;
}

std::optional<settings> parse(int argc, char** argv) {
  settings s;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--server") {
      s.server = value;
    } else if (name == "--runs") {
      s.runs = std::stoll(value);
    } else if (name == "--days") {
      s.days = std::stoll(value);
    } else if (name == "--store") {
      s.stores = {value};
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || s.runs < 1 || s.days < 1) return std::nullopt;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const auto s = parse(argc, argv);
  if (!s) {
    std::fprintf(stderr,
                 "usage: %s [--server PATH] [--runs N] [--days N] [--store sqlite|postgres]\n",
                 argv[0]);
    return 2;
  }
  bool withinBudget = true;
  for (const auto& store : s->stores) withinBudget = measure(store, *s) && withinBudget;
  return withinBudget ? 0 : 1;
}
