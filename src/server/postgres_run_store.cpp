#include "postgres_run_store.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <numeric>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "job_thread.h"
#include "node_figures.h"
#include "node_hours.h"
#include "overview.h"
#include "postgres_array.h"
#include "postgres_connection.h"
#include "report_page.h"
#include "secrets.h"

namespace vexal::server {

namespace {

using namespace std::chrono_literals;
using postgres::clock;
using postgres::connection;
using postgres::failure;
using postgres::parameter;
using outcome = runStore::outcome;
using saved = runStore::saved;

// Version 2 keeps each node's figures beside the run, version 3 their hours, version 4 a
// run's figures in one row.
constexpr int kSchemaVersion = 4;
// Tables that an administrator made are used as they are: creating them, even "if not
// exists", needs rights on the schema that a server storing runs has no need of.
constexpr const char* kHasSchema =
    "SELECT to_regclass('monitor_schema') IS NOT NULL AND to_regclass('runs') IS NOT NULL";
constexpr const char* kSchemaVersionOf = "SELECT max(version) FROM monitor_schema";
// Several servers may start at once against a fresh database, or one made by an earlier
// version: the schema is made and upgraded under this lock, so that only one of them does it.
constexpr const char* kTakeSchemaLock = "SELECT pg_advisory_xact_lock(7350392815934208)";
constexpr const char* kRunsTable = R"sql(
CREATE TABLE IF NOT EXISTS monitor_schema (version integer NOT NULL);
CREATE TABLE IF NOT EXISTS runs (
  run_id      text PRIMARY KEY,
  report_id   text NOT NULL UNIQUE,
  uploader    text NOT NULL,
  received_at timestamptz NOT NULL DEFAULT now(),
  body        bytea NOT NULL
);
)sql";
// Node figures travel as one array for each column, in binary form.
struct figureColumn {
  const char* name;
  const char* type;
  postgres::elementType element;
};
constexpr figureColumn kFigureColumns[] = {
    {"node", "text", postgres::elementType::text},
    {"address", "text", postgres::elementType::text},
    {"route_ok", "boolean", postgres::elementType::boolean},
    {"route_hops", "bigint", postgres::elementType::int8},
    {"route_loss", "float8", postgres::elementType::float8},
    {"route_avg_ms", "float8", postgres::elementType::float8},
    {"tcp_ok", "boolean", postgres::elementType::boolean},
    {"tcp_ms", "float8", postgres::elementType::float8},
    {"status_ok", "boolean", postgres::elementType::boolean},
    {"status_ms", "float8", postgres::elementType::float8},
};
constexpr int kFigureArrayCount = std::size(kFigureColumns);

// Built by appending: g++ 12 at -O3 warns falsely about chains of operator+ on strings.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto part : parts) out += part;
  return out;
}

// The figure columns, each as `pattern` makes it of the column's name and type: "@" stands
// for the name, "#" for the type, "$" for the number of a parameter counted from `first`.
std::string figureList(std::string_view pattern, int first = 0) {
  std::string out;
  for (int i = 0; i < kFigureArrayCount; ++i) {
    if (i) out += ", ";
    for (const char c : pattern) {
      if (c == '@') {
        out += kFigureColumns[i].name;
      } else if (c == '#') {
        out += kFigureColumns[i].type;
      } else if (c == '$') {
        out += '$';
        out += std::to_string(first + i);
      } else {
        out += c;
      }
    }
  }
  return out;
}

// A run's figures in one row, an array for each column with an element for each node: an
// upload writes one row and one entry of each index, where a row for each node cost every
// upload five rows, ten index entries and five checks of the reference. Windows of time are
// read through the index by time; a retention job that deletes runs deletes their figures
// with them. `node_figures` shows them a row for each node, as the readers take them.
const std::string kFiguresTable =
    joined({"CREATE TABLE IF NOT EXISTS run_figures (run_id text PRIMARY KEY REFERENCES runs "
            "(run_id) ON DELETE CASCADE, received_at timestamptz NOT NULL, network text NOT "
            "NULL, ",
            figureList("@ #[] NOT NULL"),
            "); CREATE INDEX IF NOT EXISTS run_figures_by_time ON run_figures (received_at)"});
const std::string kFiguresView =
    joined({"CREATE OR REPLACE VIEW node_figures AS SELECT r.run_id, r.received_at, r.network, ",
            figureList("f.@"), " FROM run_figures r, unnest(", figureList("r.@"), ") AS f (",
            figureList("@"), ")"});
// Version 2's and 3's table of a row for each node, folded into rows for each run.
const std::string kFoldFigures = joined(
    {"INSERT INTO run_figures (run_id, received_at, network, ", figureList("@"),
     ") SELECT run_id, min(received_at), min(network), ", figureList("array_agg(@ ORDER BY node)"),
     " FROM node_figures GROUP BY run_id; DROP TABLE node_figures;"});

// A run id that is already stored leaves the insert without a row, and so its figures are
// not stored again; a report id that is already taken fails it, and the batch is tried again
// with new ones. $5 is the uploader's network, then the figures' arrays.
const std::string kStoreRun = joined(
    {"WITH run AS (INSERT INTO runs (run_id, report_id, uploader, body) VALUES ($1, $2, $3, $4) "
     "ON CONFLICT (run_id) DO NOTHING RETURNING report_id, received_at), "
     "figures AS (INSERT INTO run_figures (run_id, received_at, network, ",
     figureList("@"), ") SELECT $1, received_at, $5, ", figureList("$::#[]", 6),
     " FROM run) SELECT report_id FROM run"});
constexpr int kStoreRunParameters = 5 + kFigureArrayCount;
// The figures of a run stored before the database kept them: run id, time, network, arrays.
const std::string kFillFigures =
    joined({"INSERT INTO run_figures (run_id, received_at, network, ", figureList("@"),
            ") VALUES ($1, $2::timestamptz, $3, ", figureList("$::#[]", 4), ")"});
