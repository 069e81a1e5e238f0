// Load on the local monitor server from a client of our own, on loopback only:
//   uploads   50 connections upload runs for a few seconds, every answer checked as the agent
//             checks it; then the server is killed with SIGKILL under that load and every run
//             answered 200 must still be in its database;
//   fresh     a fresh client's GET /api/nodes while 500 idle and 10 slow-drip connections are
//             held (each one reopened when the server drops it);
//   flood     600 MB of header lines on a few connections, then the server's memory;
//   sigterm   SIGTERM during 50 concurrent uploads: every client that sent a whole upload
//             must get its answer, and every run answered 200 must be stored.
// The bench starts its own server (this build's, or --server PATH) for each part and ends
// with one line: server: uploads_per_s=N p50_ms=N p99_ms=N fresh_p99_ms=N
// Runs go to an SQLite file of the bench's own, or with --db URI to that PostgreSQL database;
// with --instances N the uploads part starts N servers on it and hands the connections to
// them in turn.
#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "client/client.h"
#include "client/records.h"
#include "client/run_id.h"
#include "scratch_directory.h"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kNodeList =
    R"([{"name":"Bench Alpha","ip":"127.0.0.2"},{"name":"Bench Bravo","ip":"127.0.0.3"}])";
constexpr std::string_view kListening = "listening on http://127.0.0.1:";
constexpr auto kStartLimit = 20s;
constexpr auto kExitLimit = 30s;
constexpr auto kFreshTimeout = 5s;
constexpr auto kFreshBudget = 40s;
constexpr auto kFreshPause = 25ms;
constexpr auto kSlowDripInterval = 2s;
constexpr auto kFloodBudget = 120s;
constexpr std::size_t kFloodConnections = 4;
constexpr std::size_t kFloodLineBytes = 200;
constexpr auto kSigtermAfter = 1s;

struct options {
  std::string server = MONITOR_SERVER_PROGRAM;
  std::string database;  // a PostgreSQL URI; empty for an SQLite file of the bench's own
  int instances = 1;
  double seconds = 5;
  int connections = 50;
  int idle = 500;
  int slow = 10;
  std::size_t floodMB = 600;
  int fresh = 300;
};

double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

asio::awaitable<void> sleepFor(Clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(nothrow);
}

// The server program as a child on a free loopback port, with a database of its own.
class childServer {
 public:
  childServer(const std::string& program, const std::filesystem::path& directory,
              const std::string& token, const std::string& database)
      : database_(database.empty() ? (directory / "runs.db").string() : database) {
    const auto nodes = directory / "nodes.json";
    std::ofstream(nodes, std::ios::binary) << kNodeList;

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
      if (!std::string_view(*entry).starts_with("MONITOR_SERVER_TOKEN=")) {
        environment.emplace_back(*entry);
      }
    }
    environment.push_back("MONITOR_SERVER_TOKEN=" + token);
    std::vector<std::string> argv{program,       "--nodes", nodes.string(), "--listen",
                                  "127.0.0.1:0", "--db",    database_};

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    auto args = pointers(argv);
    auto env = pointers(environment);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, args.data(), env.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (pid_ > 0) port_ = readPort(out[0]);
    // The server tells one line per stored run: read and drop them, so it never blocks.
    drain_ = std::thread([fd = out[0]] {
      char buffer[65536];
      while (read(fd, buffer, sizeof buffer) > 0) {
      }
      close(fd);
    });
  }

  ~childServer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (drain_.joinable()) drain_.join();
  }

  bool started() const { return port_ != 0; }
  tcp::endpoint endpoint() const { return {asio::ip::make_address_v4("127.0.0.1"), port_}; }
  const std::string& database() const { return database_; }
  void signal(int number) const { kill(pid_, number); }

  // The exit status, 128 and the signal for a signal, or nothing when it is still running.
  std::optional<int> wait(Clock::duration limit) {
    const auto until = Clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (Clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  // The processor time the server has used so far, user and system, in milliseconds.
  double cpuMS() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which ends at the last ')'.
    const auto end = text.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i >= 14) ticks += std::atof(field.c_str());
    }
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  }

  // A line of /proc/PID/status in kB, such as VmRSS or VmHWM.
  long memoryKB(std::string_view field) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
        return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
      }
    }
    return -1;
  }

 private:
  static std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
  }

  static std::uint16_t readPort(int fd) {
    std::string text;
    const auto until = Clock::now() + kStartLimit;
    // The listening line ends the start, after any line about the database.
    while (text.find('\n', std::min(text.find(kListening), text.size())) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return 0;
      char buffer[256];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return 0;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    const auto at = text.find(kListening);
    if (at == std::string::npos) return 0;
    return static_cast<std::uint16_t>(std::atoi(text.c_str() + at + kListening.size()));
  }

  std::string database_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::thread drain_;
};

