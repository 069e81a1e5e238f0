#include "sqlite_run_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <expected>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "job_thread.h"
#include "node_figures.h"
#include "node_hours.h"
#include "overview.h"
#include "report_page.h"
#include "secrets.h"

namespace vexal::server {

namespace {

constexpr int kBusyTimeoutMS = 5000;
// A fresh report id that is already taken is astronomically rare; give up after a few.
constexpr int kReportIDAttempts = 5;
// Enough to make one commit cover everything that arrives during the previous one, small
// enough that the first run of a batch is not kept waiting for long.
constexpr std::size_t kMaxBatch = 512;
// Hours that comparisons made and the writer has not kept yet: a week of 60 nodes.
constexpr std::size_t kMaxHoursToKeep = 10'000;

// Kept in the database's user_version; 0 is a database from before versions were kept,
// whose table is the same as version 1's. Version 2 keeps each node's figures beside the run,
// version 3 their hours.
constexpr int kSchemaVersion = 3;
constexpr const char* kRunsTable = R"sql(
CREATE TABLE IF NOT EXISTS runs (
  run_id      TEXT PRIMARY KEY,
  report_id   TEXT NOT NULL UNIQUE,
  uploader    TEXT NOT NULL,
  received_at TEXT NOT NULL,
  body        BLOB NOT NULL
) STRICT;
)sql";
// Read by time, never by scanning bodies: received_at in seconds since 1970 (UTC), network
// the uploader's as the report page masks it. Rows are added in the order runs arrive, so the
// table and its index by time only ever grow at their ends: a key by node, which every upload
// added to in as many places as it had nodes, cost a quarter of the uploads a second. A window
// of time is one range of the index, all nodes together, read in one pass.
constexpr const char* kFiguresTable = R"sql(
CREATE TABLE IF NOT EXISTS node_figures (
  node         TEXT NOT NULL,
  received_at  INTEGER NOT NULL,
  run_id       TEXT NOT NULL REFERENCES runs (run_id),
  address      TEXT NOT NULL,
  network      TEXT NOT NULL,
  route_ok     INTEGER NOT NULL,
  route_hops   INTEGER,
  route_loss   REAL,
  route_avg_ms REAL,
  tcp_ok       INTEGER NOT NULL,
  tcp_ms       REAL,
  status_ok    INTEGER NOT NULL,
  status_ms    REAL
) STRICT;
CREATE INDEX IF NOT EXISTS node_figures_by_time ON node_figures (received_at);
)sql";
// Version 2 kept the figures in the order of node and time; version 3 takes them over in the
// order they came.
constexpr const char* kFiguresFromVersionTwo = R"sql(
ALTER TABLE node_figures RENAME TO node_figures_by_node;
)sql";
constexpr const char* kFiguresCopiedFromVersionTwo = R"sql(
INSERT INTO node_figures (node, received_at, run_id, address, network, route_ok, route_hops,
                          route_loss, route_avg_ms, tcp_ok, tcp_ms, status_ok, status_ms)
SELECT node, received_at, run_id, address, network, route_ok, route_hops, route_loss,
       route_avg_ms, tcp_ok, tcp_ms, status_ok, status_ms
FROM node_figures_by_node ORDER BY received_at, run_id;
DROP TABLE node_figures_by_node;
)sql";
// A node's settled hours, each its count of reports and its histograms (node_hours.h).
constexpr const char* kHoursTable = R"sql(
CREATE TABLE IF NOT EXISTS node_hours (
  node    TEXT NOT NULL,
  hour    INTEGER NOT NULL,
  reports INTEGER NOT NULL,
  figures BLOB NOT NULL,
  PRIMARY KEY (node, hour)
) STRICT, WITHOUT ROWID;
)sql";
// An hour kept by a comparison; two comparisons that keep the same hour keep the same figures.
constexpr const char* kKeepHour =
    "INSERT OR IGNORE INTO node_hours (node, hour, reports, figures) VALUES (?1, ?2, ?3, ?4)";
// Every node's rows of one window, as the overview reads them.
constexpr const char* kOverviewRows =
    "SELECT node, received_at, network, route_ok, route_loss, tcp_ok, tcp_ms, status_ok, "
    "status_ms FROM node_figures WHERE received_at > ?1 AND received_at <= ?2";