constexpr int kFillFiguresParameters = 3 + kFigureArrayCount;
constexpr const char* kFindRun = "SELECT report_id, body FROM runs WHERE run_id = $1";
// Beside the run: its time exactly and in whole seconds, and the database's clock, which
// stamps every run, for the comparison.
constexpr const char* kFindReport =
    "SELECT run_id, report_id, uploader, "
    "to_char(received_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), body, "
    "received_at::text, floor(extract(epoch FROM received_at))::bigint::text, "
    "floor(extract(epoch FROM now()))::bigint::text "
    "FROM runs WHERE report_id = $1";
// A node's settled hours (node_hours.h), kept as comparisons need them.
constexpr const char* kHoursTable = R"sql(
CREATE TABLE IF NOT EXISTS node_hours (
  node    text NOT NULL,
  hour    bigint NOT NULL,
  reports bigint NOT NULL,
  figures bytea NOT NULL,
  PRIMARY KEY (node, hour)
);
)sql";
// What a comparison reads of one node: its kept hours of [$2, $3); and the reports on either
// side of the kept hours, after $2 - 7 days and before $3, and from $4 to $2 (the report's
// own time, exactly) without the report itself. The reports of the hours to keep are read
// for all of the run's nodes at once, [$2, $3) of the nodes in $1: each pass through a
// window reads every node's figures of its runs.
constexpr const char* kUsualHours =
    "SELECT hour::text, reports::text, figures FROM node_hours "
    "WHERE node = $1 AND hour >= $2::bigint AND hour < $3::bigint";
constexpr const char* kUsualRows =
    "SELECT node, floor(extract(epoch FROM received_at))::bigint::text, tcp_ms::text, "
    "status_ms::text, route_loss::text FROM node_figures WHERE node = ANY ($1::text[]) "
    "AND received_at >= to_timestamp($2::bigint) AND received_at < to_timestamp($3::bigint)";
constexpr const char* kUsualBeside =
    "SELECT tcp_ms::text, status_ms::text, route_loss::text FROM node_figures WHERE node = $1 "
    "AND received_at > $2::timestamptz - interval '7 days' "
    "AND received_at < to_timestamp($3::bigint) "
    "UNION ALL "
    "SELECT tcp_ms::text, status_ms::text, route_loss::text FROM node_figures WHERE node = $1 "
    "AND received_at >= to_timestamp($4::bigint) AND received_at <= $2::timestamptz "
    "AND run_id <> $5";
// Two comparisons that keep the same settled hour keep the same figures.
constexpr const char* kKeepHour =
    "INSERT INTO node_hours (node, hour, reports, figures) VALUES ($1, $2::bigint, $3::bigint, $4) "
    "ON CONFLICT (node, hour) DO NOTHING";
// The rows of one window of the nodes in $3, as the overview reads them: every node's in one
// pass through the index by time; in whole seconds, rounded down as the SQLite store keeps
// them, and the window bounded on them alike (after $1, up to $2).
constexpr const char* kOverviewRows =
    "SELECT node, floor(extract(epoch FROM received_at))::bigint::text, network, "
    "route_ok::text, route_loss::text, tcp_ok::text, tcp_ms::text, status_ok::text, "
    "status_ms::text FROM node_figures WHERE received_at >= to_timestamp($1::bigint + 1) "
    "AND received_at < to_timestamp($2::bigint + 1) AND node = ANY ($3::text[])";
constexpr const char* kStoredRuns =
    "SELECT run_id, uploader, received_at::text, body FROM runs WHERE run_id > $1 "
    "ORDER BY run_id LIMIT 1000";
// Like the SQLite store's batches, and no more than this many bytes of bodies at once.
constexpr std::size_t kMaxBatch = 512;
constexpr std::size_t kMaxBatchBytes = 32 * 1024 * 1024;
// A fresh report id that is already taken is astronomically rare, and so are deadlocks
// between servers, whose batches take their locks in run id order.
constexpr int kBatchAttempts = 5;
constexpr auto kOpenBudget = 10s;
// Making the schema version 2 out of a version 1 reads every stored run once; a server that
// waits for another's upgrade waits as long.
constexpr auto kUpgradeBudget = 30min;
constexpr auto kConnectBudget = 5s;
// A database that takes longer over one batch or one report counts as lost.
constexpr auto kBatchBudget = 10s;
constexpr auto kReadBudget = 5s;
// The overview reads every node's week: many more rows than a report.
constexpr auto kOverviewBudget = 10s;
// After a lookup found the database gone, the next ones are answered 503 at once for this
// long, as long as the Retry-After that tells agents and browsers when to ask again.
constexpr auto kReadBackOff = 5s;
constexpr auto kFirstReconnectPause = 100ms;
constexpr auto kLongestReconnectPause = 2s;

using figureColumns = std::array<std::string, kFigureArrayCount>;

// The figures as kStoreRun and kFillFigures take them, in kFigureColumns' order.
figureColumns columnsOf(const std::vector<nodeFigures>& figures) {
  std::array<postgres::arrayElements, kFigureArrayCount> c;
  for (const auto& f : figures) {
    c[0].addBytes(f.node);
    c[1].addBytes(f.address);
    c[2].addBoolean(f.routeOK);
    c[3].addInt8(f.routeHops);
    c[4].addFloat8(f.destinationLoss);
    c[5].addFloat8(f.routeAverageMS);
    c[6].addBoolean(f.tcpOK);
    c[7].addFloat8(f.tcpMS);
    c[8].addBoolean(f.statusOK);
    c[9].addFloat8(f.statusMS);
  }
  figureColumns arrays;
  for (int i = 0; i < kFigureArrayCount; ++i) arrays[i] = c[i].array(kFigureColumns[i].element);
  return arrays;
}