// A realistic upload of three nodes with routes of eight hops, into which each request puts
// its own run id.
class uploadBody {
 public:
  uploadBody() {
    vexal::upload run;
    run.ID = std::string(36, '0');
    for (int n = 0; n < 3; ++n) {
      vexal::nodeChecks node;
      node.Node = "Bench Node " + std::to_string(n + 1);
      node.Address = "203.0.113." + std::to_string(10 + n);
      std::string hubs;
      for (int hop = 1; hop <= 8; ++hop) {
        if (hop > 1) hubs += ",";
        hubs += R"({"ASN":"AS6450)" + std::to_string(hop) + R"(","Avg":)" +
                std::to_string(hop * 1.5) + R"(,"Best":0.9,"Last":1.1,"Loss%":0,"Snt":10,)" +
                R"("StDev":0.2,"Wrst":)" + std::to_string(hop * 2.5) + R"(,"count":)" +
                std::to_string(hop) + R"(,"host":"192.0.2.)" + std::to_string(hop) + R"("})";
      }
      node.MTR = {.OK = true,
                  .Hops = 8,
                  .LossPercent = 0,
                  .AverageMS = 12,
                  .Report = R"({"report":{"hubs":[)" + hubs + R"(],"mtr":{"dst":")" + node.Address +
                            R"(","tool":"WinMTR 2.0"}}})"};
      node.TCP = {.OK = true, .LatencyMS = 11.4};
      node.MC.OK = true;
      node.MC.LatencyMS = 12.9;
      node.MC.Version = "1.21.4";
      run.Checks.push_back(std::move(node));
    }
    const auto body = vexal::toJSON(run).value_or("");
    const auto at = body.find(run.ID);
    prefix_ = body.substr(0, at);
    suffix_ = body.substr(at + run.ID.size());
  }

  std::string with(std::string_view runID) const { return prefix_ + std::string(runID) + suffix_; }

 private:
  std::string prefix_;
  std::string suffix_;
};

// What the upload clients saw.
struct uploadTally {
  std::vector<double> latencies;  // of the answers that ended inside the measured window
  std::size_t answered = 0;       // 200 with an answer the agent takes
  std::size_t wrong = 0;          // any other answer, or a failure while the server was up
  std::size_t unanswered = 0;     // the whole upload was sent and the connection ended silently
  std::string firstWrong;
  std::vector<std::pair<std::string, std::string>> reports;  // run id, report id

  void fault(std::string what) {
    if (wrong++ == 0) firstWrong = std::move(what);
  }
};

struct uploadPlan {
  tcp::endpoint server;
  std::string token;
  const uploadBody* body = nullptr;
  Clock::time_point measureFrom;
  Clock::time_point measureUntil;
  bool stop = false;      // workers end after their current exchange
  bool killed = false;    // the server was killed: failures from now on are expected
  bool stopping = false;  // the server was told to stop: refused connections are expected
};

// The fault in an upload answer, or nothing when the agent would take it.
std::optional<std::string> judgeUpload(const http::response<http::string_body>& res,
                                       const std::string& runID, std::string& reportID) {
  if (res.result_int() != 200) {
    return "status " + std::to_string(res.result_int()) + ": " + res.body().substr(0, 200);
  }
  if (res[http::field::content_type] != "application/json") return "content type";
  auto answer = vexal::readUploadResponse(res.body());
  if (!answer || answer->ID != runID || !vexal::isReportID(answer->ReportID)) {
    return "answer " + res.body().substr(0, 200);
  }
  reportID = answer->ReportID;
  return std::nullopt;
}

