#include "monitor_server.h"

#include <sys/socket.h>
#if __has_include(<linux/filter.h>)
#include <linux/filter.h>
#endif

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/address.h"
#include "base/json.h"
#include "base/text.h"
#include "client/client.h"
#include "forwarded_client.h"
#include "overview_page.h"
#include "report_data.h"
#include "report_page.h"
#include "run_store.h"
#include "secrets.h"
#include "server_metrics.h"
#include "upload_reader.h"

namespace vexal::server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using response = http::response<http::string_body>;
using requestParser = http::request_parser<http::string_body>;

constexpr std::string_view kJSONType = "application/json";
constexpr std::string_view kHTMLType = "text/html; charset=utf-8";
constexpr std::string_view kPlainType = "text/plain; charset=utf-8";
constexpr std::string_view kReportPrefix = "/report/";
constexpr std::string_view kReportDataPrefix = "/api/reports/";
// The report page needs nothing but its own inline style; its route chart is inline SVG
// drawn by that style and the SVG's own attributes, which no policy governs.
constexpr std::string_view kReportPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";
// The overview stands alone as the report page does.
constexpr std::string_view kOverviewPolicy = kReportPolicy;
// A report as data is never a document to render.
constexpr std::string_view kDataPolicy = "default-src 'none'; frame-ancestors 'none'";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Room for a whole header at its limit and a little of what follows it.
constexpr std::size_t kReadBufferBytes = 2 * kMaxHeaderBytes;
// After answering, a connection is closed only once the client has stopped sending (or
// these limits are reached): closing with unread bytes resets the connection, and a reset
// can destroy the answer before the client has read it.
constexpr std::size_t kLingerBytes = kMaxUploadBytes + kMaxHeaderBytes;
constexpr auto kLingerTime = std::chrono::seconds(2);
// Connections past the cap that are being told 503; past this many they are simply closed.
constexpr std::size_t kMaxBusyAnswers = 64;
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
constexpr auto kStopPoll = std::chrono::milliseconds(20);
// At a stop, how long connections that the system has already set up are still accepted.
constexpr auto kAcceptDrain = std::chrono::milliseconds(100);
// At a stop, how long a connection between requests may still start one.
constexpr auto kStopIdleGrace = std::chrono::milliseconds(250);

enum class route { nodes, results, report, reportData, healthz, metrics, overview, unknown };

// The public listener serves agents and report readers, the admin listener the provider's
// own tools; neither answers the other's paths.
route routeOf(std::string_view path, bool admin) {
  if (admin) {
    if (path == "/healthz") return route::healthz;
    if (path == "/metrics") return route::metrics;
    if (path == "/overview") return route::overview;
    return route::unknown;
  }
  if (path == "/api/nodes") return route::nodes;
  if (path == "/api/results") return route::results;
  if (path.starts_with(kReportPrefix)) return route::report;
  if (path.starts_with(kReportDataPrefix)) return route::reportData;
  return route::unknown;
}

// The metrics' label: a few fixed names, never a path.
std::string_view routeName(route r) {
  switch (r) {
    case route::nodes:
      return "nodes";
    case route::results:
      return "results";
    case route::report:
      return "report";
    case route::reportData:
      return "report_data";
    case route::healthz:
      return "healthz";
    case route::metrics:
      return "metrics";
    case route::overview:
      return "overview";
    case route::unknown:
      break;
  }
  return "other";
}

uploadOutcome uploadOutcomeOf(unsigned status, bool repeated) {
  switch (status) {
    case 200:
      return repeated ? uploadOutcome::repeated : uploadOutcome::stored;
    case 401:
      return uploadOutcome::refusedToken;
    case 409:
      return uploadOutcome::conflict;
    case 413:
      return uploadOutcome::refusedTooLarge;
    case 500:
      return uploadOutcome::failed;
    case 503:
      return uploadOutcome::unavailable;
    default:  // 400, 411, 415: not an upload this server takes
      return uploadOutcome::refusedMalformed;
  }
}

const char* allowedMethods(route r) {
  return r == route::results ? "POST" : "GET, HEAD";
}

bool methodAllowed(route r, http::verb method) {
  if (r == route::results) return method == http::verb::post;
  return method == http::verb::get || method == http::verb::head;
}

