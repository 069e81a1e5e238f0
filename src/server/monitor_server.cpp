#include "monitor_server.h"

#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "address.h"
#include "client.h"
#include "json.h"
#include "report_page.h"
#include "run_store.h"
#include "secrets.h"
#include "text.h"
#include "upload_reader.h"

namespace vexal::server {

namespace {

constexpr std::string_view kJSONType = "application/json";
constexpr std::string_view kReportPrefix = "/report/";
// The report page needs nothing but its own inline style.
constexpr const char* kReportPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";
constexpr auto kStopPollInterval = std::chrono::milliseconds(10);

enum class route { nodes, results, report, unknown };

route routeOf(std::string_view path) {
  if (path == "/api/nodes") return route::nodes;
  if (path == "/api/results") return route::results;
  if (path.starts_with(kReportPrefix)) return route::report;
  return route::unknown;
}

const char* allowedMethods(route r) {
  return r == route::results ? "POST" : "GET, HEAD";
}

bool methodAllowed(route r, std::string_view method) {
  if (r == route::results) return method == "POST";
  return method == "GET" || method == "HEAD";
}

std::string errorBody(std::string_view text) {
  json::Writer writer;
  writer.beginObject().key("error").string(text).endObject();
  return std::move(writer).finish().value_or(R"({"error":"error"})");
}

void refuse(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(errorBody(text), kJSONType.data());
}

std::string statusText(int status) {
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
    case 414:
      return "request URI too long";
    case 415:
      return "unsupported media type";
    case 500:
      return "internal server error";
    default:
      return "HTTP error " + std::to_string(status);
  }
}

// The media type of a Content-Type value, without parameters, in lower case.
std::string mediaType(std::string_view contentType) {
  auto type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return asciiLower(type);
}

// Requests that a route cannot take are answered before any body is read. An upload must
// come with its length, as plain JSON: so the body limit holds before the body is read, and
// no compressed or multipart body is ever unpacked.
httplib::Server::HandlerResponse screenRequest(const httplib::Request& req,
                                               httplib::Response& res) {
  const route r = routeOf(req.path);
  if (r == route::unknown) {
    refuse(res, 404, statusText(404));
    return httplib::Server::HandlerResponse::Handled;
  }
  if (!methodAllowed(r, req.method)) {
    refuse(res, 405, statusText(405));
    res.set_header("Allow", allowedMethods(r));
    return httplib::Server::HandlerResponse::Handled;
  }
  if (r == route::results) {
    if (req.has_header("Transfer-Encoding") || !req.has_header("Content-Length")) {
      refuse(res, 411, "the upload must be sent with a Content-Length");
      return httplib::Server::HandlerResponse::Handled;
    }
    const auto encoding = asciiLower(req.get_header_value("Content-Encoding"));
    if ((!encoding.empty() && encoding != "identity") ||
        mediaType(req.get_header_value("Content-Type")) != kJSONType) {
      refuse(res, 415, "the upload must be sent as uncompressed application/json");
      return httplib::Server::HandlerResponse::Handled;
    }
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

// httplib closes its listening socket only from the accept loop; this closes it when the
// loop never ran.
class httpServer : public httplib::Server {
 public:
  void closeListener() {
    const auto socket = svr_sock_.exchange(INVALID_SOCKET);
    if (socket != INVALID_SOCKET) ::close(socket);
  }
};

}  // namespace

struct monitorServer::state {
  serverConfig config;
  std::unique_ptr<runStore> store;
  httpServer http;
  std::uint16_t port = 0;

  std::mutex mutex;
  std::condition_variable served;
  bool stopRequested = false;
  bool serving = false;

  void log(std::string_view line) const {
    if (config.log) config.log(line);
  }

  void handleUpload(const httplib::Request& req, httplib::Response& res) {
    const auto authorization = req.get_header_value("Authorization");
    if (authorization.empty() || !bearerTokenMatches(authorization, config.token)) {
      refuse(res, 401, authorization.empty() ? "missing upload token" : "token rejected");
      res.set_header("WWW-Authenticate", "Bearer");
      return;
    }
    auto run = readUpload(req.body);
    if (!run) return refuse(res, 400, run.error().text());

    auto saved = store->save(run->ID, req.remote_addr, req.body);
    if (!saved) {
      log(saved.error().text());
      return refuse(res, 500, "the run could not be stored");
    }
    if (saved->result == runStore::outcome::conflict) {
      return refuse(res, 409, "this run id was already uploaded with different results");
    }
    if (saved->result == runStore::outcome::stored) {
      log("stored report " + saved->reportID + " with " + std::to_string(run->Checks.size()) +
          " nodes");
    }
    json::Writer writer;
    writer.beginObject().key("id").string(run->ID).key("reportId").string(saved->reportID);
    writer.endObject();
    auto body = std::move(writer).finish();
    if (!body) return refuse(res, 500, statusText(500));
    res.set_content(*body, kJSONType.data());
  }

  void handleReport(const httplib::Request& req, httplib::Response& res) {
    res.set_header("Content-Security-Policy", kReportPolicy);
    res.set_header("Referrer-Policy", "no-referrer");
    const auto id = std::string_view(req.path).substr(kReportPrefix.size());
    std::optional<storedRun> stored;
    if (isReportID(id)) {
      auto found = store->findReport(id);
      if (!found) {
        log(found.error().text());
        return refuse(res, 500, statusText(500));
      }
      stored = std::move(*found);
    }
    if (!stored) {
      res.status = 404;
      res.set_content(reportNotFoundPage(), "text/html; charset=utf-8");
      return;
    }
    auto run = readUpload(stored->body);
    if (!run) {
      log("report " + stored->reportID + ": " + run.error().text());
      return refuse(res, 500, statusText(500));
    }
    res.set_content(reportPage(*stored, *run), "text/html; charset=utf-8");
  }

  void addRoutes() {
    http.set_pre_routing_handler(screenRequest);
    http.Get("/api/nodes", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(config.nodeList, kJSONType.data());
    });
    http.Post("/api/results", [this](const httplib::Request& req, httplib::Response& res) {
      handleUpload(req, res);
    });
    http.Get(R"(/report/[\s\S]*)", [this](const httplib::Request& req, httplib::Response& res) {
      handleReport(req, res);
    });
    // Every refusal answers in JSON, httplib's own ones included.
    http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.body.empty()) refuse(res, res.status, statusText(res.status));
    });
    http.set_exception_handler(
        [this](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
          log("a request handler failed");
          refuse(res, 500, statusText(500));
        });
  }
};

