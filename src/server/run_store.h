#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"

struct sqlite3;

namespace vexal::server {

// One stored upload, as it arrived.
struct storedRun {
  std::string runID;
  std::string reportID;
  std::string uploader;    // the address the upload came from
  std::string receivedAt;  // UTC, "2024-05-01T12:34:56Z"
  std::string body;        // the request body, byte for byte
};

// The uploaded runs, in an SQLite database. One writer thread stores every run; runs that
// arrive while it is busy are stored together in its next transaction, so one disk sync
// covers them all. A save is reported only after the transaction that holds it committed.
class runStore {
 public:
  // Opens or creates the database; ":memory:" keeps it in memory for the life of the store.
  static Result<std::unique_ptr<runStore>> open(const std::string& path);
  // Stores what is still queued, then closes the database.
  ~runStore();
  runStore(const runStore&) = delete;
  runStore& operator=(const runStore&) = delete;

  enum class outcome {
    stored,    // a new run, stored under a new report id
    repeated,  // the same run id with the same body: nothing stored, the first report id
    conflict,  // the same run id with a different body: nothing stored
  };
  struct saved {
    outcome result;
    std::string reportID;  // empty for a conflict
  };
  using saveDone = std::function<void(Result<saved>)>;

  // Stores a run once. Sending the same run again is how an agent retries a failed upload,
  // so it gets the report id of the first time. `done` is called on the writer thread, once.
  void save(std::string runID, std::string uploader, std::string body, saveDone done);

  Result<std::optional<storedRun>> findReport(std::string_view reportID);

 private:
  struct pendingSave {
    std::string runID;
    std::string uploader;
    std::string body;
    saveDone done;
  };
  struct writer;

  runStore(sqlite3* db, sqlite3* reader);
  void writeLoop();

  sqlite3* db_;
  // Reports are read through a connection of their own so that readers never wait for a
  // commit; an in-memory database has only the one connection, shared under dbMutex_.
  sqlite3* reader_;
  std::mutex dbMutex_;
  std::mutex readerMutex_;

  std::mutex queueMutex_;
  std::condition_variable queued_;
  std::deque<pendingSave> queue_;
  bool closing_ = false;
  std::thread writerThread_;
};

}  // namespace vexal::server