// A path as a log line shows it: one field, whatever its bytes, and not too long to read.
std::string loggedPath(std::string_view path) {
  constexpr std::size_t kShown = 200;
  std::string out;
  for (const char c : path.substr(0, kShown)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7f && c != '\\') {
      out += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    }
  }
  if (path.size() > kShown) out += "...";
  return out;
}

// The path of a request target: without its query, percent-escapes decoded.
std::string requestPath(std::string_view target) {
  target = target.substr(0, target.find('?'));
  std::string path;
  path.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == '%' && i + 2 < target.size()) {
      const int high = hexDigitValue(target[i + 1]);
      const int low = hexDigitValue(target[i + 2]);
      if (high >= 0 && low >= 0) {
        path += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    path += target[i];
  }
  return path;
}

std::string errorBody(std::string_view text) {
  json::Writer writer;
  writer.beginObject().key("error").string(text).endObject();
  return std::move(writer).finish().value_or(R"({"error":"error"})");
}

std::string statusText(unsigned status) {
  switch (status) {
    case 400:
      return "bad request";
    case 404:
      return "not found";
    case 405:
      return "method not allowed";
    case 411:
      return "a Content-Length is required";
    case 413:
      return "request body too large";
    case 415:
      return "unsupported media type";
    case 431:
      return "request header too large";
    case 500:
      return "internal server error";
    case 503:
      return "the server is busy";
    default:
      return "HTTP error " + std::to_string(status);
  }
}

response answer(unsigned status, std::string_view contentType, std::string body) {
  response res;
  res.result(status);
  res.set(http::field::content_type, contentType);
  res.body() = std::move(body);
  return res;
}

response refusal(unsigned status, std::string_view text) {
  return answer(status, kJSONType, errorBody(text));
}

response refusal(unsigned status) {
  return refusal(status, statusText(status));
}

// The database is away: the agent keeps its run and may send it again.
response unavailable() {
  auto res = refusal(503, "the database is unavailable, try again later");
  res.set(http::field::retry_after, "5");
  return res;
}

// The media type of a Content-Type value, without parameters, in lower case.
std::string mediaType(std::string_view contentType) {
  auto type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return asciiLower(type);
}

std::string_view view(beast::string_view text) {
  return {text.data(), text.size()};
}

// Errors of the client's connection, as opposed to a request that could not be read.
bool isConnectionError(const beast::error_code& ec) {
  return ec.category() != http::make_error_code(http::error::bad_target).category() ||
         ec == http::error::end_of_stream || ec == http::error::partial_message;
}

class session;

// The node list as it is served, with the names of its nodes in its order (the nodes the
// overview shows). A reload replaces it whole; a request takes the one of its start and
// keeps it to its end.
struct servedNodes {
  std::string list;
  std::vector<std::string> names;

  static std::shared_ptr<const servedNodes> of(std::string list) {
    auto out = std::make_shared<servedNodes>();
    if (auto nodes = validateNodeList(list)) {
      for (auto& n : *nodes) out->names.push_back(std::move(n.Name));
    }
    out->list = std::move(list);
    return out;
  }
};

class nodeListHolder {
 public:
  explicit nodeListHolder(std::string list) : current_(servedNodes::of(std::move(list))) {}

  std::shared_ptr<const servedNodes> current() const {
    std::lock_guard lock(mutex_);
    return current_;
  }

  void replace(std::shared_ptr<const servedNodes> nodes) {
    std::lock_guard lock(mutex_);
    current_ = std::move(nodes);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const servedNodes> current_;
};

// What both listeners share: the configuration, the store, the metrics and the node list,
// all of which outlive them.
struct serverShared {
  const serverConfig& config;
  runStore& store;
  serverMetrics& metrics;
  const nodeListHolder& nodes;
};

// A listening socket, its connections and the threads that serve them.
class listener {
 public:
  listener(serverShared shared, bool admin) : shared_(shared), admin_(admin) {}

  Result<std::uint16_t> bind(const Address& host, std::uint16_t port) {
    beast::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address(addressText(host), ec), port);
    if (!ec) acceptor_.open(endpoint.protocol(), ec);
    // Not SO_REUSEPORT: a second server must not be able to share our port.
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen on " + connectionTarget(host, port) + ": " + ec.message());
    return acceptor_.local_endpoint().port();
  }