struct pendingSave {
  std::string runID;
  std::string uploader;
  std::string body;
  // Made on the sender's thread, so that the one writer only sends them.
  std::string network;
  figureColumns figures;
  runStore::saveDone done;
};

// How a batch ended: stored, or why not.
struct batchEnd {
  failure why = failure::none;
  std::optional<Error> error;
};

Result<connection> openWriter(const postgres::location& where, clock::time_point deadline) {
  auto c = connection::open(where, deadline);
  if (!c) return fail(c.error());
  if (auto r = c->prepare("store_run", kStoreRun, kStoreRunParameters, deadline); !r) {
    return fail(r.error());
  }
  if (auto r = c->prepare("find_run", kFindRun, 1, deadline); !r) return fail(r.error());
  return c;
}

Result<connection> openReader(const postgres::location& where, clock::time_point deadline) {
  auto c = connection::open(where, deadline);
  if (!c) return fail(c.error());
  if (auto r = c->prepare("find_report", kFindReport, 1, deadline); !r) return fail(r.error());
  if (auto r = c->prepare("usual_hours", kUsualHours, 3, deadline); !r) return fail(r.error());
  if (auto r = c->prepare("usual_rows", kUsualRows, 3, deadline); !r) return fail(r.error());
  if (auto r = c->prepare("usual_beside", kUsualBeside, 5, deadline); !r) return fail(r.error());
  if (auto r = c->prepare("keep_hour", kKeepHour, 4, deadline); !r) return fail(r.error());
  if (auto r = c->prepare("commit_without_waiting",
                          "SELECT set_config('synchronous_commit', 'off', true)", 0, deadline);
      !r) {
    return fail(r.error());
  }
  return c;
}

// One prepared statement on its own before a sync: its result, read once the sync's has
// come too, so that the connection is ready for the next.
Result<postgres::result> queryAlone(connection& db, const std::string& name,
                                    std::span<const parameter> values, clock::time_point deadline) {
  if (auto r = db.send(name, values); !r) return fail(r.error());
  if (auto r = db.sync(deadline); !r) return fail(r.error());
  auto rows = db.next(deadline);
  if (!rows) return fail(rows.error());
  auto end = db.next(deadline);
  if (!end) return fail(end.error());
  return std::move(*rows);
}