monitorServer::monitorServer(std::unique_ptr<state> s) : state_(std::move(s)) {}

monitorServer::~monitorServer() {
  stop();
  state_->http.closeListener();
}

Result<std::unique_ptr<monitorServer>> monitorServer::open(serverConfig config) {
  if (config.token.empty()) return fail("an upload token is required");
  const auto host = parseAddress(config.listenHost);
  if (!host) return fail("listen address " + config.listenHost + " is no IP address");

  auto store = runStore::open(config.databasePath);
  if (!store) return fail(store.error());

  auto s = std::make_unique<state>();
  s->config = std::move(config);
  s->store = std::move(*store);
  s->addRoutes();

  auto& http = s->http;
  http.set_payload_max_length(kMaxUploadBytes);
  // One request per connection: a refused request's unread body can never be taken for the
  // next request.
  http.set_keep_alive_max_count(1);
  // httplib's default is SO_REUSEPORT, which would let a second server share our port.
  http.set_socket_options([](socket_t socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  http.set_default_headers({{"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-store"}});

  const auto& listenHost = s->config.listenHost;
  const int requested = s->config.listenPort;
  errno = 0;
  const int bound = requested == 0 ? http.bind_to_any_port(listenHost)
                                   : (http.bind_to_port(listenHost, requested) ? requested : -1);
  if (bound <= 0) {
    std::string text = "listen on " + connectionTarget(*host, s->config.listenPort);
    if (errno != 0) text += std::string(": ") + std::strerror(errno);
    return fail(text);
  }
  s->port = static_cast<std::uint16_t>(bound);
  return std::unique_ptr<monitorServer>(new monitorServer(std::move(s)));
}

std::uint16_t monitorServer::port() const {
  return state_->port;
}

void monitorServer::serve() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopRequested) return;
    state_->serving = true;
  }
  state_->http.listen_after_bind();
  std::lock_guard lock(state_->mutex);
  state_->serving = false;
  state_->served.notify_all();
}

void monitorServer::stop() {
  std::unique_lock lock(state_->mutex);
  state_->stopRequested = true;
  // serve() may be between its start and httplib's accept loop, where httplib's stop() does
  // nothing yet: ask again until the loop has ended.
  while (state_->serving) {
    state_->http.stop();
    state_->served.wait_for(lock, kStopPollInterval);
  }
}

}  // namespace vexal::server