// One client connection uploading one run after another, reconnecting when the server
// closes the connection.
asio::awaitable<void> uploadWorker(uploadPlan& plan, tcp::endpoint server, uploadTally& tally) {
  const auto executor = co_await asio::this_coro::executor;
  std::optional<tcp::socket> socket;
  beast::flat_buffer buffer;
  const std::string headPrefix =
      "POST /api/results HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
      "\r\nAuthorization: Bearer " + plan.token +
      "\r\nContent-Type: application/json\r\nContent-Length: ";
  while (!plan.stop) {
    const auto runID = vexal::newRunID();
    const auto body = plan.body->with(runID);
    const auto head = headPrefix + std::to_string(body.size()) + "\r\n\r\n";
    const auto start = Clock::now();
    if (!socket) {
      socket.emplace(executor);
      auto [ec] = co_await socket->async_connect(server, nothrow);
      if (ec) {
        socket.reset();
        if (plan.killed || plan.stopping) co_return;
        tally.fault("connect: " + ec.message());
        co_await sleepFor(10ms);
        continue;
      }
      socket->set_option(tcp::no_delay(true));
      buffer.clear();
    }
    const std::array<asio::const_buffer, 2> request{asio::buffer(head), asio::buffer(body)};
    auto [writeError, written] = co_await asio::async_write(*socket, request, nothrow);
    if (writeError) {
      // Not sent whole: the server may close a connection between two requests.
      socket.reset();
      continue;
    }
    http::response_parser<http::string_body> parser;
    auto [readError, read] = co_await http::async_read(*socket, buffer, parser, nothrow);
    if (readError) {
      socket.reset();
      if (!plan.killed) ++tally.unanswered;
      continue;
    }
    const auto end = Clock::now();
    std::string reportID;
    if (auto fault = judgeUpload(parser.get(), runID, reportID)) {
      tally.fault(*fault);
    } else {
      ++tally.answered;
      tally.reports.emplace_back(runID, std::move(reportID));
      if (end >= plan.measureFrom && end < plan.measureUntil) {
        tally.latencies.push_back(msBetween(start, end));
      }
    }
    if (!parser.get().keep_alive()) socket.reset();
  }
}

std::size_t storedInPostgres(const std::string& database,
                             const std::vector<std::pair<std::string, std::string>>& reports) {
  std::size_t found = 0;
  PGconn* db = PQconnectdb(database.c_str());
  if (PQstatus(db) == CONNECTION_OK) {
    for (const auto& [runID, reportID] : reports) {
      const char* values[] = {runID.c_str()};
      PGresult* r = PQexecParams(db, "SELECT report_id FROM runs WHERE run_id = $1", 1, nullptr,
                                 values, nullptr, nullptr, 0);
      if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 &&
          PQgetvalue(r, 0, 0) == reportID) {
        ++found;
      }
      PQclear(r);
    }
  }
  PQfinish(db);
  return found;
}

// How many of the runs answered 200 the database holds under the report id they were given.
std::size_t storedCount(const std::string& database,
                        const std::vector<std::pair<std::string, std::string>>& reports) {
  if (database.starts_with("postgres")) return storedInPostgres(database, reports);
  sqlite3* db = nullptr;
  std::size_t found = 0;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* find = nullptr;
    sqlite3_prepare_v2(db, "SELECT report_id FROM runs WHERE run_id = ?1", -1, &find, nullptr);
    for (const auto& [runID, reportID] : reports) {
      sqlite3_reset(find);
      sqlite3_bind_text(find, 1, runID.data(), static_cast<int>(runID.size()), SQLITE_STATIC);
      if (sqlite3_step(find) == SQLITE_ROW &&
          reinterpret_cast<const char*>(sqlite3_column_text(find, 0)) == reportID) {
        ++found;
      }
    }
    sqlite3_finalize(find);
  }
  sqlite3_close(db);
  return found;
}

