#include "postgres_connection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace vexal::server::postgres {

namespace {

constexpr std::string_view kBlotted = "********";

// libpq's messages end with a line break and may span several lines.
std::string oneLine(std::string_view text) {
  std::string line;
  for (const char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

struct optionsDeleter {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

// Where the password stands in a URI's user part, percent-escapes and all: its offset and
// length, or a length of 0. The user part ends where libpq ends it, at the first '@' before
// any '/': a '?' or '#' in a password is the password's, not the start of a query.
std::pair<std::size_t, std::size_t> passwordSpan(std::string_view uri) {
  const auto scheme = uri.find("://");
  if (scheme == uri.npos) return {0, 0};
  const auto start = scheme + 3;
  const auto rest = uri.substr(start);
  const auto at = rest.find_first_of("@/");
  if (at == rest.npos || rest[at] != '@') return {0, 0};
  const auto colon = rest.substr(0, at).find(':');
  if (colon == rest.npos) return {0, 0};
  return {start + colon + 1, at - colon - 1};
}

std::string rawPassword(std::string_view uri) {
  const auto [at, length] = passwordSpan(uri);
  return std::string(uri.substr(at, length));
}

Result<void> waitForSocket(int socket, short events, clock::time_point deadline) {
  // poll would wait out the whole deadline on a connection without a socket.
  if (socket < 0) return fail("no connection to the database");
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) return fail("the database did not answer in time", ErrorKind::deadlineExceeded);
    pollfd p{socket, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return fail("wait for the database failed");
  }
}

// What a connection attempt and the caller waiting for it share. libpq looks the host name
// up inside PQconnectStartParams and PQconnectPoll, without a limit; the attempt runs on a
// thread of its own that keeps this alive, so that a caller whose deadline has passed can
// return while the lookup goes on, and the attempt closes what it made when nobody takes it.
struct connectAttempt {
  std::mutex mutex;
  std::condition_variable ended;
  pg_conn* raw = nullptr;
  std::optional<Error> waitFailed;  // the attempt's own wait for the database failed or ran out
  bool finished = false;
  bool abandoned = false;
};

void runConnectAttempt(const std::shared_ptr<connectAttempt>& attempt, const std::string& uri,
                       clock::time_point deadline) {
  // Keepalives notice a database host that vanished without a word, between batches too.
  const char* keywords[] = {"application_name",
                            "keepalives",
                            "keepalives_idle",
                            "keepalives_interval",
                            "keepalives_count",
                            "dbname",
                            nullptr};
  const char* values[] = {"vexal-monitor-server", "1", "10", "5", "3", uri.c_str(), nullptr};
  pg_conn* raw = PQconnectStartParams(keywords, values, 1);
  std::optional<Error> waitFailed;
  if (raw && PQstatus(raw) != CONNECTION_BAD) {
    for (auto polling = PGRES_POLLING_WRITING;
         polling != PGRES_POLLING_OK && polling != PGRES_POLLING_FAILED;
         polling = PQconnectPoll(raw)) {
      auto ready = waitForSocket(PQsocket(raw), polling == PGRES_POLLING_READING ? POLLIN : POLLOUT,
                                 deadline);
      if (!ready) {
        waitFailed = ready.error();
        break;
      }
    }
  }
  std::lock_guard lock(attempt->mutex);
  if (attempt->abandoned) {
    if (raw) PQfinish(raw);
    return;
  }
  attempt->raw = raw;
  attempt->waitFailed = std::move(waitFailed);
  attempt->finished = true;
  attempt->ended.notify_all();
}

}  // namespace

Result<location> parseLocation(std::string_view uri) {
  location where{.uri = std::string(uri)};
  if (auto raw = rawPassword(uri); !raw.empty()) where.secrets.push_back(std::move(raw));
  char* message = nullptr;
  std::unique_ptr<PQconninfoOption, optionsDeleter> options(
      PQconninfoParse(where.uri.c_str(), &message));
  if (!options) {
    // libpq's message may quote the part it could not read, password included.
    PQfreemem(message);
    return fail("the PostgreSQL connection URI cannot be read");
  }
  std::string host, port, name, user;
  for (auto* option = options.get(); option->keyword; ++option) {
    const std::string_view key = option->keyword;
    const std::string value = option->val ? option->val : "";
    if (key == "host" || key == "hostaddr") {
      if (host.empty()) host = value;
    } else if (key == "port") {
      port = value;
    } else if (key == "dbname") {
      name = value;
    } else if (key == "user") {
      user = value;
    } else if (key == "password" && !value.empty()) {
      where.secrets.push_back(value);
    }
  }
  where.shown = "postgresql://" + (user.empty() ? "" : user + "@") + host +
                (port.empty() ? "" : ":" + port) + "/" + name;
  where.shown = withoutSecrets(where.shown, where);
  return where;
}

void blotPasswordInArgument(char* argument) {
  const std::string_view text = argument;
  const auto uri = text.find("postgres");
  if (uri == text.npos) return;
  const auto [at, length] = passwordSpan(text.substr(uri));
  std::fill_n(argument + uri + at, length, '*');
  // A password may also be a parameter of the query.
  for (auto p = text.find("password=", uri); p != text.npos; p = text.find("password=", p + 1)) {
    if (p > 0 && text[p - 1] != '?' && text[p - 1] != '&') continue;
    const auto value = p + 9;
    const auto end = std::min(text.find('&', value), text.size());
    std::fill(argument + value, argument + end, '*');
  }
}

std::string withoutSecrets(std::string text, const location& where) {
  for (const auto& secret : where.secrets) {
    if (secret.empty()) continue;
    for (auto at = text.find(secret); at != text.npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), kBlotted);
      at += kBlotted.size();
    }
  }
  return text;
}