// A number as PostgreSQL writes it in text, or nothing for NULL.
std::optional<double> numberOf(const std::string& text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

class postgresRunStore final : public runStore {
 public:
  postgresRunStore(postgres::location where, storeOptions options)
      : where_(std::move(where)), options_(std::move(options)) {
    if (!options_.reportIDs) options_.reportIDs = newReportID;
  }

  // Connects the writer and starts it. Every connection refers to the store's own location.
  Result<void> start(clock::time_point deadline) {
    auto writer = openWriter(where_, deadline);
    if (!writer) return fail(writer.error());
    writerThread_ =
        std::thread([this, w = std::move(*writer)]() mutable { writeLoop(std::move(w)); });
    return {};
  }

  // Stores what is still queued (answers it unavailable when the database is away), answers
  // the lookups still queued, then closes the connections.
  ~postgresRunStore() override {
    {
      std::lock_guard lock(queueMutex_);
      closing_ = true;
    }
    queued_.notify_all();
    if (writerThread_.joinable()) writerThread_.join();
  }

  void save(newRun run, saveDone done) override {
    if (!available_) return done(saved{outcome::unavailable, {}});
    auto network = maskedAddress(run.uploader);
    auto figures = columnsOf(run.figures);
    {
      std::lock_guard lock(queueMutex_);
      queue_.push_back({std::move(run.runID), std::move(run.uploader), std::move(run.body),
                        std::move(network), std::move(figures), std::move(done)});
    }
    queued_.notify_one();
  }

  void findReport(std::string reportID, lookupDone done) override {
    if (!readable()) return done(lookup{.available = false});
    reads_.post([this, id = std::move(reportID), done = std::move(done)] { done(lookUp(id)); });
  }

  void checkHealth(healthDone done) override {
    if (!healthCheck_.join(std::move(done))) return;
    health_.post([this] { healthCheck_.finish(askTrivially()); });
  }

  void readOverview(std::vector<std::string> nodes, std::int64_t now, overviewDone done) override {
    overviews_.post([this, nodes = std::move(nodes), now, done = std::move(done)] {
      done(overviewOf(nodes, now));
    });
  }

 private:
  // On the health thread, through a connection of its own, so that neither the writer's
  // batches nor report lookups stand in its way; kept between checks.
  Result<void> askTrivially() {
    const auto deadline = clock::now() + kHealthBudget;
    if (healthConnection_ && healthConnection_->broken()) healthConnection_.reset();
    if (!healthConnection_) {
      auto opened = connection::open(where_, deadline);
      if (!opened) return fail(opened.error());
      healthConnection_.emplace(std::move(*opened));
    }
    auto answer = healthConnection_->execute("SELECT 1", deadline);
    if (!answer) {
      healthConnection_.reset();
      return fail(answer.error());
    }
    return {};
  }

  // Every node's rows of the week, asked for together. On the overview thread, through a
  // connection of its own.
  Result<overviewRead> overviewOf(const std::vector<std::string>& nodes, std::int64_t now) {
    const auto deadline = clock::now() + kOverviewBudget;
    if (overviewConnection_ && overviewConnection_->broken()) overviewConnection_.reset();
    if (!overviewConnection_) {
      auto opened = connection::open(where_, deadline);
      if (opened) {
        if (auto r = opened->prepare("overview_rows", kOverviewRows, 3, deadline); !r) {
          opened = fail(r.error());
        }
      }
      if (!opened) {
        log(logLevel::warning,
            "database " + where_.shown + " unavailable for the overview: " + opened.error().text());
        return overviewRead{.available = false};
      }
      overviewConnection_.emplace(std::move(*opened));
    }
    auto read = readOverviewRows(*overviewConnection_, nodes, now, deadline);
    if (overviewConnection_->broken() || (!read && read.error().is(ErrorKind::deadlineExceeded))) {
      overviewConnection_.reset();
      if (!read) {
        log(logLevel::warning,
            "database " + where_.shown + " unavailable for the overview: " + read.error().text());
      }
      return overviewRead{.available = false};
    }
    if (!read) return fail(read.error());
    return overviewRead{.figures = std::move(*read)};
  }

  static Result<overview> readOverviewRows(connection& db, const std::vector<std::string>& nodes,
                                           std::int64_t now, clock::time_point deadline) {
    const auto from = std::to_string(now - kOverviewWeekSeconds);
    const auto to = std::to_string(now);
    postgres::arrayElements names;
    for (const auto& node : nodes) names.addBytes(node);
    const auto listed = names.array(postgres::elementType::text);
    const parameter values[] = {{from}, {to}, {listed, true}};
    auto rows = queryAlone(db, "overview_rows", values, deadline);
    if (!rows) return fail(rows.error());
    if (db.failureOf(*rows) != failure::none) return fail(db.errorOf(*rows, "read the overview"));
    // The rows come all nodes together; each node's are set apart and handed over one node
    // after another.
    std::unordered_map<std::string, std::vector<overviewRow>> byNode;
    for (const auto& node : nodes) byNode.try_emplace(node);
    for (int row = 0; row < postgres::rowCount(*rows); ++row) {
      const auto field = [&](int column) { return postgres::field(*rows, row, column); };
      const auto found = byNode.find(field(0));
      if (found == byNode.end()) continue;
      found->second.push_back(
          {.receivedAt = static_cast<std::int64_t>(numberOf(field(1)).value_or(0)),
           .network = field(2),
           .routeOK = field(3) == "true",
           .destinationLoss = numberOf(field(4)),
           .tcpOK = field(5) == "true",
           .tcpMS = numberOf(field(6)),
           .statusOK = field(7) == "true",
           .statusMS = numberOf(field(8))});
    }
    overviewBuilder builder(now);
    for (const auto& node : nodes) {
      builder.beginNode(node);
      for (const auto& row : byNode[node]) builder.add(row);
    }
    return std::move(builder).finish();
  }

  void log(logLevel level, const std::string& line) const {
    if (options_.log) options_.log(level, line);
  }

  // Reports are read while the database is there and no lookup has just found it gone.
  bool readable() const { return available_ && clock::now() >= readsResumeAt_.load(); }

  // On the reader's thread.
  Result<lookup> lookUp(const std::string& reportID) {
    // Asked before a lookup ahead of it found the database gone.
    if (!readable()) return lookup{.available = false};
    const bool reused = reader_ && !reader_->broken();
    auto outcome = readOnce(reportID);
    // A connection that the database ended while it stood idle (a restart, an idle timeout)
    // is found out only now: one fresh connection is tried before the reader is told to
    // come back later. A database that did not answer at all is not asked twice.
    if (outcome.lost && reused && !outcome.lost->is(ErrorKind::deadlineExceeded)) {
      outcome = readOnce(reportID);
    }
    if (outcome.lost) {
      // Every lookup in the meantime is answered at once instead of waiting out the
      // same silence, on this thread or on the server's.
      readsResumeAt_ = clock::now() + kReadBackOff;
      log(logLevel::warning, "database " + where_.shown +
                                 " unavailable, reports are answered 503 for " +
                                 std::to_string(std::chrono::seconds(kReadBackOff).count()) +
                                 " s: " + outcome.lost->text());
      return lookup{.available = false};
    }
    return std::move(outcome.found);
  }

  struct readOutcome {
    Result<lookup> found = lookup{};
    std::optional<Error> lost;  // the database could not be reached, and why
  };

  // One lookup on the reader connection, opened first when there is none. A connection that
  // failed is dropped.
  readOutcome readOnce(const std::string& reportID) {
    const auto deadline = clock::now() + kReadBudget;
    if (reader_ && reader_->broken()) reader_.reset();
    if (!reader_) {
      auto opened = openReader(where_, deadline);
      if (!opened) return {.lost = opened.error()};
      reader_.emplace(std::move(*opened));
    }
    const parameter id[] = {{reportID}};
    auto found = queryAlone(*reader_, "find_report", id, deadline);
    if (!found) {
      reader_.reset();
      return {.lost = found.error()};
    }
    switch (reader_->failureOf(*found)) {
      case failure::none:
        break;
      case failure::lost: {
        auto why = reader_->errorOf(*found, "look up report");
        reader_.reset();
        return {.lost = std::move(why)};
      }
      default:
        return {.found = fail(reader_->errorOf(*found, "look up report"))};
    }
    if (postgres::rowCount(*found) == 0) return {};
    lookup run{.run = storedRun{
                   .runID = postgres::field(*found, 0, 0),
                   .reportID = postgres::field(*found, 0, 1),
                   .uploader = postgres::field(*found, 0, 2),
                   .receivedAt = postgres::field(*found, 0, 3),
                   .body = postgres::field(*found, 0, 4),
               }};
    // A report is worth more without its comparison than not at all.
    const auto at = numberOf(postgres::field(*found, 0, 6));
    const auto now = numberOf(postgres::field(*found, 0, 7));
    if (at && now) {
      if (auto usual =
              readUsual(*run.run, postgres::field(*found, 0, 5), static_cast<std::int64_t>(*at),
                        static_cast<std::int64_t>(*now), deadline)) {
        run.usual = std::move(*usual);
      }
    }
    return {.found = std::move(run)};
  }

  // How each node of a stored run fared in the week before it: its kept hours, the hours not
  // kept yet made from their reports and kept, and the reports on either side read one by
  // one. `exact` is the run's time as the database writes it, `at` in whole seconds, `now`
  // the database's clock. At most three round trips, whatever the number of nodes.
  std::optional<std::vector<nodeUsual>> readUsual(const storedRun& run, const std::string& exact,
                                                  std::int64_t at, std::int64_t now,
                                                  clock::time_point deadline) {
    const auto nodes = figuresOfBody(run.body);
    if (!nodes) return std::nullopt;
    const auto spans = usualSpansOf(at, now);
    const auto firstHour = std::to_string(spans.firstHour);
    const auto endHour = std::to_string(spans.endHour);
    std::vector<usualBuilder> usual;
    for (const auto& node : *nodes) usual.emplace_back(node.node, spans);

    // The statements sent since the last sync: each result in turn to `read`; false when any
    // failed, the connection dropped when it is gone.
    const auto finish = [&](std::size_t count, const auto& read) {
      bool fine = static_cast<bool>(reader_->sync(deadline));
      for (std::size_t i = 0; fine && i < count; ++i) {
        auto r = reader_->next(deadline);
        fine = r && reader_->failureOf(*r) == failure::none;
        if (fine) read(i, *r);
      }
      if (fine) fine = static_cast<bool>(reader_->next(deadline));
      // A failure part-way leaves results unread: the next lookup connects afresh.
      if (!fine) reader_.reset();
      return fine;
    };
    const auto sample = [](const postgres::result& r, int row, int column) {
      return usualSample{.tcpMS = numberOf(postgres::field(r, row, column)),
                         .statusMS = numberOf(postgres::field(r, row, column + 1)),
                         .destinationLoss = numberOf(postgres::field(r, row, column + 2))};
    };

    for (std::size_t i = 0; i < usual.size(); ++i) {
      const auto& node = (*nodes)[i].node;
      const parameter hours[] = {{node}, {firstHour}, {endHour}};
      const parameter beside[] = {{node}, {exact}, {firstHour}, {endHour}, {run.runID}};
      if (!reader_->send("usual_hours", hours) || !reader_->send("usual_beside", beside)) {
        reader_.reset();
        return std::nullopt;
      }
    }
    const bool read = finish(2 * usual.size(), [&](std::size_t i, const postgres::result& r) {
      auto& u = usual[i / 2];
      for (int row = 0; row < postgres::rowCount(r); ++row) {
        if (i % 2 == 1) {
          u.addBeside(sample(r, row, 0));
          continue;
        }
        const auto hour = numberOf(postgres::field(r, row, 0));
        const auto reports = numberOf(postgres::field(r, row, 1));
        if (!hour || !reports) continue;
        if (auto figures = usualFigures::fromBytes(static_cast<std::int64_t>(*reports),
                                                   postgres::field(r, row, 2))) {
          u.addKept(static_cast<std::int64_t>(*hour), *figures);
        }
      }
    });
    if (!read) return std::nullopt;

    // The hours to keep, of every node that has some, in one read of the span they all lie in.
    std::vector<std::size_t> making;
    std::unordered_map<std::string, std::vector<std::size_t>> makingOf;
    postgres::arrayElements names;
    std::int64_t from = 0, to = 0;
    for (std::size_t i = 0; i < usual.size(); ++i) {
      const auto span = usual[i].toKeep();
      if (!span) continue;
      from = making.empty() ? span->first : std::min(from, span->first);
      to = making.empty() ? span->second : std::max(to, span->second);
      making.push_back(i);
      auto& same = makingOf[(*nodes)[i].node];
      if (same.empty()) names.addBytes((*nodes)[i].node);
      same.push_back(i);
    }
    if (!making.empty()) {
      const auto listed = names.array(postgres::elementType::text);
      const auto first = std::to_string(from), end = std::to_string(to);
      const parameter rows[] = {{listed, true}, {first}, {end}};
      if (!reader_->send("usual_rows", rows)) {
        reader_.reset();
        return std::nullopt;
      }
      const bool made = finish(1, [&](std::size_t, const postgres::result& r) {
        for (int row = 0; row < postgres::rowCount(r); ++row) {
          const auto found = makingOf.find(postgres::field(r, row, 0));
          const auto when = numberOf(postgres::field(r, row, 1));
          if (found == makingOf.end() || !when) continue;
          // Each node takes the rows of its own hours to keep and passes over the others.
          for (const auto i : found->second) {
            usual[i].addToKeep(static_cast<std::int64_t>(*when), sample(r, row, 2));
          }
        }
      });
      if (!made) return std::nullopt;
      keepHours(*nodes, usual, making, deadline);
    }

    std::vector<nodeUsual> out;
    for (const auto& u : usual) {
      if (auto found = u.finish(); found.reports > 0) out.push_back(std::move(found));
    }
    return out;
  }

  // Keeps the hours that a comparison made. They are a cache of what the figures say: a
  // failure costs only their making again, and their commit is not waited for on disk.
  void keepHours(const std::vector<nodeFigures>& nodes, const std::vector<usualBuilder>& usual,
                 const std::vector<std::size_t>& making, clock::time_point deadline) {
    std::vector<std::array<std::string, 4>> values;
    for (const auto i : making) {
      for (const auto& [hour, figures] : usual[i].newHours()) {
        values.push_back({nodes[i].node, std::to_string(hour), std::to_string(figures.reports),
                          figures.bytes()});
      }
    }
    if (values.empty()) return;
    bool fine = static_cast<bool>(reader_->send("commit_without_waiting", {}));
    for (const auto& v : values) {
      const parameter row[] = {{v[0]}, {v[1]}, {v[2]}, {v[3], true}};
      fine = fine && reader_->send("keep_hour", row);
    }
    fine = fine && reader_->sync(deadline);
    for (std::size_t i = 0; fine && i <= values.size() + 1; ++i) {
      auto r = reader_->next(deadline);
      fine = static_cast<bool>(r);
      if (fine && postgres::isSync(*r)) break;
    }
    if (!fine) reader_.reset();
  }

  // Takes the next batch, or nothing once the store closes with nothing queued.
  std::optional<std::vector<pendingSave>> nextBatch() {
    std::unique_lock lock(queueMutex_);
    queued_.wait(lock, [&] { return closing_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    std::vector<pendingSave> batch;
    std::size_t bytes = 0;
    while (!queue_.empty() && batch.size() < kMaxBatch &&
           (batch.empty() || bytes + queue_.front().body.size() <= kMaxBatchBytes)) {
      bytes += queue_.front().body.size();
      batch.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    return batch;
  }

  // Answers everything queued: the database is not there.
  void refuseQueued() {
    std::deque<pendingSave> refused;
    {
      std::lock_guard lock(queueMutex_);
      refused.swap(queue_);
    }
    for (auto& run : refused) run.done(saved{outcome::unavailable, {}});
  }

  // Waits `pause`, or less when the store closes; true when it closes.
  bool pauseUnlessClosing(clock::duration pause) {
    std::unique_lock lock(queueMutex_);
    return queued_.wait_for(lock, pause, [&] { return closing_; });
  }

  void lose(const Error& why) {
    available_ = false;
    log(logLevel::warning,
        "database " + where_.shown +
            " unavailable, uploads are answered 503 until it is back: " + why.text());
  }

  void writeLoop(connection first) {
    std::optional<connection> writer(std::move(first));
    clock::duration pause = kFirstReconnectPause;
    for (;;) {
      if (!writer) {
        refuseQueued();
        auto opened = openWriter(where_, clock::now() + kConnectBudget);
        if (!opened) {
          if (pauseUnlessClosing(pause)) return refuseQueued();
          pause = std::min<clock::duration>(pause * 2, kLongestReconnectPause);
          continue;
        }
        writer.emplace(std::move(*opened));
        pause = kFirstReconnectPause;
        available_ = true;
        if (options_.events.reconnected) options_.events.reconnected();
        log(logLevel::info, "database " + where_.shown + " is reachable again");
      }
      auto batch = nextBatch();
      if (!batch) return;
      auto results = storeBatch(writer, *batch);
      for (std::size_t i = 0; i < batch->size(); ++i) (*batch)[i].done(std::move(results[i]));
    }
  }

  // The answers to a batch, and whether the database was lost on the way: then the runs
  // that have no answer of their own are unavailable.
  struct batchResults {
    std::vector<Result<saved>> results;
    std::optional<Error> lost;
  };

  // Stores a batch; a writer that turns out to be gone is dropped, so that the loop
  // reconnects. One that the database ended while it stood idle is found out only by the
  // batch after: that batch is tried once more on a fresh connection before its senders are
  // told to come back later, which storing a run once whatever happens makes safe.
  std::vector<Result<saved>> storeBatch(std::optional<connection>& writer,
                                        std::span<pendingSave> runs) {
    auto first = store(*writer, runs);
    if (!first.lost) return std::move(first.results);
    writer.reset();
    if (!first.lost->is(ErrorKind::deadlineExceeded)) {
      if (auto fresh = openWriter(where_, clock::now() + kConnectBudget)) {
        writer.emplace(std::move(*fresh));
        if (options_.events.reconnected) options_.events.reconnected();
        auto second = store(*writer, runs);
        for (std::size_t i = 0; i < runs.size(); ++i) {
          if (isUnavailable(first.results[i])) first.results[i] = std::move(second.results[i]);
        }
        first.lost = std::move(second.lost);
        if (!first.lost) return std::move(first.results);
        writer.reset();
      }
    }
    lose(*first.lost);
    return std::move(first.results);
  }

  static bool isUnavailable(const Result<saved>& result) {
    return result && result->result == outcome::unavailable;
  }

  batchResults store(connection& db, std::span<pendingSave> runs) {
    std::vector<Result<saved>> results(runs.size(), saved{outcome::unavailable, {}});
    std::vector<std::optional<std::string>> reportIDs(runs.size());
    batchEnd end;
    for (int attempt = 0; attempt < kBatchAttempts; ++attempt) {
      end = tryBatch(db, runs, reportIDs, results);
      if (end.why != failure::collision && end.why != failure::retry) break;
    }
    switch (end.why) {
      case failure::none:
        break;
      case failure::lost:
        return {std::move(results), std::move(end.error)};
      default:
        if (runs.size() == 1) return {{fail(*end.error)}};
        // One run that cannot be stored must not cost the others theirs.
        for (std::size_t i = 0; i < runs.size(); ++i) {
          auto alone = store(db, runs.subspan(i, 1));
          results[i] = std::move(alone.results.front());
          if (alone.lost) return {std::move(results), std::move(alone.lost)};
        }
        return {std::move(results)};
    }
    return findExisting(db, runs, reportIDs, std::move(results));
  }

  // Inserts the runs in one transaction. A run whose id was already stored gets no report
  // id here: findExisting tells whether it is a repeat or a conflict.
  batchEnd tryBatch(connection& db, std::span<pendingSave> runs,
                    std::vector<std::optional<std::string>>& reportIDs,
                    std::vector<Result<saved>>& results) {
    const auto began = clock::now();
    const auto deadline = began + kBatchBudget;
    // Every server takes its row locks in run id order, so two batches never wait on each
    // other in a circle.
    std::vector<std::size_t> order(runs.size());
    std::iota(order.begin(), order.end(), 0);
    // Of two saves of one run id, the first to arrive is the one inserted.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return std::tie(runs[a].runID, a) < std::tie(runs[b].runID, b);
    });
    std::vector<std::string> proposed(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      auto id = options_.reportIDs();
      if (!id) return {failure::other, id.error()};
      proposed[i] = std::move(*id);
    }
    for (const auto i : order) {
      std::vector<parameter> values{{runs[i].runID},
                                    {proposed[i]},
                                    {runs[i].uploader},
                                    {runs[i].body, true},
                                    {runs[i].network}};
      for (const auto& array : runs[i].figures) values.push_back({array, true});
      if (auto r = db.send("store_run", values); !r) return {failure::lost, r.error()};
    }
    if (auto r = db.sync(deadline); !r) return {failure::lost, r.error()};

    batchEnd end;
    auto note = [&](failure why, Error error) {
      if (end.why == failure::none || end.why == failure::aborted) end = {why, std::move(error)};
    };
    std::vector<bool> inserted(runs.size(), false);
    for (const auto i : order) {
      auto r = db.next(deadline);
      if (!r) return {failure::lost, r.error()};
      const auto why = db.failureOf(*r);
      if (why != failure::none) {
        note(why, db.errorOf(*r, "store run"));
      } else {
        inserted[i] = postgres::rowCount(*r) > 0;
      }
    }
    // The sync's own result comes after any error of the commit.
    for (;;) {
      auto r = db.next(deadline);
      if (!r) return {failure::lost, r.error()};
      if (postgres::isSync(*r)) break;
      if (const auto why = db.failureOf(*r); why != failure::none) {
        note(why, db.errorOf(*r, "store run"));
      }
    }
    if (end.why != failure::none) return end;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      reportIDs[i] = inserted[i] ? std::optional(proposed[i]) : std::nullopt;
      if (inserted[i]) results[i] = saved{outcome::stored, proposed[i]};
    }
    if (options_.events.batchStored) {
      options_.events.batchStored(runs.size(),
                                  std::chrono::duration<double>(clock::now() - began).count());
    }
    return {};
  }

  // The runs whose id was stored before: the first report id for the same body, a conflict
  // for another. They were committed before our insert returned, so any connection sees them.
  batchResults findExisting(connection& db, std::span<pendingSave> runs,
                            const std::vector<std::optional<std::string>>& reportIDs,
                            std::vector<Result<saved>> results) {
    std::vector<std::size_t> repeats;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (!reportIDs[i]) repeats.push_back(i);
    }
    if (repeats.empty()) return {std::move(results)};
    const auto deadline = clock::now() + kBatchBudget;
    auto lost = [&](Error why) -> batchResults {
      for (const auto i : repeats) results[i] = saved{outcome::unavailable, {}};
      return {std::move(results), std::move(why)};
    };
    for (const auto i : repeats) {
      const parameter id[] = {{runs[i].runID}};
      if (auto r = db.send("find_run", id); !r) return lost(r.error());
    }
    if (auto r = db.sync(deadline); !r) return lost(r.error());
    for (const auto i : repeats) {
      auto r = db.next(deadline);
      if (!r) return lost(r.error());
      const auto why = db.failureOf(*r);
      if (why == failure::lost) return lost(db.errorOf(*r, "look up run"));
      if (why != failure::none) {
        results[i] = fail(db.errorOf(*r, "look up run"));
      } else if (postgres::rowCount(*r) == 0) {
        results[i] = fail("look up run: the stored run is gone");
      } else if (postgres::field(*r, 0, 1) == runs[i].body) {
        results[i] = saved{outcome::repeated, postgres::field(*r, 0, 0)};
      } else {
        results[i] = saved{outcome::conflict, {}};
      }
    }
    for (;;) {
      auto r = db.next(deadline);
      if (!r) return lost(r.error());
      if (postgres::isSync(*r)) break;
    }
    return {std::move(results)};
  }

  const postgres::location where_;
  storeOptions options_;
  std::atomic<bool> available_ = true;
  std::atomic<clock::time_point> readsResumeAt_{};

  // Each used by its thread alone, which ends before the connection goes.
  std::optional<connection> reader_;
  jobThread reads_;
  std::optional<connection> overviewConnection_;
  jobThread overviews_;
  std::optional<connection> healthConnection_;
  jobThread health_;
  sharedCheck healthCheck_;

  std::mutex queueMutex_;
  std::condition_variable queued_;
  std::deque<pendingSave> queue_;
  bool closing_ = false;
  std::thread writerThread_;
};

}  // namespace