struct uploadFigures {
  double perSecond = 0;
  double p50 = 0;
  double p99 = 0;
  bool sound = false;
};

uploadFigures measureUploads(const options& opt, const std::string& token, const uploadBody& body) {
  const vexal::testing::scratchDirectory directory;
  uploadFigures figures;
  {
    std::vector<std::unique_ptr<childServer>> servers;
    for (int i = 0; i < opt.instances; ++i) {
      servers.push_back(
          std::make_unique<childServer>(opt.server, directory.path(), token, opt.database));
      if (!servers.back()->started()) {
        std::printf("uploads: server %d did not start\n", i + 1);
        return figures;
      }
    }
    asio::io_context ioc;
    uploadTally tally;
    uploadPlan plan{.server = servers[0]->endpoint(), .token = token, .body = &body};
    const auto warmUp = 500ms;
    const auto window =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt.seconds));
    plan.measureFrom = Clock::now() + warmUp;
    plan.measureUntil = plan.measureFrom + window;
    // The bench's own round-robin: connection i goes to server i mod N.
    for (int i = 0; i < opt.connections; ++i) {
      const auto server = servers[static_cast<std::size_t>(i) % servers.size()]->endpoint();
      asio::co_spawn(ioc, uploadWorker(plan, server, tally), asio::detached);
    }
    // Processor time per upload, which the other load on the machine does not change.
    auto cpuMS = [&] {
      double sum = 0;
      for (const auto& server : servers) sum += server->cpuMS();
      return sum;
    };
    double cpuAtStart = 0;
    double cpuAtEnd = 0;
    asio::steady_timer windowStart(ioc, plan.measureFrom);
    windowStart.async_wait([&](beast::error_code) { cpuAtStart = cpuMS(); });
    asio::steady_timer windowEnd(ioc, plan.measureUntil);
    windowEnd.async_wait([&](beast::error_code) { cpuAtEnd = cpuMS(); });
    // The kill comes while every connection has an upload in flight.
    asio::steady_timer killer(ioc, plan.measureUntil + 300ms);
    killer.async_wait([&](beast::error_code) {
      for (const auto& server : servers) server->signal(SIGKILL);
      plan.killed = true;
      plan.stop = true;
    });
    ioc.run();
    for (const auto& server : servers) server->wait(kExitLimit);

    figures.perSecond = static_cast<double>(tally.latencies.size()) / opt.seconds;
    figures.p50 = percentile(tally.latencies, 0.50);
    figures.p99 = percentile(tally.latencies, 0.99);
    const auto stored = storedCount(servers[0]->database(), tally.reports);
    std::printf(
        "uploads: %d connections to %d server%s on %s, %.1f s measured: %zu answered 200 in the "
        "window (%.0f/s), "
        "p50 %.2f ms, p99 %.2f ms; %zu wrong, %zu unanswered%s%s\n",
        opt.connections, opt.instances, opt.instances == 1 ? "" : "s",
        opt.database.empty() ? "SQLite" : "PostgreSQL", opt.seconds, tally.latencies.size(),
        figures.perSecond, figures.p50, figures.p99, tally.wrong, tally.unanswered,
        tally.wrong ? "; first: " : "", tally.firstWrong.c_str());
    std::printf("server processor time per upload answered in the window: %.3f ms\n",
                tally.latencies.empty()
                    ? 0.0
                    : (cpuAtEnd - cpuAtStart) / static_cast<double>(tally.latencies.size()));
    std::printf(
        "kill -9 under load: %zu uploads answered 200 in all, %zu of them stored, %zu lost\n",
        tally.answered, stored, tally.answered - stored);
    figures.sound = tally.wrong == 0 && tally.unanswered == 0 && stored == tally.answered;
  }
  return figures;
}

struct heldTally {
  std::size_t open = 0;
  std::size_t dropped = 0;  // held connections that the server closed (and we reopened)
};