void resultDeleter::operator()(pg_result* r) const {
  PQclear(r);
}

connection::connection(pg_conn* raw, const location& where) : raw_(raw), where_(&where) {}

connection::connection(connection&& other) noexcept
    : raw_(std::exchange(other.raw_, nullptr)), where_(other.where_), failed_(other.failed_) {}

connection& connection::operator=(connection&& other) noexcept {
  if (this != &other) {
    if (raw_) PQfinish(raw_);
    raw_ = std::exchange(other.raw_, nullptr);
    where_ = other.where_;
    failed_ = other.failed_;
  }
  return *this;
}

connection::~connection() {
  if (raw_) PQfinish(raw_);
}

Result<connection> connection::open(const location& where, clock::time_point deadline) {
  const std::string what = "connect to " + where.shown;
  auto attempt = std::make_shared<connectAttempt>();
  try {
    std::thread([attempt, uri = where.uri, deadline] {
      runConnectAttempt(attempt, uri, deadline);
    }).detach();
  } catch (const std::system_error& error) {
    return fail(what + ": " + error.what());
  }
  pg_conn* raw = nullptr;
  {
    std::unique_lock lock(attempt->mutex);
    if (!attempt->ended.wait_until(lock, deadline, [&] { return attempt->finished; })) {
      attempt->abandoned = true;
      return fail(Error::wrap(
          what, Error("the database did not answer in time", ErrorKind::deadlineExceeded)));
    }
    raw = attempt->raw;
  }
  if (!raw) return fail(what + ": out of memory");
  connection c(raw, where);
  if (attempt->waitFailed) return fail(Error::wrap(what, *attempt->waitFailed));
  if (PQstatus(raw) != CONNECTION_OK) return fail(c.lastError(what));
  // A notice such as "relation already exists, skipping" is nothing to tell anyone.
  PQsetNoticeProcessor(
      raw, [](void*, const char*) {}, nullptr);
  if (PQsetnonblocking(raw, 1) != 0) return fail(c.lastError(what));
  return c;
}

bool connection::broken() const {
  return failed_ || !raw_ || PQstatus(raw_) == CONNECTION_BAD;
}

Error connection::lastError(std::string_view what) {
  failed_ = failed_ || PQstatus(raw_) == CONNECTION_BAD;
  return Error(withoutSecrets(std::string(what) + ": " + oneLine(PQerrorMessage(raw_)), *where_));
}

Error connection::errorOf(const result& r, std::string_view what) const {
  const char* message = r ? PQresultErrorMessage(r.get()) : "";
  if (!*message) message = PQerrorMessage(raw_);
  return Error(withoutSecrets(std::string(what) + ": " + oneLine(message), *where_));
}

Result<void> connection::waitFor(short events, clock::time_point deadline) {
  auto ready = waitForSocket(PQsocket(raw_), events, deadline);
  // A statement left half-answered leaves the connection in no state to carry another.
  if (!ready) failed_ = true;
  return ready;
}

Result<void> connection::flush(clock::time_point deadline) {
  for (;;) {
    const int left = PQflush(raw_);
    if (left == 0) return {};
    if (left < 0) return fail(lastError("send to the database"));
    // Reading what has come in meanwhile keeps the server from blocking on its answers
    // while it still has our statements to read.
    if (auto ready = waitFor(POLLIN | POLLOUT, deadline); !ready) return fail(ready.error());
    if (!PQconsumeInput(raw_)) return fail(lastError("read from the database"));
  }
}

Result<result> connection::take(clock::time_point deadline) {
  while (PQisBusy(raw_)) {
    if (auto ready = waitFor(POLLIN, deadline); !ready) return fail(ready.error());
    if (!PQconsumeInput(raw_)) return fail(lastError("read from the database"));
  }
  return result(PQgetResult(raw_));
}