constexpr const char* kInsertFigures =
    "INSERT INTO node_figures (run_id, node, address, received_at, network, route_ok, "
    "route_hops, route_loss, route_avg_ms, tcp_ok, tcp_ms, status_ok, status_ms) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";

Error databaseError(sqlite3* db, std::string_view what) {
  return Error(std::string(what) + ": " + sqlite3_errmsg(db));
}

struct connectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using connection = std::unique_ptr<sqlite3, connectionCloser>;

struct statementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using statement = std::unique_ptr<sqlite3_stmt, statementDeleter>;

// Makes a reused statement ready for its next run on every way out.
struct statementReset {
  sqlite3_stmt* s;
  ~statementReset() {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};

Result<statement> prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
      SQLITE_OK) {
    return fail(databaseError(db, "prepare statement"));
  }
  return statement(raw);
}

// Bound without a copy: every statement here is stepped, and its bindings cleared by its
// statementReset, while the bytes it was given still live. An upload's body is bound once
// for every save, so a copy of it would cost every upload.
void bindText(sqlite3_stmt* s, int index, std::string_view text) {
  sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

void bindNumber(sqlite3_stmt* s, int index, std::optional<double> value) {
  if (value) {
    sqlite3_bind_double(s, index, *value);
  } else {
    sqlite3_bind_null(s, index);
  }
}

void bindNumber(sqlite3_stmt* s, int index, std::optional<std::int64_t> value) {
  if (value) {
    sqlite3_bind_int64(s, index, *value);
  } else {
    sqlite3_bind_null(s, index);
  }
}

void bindBlob(sqlite3_stmt* s, int index, std::string_view bytes) {
  sqlite3_bind_blob(s, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
}

std::optional<double> columnNumber(sqlite3_stmt* s, int index) {
  if (sqlite3_column_type(s, index) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_double(s, index);
}

std::string columnText(sqlite3_stmt* s, int index) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(s, index));
  return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(s, index)))
               : std::string();
}

// The figures of one stored run, through the prepared kInsertFigures.
int insertFigures(sqlite3_stmt* insert, std::string_view runID, std::int64_t receivedAt,
                  std::string_view network, const std::vector<nodeFigures>& figures) {
  for (const auto& f : figures) {
    const statementReset reset{insert};
    bindText(insert, 1, runID);
    bindText(insert, 2, f.node);
    bindText(insert, 3, f.address);
    sqlite3_bind_int64(insert, 4, receivedAt);
    bindText(insert, 5, network);
    sqlite3_bind_int(insert, 6, f.routeOK);
    bindNumber(insert, 7, f.routeHops);
    bindNumber(insert, 8, f.destinationLoss);
    bindNumber(insert, 9, f.routeAverageMS);
    sqlite3_bind_int(insert, 10, f.tcpOK);
    bindNumber(insert, 11, f.tcpMS);
    sqlite3_bind_int(insert, 12, f.statusOK);
    bindNumber(insert, 13, f.statusMS);
    if (const int status = sqlite3_step(insert); status != SQLITE_DONE) return status;
  }
  return SQLITE_DONE;
}

Result<void> execute(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(databaseError(db, "execute statement"));
  }
  return {};
}

// Why storing failed: the error, and the database's result code, or 0 when the failure is a
// run's own rather than the database's.
struct storeFailure {
  Error error;
  int code = 0;
};
template <typename T>
using storeResult = std::expected<T, storeFailure>;

std::unexpected<storeFailure> failed(sqlite3* db, int code, std::string_view what) {
  return std::unexpected(storeFailure{databaseError(db, what), code});
}

std::unexpected<storeFailure> failed(Error error) {
  return std::unexpected(storeFailure{std::move(error)});
}

// Failures of the database file as a whole rather than of one run: another connection holds
// the lock, the disk is full or failing. Storing the runs one by one would only meet them
// one by one, each after the busy timeout.
bool isDatabaseWide(int code) {
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
      return true;
    default:
      return false;
  }
}