// A connection that sends nothing and is reopened whenever the server drops it.
asio::awaitable<void> holdIdle(tcp::endpoint server, heldTally& tally, const bool& holding) {
  const auto executor = co_await asio::this_coro::executor;
  while (holding) {
    tcp::socket socket(executor);
    auto [ec] = co_await socket.async_connect(server, nothrow);
    if (ec) {
      co_await sleepFor(50ms);
      continue;
    }
    ++tally.open;
    char byte;
    co_await socket.async_read_some(asio::buffer(&byte, 1), nothrow);
    --tally.open;
    if (holding) ++tally.dropped;
  }
}

// A connection that sends its request header one byte at a time, slowly.
asio::awaitable<void> holdSlow(tcp::endpoint server, heldTally& tally, const bool& holding) {
  const auto executor = co_await asio::this_coro::executor;
  const std::string start = "GET /api/nodes HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  while (holding) {
    tcp::socket socket(executor);
    auto [ec] = co_await socket.async_connect(server, nothrow);
    if (ec) {
      co_await sleepFor(50ms);
      continue;
    }
    ++tally.open;
    for (std::size_t sent = 0; holding; ++sent) {
      const char byte = sent < start.size() ? start[sent] : 'a';
      auto [writeError, n] = co_await asio::async_write(socket, asio::buffer(&byte, 1), nothrow);
      if (writeError) break;
      co_await sleepFor(kSlowDripInterval);
    }
    --tally.open;
    if (holding) ++tally.dropped;
  }
}

struct freshTally {
  std::vector<double> latencies;  // a request that timed out counts as the time limit
  std::size_t answered = 0;
  std::size_t timedOut = 0;
  std::size_t wrong = 0;
};

// One GET /api/nodes on a new connection; false when it failed or was wrong.
asio::awaitable<void> freshRequest(tcp::endpoint server, freshTally& tally) {
  const auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  bool timedOut = false;
  asio::steady_timer watchdog(executor, kFreshTimeout);
  watchdog.async_wait([&](beast::error_code ec) {
    if (ec) return;
    timedOut = true;
    beast::error_code ignored;
    socket.close(ignored);
  });
  const auto start = Clock::now();
  auto [connectError] = co_await socket.async_connect(server, nothrow);
  bool ok = false;
  if (!connectError) {
    const std::string request =
        "GET /api/nodes HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    auto [writeError, written] = co_await asio::async_write(socket, asio::buffer(request), nothrow);
    if (!writeError) {
      beast::flat_buffer buffer;
      http::response<http::string_body> res;
      auto [readError, read] = co_await http::async_read(socket, buffer, res, nothrow);
      ok = !readError && res.result_int() == 200 && res.body() == kNodeList;
    }
  }
  watchdog.cancel();
  const auto end = Clock::now();
  if (timedOut) {
    ++tally.timedOut;
    tally.latencies.push_back(msBetween(start, start + kFreshTimeout));
  } else if (ok) {
    ++tally.answered;
    tally.latencies.push_back(msBetween(start, end));
  } else {
    ++tally.wrong;
  }
}

struct floodTally {
  std::size_t sent = 0;
  std::size_t connections = 0;
  std::size_t refused431 = 0;
};

// Reads what the server answers to a flooding connection.
asio::awaitable<void> floodAnswer(std::shared_ptr<tcp::socket> socket, floodTally& tally) {
  std::string seen;
  char buffer[4096];
  for (;;) {
    auto [ec, n] = co_await socket->async_read_some(asio::buffer(buffer), nothrow);
    if (ec) break;
    if (seen.size() < 64) seen.append(buffer, std::min<std::size_t>(n, 64));
  }
  if (seen.starts_with("HTTP/1.1 431")) ++tally.refused431;
}

// Header lines without end, on one connection after another, until `target` bytes are sent.
asio::awaitable<void> flood(tcp::endpoint server, floodTally& tally, std::size_t target,
                            Clock::time_point until) {
  const auto executor = co_await asio::this_coro::executor;
  std::string chunk;
  while (chunk.size() < 64 * 1024) {
    chunk += "X-Flood: " + std::string(kFloodLineBytes - 11, 'f') + "\r\n";
  }
  const std::string start = "GET /api/nodes HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  while (tally.sent < target && Clock::now() < until) {
    auto socket = std::make_shared<tcp::socket>(executor);
    auto [ec] = co_await socket->async_connect(server, nothrow);
    if (ec) {
      co_await sleepFor(50ms);
      continue;
    }
    ++tally.connections;
    asio::co_spawn(executor, floodAnswer(socket, tally), asio::detached);
    auto [startError, startSent] =
        co_await asio::async_write(*socket, asio::buffer(start), nothrow);
    tally.sent += startSent;
    while (!startError && tally.sent < target && Clock::now() < until) {
      auto [writeError, n] = co_await asio::async_write(*socket, asio::buffer(chunk), nothrow);
      tally.sent += n;
      if (writeError) break;
    }
    beast::error_code ignored;
    socket->close(ignored);
  }
}

