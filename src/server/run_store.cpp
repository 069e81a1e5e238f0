#include "run_store.h"

#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <utility>

#include "secrets.h"

namespace vexal::server {

namespace {

constexpr int kBusyTimeoutMS = 5000;
// A fresh report id that is already taken is astronomically rare; give up after a few.
constexpr int kReportIDAttempts = 5;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS runs (
  run_id      TEXT PRIMARY KEY,
  report_id   TEXT NOT NULL UNIQUE,
  uploader    TEXT NOT NULL,
  received_at TEXT NOT NULL,
  body        BLOB NOT NULL
) STRICT;
)sql";

Error databaseError(sqlite3* db, std::string_view what) {
  return Error(std::string(what) + ": " + sqlite3_errmsg(db));
}

struct statementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using statement = std::unique_ptr<sqlite3_stmt, statementDeleter>;

Result<statement> prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) !=
      SQLITE_OK) {
    return fail(databaseError(db, "prepare statement"));
  }
  return statement(raw);
}

void bindText(sqlite3_stmt* s, int index, std::string_view text) {
  sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void bindBlob(sqlite3_stmt* s, int index, std::string_view bytes) {
  sqlite3_bind_blob(s, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

std::string columnText(sqlite3_stmt* s, int index) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(s, index));
  return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(s, index)))
               : std::string();
}

Result<void> execute(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(databaseError(db, "execute statement"));
  }
  return {};
}

// Rolls back unless committed, so that every way out of a save leaves the database as it was.
class transaction {
 public:
  static Result<transaction> begin(sqlite3* db) {
    // IMMEDIATE takes the write lock at once, so another process cannot slip a row in
    // between our look-up and our insert.
    if (auto r = execute(db, "BEGIN IMMEDIATE"); !r) return fail(r.error());
    return transaction(db);
  }
  transaction(transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  transaction& operator=(transaction&&) = delete;
  ~transaction() {
    if (db_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Result<void> commit() {
    auto r = execute(db_, "COMMIT");
    if (r) db_ = nullptr;
    return r;
  }

 private:
  explicit transaction(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

std::string utcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

Result<std::unique_ptr<runStore>> runStore::open(const std::string& path) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  const int status = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  std::unique_ptr<runStore> store(new runStore(db));
  const std::string what = "open database " + path;
  if (status != SQLITE_OK)
    return fail(db ? databaseError(db, what) : Error(what + ": out of memory"));
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMS);
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fail(databaseError(db, what));
  }
  return store;
}

runStore::~runStore() {
  sqlite3_close_v2(db_);
}

Result<runStore::saved> runStore::save(std::string_view runID, std::string_view uploader,
                                       std::string_view body) {
  std::lock_guard lock(mutex_);
  auto tx = transaction::begin(db_);
  if (!tx) return fail(tx.error());

  auto find = prepare(db_, "SELECT report_id, body FROM runs WHERE run_id = ?1");
  if (!find) return fail(find.error());
  bindText(find->get(), 1, runID);
  switch (sqlite3_step(find->get())) {
    case SQLITE_ROW: {
      const bool same = columnText(find->get(), 1) == body;
      if (!same) return saved{outcome::conflict, {}};
      return saved{outcome::repeated, columnText(find->get(), 0)};
    }
    case SQLITE_DONE:
      break;
    default:
      return fail(databaseError(db_, "look up run"));
  }

  auto insert = prepare(db_,
                        "INSERT INTO runs (run_id, report_id, uploader, received_at, body) "
                        "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!insert) return fail(insert.error());
  const std::string receivedAt = utcNow();
  for (int attempt = 0; attempt < kReportIDAttempts; ++attempt) {
    auto reportID = newReportID();
    if (!reportID) return fail(reportID.error());
    sqlite3_reset(insert->get());
    bindText(insert->get(), 1, runID);
    bindText(insert->get(), 2, *reportID);
    bindText(insert->get(), 3, uploader);
    bindText(insert->get(), 4, receivedAt);
    bindBlob(insert->get(), 5, body);
    const int status = sqlite3_step(insert->get());
    if (status == SQLITE_DONE) {
      if (auto r = tx->commit(); !r) return fail(r.error());
      return saved{outcome::stored, std::move(*reportID)};
    }
    if (status != SQLITE_CONSTRAINT_UNIQUE) return fail(databaseError(db_, "store run"));
  }
  return fail("store run: no free report id");
}

Result<std::optional<storedRun>> runStore::findReport(std::string_view reportID) {
  std::lock_guard lock(mutex_);
  auto find = prepare(db_,
                      "SELECT run_id, report_id, uploader, received_at, body FROM runs "
                      "WHERE report_id = ?1");
  if (!find) return fail(find.error());
  bindText(find->get(), 1, reportID);
  switch (sqlite3_step(find->get())) {
    case SQLITE_ROW:
      return storedRun{
          .runID = columnText(find->get(), 0),
          .reportID = columnText(find->get(), 1),
          .uploader = columnText(find->get(), 2),
          .receivedAt = columnText(find->get(), 3),
          .body = columnText(find->get(), 4),
      };
    case SQLITE_DONE:
      return std::optional<storedRun>();
    default:
      return fail(databaseError(db_, "look up report"));
  }
}

}  // namespace vexal::server