namespace {

// The schema's version, or 0 where there is none.
Result<int> schemaVersion(connection& db, clock::time_point deadline) {
  auto tables = db.execute(kHasSchema, deadline);
  if (!tables) return fail(tables.error());
  if (postgres::field(*tables, 0, 0) != "t") return 0;
  auto version = db.execute(kSchemaVersionOf, deadline);
  if (!version) return fail(version.error());
  const auto text = postgres::rowCount(*version) ? postgres::field(*version, 0, 0) : "";
  int found = 0;
  std::from_chars(text.data(), text.data() + text.size(), found);
  return found;
}

// Waits for the results of `count` statements sent before a sync, and the sync's.
Result<void> finishPipeline(connection& db, int count, std::string_view what,
                            clock::time_point deadline) {
  for (int i = 0; i < count; ++i) {
    auto r = db.next(deadline);
    if (!r) return fail(r.error());
    if (db.failureOf(*r) != failure::none) return fail(db.errorOf(*r, what));
  }
  auto end = db.next(deadline);
  if (!end) return fail(end.error());
  return {};
}

// Fills in the figures of the runs stored before the database kept them, a piece at a time
// in run id order; inside the upgrade's transaction, so that nothing of it stays when the
// server stops half-way.
Result<void> fillFigures(connection& db, const storeOptions& options, clock::time_point deadline) {
  if (auto r = db.prepare("stored_runs", kStoredRuns, 1, deadline); !r) return fail(r.error());
  if (auto r = db.prepare("fill_figures", kFillFigures, kFillFiguresParameters, deadline); !r) {
    return fail(r.error());
  }
  std::string after;
  std::size_t filled = 0, unreadable = 0;
  for (;;) {
    const parameter from[] = {{after}};
    if (auto r = db.send("stored_runs", from); !r) return fail(r.error());
    if (auto r = db.sync(deadline); !r) return fail(r.error());
    auto rows = db.next(deadline);
    if (!rows) return fail(rows.error());
    if (db.failureOf(*rows) != failure::none) return fail(db.errorOf(*rows, "read stored runs"));
    if (auto r = finishPipeline(db, 0, "read stored runs", deadline); !r) return fail(r.error());
    const int count = postgres::rowCount(*rows);
    if (count == 0) break;
    int sent = 0;
    for (int row = 0; row < count; ++row) {
      const auto figures = figuresOfBody(postgres::field(*rows, row, 3));
      if (!figures) {
        ++unreadable;
        continue;
      }
      const auto runID = postgres::field(*rows, row, 0);
      const auto receivedAt = postgres::field(*rows, row, 2);
      const auto network = maskedAddress(postgres::field(*rows, row, 1));
      const auto arrays = columnsOf(*figures);
      std::vector<parameter> values{{runID}, {receivedAt}, {network}};
      for (const auto& array : arrays) values.push_back({array, true});
      if (auto r = db.send("fill_figures", values); !r) return fail(r.error());
      ++sent;
    }
    if (auto r = db.sync(deadline); !r) return fail(r.error());
    if (auto r = finishPipeline(db, sent, "store node figures", deadline); !r) {
      return fail(r.error());
    }
    filled += static_cast<std::size_t>(sent);
    after = postgres::field(*rows, count - 1, 0);
  }
  if (options.log && (filled || unreadable)) {
    options.log(logLevel::info, figuresFilledLine(filled, unreadable));
  }
  return {};
}

// Makes the schema, or upgrades an earlier one in place, under the schema lock: of several
// servers starting at once, the first does it and the others find it done. Everything is one
// transaction, which ends with the connection when anything fails.
Result<void> makeSchema(connection& db, const storeOptions& options, clock::time_point deadline) {
  if (auto r = db.execute("BEGIN", deadline); !r) return fail(r.error());
  if (auto r = db.execute(kTakeSchemaLock, deadline); !r) return fail(r.error());
  auto found = schemaVersion(db, deadline);
  if (!found) return fail(found.error());
  if (*found < kSchemaVersion) {
    if (*found == 0) {
      if (auto r = db.execute(kRunsTable, deadline); !r) return fail(r.error());
    }
    if (auto r = db.execute(kFiguresTable, deadline); !r) return fail(r.error());
    if (*found == 1) {
      if (auto r = fillFigures(db, options, deadline); !r) return fail(r.error());
    } else if (*found >= 2) {
      if (auto r = db.execute(kFoldFigures, deadline); !r) return fail(r.error());
    }
    if (auto r = db.execute(kFiguresView, deadline); !r) return fail(r.error());
    // Hours are kept as comparisons need them, so there is nothing to fill in.
    if (auto r = db.execute(kHoursTable, deadline); !r) return fail(r.error());
    const auto version = std::to_string(kSchemaVersion);
    const auto record =
        *found == 0 ? joined({"INSERT INTO monitor_schema (version) VALUES (", version, ")"})
                    : joined({"UPDATE monitor_schema SET version = ", version});
    if (auto r = db.execute(record, deadline); !r) return fail(r.error());
  }
  if (auto r = db.execute("COMMIT", deadline); !r) return fail(r.error());
  return {};
}

}  // namespace