// Rolls back unless committed, so that every way out of a save leaves the database as it was.
class transaction {
 public:
  static storeResult<transaction> begin(sqlite3* db) {
    // IMMEDIATE takes the write lock at once, so another process cannot slip a row in
    // between our look-up and our insert.
    const int code = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) return failed(db, code, "begin transaction");
    return transaction(db);
  }
  transaction(transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  transaction& operator=(transaction&&) = delete;
  ~transaction() {
    if (db_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  storeResult<void> commit() {
    const int code = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (code != SQLITE_OK) return failed(db_, code, "commit");
    db_ = nullptr;
    return {};
  }

 private:
  explicit transaction(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

struct utcTime {
  std::string text;      // "2024-05-01T12:34:56Z"
  std::int64_t seconds;  // since 1970
};

utcTime utcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return {text, static_cast<std::int64_t>(now)};
}

Result<connection> openConnection(const std::string& path) {
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  const int status = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  connection db(raw);
  const std::string what = "open database " + path;
  if (status != SQLITE_OK) {
    return fail(db ? databaseError(db.get(), what) : Error(what + ": out of memory"));
  }
  sqlite3_extended_result_codes(db.get(), 1);
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMS);
  return db;
}

// The writer's statements, prepared once.
struct writerStatements {
  statement find;
  statement insert;
  statement insertFigures;
  statement keepHour;
  statement forgetHours;

  static Result<writerStatements> prepare(sqlite3* db) {
    auto find = vexal::server::prepare(db, "SELECT report_id, body FROM runs WHERE run_id = ?1");
    if (!find) return fail(find.error());
    auto insert =
        vexal::server::prepare(db,
                               "INSERT INTO runs (run_id, report_id, uploader, received_at, body) "
                               "VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!insert) return fail(insert.error());
    auto figures = vexal::server::prepare(db, kInsertFigures);
    if (!figures) return fail(figures.error());
    auto keep = vexal::server::prepare(db, kKeepHour);
    if (!keep) return fail(keep.error());
    auto forget = vexal::server::prepare(db, "DELETE FROM node_hours WHERE hour >= ?1");
    if (!forget) return fail(forget.error());
    return writerStatements{std::move(*find), std::move(*insert), std::move(*figures),
                            std::move(*keep), std::move(*forget)};
  }
};

using outcome = runStore::outcome;
using saved = runStore::saved;

struct pendingSave {
  newRun run;
  runStore::saveDone done;
};

// An hour that a comparison made from its node's reports, for the writer to keep.
struct hourToKeep {
  std::string node;
  std::int64_t hour = 0;
  usualFigures figures;
};

struct writer {
  sqlite3* db;
  writerStatements statements;
  const std::function<Result<std::string>()>& reportIDs;
  const std::function<void(logLevel, std::string_view)>& logLine;
  const storeEvents& events;
  // The hour of the latest batch: a clock set back makes runs land in hours that were kept
  // as settled, which are then forgotten and made again.
  std::int64_t latestHour = 0;

  // One run inside the open transaction.
  storeResult<saved> storeOne(const newRun& run, const utcTime& receivedAt) {
    sqlite3_stmt* find = statements.find.get();
    const statementReset findReset{find};
    bindText(find, 1, run.runID);
    switch (const int status = sqlite3_step(find)) {
      case SQLITE_ROW: {
        const bool same = columnText(find, 1) == run.body;
        if (!same) return saved{outcome::conflict, {}};
        return saved{outcome::repeated, columnText(find, 0)};
      }
      case SQLITE_DONE:
        break;
      default:
        return failed(db, status, "look up run");
    }

    sqlite3_stmt* insert = statements.insert.get();
    for (int attempt = 0; attempt < kReportIDAttempts; ++attempt) {
      auto reportID = reportIDs();
      if (!reportID) return failed(reportID.error());
      const statementReset insertReset{insert};
      bindText(insert, 1, run.runID);
      bindText(insert, 2, *reportID);
      bindText(insert, 3, run.uploader);
      bindText(insert, 4, receivedAt.text);
      bindBlob(insert, 5, run.body);
      const int status = sqlite3_step(insert);
      if (status == SQLITE_DONE) {
        const int figures =
            insertFigures(statements.insertFigures.get(), run.runID, receivedAt.seconds,
                          maskedAddress(run.uploader), run.figures);
        if (figures != SQLITE_DONE) return failed(db, figures, "store node figures");
        return saved{outcome::stored, std::move(*reportID)};
      }
      if (status != SQLITE_CONSTRAINT_UNIQUE) return failed(db, status, "store run");
    }
    return failed(Error("store run: no free report id"));
  }

  // All of `runs` in one transaction, or an error and none of them.
  storeResult<std::vector<Result<saved>>> storeTogether(std::span<const pendingSave> runs) {
    const auto began = std::chrono::steady_clock::now();
    auto tx = transaction::begin(db);
    if (!tx) return std::unexpected(std::move(tx.error()));
    const auto receivedAt = utcNow();
    if (const auto hour = receivedAt.seconds - receivedAt.seconds % kHourSeconds;
        hour < latestHour) {
      sqlite3_stmt* forget = statements.forgetHours.get();
      const statementReset reset{forget};
      sqlite3_bind_int64(forget, 1, hour);
      if (const int status = sqlite3_step(forget); status != SQLITE_DONE) {
        return failed(db, status, "forget kept hours");
      }
    }
    std::vector<Result<saved>> results;
    results.reserve(runs.size());
    for (const auto& pending : runs) {
      auto one = storeOne(pending.run, receivedAt);
      if (!one) return std::unexpected(std::move(one.error()));
      results.push_back(std::move(*one));
    }
    if (auto r = tx->commit(); !r) return std::unexpected(std::move(r.error()));
    latestHour = std::max(latestHour, receivedAt.seconds - receivedAt.seconds % kHourSeconds);
    if (events.batchStored) {
      events.batchStored(
          runs.size(),
          std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
    return results;
  }

  std::vector<Result<saved>> store(std::span<const pendingSave> runs) {
    auto together = storeTogether(runs);
    if (together) return std::move(*together);
    if (isDatabaseWide(together.error().code)) {
      // The sender keeps its run and sends it again; waiting here would hold every upload
      // queued behind this batch.
      log(logLevel::warning, "database unavailable, " + std::to_string(runs.size()) +
                                 " uploads answered 503: " + together.error().error.text());
      return std::vector<Result<saved>>(runs.size(), saved{outcome::unavailable, {}});
    }
    if (runs.size() == 1) return {fail(together.error().error)};
    // One run that cannot be stored must not cost the others theirs.
    std::vector<Result<saved>> results;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      auto alone = storeTogether(runs.subspan(i, 1));
      if (alone) {
        results.push_back(std::move(alone->front()));
      } else if (isDatabaseWide(alone.error().code)) {
        results.push_back(saved{outcome::unavailable, {}});
      } else {
        results.push_back(fail(alone.error().error));
      }
    }
    return results;
  }

  // Hours are a cache of what the figures say: one that cannot be kept is made again by the
  // next comparison that needs it.
  void keep(std::span<const hourToKeep> hours) {
    auto tx = transaction::begin(db);
    if (!tx) return;
    sqlite3_stmt* s = statements.keepHour.get();
    for (const auto& h : hours) {
      const statementReset reset{s};
      const auto bytes = h.figures.bytes();
      bindText(s, 1, h.node);
      sqlite3_bind_int64(s, 2, h.hour);
      sqlite3_bind_int64(s, 3, h.figures.reports);
      bindBlob(s, 4, bytes);
      if (sqlite3_step(s) != SQLITE_DONE) return;
    }
    (void)tx->commit();
  }

  void log(logLevel level, const std::string& line) const {
    if (logLine) logLine(level, line);
  }
};

class sqliteRunStore final : public runStore {
 public:
  sqliteRunStore(sqlite3* db, sqlite3* reader, sqlite3* admin, storeOptions options)
      : db_(db), reader_(reader), admin_(admin), options_(std::move(options)) {
    if (!options_.reportIDs) options_.reportIDs = newReportID;
    writerThread_ = std::thread([this] { writeLoop(); });
  }

  // Stores what is still queued, then closes the database.
  ~sqliteRunStore() override {
    {
      std::lock_guard lock(queueMutex_);
      closing_ = true;
    }
    queued_.notify_all();
    writerThread_.join();
    reads_.reset();
    overviews_.reset();
    health_.reset();
    if (reader_ != db_) sqlite3_close_v2(reader_);
    if (admin_ != db_) sqlite3_close_v2(admin_);
    sqlite3_close_v2(db_);
  }

  void save(newRun run, saveDone done) override {
    {
      std::lock_guard lock(queueMutex_);
      queue_.push_back({std::move(run), std::move(done)});
    }
    queued_.notify_one();
  }

  void findReport(std::string reportID, lookupDone done) override {
    reads_->post([this, id = std::move(reportID), done = std::move(done)] { done(lookUp(id)); });
  }

  void checkHealth(healthDone done) override {
    if (!healthCheck_.join(std::move(done))) return;
    health_->post([this] { healthCheck_.finish(askTrivially()); });
  }

  void readOverview(std::vector<std::string> nodes, std::int64_t now, overviewDone done) override {
    overviews_->post([this, nodes = std::move(nodes), now, done = std::move(done)] {
      done(overviewOf(nodes, now));
    });
  }

 private:
  // Holds the one connection of an in-memory database while the admin connection is used.
  std::unique_lock<std::mutex> lockIfShared(sqlite3* connection) {
    std::unique_lock lock(dbMutex_, std::defer_lock);
    if (connection == db_) lock.lock();
    return lock;
  }

  // On the health thread, through the reports' connection, which holds no transaction open
  // (the overview's does) and is shared a statement at a time, not a lookup at a time.
  Result<void> askTrivially() {
    const auto lock = lockIfShared(reader_);
    auto query = prepare(reader_, "SELECT 1 FROM runs LIMIT 1");
    if (!query) return fail(query.error());
    const int status = sqlite3_step(query->get());
    if (status != SQLITE_ROW && status != SQLITE_DONE) {
      return fail(databaseError(reader_, "read the database"));
    }
    return {};
  }

  // The week's rows of every node in one pass, in one read transaction so that the figures
  // of all nodes are of the same moment. On the overview thread.
  Result<overviewRead> overviewOf(const std::vector<std::string>& nodes, std::int64_t now) {
    const auto lock = lockIfShared(admin_);
    const auto unavailable = [&](int status) -> Result<overviewRead> {
      if (isDatabaseWide(status)) return overviewRead{.available = false};
      return fail(databaseError(admin_, "read the overview"));
    };
    auto rows = prepare(admin_, kOverviewRows);
    if (!rows) return fail(rows.error());
    if (const int status = sqlite3_exec(admin_, "BEGIN", nullptr, nullptr, nullptr);
        status != SQLITE_OK) {
      return unavailable(status);
    }
    const struct readEnd {
      sqlite3* db;
      ~readEnd() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
    } end{admin_};
    sqlite3_stmt* s = rows->get();
    // The rows come in time order, all nodes together; each listed node's are set apart and
    // handed over one node after another.
    std::unordered_map<std::string, std::vector<overviewRow>> byNode;
    for (const auto& node : nodes) byNode.try_emplace(node);
    sqlite3_bind_int64(s, 1, now - kOverviewWeekSeconds);
    sqlite3_bind_int64(s, 2, now);
    for (;;) {
      const int status = sqlite3_step(s);
      if (status == SQLITE_DONE) break;
      if (status != SQLITE_ROW) return unavailable(status);
      const auto* name = static_cast<const char*>(sqlite3_column_blob(s, 0));
      const auto found = byNode.find(std::string(
          name ? name : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 0))));
      if (found == byNode.end()) continue;
      found->second.push_back({.receivedAt = sqlite3_column_int64(s, 1),
                               .network = columnText(s, 2),
                               .routeOK = sqlite3_column_int(s, 3) != 0,
                               .destinationLoss = columnNumber(s, 4),
                               .tcpOK = sqlite3_column_int(s, 5) != 0,
                               .tcpMS = columnNumber(s, 6),
                               .statusOK = sqlite3_column_int(s, 7) != 0,
                               .statusMS = columnNumber(s, 8)});
    }
    overviewBuilder builder(now);
    for (const auto& node : nodes) {
      builder.beginNode(node);
      for (const auto& row : byNode[node]) builder.add(row);
    }
    return overviewRead{.figures = std::move(builder).finish()};
  }

  // How each node of a stored run fared in the window before it: its kept hours, the hours
  // not kept yet made from their reports and handed to the writer, and the reports on either
  // side read one by one. On the reader's thread, with the reader's lock held.
  std::optional<std::vector<nodeUsual>> readUsual(const storedRun& run) {
    const auto at = unixSecondsOf(run.receivedAt);
    const auto nodes = figuresOfBody(run.body);
    if (!at || !nodes) return std::nullopt;
    const auto spans = usualSpansOf(*at, utcNow().seconds);
    auto kept = prepare(reader_,
                        "SELECT hour, reports, figures FROM node_hours "
                        "WHERE node = ?1 AND hour >= ?2 AND hour < ?3");
    auto rows = prepare(reader_,
                        "SELECT node, received_at, tcp_ms, status_ms, route_loss FROM node_figures "
                        "WHERE received_at >= ?1 AND received_at <= ?2 AND run_id <> ?3");
    if (!kept || !rows) return std::nullopt;
    std::vector<usualBuilder> usual;
    std::unordered_map<std::string, usualBuilder*> byNode;
    usual.reserve(nodes->size());
    for (const auto& node : *nodes) {
      if (byNode.contains(node.node)) continue;
      byNode.emplace(node.node, &usual.emplace_back(node.node, spans));
    }
    // Each row of [from, to], of any of the run's nodes, to `take` with its node's builder;
    // false when the database fails.
    const auto readRows = [&](std::int64_t from, std::int64_t to, const auto& take) {
      sqlite3_stmt* s = rows->get();
      const statementReset reset{s};
      sqlite3_bind_int64(s, 1, from);
      sqlite3_bind_int64(s, 2, to);
      bindText(s, 3, run.runID);
      for (;;) {
        const int status = sqlite3_step(s);
        if (status == SQLITE_DONE) return true;
        if (status != SQLITE_ROW) return false;
        const auto found = byNode.find(columnText(s, 0));
        if (found == byNode.end()) continue;
        take(*found->second, sqlite3_column_int64(s, 1),
             usualSample{.tcpMS = columnNumber(s, 2),
                         .statusMS = columnNumber(s, 3),
                         .destinationLoss = columnNumber(s, 4)});
      }
    };
    for (auto& u : usual) {
      sqlite3_stmt* s = kept->get();
      const statementReset reset{s};
      bindText(s, 1, u.node());
      sqlite3_bind_int64(s, 2, spans.firstHour);
      sqlite3_bind_int64(s, 3, spans.endHour);
      for (;;) {
        const int status = sqlite3_step(s);
        if (status == SQLITE_DONE) break;
        if (status != SQLITE_ROW) return std::nullopt;
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(s, 2));
        const auto figures = usualFigures::fromBytes(
            sqlite3_column_int64(s, 1),
            std::string_view(bytes ? bytes : "",
                             static_cast<std::size_t>(sqlite3_column_bytes(s, 2))));
        if (figures) u.addKept(sqlite3_column_int64(s, 0), *figures);
      }
    }
    const auto beside = [](usualBuilder& u, std::int64_t, const usualSample& sample) {
      u.addBeside(sample);
    };
    if (!readRows(spans.windowStart + 1, spans.firstHour - 1, beside) ||
        !readRows(spans.endHour, spans.at, beside)) {
      return std::nullopt;
    }
    // The hours not kept yet of every node, read together.
    std::optional<std::pair<std::int64_t, std::int64_t>> toKeep;
    for (const auto& u : usual) {
      if (const auto span = u.toKeep()) {
        toKeep = toKeep ? std::pair{std::min(toKeep->first, span->first),
                                    std::max(toKeep->second, span->second)}
                        : *span;
      }
    }
    std::vector<hourToKeep> made;
    if (toKeep) {
      const auto keep = [](usualBuilder& u, std::int64_t when, const usualSample& sample) {
        u.addToKeep(when, sample);
      };
      if (!readRows(toKeep->first, toKeep->second - 1, keep)) return std::nullopt;
      for (const auto& u : usual) {
        for (auto& [hour, figures] : u.newHours()) {
          made.push_back({u.node(), hour, std::move(figures)});
        }
      }
    }
    std::vector<nodeUsual> out;
    for (const auto& u : usual) {
      if (auto found = u.finish(); found.reports > 0) out.push_back(std::move(found));
    }
    if (!made.empty()) {
      {
        std::lock_guard lock(queueMutex_);
        // Views far faster than the writer keep the same hours again and again; what is
        // dropped here is made again by a later view.
        if (hoursToKeep_.size() < kMaxHoursToKeep) {
          std::move(made.begin(), made.end(), std::back_inserter(hoursToKeep_));
        }
      }
      queued_.notify_one();
    }
    return out;
  }

  // On the reader's thread.
  Result<lookup> lookUp(const std::string& reportID) {
    const auto lock = lockIfShared(reader_);
    auto find = prepare(reader_,
                        "SELECT run_id, report_id, uploader, received_at, body FROM runs "
                        "WHERE report_id = ?1");
    if (!find) return fail(find.error());
    bindText(find->get(), 1, reportID);
    switch (const int status = sqlite3_step(find->get())) {
      case SQLITE_ROW: {
        lookup found{.run = storedRun{
                         .runID = columnText(find->get(), 0),
                         .reportID = columnText(find->get(), 1),
                         .uploader = columnText(find->get(), 2),
                         .receivedAt = columnText(find->get(), 3),
                         .body = columnText(find->get(), 4),
                     }};
        // A report is worth more without its comparison than not at all.
        if (auto usual = readUsual(*found.run)) found.usual = std::move(*usual);
        return found;
      }
      case SQLITE_DONE:
        return lookup{};
      default:
        if (isDatabaseWide(status)) return lookup{.available = false};
        return fail(databaseError(reader_, "look up report"));
    }
  }

  void writeLoop() {
    auto statements = writerStatements::prepare(db_);
    std::optional<writer> w;
    if (statements)
      w.emplace(
          writer{db_, std::move(*statements), options_.reportIDs, options_.log, options_.events});
    std::vector<pendingSave> batch;
    std::vector<hourToKeep> hours;
    for (;;) {
      batch.clear();
      hours.clear();
      {
        std::unique_lock lock(queueMutex_);
        queued_.wait(lock, [&] { return closing_ || !queue_.empty() || !hoursToKeep_.empty(); });
        if (queue_.empty() && hoursToKeep_.empty()) return;
        while (!queue_.empty() && batch.size() < kMaxBatch) {
          batch.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
        hours.swap(hoursToKeep_);
      }
      if (w && !hours.empty()) {
        std::lock_guard lock(dbMutex_);
        w->keep(hours);
      }
      if (batch.empty()) continue;
      std::vector<Result<saved>> results;
      if (w) {
        std::lock_guard lock(dbMutex_);
        results = w->store(batch);
      } else {
        results.assign(batch.size(), fail(statements.error()));
      }
      for (std::size_t i = 0; i < batch.size(); ++i) batch[i].done(std::move(results[i]));
    }
  }

  sqlite3* db_;
  // Reports are read through a connection of their own so that readers never wait for a
  // commit; an in-memory database has only the one connection, shared under dbMutex_.
  sqlite3* reader_;
  // The overview has a connection of its own, so that its long read never holds a report
  // lookup.
  sqlite3* admin_;
  storeOptions options_;
  std::mutex dbMutex_;
  // Each ends, answering what is queued, before the connections close. A health check
  // waits neither for reports nor for an overview.
  std::optional<jobThread> reads_{std::in_place};
  std::optional<jobThread> overviews_{std::in_place};
  std::optional<jobThread> health_{std::in_place};
  sharedCheck healthCheck_;

  std::mutex queueMutex_;
  std::condition_variable queued_;
  std::deque<pendingSave> queue_;
  std::vector<hourToKeep> hoursToKeep_;
  bool closing_ = false;
  std::thread writerThread_;
};

// Fills in the figures of the runs stored before the database kept them. Inside the
// upgrade's transaction: a server that stops half-way leaves the database as it was.
Result<void> fillFigures(sqlite3* db, const storeOptions& options) {
  auto runs = prepare(db, "SELECT run_id, uploader, received_at, body FROM runs");
  if (!runs) return fail(runs.error());
  auto insert = prepare(db, kInsertFigures);
  if (!insert) return fail(insert.error());
  std::size_t filled = 0, unreadable = 0;
  for (;;) {
    const int status = sqlite3_step(runs->get());
    if (status == SQLITE_DONE) break;
    if (status != SQLITE_ROW) return fail(databaseError(db, "read stored runs"));
    const auto receivedAt = unixSecondsOf(columnText(runs->get(), 2));
    const auto figures = figuresOfBody(columnText(runs->get(), 3));
    if (!receivedAt || !figures) {
      ++unreadable;
      continue;
    }
    if (insertFigures(insert->get(), columnText(runs->get(), 0), *receivedAt,
                      maskedAddress(columnText(runs->get(), 1)), *figures) != SQLITE_DONE) {
      return fail(databaseError(db, "store node figures"));
    }
    ++filled;
  }
  if (options.log && (filled || unreadable)) {
    options.log(logLevel::info, figuresFilledLine(filled, unreadable));
  }
  return {};
}

// The schema this server writes, created when missing and upgraded in place from an earlier
// version; a database that a later server has moved on is left alone.
Result<void> createSchema(sqlite3* db, const std::string& what, const storeOptions& options) {
  // Taking the write lock first makes a second server that opens the file at the same time
  // find the schema made, rather than make it again.
  auto tx = transaction::begin(db);
  if (!tx) return fail(Error::wrap(what, tx.error().error));
  auto version = prepare(db, "PRAGMA user_version");
  if (!version) return fail(Error::wrap(what, version.error()));
  if (sqlite3_step(version->get()) != SQLITE_ROW) return fail(databaseError(db, what));
  const int found = sqlite3_column_int(version->get(), 0);
  version->reset();
  if (found > kSchemaVersion) {
    return fail(what + ": the schema is version " + std::to_string(found) +
                ", newer than this server's " + std::to_string(kSchemaVersion));
  }
  if (found == kSchemaVersion) return {};
  if (auto r = execute(db, kRunsTable); !r) return fail(Error::wrap(what, r.error()));
  if (found == 2) {
    if (auto r = execute(db, kFiguresFromVersionTwo); !r) return fail(Error::wrap(what, r.error()));
  }
  if (auto r = execute(db, kFiguresTable); !r) return fail(Error::wrap(what, r.error()));
  if (found == 2) {
    if (auto r = execute(db, kFiguresCopiedFromVersionTwo); !r) {
      return fail(Error::wrap(what, r.error()));
    }
  } else if (found < 2) {
    if (auto r = fillFigures(db, options); !r) return fail(Error::wrap(what, r.error()));
  }
  // Hours are kept as comparisons need them, so there is nothing to fill in.
  if (auto r = execute(db, kHoursTable); !r) return fail(Error::wrap(what, r.error()));
  const auto setVersion = "PRAGMA user_version = " + std::to_string(kSchemaVersion);
  if (auto r = execute(db, setVersion.c_str()); !r) return fail(Error::wrap(what, r.error()));
  if (auto r = tx->commit(); !r) return fail(Error::wrap(what, r.error().error));
  return {};
}

}  // namespace

Result<std::unique_ptr<runStore>> openSQLiteRunStore(const std::string& path,
                                                     storeOptions options) {
  auto db = openConnection(path);
  if (!db) return fail(db.error());
  const std::string what = "open database " + path;
  const bool inMemory = *sqlite3_db_filename(db->get(), "main") == '\0';
  if (!inMemory) {
    // WAL lets reports be read while runs are written. FULL syncs the log at every commit,
    // so a run that was answered survives a power cut too, not only the process being
    // killed; commits are batched, so the sync is paid once for many uploads.
    if (auto r = execute(db->get(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL"); !r) {
      return fail(databaseError(db->get(), what));
    }
  }
  if (auto r = createSchema(db->get(), what, options); !r) return fail(r.error());
  // A file is read through connections of their own, which never write.
  const auto openReader = [&]() -> Result<connection> {
    if (inMemory) return connection();
    auto opened = openConnection(path);
    if (!opened) return fail(opened.error());
    if (auto r = execute(opened->get(), "PRAGMA query_only=1"); !r) {
      return fail(databaseError(opened->get(), what));
    }
    return opened;
  };
  auto reader = openReader();
  if (!reader) return fail(reader.error());
  auto admin = openReader();
  if (!admin) return fail(admin.error());
  sqlite3* readerConnection = *reader ? reader->release() : db->get();
  sqlite3* adminConnection = *admin ? admin->release() : db->get();
  if (options.log) {
    options.log(logLevel::info, "database " + path + " opened, schema version " +
                                    std::to_string(kSchemaVersion));
  }
  return std::unique_ptr<runStore>(
      new sqliteRunStore(db->release(), readerConnection, adminConnection, std::move(options)));
}

}  // namespace vexal::server
