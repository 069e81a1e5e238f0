#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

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

// The uploaded runs, in an SQLite database that several threads share.
class runStore {
 public:
  // Opens or creates the database; ":memory:" keeps it in memory for the life of the store.
  static Result<std::unique_ptr<runStore>> open(const std::string& path);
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
  // Stores a run once. Sending the same run again is how an agent retries a failed upload,
  // so it gets the report id of the first time.
  Result<saved> save(std::string_view runID, std::string_view uploader, std::string_view body);

  Result<std::optional<storedRun>> findReport(std::string_view reportID);

 private:
  explicit runStore(sqlite3* db) : db_(db) {}

  sqlite3* db_;
  // One connection for all threads; a save's read-then-insert must not interleave.
  std::mutex mutex_;
};

}  // namespace vexal::server