// Held idle and slow connections, a fresh client's requests among them, then the flood.
std::optional<double> measureFreshAndFlood(const options& opt, const std::string& token) {
  const vexal::testing::scratchDirectory directory;
  std::optional<double> freshP99;
  {
    childServer server(opt.server, directory.path(), token, opt.database);
    if (!server.started()) {
      std::printf("fresh: the server did not start\n");
      return freshP99;
    }
    heldTally held;
    freshTally fresh;
    {
      asio::io_context ioc;
      bool holding = true;
      for (int i = 0; i < opt.idle; ++i) {
        asio::co_spawn(ioc, holdIdle(server.endpoint(), held, holding), asio::detached);
      }
      for (int i = 0; i < opt.slow; ++i) {
        asio::co_spawn(ioc, holdSlow(server.endpoint(), held, holding), asio::detached);
      }
      auto client = [&]() -> asio::awaitable<void> {
        const auto ready = Clock::now() + 3s;
        while (held.open < static_cast<std::size_t>(opt.idle + opt.slow) && Clock::now() < ready) {
          co_await sleepFor(10ms);
        }
        const auto until = Clock::now() + kFreshBudget;
        for (int i = 0; i < opt.fresh && Clock::now() < until; ++i) {
          co_await freshRequest(server.endpoint(), fresh);
          co_await sleepFor(kFreshPause);
        }
        holding = false;
        ioc.stop();
      };
      asio::co_spawn(ioc, client(), asio::detached);
      ioc.run();
    }
    freshP99 = percentile(fresh.latencies, 0.99);
    std::printf(
        "fresh GET /api/nodes, %d idle and %d slow-drip connections held: %zu answered, "
        "%zu timed out (counted as %lld ms), %zu wrong; p50 %.2f ms, p99 %.2f ms, max %.2f ms; "
        "held connections dropped by the server and reopened: %zu\n",
        opt.idle, opt.slow, fresh.answered, fresh.timedOut,
        static_cast<long long>(std::chrono::milliseconds(kFreshTimeout).count()), fresh.wrong,
        percentile(fresh.latencies, 0.5), *freshP99, percentile(fresh.latencies, 1.0),
        held.dropped);

    std::this_thread::sleep_for(500ms);
    const long before = server.memoryKB("VmRSS");
    floodTally flooded;
    {
      asio::io_context ioc;
      const auto until = Clock::now() + kFloodBudget;
      for (std::size_t i = 0; i < kFloodConnections; ++i) {
        asio::co_spawn(ioc, flood(server.endpoint(), flooded, opt.floodMB * 1000 * 1000, until),
                       asio::detached);
      }
      ioc.run();
    }
    std::this_thread::sleep_for(1s);
    const long after = server.memoryKB("VmRSS");
    const long peak = server.memoryKB("VmHWM");
    freshTally check;
    {
      asio::io_context ioc;
      asio::co_spawn(ioc, freshRequest(server.endpoint(), check), asio::detached);
      ioc.run();
    }
    std::printf(
        "header flood: %.0f MB sent on %zu connections, %zu answered 431; server RSS %.1f MB "
        "before, %.1f MB after, peak %.1f MB; answers GET /api/nodes afterwards: %s\n",
        static_cast<double>(flooded.sent) / 1e6, flooded.connections, flooded.refused431,
        static_cast<double>(before) / 1024, static_cast<double>(after) / 1024,
        static_cast<double>(peak) / 1024, check.answered == 1 ? "yes" : "no");
  }
  return freshP99;
}