  // Serves until a stop has finished; the calling thread is one of the serving threads.
  void run() {
    accept();
    // The provider's few requests need no more than one thread.
    unsigned threads = admin_ ? 1 : config().limits.threads;
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < threads; ++i) helpers.emplace_back([this] { ioc_.run(); });
    ioc_.run();
    for (auto& helper : helpers) helper.join();
  }

  void requestStop() {
    asio::post(acceptor_.get_executor(), [this] { beginStop(); });
  }

  void closeListener() {
    beast::error_code ignored;
    acceptor_.close(ignored);
  }

  const serverConfig& config() const { return shared_.config; }
  runStore& store() { return shared_.store; }
  serverMetrics& metrics() { return shared_.metrics; }
  std::shared_ptr<const servedNodes> nodes() const { return shared_.nodes.current(); }
  bool admin() const { return admin_; }
  std::string_view name() const { return admin_ ? "admin" : "public"; }
  bool stopping() const { return stopping_; }

  void log(logLevel level, std::string_view line) const {
    if (config().log) config().log(level, line);
  }

  void enter(const std::shared_ptr<session>& s);
  void leave(session* s);
  void leaveBusy() { --busyAnswers_; }

 private:
  void accept() {
    acceptor_.async_accept(
        asio::make_strand(ioc_),
        [this](beast::error_code ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
  }

  void onAccept(beast::error_code ec, tcp::socket socket) {
    if (stopping_) {
      if (ec) return;
      adopt(std::move(socket));
      return accept();
    }
    if (ec) {
      // Out of descriptors or memory for a moment: try again shortly rather than spin.
      retry_.expires_after(kAcceptRetry);
      retry_.async_wait([this](beast::error_code waitError) {
        if (!waitError && !stopping_) accept();
      });
      return;
    }
    adopt(std::move(socket));
    accept();
  }

  void adopt(tcp::socket socket);

  // Runs on the acceptor's strand, as do all uses of the acceptor while serving.
  void beginStop() {
    if (stopping_.exchange(true)) return;
    retry_.cancel();
    // New connections are turned away first; the ones the system has already set up are
    // all accepted and served like the others, so that no client whose connection was
    // established has its request cut off by the listener closing.
    refuseNewConnections();
    beast::error_code ignored;
    acceptor_.cancel(ignored);
    acceptBacklog();
    // A handshake that was under way when the filter came in completes into the backlog.
    acceptDrain_.expires_after(kAcceptDrain);
    acceptDrain_.async_wait([this](beast::error_code) {
      acceptBacklog();
      beast::error_code ignored;
      acceptor_.close(ignored);
    });
    for (const auto& s : liveSessions()) stopWhenIdle(s);
    stopDeadline_ = std::chrono::steady_clock::now() + config().limits.stopGrace;
    watchStop();
  }

  // Takes in every connection that the system has set up and that waits to be accepted.
  void acceptBacklog() {
    beast::error_code ec;
    acceptor_.non_blocking(true, ec);
    while (!ec) {
      tcp::socket socket(asio::make_strand(ioc_));
      acceptor_.accept(socket, ec);
      if (!ec) adopt(std::move(socket));
    }
  }

  // Drops every new connection attempt at the listening socket: the client retries later and
  // then finds nothing listening. Where socket filters do not exist, the listener's close
  // alone turns them away.
  void refuseNewConnections() {
#ifdef SO_ATTACH_FILTER
    sock_filter dropAll[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
    const sock_fprog program{1, dropAll};
    ::setsockopt(acceptor_.native_handle(), SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
#endif
  }

  // Waits for the sessions to end; past the grace, closes those that are left.
  void watchStop() {
    if (sessionCount_ == 0 && !acceptor_.is_open()) return;
    if (std::chrono::steady_clock::now() >= stopDeadline_) {
      for (const auto& s : liveSessions()) closeNow(s);
    }
    stopTimer_.expires_after(kStopPoll);
    stopTimer_.async_wait([this](beast::error_code ec) {
      if (!ec) watchStop();
    });
  }

  std::vector<std::shared_ptr<session>> liveSessions() {
    std::vector<std::shared_ptr<session>> out;
    std::lock_guard lock(sessionsMutex_);
    for (const auto& [key, weak] : sessions_) {
      if (auto s = weak.lock()) out.push_back(std::move(s));
    }
    return out;
  }

  static void stopWhenIdle(const std::shared_ptr<session>& s);
  static void closeNow(const std::shared_ptr<session>& s);

  serverShared shared_;
  bool admin_;
  std::mutex sessionsMutex_;
  std::unordered_map<session*, std::weak_ptr<session>> sessions_;
  std::atomic<std::size_t> sessionCount_ = 0;
  std::atomic<std::size_t> busyAnswers_ = 0;
  std::atomic<bool> stopping_ = false;
  std::chrono::steady_clock::time_point stopDeadline_;
  // Declared after everything a session touches when it ends: the context's destruction
  // destroys the handlers that still hold sessions.
  asio::io_context ioc_;
  tcp::acceptor acceptor_{asio::make_strand(ioc_)};
  asio::steady_timer retry_{acceptor_.get_executor()};
  asio::steady_timer stopTimer_{acceptor_.get_executor()};
  asio::steady_timer acceptDrain_{acceptor_.get_executor()};
};

// One client connection: requests read one at a time, each answered before the next is read.
class session : public std::enable_shared_from_this<session> {
 public:
  session(tcp::socket socket, listener& server, bool busy)
      : server_(server), stream_(std::move(socket)), busy_(busy) {
    beast::error_code ec;
    stream_.socket().set_option(tcp::no_delay(true), ec);
    const auto remote = stream_.socket().remote_endpoint(ec);
    if (!ec) peer_ = remote.address().to_string();
    client_ = peer_;
  }

  ~session() {
    if (busy_) {
      server_.leaveBusy();
    } else {
      server_.leave(this);
    }
  }

  void start() {
    if (busy_) {
      // Over the connection cap: answered at once, without reading the request.
      auto res = refusal(503);
      res.set(http::field::retry_after, "1");
      return send(std::move(res));
    }
    readRequest();
  }

  // At a stop, a connection between requests keeps a moment for a request that is already
  // on its way, and is closed if none has begun by then. On the session's strand.
  void stopWhenIdle() {
    if (!waitingForRequest_ || requestBegun()) return;
    if (!stopGrace_) stopGrace_.emplace(stream_.get_executor());
    stopGrace_->expires_after(kStopIdleGrace);
    stopGrace_->async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec && self->waitingForRequest_ && !self->requestBegun()) self->close();
    });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  auto executor() { return stream_.get_executor(); }

 private:
  const serverLimits& limits() const { return server_.config().limits; }

  bool requestBegun() {
    beast::error_code ec;
    return buffer_.size() > 0 || (parser_ && parser_->got_some()) ||
           stream_.socket().available(ec) > 0;
  }

  void readRequest() {
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    // Bodies are read only once the header has been screened, with the limit of the route.
    parser_->body_limit(boost::none);
    waitingForRequest_ = true;
    stream_.expires_after(limits().headerTimeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&session::onHeader, shared_from_this()));
    if (server_.stopping()) stopWhenIdle();
  }

  void onHeader(beast::error_code ec, std::size_t) {
    waitingForRequest_ = false;
    method_ = path_ = "-";
    client_ = peer_;
    requestStart_ = std::chrono::steady_clock::now();
    route_ = route::unknown;
    repeated_ = false;
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      return send(refusal(431));
    }
    if (ec && isConnectionError(ec)) return close();
    if (ec) return send(refusal(400));

    const auto& req = parser_->get();
    if (!server_.config().trustedProxies.empty()) {
      std::vector<std::string_view> forwardedFor;
      for (auto [field, end] = req.equal_range("X-Forwarded-For"); field != end; ++field) {
        forwardedFor.push_back(view(field->value()));
      }
      client_ = forwardedClient(peer_, forwardedFor, server_.config().trustedProxies);
    }
    const auto path = requestPath(view(req.target()));
    method_ = std::string(view(req.method_string()));
    path_ = path;
    const route r = routeOf(path, server_.admin());
    route_ = r;
    if (r == route::unknown) return send(refusal(404));
    if (!methodAllowed(r, req.method())) {
      auto res = refusal(405);
      res.set(http::field::allow, allowedMethods(r));
      return send(std::move(res));
    }
    switch (r) {
      case route::nodes:
        return send(answer(200, kJSONType, server_.nodes()->list));
      case route::report:
        return lookUpReport(std::string_view(path).substr(kReportPrefix.size()), route::report);
      case route::reportData:
        return lookUpReport(std::string_view(path).substr(kReportDataPrefix.size()),
                            route::reportData);
      case route::healthz:
        return checkHealth();
      case route::metrics: {
        auto res = answer(200, kMetricsType, server_.metrics().scrape());
        res.set("Content-Security-Policy", kDataPolicy);
        return send(std::move(res));
      }
      case route::overview:
        return readOverview();
      default:
        return screenUpload();
    }
  }

  // Answers within kHealthBudget whatever the database does: a check that outlasts it is
  // answered 503 here and left to end on the store's thread.
  void checkHealth() {
    stream_.expires_never();
    const auto check = ++healthChecks_;
    if (!healthTimer_) healthTimer_.emplace(stream_.get_executor());
    healthTimer_->expires_after(kHealthBudget);
    healthTimer_->async_wait([self = shared_from_this(), check](beast::error_code ec) {
      if (ec) return;
      self->answerHealth(check, fail("the database did not answer within " +
                                     std::to_string(kHealthBudget.count()) + " ms"));
    });
    server_.store().checkHealth([self = shared_from_this(), check](Result<void> healthy) {
      asio::post(self->executor(), [self, check, healthy = std::move(healthy)] {
        self->answerHealth(check, healthy);
      });
    });
  }

  // On the session's strand. The first of the check and the time limit answers; a check that
  // ends after its request was answered answers nothing, whatever this connection asks next.
  void answerHealth(std::uint64_t check, const Result<void>& healthy) {
    if (check != healthChecks_ || healthAnswered_ == check) return;
    healthAnswered_ = check;
    healthTimer_->cancel();
    auto res = healthy ? answer(200, kPlainType, "ok\n")
                       : answer(503, kPlainType, "unavailable: " + healthy.error().text() + "\n");
    res.set("Content-Security-Policy", kDataPolicy);
    send(std::move(res));
  }

  void readOverview() {
    stream_.expires_never();
    server_.store().readOverview(
        server_.nodes()->names, static_cast<std::int64_t>(std::time(nullptr)),
        [self = shared_from_this()](Result<runStore::overviewRead> read) mutable {
          asio::post(self->executor(),
                     [self, read = std::move(read)] { self->send(self->overviewAnswer(read)); });
        });
  }

  response overviewAnswer(const Result<runStore::overviewRead>& read) {
    if (!read) {
      server_.log(logLevel::error, read.error().text());
      return refusal(500);
    }
    if (!read->available) return unavailable();
    auto res = answer(200, kHTMLType, overviewPage(read->figures));
    res.set("Content-Security-Policy", kOverviewPolicy);
    res.set("Referrer-Policy", "no-referrer");
    return res;
  }

  // An upload must come with its length, as plain JSON and with the token: so the body
  // limit holds before the body is read, no compressed or multipart body is ever unpacked,
  // and nobody without the token makes the server hold a body at all.
  void screenUpload() {
    const auto& req = parser_->get();
    const auto length = parser_->content_length();
    if (req.count(http::field::transfer_encoding) > 0 || !length) {
      return send(refusal(411, "the upload must be sent with a Content-Length"));
    }
    const auto encoding = asciiLower(view(req[http::field::content_encoding]));
    if ((!encoding.empty() && encoding != "identity") ||
        mediaType(view(req[http::field::content_type])) != kJSONType) {
      return send(refusal(415, "the upload must be sent as uncompressed application/json"));
    }
    if (*length > kMaxUploadBytes) return send(refusal(413));
    const auto authorization = view(req[http::field::authorization]);
    if (authorization.empty() || !bearerTokenMatches(authorization, server_.config().token)) {
      auto res = refusal(401, authorization.empty() ? "missing upload token" : "token rejected");
      res.set(http::field::www_authenticate, "Bearer");
      return send(std::move(res));
    }
    parser_->body_limit(kMaxUploadBytes);
    if (req.version() == 11 && beast::iequals(req[http::field::expect], "100-continue")) {
      stream_.expires_after(limits().writeTimeout);
      return asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                               [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                 if (ec) return self->close();
                                 self->readBody();
                               });
    }
    readBody();
  }

  void readBody() {
    const auto length = parser_->content_length().value_or(0);
    const auto perSecond = std::max<std::size_t>(1, limits().minBodyBytesPerSecond);
    stream_.expires_after(limits().headerTimeout +
                          std::chrono::milliseconds(length * 1000 / perSecond));
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&session::onBody, shared_from_this()));
  }

  void onBody(beast::error_code ec, std::size_t) {
    if (ec && isConnectionError(ec)) return close();
    if (ec) return send(refusal(400));

    auto body = std::move(parser_->get().body());
    auto run = readUpload(body);
    if (!run) return send(refusal(400, run.error().text()));
    stream_.expires_never();
    auto self = shared_from_this();
    server_.store().save(
        {.runID = run->ID,
         .uploader = client_,
         .body = std::move(body),
         .figures = figuresOf(*run)},
        [self, id = run->ID, nodes = run->Checks.size()](Result<runStore::saved> saved) mutable {
          asio::post(self->executor(),
                     [self, id = std::move(id), nodes, saved = std::move(saved)]() mutable {
                       self->send(self->uploadAnswer(id, nodes, saved));
                     });
        });
  }

  response uploadAnswer(const std::string& runID, std::size_t nodes,
                        const Result<runStore::saved>& saved) {
    if (!saved) {
      server_.log(logLevel::error, saved.error().text());
      return refusal(500, "the run could not be stored");
    }
    if (saved->result == runStore::outcome::conflict) {
      return refusal(409, "this run id was already uploaded with different results");
    }
    if (saved->result == runStore::outcome::unavailable) return unavailable();
    repeated_ = saved->result == runStore::outcome::repeated;
    if (saved->result == runStore::outcome::stored) {
      server_.log(logLevel::info, "stored report " + saved->reportID + " with " +
                                      std::to_string(nodes) + " nodes");
    }
    json::Writer writer;
    writer.beginObject().key("id").string(runID).key("reportId").string(saved->reportID);
    writer.endObject();
    auto body = std::move(writer).finish();
    if (!body) return refusal(500);
    return answer(200, kJSONType, std::move(*body));
  }

  // The report is read on a thread of the store's: a slow or silent database must not hold
  // the threads that answer everyone else. `as` is the page or the data.
  void lookUpReport(std::string_view id, route as) {
    if (!isReportID(id)) return send(reportAnswer(runStore::lookup{}, as));
    stream_.expires_never();
    server_.store().findReport(
        std::string(id), [self = shared_from_this(), as](Result<runStore::lookup> found) mutable {
          asio::post(self->executor(), [self, as, found = std::move(found)] {
            self->send(self->reportAnswer(found, as));
          });
        });
  }

  response reportAnswer(const Result<runStore::lookup>& found, route as) {
    auto res = reportFound(found, as);
    res.set("Content-Security-Policy", as == route::report ? kReportPolicy : kDataPolicy);
    res.set("Referrer-Policy", "no-referrer");
    return res;
  }

  // The page and the data answer alike, from the stored run as it is read now, so every
  // report, an old one too, has the findings of the server that shows it.
  response reportFound(const Result<runStore::lookup>& found, route as) {
    if (!found) {
      server_.log(logLevel::error, found.error().text());
      return refusal(500);
    }
    if (!found->available) return unavailable();
    if (!found->run) {
      return as == route::report ? answer(404, kHTMLType, reportNotFoundPage())
                                 : refusal(404, "report not found");
    }
    const auto& stored = *found->run;
    auto run = readUpload(stored.body);
    if (!run) {
      server_.log(logLevel::error, "report " + stored.reportID + ": " + run.error().text());
      return refusal(500);
    }
    if (as == route::report) return answer(200, kHTMLType, reportPage(stored, *run, found->usual));
    return answer(200, kJSONType, reportData(stored, *run));
  }

  // One line for the request answered now. The path is the only thing of the request's own
  // in it: no query, header or body, where a client might put a secret.
  void logRequest(const response& res) {
    if (!server_.config().log) return;
    const std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - requestStart_;
    const bool head = parser_ && parser_->is_header_done() &&
                      parser_->get().method() == http::verb::head;
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.1f", took.count());
    server_.log(logLevel::info,
                std::string(server_.name()) + " " + method_ + " " + loggedPath(path_) + " " +
                    std::to_string(res.result_int()) + " " +
                    std::to_string(head ? 0 : res.body().size()) + " bytes " + ms + " ms " +
                    (client_.empty() ? "-" : maskedAddress(client_)));
  }

  void count(unsigned status) {
    auto& metrics = server_.metrics();
    if (busy_) return metrics.request(routeName(route::unknown), status, 0);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - requestStart_;
    metrics.request(routeName(route_), status, took.count());
    if (route_ == route::results) metrics.upload(uploadOutcomeOf(status, repeated_));
  }

  void send(response res) {
    count(res.result_int());
    logRequest(res);
    const bool haveRequest = parser_ && parser_->is_header_done();
    const bool bodyRead = haveRequest && parser_->is_done();
    keepAlive_ = bodyRead && parser_->get().keep_alive() && !server_.stopping();
    res.version(haveRequest && parser_->get().version() == 10 ? 10 : 11);
    res.set("X-Content-Type-Options", "nosniff");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(keepAlive_);
    res.prepare_payload();
    if (haveRequest && parser_->get().method() == http::verb::head) {
      const auto length = res.body().size();
      res.body().clear();
      res.content_length(length);
    }
    res_ = std::move(res);
    stream_.expires_after(limits().writeTimeout);
    http::async_write(stream_, res_,
                      beast::bind_front_handler(&session::onWritten, shared_from_this()));
  }

  void onWritten(beast::error_code ec, std::size_t) {
    res_ = {};
    if (ec) return close();
    if (keepAlive_) return readRequest();
    linger();
  }

  void linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    lingerLeft_ = kLingerBytes;
    stream_.expires_after(kLingerTime);
    drain();
  }

  void drain() {
    buffer_.consume(buffer_.size());
    stream_.async_read_some(buffer_.prepare(kReadBufferBytes),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec || n >= self->lingerLeft_) return self->close();
                              self->lingerLeft_ -= n;
                              self->drain();
                            });
  }

  listener& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_{kReadBufferBytes};
  std::optional<requestParser> parser_;
  response res_;
  std::string peer_;    // the connection's own address
  std::string client_;  // the current request's, which a trusted proxy may name
  // The request being answered, as its log line names it: "-" before a header was read.
  std::string method_ = "-";
  std::string path_ = "-";
  std::optional<asio::steady_timer> stopGrace_;
  std::optional<asio::steady_timer> healthTimer_;
  std::size_t lingerLeft_ = 0;
  std::chrono::steady_clock::time_point requestStart_ = std::chrono::steady_clock::now();
  route route_ = route::unknown;
  bool repeated_ = false;
  std::uint64_t healthChecks_ = 0;
  std::uint64_t healthAnswered_ = 0;
  bool busy_;
  bool waitingForRequest_ = false;
  bool keepAlive_ = false;
};