Result<std::unique_ptr<runStore>> openPostgresRunStore(const std::string& uri,
                                                       storeOptions options) {
  auto where = postgres::parseLocation(uri);
  if (!where) return fail(where.error());
  const std::string what = "open database " + where->shown;
  auto deadline = clock::now() + kOpenBudget;
  {
    auto db = connection::open(*where, deadline);
    if (!db) return fail(Error::wrap(what, db.error()));
    auto found = schemaVersion(*db, deadline);
    if (!found) return fail(Error::wrap(what, found.error()));
    if (*found < kSchemaVersion) {
      // Filling in what earlier versions did not keep reads every stored run once; the
      // servers that start meanwhile wait for it under the lock.
      if (auto r = makeSchema(*db, options, clock::now() + kUpgradeBudget); !r) {
        return fail(Error::wrap(what + ": make the schema version " +
                                    std::to_string(kSchemaVersion) +
                                    " (a role that may create tables must do it once)",
                                r.error()));
      }
      deadline = clock::now() + kOpenBudget;
      found = schemaVersion(*db, deadline);
      if (!found) return fail(Error::wrap(what, found.error()));
    }
    if (*found != kSchemaVersion) {
      return fail(what + ": the schema is version " + std::to_string(*found) +
                  ", not this server's " + std::to_string(kSchemaVersion));
    }
  }
  const std::string connected =
      "database " + where->shown + " connected, schema version " + std::to_string(kSchemaVersion);
  auto store = std::make_unique<postgresRunStore>(std::move(*where), options);
  if (auto r = store->start(deadline); !r) return fail(Error::wrap(what, r.error()));
  if (options.log) options.log(logLevel::info, connected);
  return std::unique_ptr<runStore>(std::move(store));
}

}  // namespace vexal::server