Result<void> connection::leavePipeline() {
  if (PQpipelineStatus(raw_) == PQ_PIPELINE_OFF) return {};
  if (!PQexitPipelineMode(raw_)) return fail(lastError("leave pipeline mode"));
  return {};
}

Result<result> connection::execute(std::string_view sql, clock::time_point deadline) {
  if (auto r = leavePipeline(); !r) return fail(r.error());
  if (!PQsendQuery(raw_, std::string(sql).c_str())) return fail(lastError("send statement"));
  if (auto r = flush(deadline); !r) return fail(r.error());
  result last;
  std::optional<Error> first;
  for (;;) {
    auto r = take(deadline);
    if (!r) return fail(r.error());
    if (!*r) break;
    const auto status = PQresultStatus(r->get());
    if (!first && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      first = errorOf(*r, "run statement");
    }
    last = std::move(*r);
  }
  if (first) return fail(*first);
  return last;
}

Result<void> connection::prepare(const std::string& name, std::string_view sql, int parameters,
                                 clock::time_point deadline) {
  if (auto r = leavePipeline(); !r) return fail(r.error());
  if (!PQsendPrepare(raw_, name.c_str(), std::string(sql).c_str(), parameters, nullptr)) {
    return fail(lastError("prepare statement"));
  }
  if (auto r = flush(deadline); !r) return fail(r.error());
  std::optional<Error> first;
  for (;;) {
    auto r = take(deadline);
    if (!r) return fail(r.error());
    if (!*r) break;
    if (!first && PQresultStatus(r->get()) != PGRES_COMMAND_OK) {
      first = errorOf(*r, "prepare statement");
    }
  }
  if (first) return fail(*first);
  return {};
}

Result<void> connection::send(const std::string& name, std::span<const parameter> parameters) {
  if (PQpipelineStatus(raw_) == PQ_PIPELINE_OFF && !PQenterPipelineMode(raw_)) {
    return fail(lastError("enter pipeline mode"));
  }
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (const auto& p : parameters) {
    values.push_back(p.value.data());
    lengths.push_back(static_cast<int>(p.value.size()));
    formats.push_back(p.binary ? 1 : 0);
  }
  // Text parameters must end with a NUL byte, which a string_view does not promise.
  std::vector<std::string> texts;
  texts.reserve(parameters.size());
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    if (!parameters[i].binary) values[i] = texts.emplace_back(parameters[i].value).c_str();
  }
  if (!PQsendQueryPrepared(raw_, name.c_str(), static_cast<int>(parameters.size()), values.data(),
                           lengths.data(), formats.data(), 1)) {
    return fail(lastError("send statement"));
  }
  return {};
}

Result<void> connection::sync(clock::time_point deadline) {
  if (!PQpipelineSync(raw_)) return fail(lastError("send to the database"));
  return flush(deadline);
}

Result<result> connection::next(clock::time_point deadline) {
  auto first = take(deadline);
  if (!first) return fail(first.error());
  if (!*first) {
    // The answers no longer match what was sent: nothing more can be read from here.
    failed_ = true;
    return fail(lastError("read from the database"));
  }
  if (PQresultStatus(first->get()) != PGRES_PIPELINE_SYNC) {
    // A statement's results end with an empty one.
    auto end = take(deadline);
    if (!end) return fail(end.error());
  }
  return std::move(*first);
}

failure connection::failureOf(const result& r) {
  const auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_PIPELINE_SYNC) {
    return failure::none;
  }
  if (status == PGRES_PIPELINE_ABORTED) return failure::aborted;
  const auto why = classify(r);
  // The server says it is closing the connection before libpq has seen it close: the
  // connection is done with either way.
  if (why == failure::lost) failed_ = true;
  return why;
}

failure connection::classify(const result& r) const {
  if (failed_ || PQstatus(raw_) == CONNECTION_BAD) return failure::lost;
  const char* state = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
  // An error of libpq's own, without a state, is a connection that failed.
  if (!state) return failure::lost;
  const std::string_view code = state;
  // Connection exceptions; the server shutting down, or not yet ready; a session it ended
  // for standing idle; no free connection.
  if (code.starts_with("08") || code == "57P01" || code == "57P02" || code == "57P03" ||
      code == "57P05" || code == "25P03" || code == "53300") {
    return failure::lost;
  }
  if (code == "40001" || code == "40P01") return failure::retry;
  if (code == "23505") return failure::collision;
  return failure::other;
}

int rowCount(const result& r) {
  return r ? PQntuples(r.get()) : 0;
}

std::string field(const result& r, int row, int column) {
  return std::string(PQgetvalue(r.get(), row, column),
                     static_cast<std::size_t>(PQgetlength(r.get(), row, column)));
}

bool isSync(const result& r) {
  return r && PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC;
}

}  // namespace vexal::server::postgres