void listener::enter(const std::shared_ptr<session>& s) {
  std::lock_guard lock(sessionsMutex_);
  sessions_.emplace(s.get(), s);
}

void listener::leave(session* s) {
  {
    std::lock_guard lock(sessionsMutex_);
    sessions_.erase(s);
  }
  --sessionCount_;
  metrics().connectionClosed(name());
}

void listener::adopt(tcp::socket socket) {
  if (sessionCount_ >= config().limits.maxConnections) {
    if (busyAnswers_ >= kMaxBusyAnswers) return;  // the socket closes as it goes
    ++busyAnswers_;
    auto s = std::make_shared<session>(std::move(socket), *this, true);
    asio::dispatch(s->executor(), [s] { s->start(); });
    return;
  }
  ++sessionCount_;
  metrics().connectionOpened(name());
  auto s = std::make_shared<session>(std::move(socket), *this, false);
  enter(s);
  asio::dispatch(s->executor(), [s] { s->start(); });
}

void listener::stopWhenIdle(const std::shared_ptr<session>& s) {
  asio::post(s->executor(), [s] { s->stopWhenIdle(); });
}

void listener::closeNow(const std::shared_ptr<session>& s) {
  asio::post(s->executor(), [s] { s->close(); });
}

}  // namespace

struct monitorServer::state {
  // Declared before what refers to them.
  serverConfig config;
  serverMetrics metrics;
  std::optional<nodeListHolder> nodes;
  std::unique_ptr<runStore> store;
  std::unique_ptr<listener> server;
  std::unique_ptr<listener> admin;  // none unless an admin address was given
  std::uint16_t port = 0;
  std::uint16_t adminPort = 0;

