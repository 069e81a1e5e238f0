#include "postgres_run_store.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "job_thread.h"
#include "postgres_connection.h"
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

constexpr int kSchemaVersion = 1;
// Tables that an administrator made are used as they are: creating them, even "if not
// exists", needs rights on the schema that a server storing runs has no need of.
constexpr const char* kHasSchema =
    "SELECT to_regclass('monitor_schema') IS NOT NULL AND to_regclass('runs') IS NOT NULL";
constexpr const char* kSchemaVersionOf = "SELECT max(version) FROM monitor_schema";
// Several servers may start at once against a fresh database: the schema is made under this
// lock, so that only one of them makes it.
constexpr const char* kCreateSchema = R"sql(
BEGIN;
SELECT pg_advisory_xact_lock(7350392815934208);
CREATE TABLE IF NOT EXISTS monitor_schema (version integer NOT NULL);
CREATE TABLE IF NOT EXISTS runs (
  run_id      text PRIMARY KEY,
  report_id   text NOT NULL UNIQUE,
  uploader    text NOT NULL,
  received_at timestamptz NOT NULL DEFAULT now(),
  body        bytea NOT NULL
);
INSERT INTO monitor_schema (version) SELECT 1 WHERE NOT EXISTS (SELECT FROM monitor_schema);
COMMIT;
)sql";

// A run id that is already stored leaves the insert without a row; a report id that is
// already taken fails it, and the batch is tried again with new ones.
constexpr const char* kStoreRun =
    "INSERT INTO runs (run_id, report_id, uploader, body) VALUES ($1, $2, $3, $4) "
    "ON CONFLICT (run_id) DO NOTHING RETURNING report_id";
constexpr const char* kFindRun = "SELECT report_id, body FROM runs WHERE run_id = $1";
constexpr const char* kFindReport =
    "SELECT run_id, report_id, uploader, "
    "to_char(received_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), body "
    "FROM runs WHERE report_id = $1";

// Like the SQLite store's batches, and no more than this many bytes of bodies at once.
constexpr std::size_t kMaxBatch = 512;
constexpr std::size_t kMaxBatchBytes = 32 * 1024 * 1024;
// A fresh report id that is already taken is astronomically rare, and so are deadlocks
// between servers, whose batches take their locks in run id order.
constexpr int kBatchAttempts = 5;
constexpr auto kOpenBudget = 10s;
constexpr auto kConnectBudget = 5s;
// A database that takes longer over one batch or one report counts as lost.
constexpr auto kBatchBudget = 10s;
constexpr auto kReadBudget = 5s;
// After a lookup found the database gone, the next ones are answered 503 at once for this
// long, as long as the Retry-After that tells agents and browsers when to ask again.
constexpr auto kReadBackOff = 5s;
constexpr auto kFirstReconnectPause = 100ms;
constexpr auto kLongestReconnectPause = 2s;

struct pendingSave {
  std::string runID;
  std::string uploader;
  std::string body;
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
  if (auto r = c->prepare("store_run", kStoreRun, 4, deadline); !r) return fail(r.error());
  if (auto r = c->prepare("find_run", kFindRun, 1, deadline); !r) return fail(r.error());
  return c;
}

Result<connection> openReader(const postgres::location& where, clock::time_point deadline) {
  auto c = connection::open(where, deadline);
  if (!c) return fail(c.error());
  if (auto r = c->prepare("find_report", kFindReport, 1, deadline); !r) return fail(r.error());
  return c;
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

  void save(std::string runID, std::string uploader, std::string body, saveDone done) override {
    if (!available_) return done(saved{outcome::unavailable, {}});
    {
      std::lock_guard lock(queueMutex_);
      queue_.push_back({std::move(runID), std::move(uploader), std::move(body), std::move(done)});
    }
    queued_.notify_one();
  }

  void findReport(std::string reportID, lookupDone done) override {
    if (!readable()) return done(lookup{.available = false});
    reads_.post([this, id = std::move(reportID), done = std::move(done)] { done(lookUp(id)); });
  }

 private:
  void log(const std::string& line) const {
    if (options_.log) options_.log(line);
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
      log("database " + where_.shown + " unavailable, reports are answered 503 for " +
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
    auto found = [&]() -> Result<postgres::result> {
      if (auto r = reader_->send("find_report", id); !r) return fail(r.error());
      if (auto r = reader_->sync(deadline); !r) return fail(r.error());
      auto rows = reader_->next(deadline);
      if (!rows) return fail(rows.error());
      auto end = reader_->next(deadline);
      if (!end) return fail(end.error());
      return std::move(*rows);
    }();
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
    return {.found = lookup{.run = storedRun{
                                .runID = postgres::field(*found, 0, 0),
                                .reportID = postgres::field(*found, 0, 1),
                                .uploader = postgres::field(*found, 0, 2),
                                .receivedAt = postgres::field(*found, 0, 3),
                                .body = postgres::field(*found, 0, 4),
                            }}};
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
    log("database " + where_.shown +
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
        log("database " + where_.shown + " is reachable again");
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
    const auto deadline = clock::now() + kBatchBudget;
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
      const parameter values[] = {
          {runs[i].runID}, {proposed[i]}, {runs[i].uploader}, {runs[i].body, true}};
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

  // Used by the reads_ thread alone, which ends before it goes.
  std::optional<connection> reader_;
  jobThread reads_;

  std::mutex queueMutex_;
  std::condition_variable queued_;
  std::deque<pendingSave> queue_;
  bool closing_ = false;
  std::thread writerThread_;
};

}  // namespace

Result<std::unique_ptr<runStore>> openPostgresRunStore(const std::string& uri,
                                                       storeOptions options) {
  auto where = postgres::parseLocation(uri);
  if (!where) return fail(where.error());
  const std::string what = "open database " + where->shown;
  const auto deadline = clock::now() + kOpenBudget;
  {
    auto db = connection::open(*where, deadline);
    if (!db) return fail(Error::wrap(what, db.error()));
    auto tables = db->execute(kHasSchema, deadline);
    if (!tables) return fail(Error::wrap(what, tables.error()));
    if (postgres::field(*tables, 0, 0) != "t") {
      if (auto r = db->execute(kCreateSchema, deadline); !r)
        return fail(Error::wrap(what, r.error()));
    }
    auto version = db->execute(kSchemaVersionOf, deadline);
    if (!version) return fail(Error::wrap(what, version.error()));
    const auto found = postgres::rowCount(*version) ? postgres::field(*version, 0, 0) : "";
    if (found != std::to_string(kSchemaVersion)) {
      return fail(what + ": the schema is version " + found + ", not this server's " +
                  std::to_string(kSchemaVersion));
    }
  }
  auto store = std::make_unique<postgresRunStore>(std::move(*where), std::move(options));
  if (auto r = store->start(deadline); !r) return fail(Error::wrap(what, r.error()));
  return std::unique_ptr<runStore>(std::move(store));
}

}  // namespace vexal::server
