#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

struct pg_conn;
struct pg_result;

// A thin layer over libpq: a connection and its results owned by objects, every wait bounded
// by a deadline, and errors as values whose texts never hold the password.
namespace vexal::server::postgres {

using clock = std::chrono::steady_clock;

// Where the database is: the URI as given, and how to name it in a message.
struct location {
  std::string uri;
  std::string shown;                 // "postgresql://user@host:port/name", never a password
  std::vector<std::string> secrets;  // texts that must never appear in a message
};

// Reads a connection URI without connecting. The password may be in the URI, in PGPASSWORD
// or in a password file; libpq finds it when connecting.
Result<location> parseLocation(std::string_view uri);

// Overwrites in place, with '*', any password that a command-line argument holding a
// connection URI carries, so that the process list does not show it.
void blotPasswordInArgument(char* argument);

// `text` with every secret of `where` blotted out.
std::string withoutSecrets(std::string text, const location& where);

struct resultDeleter {
  void operator()(pg_result* r) const;
};
using result = std::unique_ptr<pg_result, resultDeleter>;

// Why a statement failed, as far as a caller acts on it.
enum class failure {
  none,
  lost,       // the connection or the server is gone: try again on a new connection
  collision,  // a unique constraint that the statement did not expect
  retry,      // a deadlock or serialization failure: the same work may simply be retried
  aborted,    // skipped because an earlier statement before the same sync failed
  other,
};

// A parameter: text in the server's text form, or raw bytes for a bytea.
struct parameter {
  std::string_view value;
  bool binary = false;
};

// One connection in pipeline mode: statements are sent without waiting for each other, and
// everything up to a sync runs in one transaction that commits at the sync.
class connection {
 public:
  // Connects within `deadline`, the host name's lookup included. A deadline that passes is
  // an error of kind deadlineExceeded, here and in every wait below.
  static Result<connection> open(const location& where, clock::time_point deadline);
  connection(connection&&) noexcept;
  connection& operator=(connection&&) noexcept;
  ~connection();

  bool broken() const;

  // Runs statements given as one text, outside pipeline mode: the last one's result.
  Result<result> execute(std::string_view sql, clock::time_point deadline);
  // Prepares a named statement for send().
  Result<void> prepare(const std::string& name, std::string_view sql, int parameters,
                       clock::time_point deadline);

  // Queues a prepared statement; its rows come back in binary form.
  Result<void> send(const std::string& name, std::span<const parameter> parameters);
  // Ends the statements queued so far; they commit together.
  Result<void> sync(clock::time_point deadline);
  // The next statement's result, or the sync's. Failed statements come back as results
  // too: judge them with failureOf.
  Result<result> next(clock::time_point deadline);

  // A failure that ends the connection also leaves it broken().
  failure failureOf(const result& r);
  // What the database said about a failed statement, as an error.
  Error errorOf(const result& r, std::string_view what) const;

 private:
  connection(pg_conn* raw, const location& where);
  Result<void> flush(clock::time_point deadline);
  Result<void> waitFor(short events, clock::time_point deadline);
  Result<result> take(clock::time_point deadline);
  Result<void> leavePipeline();
  Error lastError(std::string_view what);
  failure classify(const result& r) const;

  pg_conn* raw_ = nullptr;
  const location* where_ = nullptr;
  bool failed_ = false;
};

// A result's rows and fields; a field's bytes as they came.
int rowCount(const result& r);
std::string field(const result& r, int row, int column);
bool isSync(const result& r);

}  // namespace vexal::server::postgres