  std::mutex mutex;
  std::condition_variable served;
  bool stopRequested = false;
  bool serving = false;

  void requestStop();
};

monitorServer::monitorServer(std::unique_ptr<state> s) : state_(std::move(s)) {}

monitorServer::~monitorServer() {
  stop();
  state_->server->closeListener();
  if (state_->admin) state_->admin->closeListener();
  // The store's threads finish first: their answers are posted to the listeners' contexts.
  state_->store.reset();
}

Result<std::unique_ptr<monitorServer>> monitorServer::open(serverConfig config) {
  if (config.token.empty()) return fail("an upload token is required");
  const auto host = parseAddress(config.listenHost);
  if (!host) return fail("listen address " + config.listenHost + " is no IP address");
  std::optional<Address> adminHost;
  if (!config.adminListenHost.empty()) {
    adminHost = parseAddress(config.adminListenHost);
    if (!adminHost) {
      return fail("admin listen address " + config.adminListenHost + " is no IP address");
    }
  }

  auto s = std::make_unique<state>();
  s->config = std::move(config);
  s->nodes.emplace(std::move(s->config.nodeList));
  auto* metrics = &s->metrics;
  auto store = openRunStore(
      s->config.database,
      {.log = s->config.log,
       .events = {.batchStored = [metrics](std::size_t runs,
                                           double seconds) { metrics->batchStored(runs, seconds); },
                  .reconnected = [metrics] { metrics->reconnected(); }}});
  if (!store) return fail(store.error());
  s->store = std::move(*store);

  const serverShared shared{s->config, *s->store, s->metrics, *s->nodes};
  s->server = std::make_unique<listener>(shared, false);
  auto port = s->server->bind(*host, s->config.listenPort);
  if (!port) return fail(port.error());
  s->port = *port;
  if (adminHost) {
    s->admin = std::make_unique<listener>(shared, true);
    auto adminPort = s->admin->bind(*adminHost, s->config.adminListenPort);
    if (!adminPort) return fail(adminPort.error());
    s->adminPort = *adminPort;
  }
  return std::unique_ptr<monitorServer>(new monitorServer(std::move(s)));
}