bool measureSigterm(const options& opt, const std::string& token, const uploadBody& body) {
  const vexal::testing::scratchDirectory directory;
  bool sound = false;
  {
    childServer server(opt.server, directory.path(), token, opt.database);
    if (!server.started()) {
      std::printf("sigterm: the server did not start\n");
      return false;
    }
    asio::io_context ioc;
    uploadTally tally;
    uploadPlan plan{.server = server.endpoint(), .token = token, .body = &body};
    plan.measureFrom = plan.measureUntil = Clock::now();
    for (int i = 0; i < opt.connections; ++i) {
      asio::co_spawn(ioc, uploadWorker(plan, plan.server, tally), asio::detached);
    }
    asio::steady_timer terminator(ioc, kSigtermAfter);
    terminator.async_wait([&](beast::error_code) {
      server.signal(SIGTERM);
      plan.stopping = true;
    });
    // Against a server that never ends, the bench still does.
    asio::steady_timer limit(ioc, kSigtermAfter + kExitLimit);
    limit.async_wait([&](beast::error_code ec) {
      if (!ec) ioc.stop();
    });
    std::thread runner([&] { ioc.run(); });
    const auto status = server.wait(kSigtermAfter + kExitLimit);
    asio::post(ioc, [&] { limit.cancel(); });
    runner.join();
    const auto stored = storedCount(server.database(), tally.reports);
    std::printf(
        "sigterm during %d concurrent uploads: %zu answered 200, %zu unanswered after sending "
        "the whole upload, %zu wrong%s%s; exit status %s; %zu of the answered runs stored\n",
        opt.connections, tally.answered, tally.unanswered, tally.wrong,
        tally.wrong ? "; first: " : "", tally.firstWrong.c_str(),
        status ? std::to_string(*status).c_str() : "none (still running)", stored);
    sound = tally.unanswered == 0 && tally.wrong == 0 && status == 0 && stored == tally.answered;
  }
  return sound;
}

bool parseOptions(int argc, char** argv, options& opt) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (i + 1 == argc) return false;
    const std::string value = argv[++i];
    if (name == "--server") {
      opt.server = value;
    } else if (name == "--db") {
      opt.database = value;
    } else if (name == "--instances") {
      opt.instances = std::atoi(value.c_str());
    } else if (name == "--seconds") {
      opt.seconds = std::atof(value.c_str());
    } else if (name == "--connections") {
      opt.connections = std::atoi(value.c_str());
    } else if (name == "--flood-mb") {
      opt.floodMB = static_cast<std::size_t>(std::atol(value.c_str()));
    } else {
      return false;
    }
  }
  // Several servers on one SQLite file would measure SQLite's lock, not the servers.
  if (opt.instances < 1 || opt.instances > 8 || (opt.instances > 1 && opt.database.empty())) {
    return false;
  }
  return opt.seconds > 0 && opt.seconds <= 60 && opt.connections > 0 && opt.connections <= 500 &&
         opt.floodMB <= 4000;
}

}  // namespace

int main(int argc, char** argv) {
  options opt;
  if (!parseOptions(argc, argv, opt)) {
    std::fprintf(stderr,
                 "usage: %s [--server PATH] [--db POSTGRESQL-URI [--instances N]] [--seconds N]\n"
                 "          [--connections N] [--flood-mb N]\n",
                 argv[0]);
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  signal(SIGPIPE, SIG_IGN);
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  std::string token = vexal::newRunID();
  std::erase(token, '-');
  const uploadBody body;

  const auto uploads = measureUploads(opt, token, body);
  const auto freshP99 = measureFreshAndFlood(opt, token);
  const bool sigtermSound = measureSigterm(opt, token, body);

  std::printf("server: uploads_per_s=%.0f p50_ms=%s p99_ms=%s fresh_p99_ms=%s\n", uploads.perSecond,
              fixed(uploads.p50, 2).c_str(), fixed(uploads.p99, 2).c_str(),
              fixed(freshP99.value_or(0), 2).c_str());
  return uploads.sound && freshP99 && sigtermSound ? 0 : 1;
}
