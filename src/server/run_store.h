#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "log_level.h"
#include "node_figures.h"
#include "overview.h"

namespace vexal::server {

// One stored upload, as it arrived.
struct storedRun {
  std::string runID;
  std::string reportID;
  std::string uploader;    // the address the upload came from
  std::string receivedAt;  // UTC, "2024-05-01T12:34:56Z"
  std::string body;        // the request body, byte for byte
};

// A run to store: the upload as it arrived, and the figures of its nodes read from it.
struct newRun {
  std::string runID;
  std::string uploader;  // the address the upload came from
  std::string body;      // the request body, byte for byte
  std::vector<nodeFigures> figures;
};

// The uploaded runs. Every store keeps the same promises: a save is reported only after
// the transaction that holds it committed; a run id is stored once, whoever sends it and
// however often; runs that arrive together are committed together; a database that cannot
// be reached is reported as such at once rather than waited for.
class runStore {
 public:
  virtual ~runStore() = default;

  enum class outcome {
    stored,       // a new run, stored under a new report id
    repeated,     // the same run id with the same body: nothing stored, the first report id
    conflict,     // the same run id with a different body: nothing stored
    unavailable,  // the database cannot be reached now: the sender may try again later
  };
  struct saved {
    outcome result;
    std::string reportID;  // empty unless stored or repeated
  };
  using saveDone = std::function<void(Result<saved>)>;

  // Stores a run once, with its figures in the same transaction. Sending the same run again
  // is how an agent retries a failed upload, so it gets the report id of the first time and
  // its figures are not stored twice. `done` is called once, on a thread of the store's or,
  // when the answer is known at once, before save returns.
  virtual void save(newRun run, saveDone done) = 0;

  struct lookup {
    bool available = true;  // false: the database cannot be reached now
    std::optional<storedRun> run;
    // For each node of the run that had reports in the window before it, how it usually
    // fares; read in the same lookup.
    std::vector<nodeUsual> usual;
  };
  using lookupDone = std::function<void(Result<lookup>)>;

  // Looks a report up on a thread of the store's, never the caller's, within the store's own
  // time limit. `done` is called once, on that thread or, when the answer is known at once,
  // before findReport returns.
  virtual void findReport(std::string reportID, lookupDone done) = 0;

  // Nothing when the database answered a trivial query, else why not, in words that never
  // hold a password.
  using healthDone = std::function<void(Result<void>)>;

  // Asks the database a trivial query on a thread of the store's, within about kHealthBudget.
  // A check that is still under way is shared by everyone who asks meanwhile, so that a
  // prober asking faster than the database answers adds no load. `done` is called once.
  virtual void checkHealth(healthDone done) = 0;

  struct overviewRead {
    bool available = true;  // false: the database cannot be reached now
    overview figures;
  };
  using overviewDone = std::function<void(Result<overviewRead>)>;

  // Reads the overview of `nodes` for the week that ends at `now` (seconds since 1970) on a
  // thread of the store's that report lookups do not wait behind. `done` is called once.
  virtual void readOverview(std::vector<std::string> nodes, std::int64_t now,
                            overviewDone done) = 0;

 protected:
  runStore() = default;
  runStore(const runStore&) = delete;
  runStore& operator=(const runStore&) = delete;
};

// How long a health check may take before the database counts as not answering.
inline constexpr std::chrono::milliseconds kHealthBudget{1000};

// What a store tells of its work as it goes, for the server's metrics; any may be empty.
// Called on the store's threads.
struct storeEvents {
  // A batch of `runs` uploads was stored together in `seconds`, from the transaction's start
  // to its commit.
  std::function<void(std::size_t runs, double seconds)> batchStored;
  // The store connected again after losing the database.
  std::function<void()> reconnected;
};

// One check at a time: the first to ask starts it, whoever asks while it runs is answered
// with it.
class sharedCheck {
 public:
  // True when the caller must start the check and call finish() once it is done.
  bool join(runStore::healthDone done);
  void finish(const Result<void>& outcome);

 private:
  std::mutex mutex_;
  std::vector<runStore::healthDone> waiting_;
};

struct storeOptions {
  // Told when the database is lost and when it is reachable again; may be empty.
  std::function<void(logLevel, std::string_view)> log;
  // Where new report ids come from; empty takes newReportID. Tests make ids collide here.
  std::function<Result<std::string>()> reportIDs;
  storeEvents events;
};

enum class databaseKind { sqlite, postgres };

// What `location` names: a PostgreSQL database when it is a connection URI
// ("postgresql://…" or "postgres://…"), an SQLite file when it is plainly a path
// (":memory:" keeps the runs in memory for the life of the store). Anything else that looks
// like a connection string (another scheme, "key=value" settings) is refused rather than
// taken for a file name, which would put a password in it on disk; the refusal never
// quotes the location.
Result<databaseKind> databaseKindOf(std::string_view location);

// The line a store logs once it has filled in the figures of the runs that an earlier schema
// stored without them.
std::string figuresFilledLine(std::size_t filled, std::size_t unreadable);

// Opens the database that `location` names (see databaseKindOf) and creates the schema when
// it is missing.
Result<std::unique_ptr<runStore>> openRunStore(const std::string& location,
                                               storeOptions options = {});

}  // namespace vexal::server