std::uint16_t monitorServer::port() const {
  return state_->port;
}

std::uint16_t monitorServer::adminPort() const {
  return state_->adminPort;
}

Result<std::size_t> monitorServer::replaceNodeList(std::string list) {
  if (list.size() > kNodeListLimit) {
    return fail("it is larger than " + std::to_string(kNodeListLimit) + " bytes");
  }
  const auto nodes = validateNodeList(list);
  if (!nodes) return fail(nodes.error());
  state_->nodes->replace(servedNodes::of(std::move(list)));
  return nodes->size();
}

void monitorServer::state::requestStop() {
  server->requestStop();
  if (admin) admin->requestStop();
}

void monitorServer::serve() {
  {
    std::lock_guard lock(state_->mutex);
    state_->serving = true;
    // A stop that came before serving began (a signal at start) still answers the clients
    // whose connections the system has already set up, rather than leaving them waiting.
    if (state_->stopRequested) state_->requestStop();
  }
  std::thread adminThread;
  if (state_->admin) adminThread = std::thread([this] { state_->admin->run(); });
  state_->server->run();
  if (adminThread.joinable()) adminThread.join();
  std::lock_guard lock(state_->mutex);
  state_->serving = false;
  state_->served.notify_all();
}

void monitorServer::stop() {
  std::unique_lock lock(state_->mutex);
  if (!state_->stopRequested && state_->serving) state_->requestStop();
  state_->stopRequested = true;
  state_->served.wait(lock, [&] { return !state_->serving; });
}

}  // namespace vexal::server
