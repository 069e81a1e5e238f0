/*
 * Tests the HTTP client over real sockets: status and redirect handling, the body limit, header
 * rules, cancellation and timeouts, broken transfers, proxy choice, connection reuse and use from
 * several threads. LocalServer gives well-formed answers through httplib, RawServer leaves the
 * bytes and the timing to the test, and RefusingPort gives a port where connecting fails. Two
 * kinds of failure are kept apart: without a response head, send returns an error; once the head
 * has arrived, it returns the response and puts the failure in bodyError.
 */
#include "client/http.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "tls_cert.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using vexal::Clock;
using vexal::Context;
using vexal::ErrorKind;
using vexal::HttpClient;
using vexal::HttpRequest;

// An HTTP server on a loopback address and a port of its own, serving from its own threads
// until it is destroyed.
class LocalServer {
 public:
  // Routes are installed before the port is bound and the thread started, so no request can meet a
  // server without them. Passing an SSLServer turns the same class into an HTTPS server.
  explicit LocalServer(
      const std::function<void(httplib::Server&)>& routes,
      std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>(),
      std::string host = "127.0.0.1")
      : server_(std::move(server)), host_(std::move(host)) {
    routes(*server_);
    port_ = server_->bind_to_any_port(host_);
    // Binding can fail, for example for ::1 on a machine without IPv6; no thread is started then,
    // and listening() tells the caller.
    if (port_ <= 0) return;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is lost on a server that has not started listening yet.
    while (!server_->is_running()) std::this_thread::sleep_for(1ms);
  }
  ~LocalServer() {
    // There is no thread to join when binding failed, and joining it anyway would throw.
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
  }

  bool listening() const { return port_ > 0; }
  int port() const { return port_; }
  std::string url(std::string_view path, std::string_view scheme = "http") const {
    // An IPv6 literal needs brackets in a URL, or its colons would run into the port: ::1 becomes
    // [::1].
    auto host = host_.find(':') == std::string::npos ? host_ : "[" + host_ + "]";
    return std::string(scheme) + "://" + host + ":" + std::to_string(port_) + std::string(path);
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::string host_;
  int port_ = 0;
  std::thread thread_;
};

// A TCP server on 127.0.0.1 that hands each connection to `serve` on a thread of its own,
// for answers no HTTP server library would give. `stop` ends when the server is destroyed:
// connections wait on it instead of sleeping.
class RawServer {
 public:
  using Serve = std::function<void(int socket, const Context& stop)>;

  explicit RawServer(Serve serve) : serve_(std::move(serve)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one; getsockname then writes it into the
    // same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      // The ASSERT macros return from the enclosing function in a way a constructor does not
      // allow, so the failure is only recorded here and the acceptor is never started.
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptConnections(); });
  }

  // The order matters. Cancelling ends handlers that wait on the context and lets the accept loop
  // stop, and shutting down the listener wakes a blocked accept. Once the acceptor is joined the
  // lists no longer change, so the sockets can be shut down to wake handlers stuck in recv or
  // send. Descriptors are closed only after every handler has ended; otherwise a number could be
  // reused while a handler still uses it.
  ~RawServer() {
    stop_.cancel();
    ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    for (int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
    for (auto& thread : threads_) thread.join();
    for (int socket : sockets_) ::close(socket);
    ::close(listener_);
  }

  int connections() const { return connections_; }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  void acceptConnections() {
    while (!stop_.context().done()) {
      int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (socket < 0) continue;
      ++connections_;
      // The server owns the socket; a handler may shut it down but must leave closing to the
      // destructor.
      sockets_.push_back(socket);
      threads_.emplace_back([this, socket] { serve_(socket, stop_); });
    }
  }

  Serve serve_;
  vexal::ScopedContext stop_ = vexal::withCancel(Context::background());
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> connections_ = 0;
  // Touched by the acceptor alone until it has been joined.
  std::vector<int> sockets_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// A request's head: everything up to the blank line.
std::string readHead(int socket) {
  // Reading byte by byte takes nothing after the blank line from the socket. If the peer closes or
  // recv fails first, the partial head is returned.
  std::string head;
  char c = 0;
  while (!head.ends_with("\r\n\r\n") && ::recv(socket, &c, 1, 0) == 1) head += c;
  return head;
}

// Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE and end
// the test process. A partial write counts as failure.
bool sendText(int socket, std::string_view text) {
  return ::send(socket, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
}

// A port on 127.0.0.1 that refuses connections: bound, never listening.
class RefusingPort {
 public:
  // The socket stays open so that the port cannot be handed to another program while the test
  // expects it to refuse.
  RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  ~RefusingPort() { ::close(socket_); }
  int port() const { return port_; }

 private:
  int socket_;
  int port_ = 0;
};

// Environment variables changed for one test and restored after it.
class EnvironmentChange {
 public:
  EnvironmentChange() = default;
  EnvironmentChange(const EnvironmentChange&) = delete;
  EnvironmentChange& operator=(const EnvironmentChange&) = delete;
  ~EnvironmentChange() {
    // An empty optional records that the variable did not exist, which differs from one set to an
    // empty string.
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  void set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    save(name);
    ::unsetenv(name.c_str());
  }

 private:
  void save(const std::string& name) {
    // Only the first change saves anything. The proxy test sets http_proxy twice, and saving again
    // would record the first test value as the original.
    if (saved_.contains(name)) return;
    const char* value = std::getenv(name.c_str());
    // The text is copied because the pointer from getenv need not survive the following setenv or
    // unsetenv.
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

HttpRequest get(std::string url) {
  return HttpRequest{.url = std::move(url)};
}

std::string patternBytes(std::size_t size) {
  std::string bytes(size, '\0');
  // The period of 251 does not divide common block sizes, so lost or swapped blocks show up:
  // skipping 4096 bytes shifts the pattern by 80, since 4096 = 16 * 251 + 80.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

struct StatusCase {
  int status;
  std::string body;
  friend void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.status; }
};

class HttpStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(HttpStatus, PassesThroughAndTheBodyIsReadOnlyWhenWanted) {
  const auto& [status, body] = GetParam();
  std::atomic<int> followed = 0;
  LocalServer server([&](httplib::Server& routes) {
    routes.Get("/answer", [&](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      if (status == 302) response.set_header("Location", "/elsewhere");
      if (!body.empty()) response.set_content(body, "text/plain");
    });
    routes.Get("/elsewhere", [&](const httplib::Request&, httplib::Response&) { ++followed; });
  });
  HttpClient client;

  auto whole = client.send(Context::background(), get(server.url("/answer")), {.limit = 100});
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_EQ(whole->status, status);
  EXPECT_EQ(whole->body, body);
  EXPECT_FALSE(whole->limitReached);
  EXPECT_FALSE(whole->bodyError);

  // Other statuses still count as a successful send here; only their body is left unread and comes
  // back empty.
  auto onlyOK = client.send(Context::background(), get(server.url("/answer")),
                            {.limit = 100, .onlyForStatus = 200});
  ASSERT_TRUE(onlyOK) << onlyOK.error().text();
  EXPECT_EQ(onlyOK->status, status);
  EXPECT_EQ(onlyOK->body, status == 200 ? body : "");
  EXPECT_FALSE(onlyOK->bodyError);

  EXPECT_EQ(followed, 0);
}

INSTANTIATE_TEST_SUITE_P(Http, HttpStatus,
                         ::testing::Values(StatusCase{200, "[]"}, StatusCase{204, ""},
                                           StatusCase{302, "moved"}, StatusCase{500, "broken"}),
                         [](const auto& info) { return std::to_string(info.param.status); });

struct LimitCase {
  std::size_t size;
  std::size_t limit;
  friend void PrintTo(const LimitCase& c, std::ostream* out) {
    *out << c.size << " bytes, limit " << c.limit;
  }
};

class HttpBodyLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(HttpBodyLimit, KeepsAtMostTheLimitAndSaysWhenItWasReached) {
  const auto [size, limit] = GetParam();
  const std::string body = patternBytes(size);
  LocalServer server([&](httplib::Server& routes) {
    routes.Get("/body", [&](const httplib::Request&, httplib::Response& response) {
      response.set_content(body, "application/octet-stream");
    });
  });

  auto response =
      HttpClient().send(Context::background(), get(server.url("/body")), {.limit = limit});
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->body, body.substr(0, limit));
  // Reaching the limit exactly counts, although nothing was lost: 65537 bytes with limit 65537
  // gives true and the whole body, 65536 gives false. A caller that accepts up to N bytes can
  // therefore ask for N + 1 and refuse whatever sets the flag.
  EXPECT_EQ(response->limitReached, size >= limit);
  EXPECT_FALSE(response->bodyError);
}

INSTANTIATE_TEST_SUITE_P(Http, HttpBodyLimit,
                         ::testing::Values(LimitCase{65536, 65537}, LimitCase{65537, 65537},
                                           LimitCase{65538, 65537}, LimitCase{0, 2048}),
                         [](const auto& info) {
                           return "Size" + std::to_string(info.param.size) + "Limit" +
                                  std::to_string(info.param.limit);
                         });

TEST(Http, AnEndlessBodyIsCutAtTheLimitOrNotReadAtAll) {
  LocalServer server([](httplib::Server& routes) {
    routes.Get("/endless", [](const httplib::Request& request, httplib::Response& response) {
      response.status = std::stoi(request.get_param_value("status"));
      // A chunked answer announces no length, so the client cannot tell beforehand that the body
      // exceeds its limit.
      response.set_chunked_content_provider("application/octet-stream",
                                            [](std::size_t, httplib::DataSink& sink) {
                                              static const std::string block(16384, 'x');
                                              // Once the client has hung up the write fails, and
                                              // returning that false ends the otherwise endless
                                              // answer.
                                              return sink.write(block.data(), block.size());
                                            });
    });
  });
  HttpClient client;

  auto cut =
      client.send(Context::background(), get(server.url("/endless?status=200")), {.limit = 2048});
  ASSERT_TRUE(cut) << cut.error().text();
  EXPECT_EQ(cut->body, std::string(2048, 'x'));
  // Stopping at the limit is the client's own choice, so it is not reported as a body error.
  EXPECT_TRUE(cut->limitReached);
  EXPECT_FALSE(cut->bodyError);

  // Had the body been read despite the 404, 65537 bytes would arrive and limitReached would be
  // true.
  auto skipped = client.send(Context::background(), get(server.url("/endless?status=404")),
                             {.limit = 65537, .onlyForStatus = 200});
  ASSERT_TRUE(skipped) << skipped.error().text();
  EXPECT_EQ(skipped->status, 404);
  EXPECT_EQ(skipped->body, "");
  EXPECT_FALSE(skipped->limitReached);
  EXPECT_FALSE(skipped->bodyError);
}

TEST(Http, HeadersAreSentOnceAndTheBodyByteForByte) {
  struct Seen {
    std::string method;
    // Counted separately because get_header_value returns only one value and would hide a
    // duplicate.
    std::size_t authorizations;
    std::string authorization;
    std::string contentType;
    bool expect;
    std::string body;
  };
  std::mutex mutex;
  std::vector<Seen> seen;
  LocalServer server([&](httplib::Server& routes) {
    auto record = [&](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex);
      seen.push_back({
          .method = request.method,
          .authorizations = request.get_header_value_count("Authorization"),
          .authorization = request.get_header_value("Authorization"),
          .contentType = request.get_header_value("Content-Type"),
          .expect = request.has_header("Expect"),
          .body = request.body,
      });
      response.set_content("{}", "application/json");
    };
    routes.Post("/api/results", record);
    routes.Get("/api/nodes", record);
  });
  HttpClient client;

  // Large enough that curl would otherwise ask for "100 Continue" first.
  const std::string body = patternBytes(1 << 20) + std::string("\0\r\n\xff", 4);
  // The length 4 given for the tail of the body keeps its leading zero byte, at which a plain C
  // string would stop. With the 1048576 pattern bytes, 1048580 are sent.
  HttpRequest post{.method = "POST", .url = server.url("/api/results"), .body = body};
  post.setHeader("Authorization", "Bearer first");
  post.setHeader("Content-Type", "text/plain");
  // Field names compare without case, so this replaces the first Authorization instead of adding
  // another, and the last value wins.
  post.setHeader("authorization", "Bearer second");
  post.setHeader("CONTENT-TYPE", "application/json");
  auto posted = client.send(Context::background(), post, {.limit = 2048});
  ASSERT_TRUE(posted) << posted.error().text();
  EXPECT_EQ(posted->status, 200);
  EXPECT_EQ(posted->body, "{}");
  auto got = client.send(Context::background(), get(server.url("/api/nodes")), {.limit = 2048});
  ASSERT_TRUE(got) << got.error().text();

  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].authorizations, 1u);
  EXPECT_EQ(seen[0].authorization, "Bearer second");
  EXPECT_EQ(seen[0].contentType, "application/json");
  EXPECT_FALSE(seen[0].expect);
  // EXPECT_TRUE keeps a failure from printing two bodies of a megabyte each.
  EXPECT_TRUE(seen[0].body == body) << "the body arrived changed";
  EXPECT_EQ(seen[1].method, "GET");
  // The same client sent the POST before, so this also shows that headers do not carry over to the
  // next request.
  EXPECT_EQ(seen[1].authorizations, 0u);
  EXPECT_EQ(seen[1].contentType, "");
  EXPECT_EQ(seen[1].body, "");
}

TEST(Http, AHeaderThatWouldEndItsLineIsRefusedWithoutShowingItsValue) {
  RawServer server([](int socket, const Context&) { readHead(socket); });
  auto request = get(server.url("/api/results"));
  request.setHeader("Authorization", "Bearer s3cret\r\nX-Injected: yes");

  auto response = HttpClient().send(Context::background(), request, {.limit = 2048});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().text(), "invalid header field value for \"Authorization\"");
  // No connection at all shows that the header was refused before anything was sent; the message
  // names the field and leaves out the token.
  EXPECT_EQ(server.connections(), 0);
}

TEST(Http, ASelfSignedCertificateIsRefused) {
  auto certificate = vexal::test::SelfSignedCertificate::create();
  ASSERT_TRUE(certificate) << certificate.error().text();
  std::atomic<int> served = 0;
  LocalServer server(
      [&](httplib::Server& routes) {
        routes.Get("/api/nodes", [&](const httplib::Request&, httplib::Response&) { ++served; });
      },
      std::make_unique<httplib::SSLServer>(certificate->certificate(), certificate->key()));

  auto response = HttpClient().send(Context::background(), get(server.url("/api/nodes", "https")),
                                    {.limit = 2048});
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().text(), HasSubstr("self-signed certificate"));
  EXPECT_EQ(served, 0);
}

struct NoAnswerCase {
  const char* name;
  // A plain function pointer suffices because the lambdas capture nothing. The port comes in as an
  // argument since it is known only once the test has made its RefusingPort.
  std::string (*url)(int refusingPort);
  const char* text;
  friend void PrintTo(const NoAnswerCase& c, std::ostream* out) { *out << c.name; }
};

class HttpNoAnswer : public ::testing::TestWithParam<NoAnswerCase> {};

TEST_P(HttpNoAnswer, FailsInCurlsOwnWords) {
  RefusingPort refusing;
  auto response = HttpClient().send(Context::background(), get(GetParam().url(refusing.port())),
                                    {.limit = 2048});
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().text(), HasSubstr(GetParam().text));
}

// The lambdas that return a literal name std::string as their result; otherwise they would return
// const char* and not convert to the url pointer.
INSTANTIATE_TEST_SUITE_P(
    Http, HttpNoAnswer,
    ::testing::Values(
        NoAnswerCase{"ConnectionRefused",
                     [](int port) { return "http://127.0.0.1:" + std::to_string(port) + "/"; },
                     "Failed to connect to 127.0.0.1 port"},
        NoAnswerCase{"NoScheme", [](int) -> std::string { return "127.0.0.1/api/nodes"; },
                     "Bad scheme"},
        NoAnswerCase{"NoHost", [](int) -> std::string { return "http://:8080/api/nodes"; },
                     "No host part in the URL"},
        NoAnswerCase{"FileScheme", [](int) -> std::string { return "file:///etc/hostname"; },
                     "\"file\" not supported or disabled"},
        NoAnswerCase{"FTPScheme", [](int) -> std::string { return "ftp://127.0.0.1/"; },
                     "\"ftp\" not supported or disabled"}),
    [](const auto& info) { return info.param.name; });

enum class Ending { canceledBefore, canceledWhileWaiting, contextDeadline, clientTimeout };

struct StallCase {
  const char* name;
  Ending ending;
  const char* text;
  ErrorKind kind;
  friend void PrintTo(const StallCase& c, std::ostream* out) { *out << c.name; }
};

class HttpStalled : public ::testing::TestWithParam<StallCase> {};

TEST_P(HttpStalled, EndsPromptlyWithTheReason) {
  const auto& [name, ending, text, kind] = GetParam();
  // The handler takes the request and never answers; its wait ends when the server is destroyed,
  // not after the hour.
  RawServer server([](int socket, const Context& stop) {
    readHead(socket);
    stop.waitUntil(Clock::now() + 1h);
  });
  // Outside the clientTimeout case the client's limit is 10 s, above the 5 s checked below, so a
  // cancellation that went unnoticed would fail the test and not pass as a timeout.
  HttpClient client(ending == Ending::clientTimeout ? 300ms : 10s);
  auto scope = ending == Ending::contextDeadline ? vexal::withTimeout(Context::background(), 200ms)
                                                 : vexal::withCancel(Context::background());
  if (ending == Ending::canceledBefore) scope.cancel();
  // Declared after scope, so it is joined before scope, which its thread uses, goes away.
  std::jthread canceller;
  if (ending == Ending::canceledWhileWaiting) {
    canceller = std::jthread([&] {
      // Gives the request time to reach the server, so the cancellation meets a waiting transfer.
      std::this_thread::sleep_for(50ms);
      scope.cancel();
    });
  }

  auto start = Clock::now();
  auto response = client.send(scope, get(server.url("/api/nodes")), {.limit = 2048});
  auto took = Clock::now() - start;

  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().text(), StartsWith(text));
  // The kind tells the context's deadline (deadlineExceeded) from the client's own timeout
  // (generic).
  EXPECT_EQ(response.error().kind(), kind);
  EXPECT_LT(took, 5s) << "the request outlived its end by seconds";
  if (ending == Ending::canceledBefore) {
    EXPECT_EQ(server.connections(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Http, HttpStalled,
    ::testing::Values(StallCase{"CanceledBefore", Ending::canceledBefore, "context canceled",
                                ErrorKind::canceled},
                      StallCase{"CanceledWhileWaiting", Ending::canceledWhileWaiting,
                                "context canceled", ErrorKind::canceled},
                      StallCase{"ContextDeadline", Ending::contextDeadline,
                                "context deadline exceeded", ErrorKind::deadlineExceeded},
                      StallCase{"ClientTimeout", Ending::clientTimeout,
                                "Operation timed out after ", ErrorKind::generic}),
    [](const auto& info) { return info.param.name; });

enum class Cut { serverCloses, clientTimeout, canceled };

struct CutCase {
  const char* name;
  Cut cut;
  const char* text;
  friend void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }
};

class HttpBodyCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(HttpBodyCut, KeepsTheResponseAndReportsTheBodyError) {
  const auto& [name, cut, text] = GetParam();
  auto scope = vexal::withCancel(Context::background());
  RawServer server([&, cut](int socket, const Context& stop) {
    readHead(socket);
    // Ten of the promised 1000 bytes are sent, which is where the 990 in the ServerCloses case
    // comes from.
    if (!sendText(socket, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789")) return;
    if (cut == Cut::serverCloses) {
      ::shutdown(socket, SHUT_RDWR);
      return;
    }
    // One byte every 20 ms keeps the transfer alive but unfinished: the missing 990 bytes would
    // take about 20 s, longer than either client timeout. The counter is still 0 after the first
    // byte, so the cancellation comes after the sixth, at about 120 ms.
    for (int sent = 0; !stop.waitUntil(Clock::now() + 20ms) && sendText(socket, "x"); ++sent) {
      if (cut == Cut::canceled && sent == 5) scope.cancel();
    }
  });
  HttpClient client(cut == Cut::clientTimeout ? 300ms : 10s);

  auto response = client.send(scope, get(server.url("/api/nodes")), {.limit = 65537});
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->status, 200);
  EXPECT_THAT(response->body, StartsWith("0123456789"));
  EXPECT_LT(response->body.size(), 1000u);
  ASSERT_TRUE(response->bodyError);
  EXPECT_THAT(response->bodyError->text(), StartsWith(text));
}

INSTANTIATE_TEST_SUITE_P(
    Http, HttpBodyCut,
    ::testing::Values(CutCase{"ServerCloses", Cut::serverCloses,
                              "transfer closed with 990 bytes remaining to read"},
                      CutCase{"ClientTimeout", Cut::clientTimeout, "Operation timed out after "},
                      CutCase{"Canceled", Cut::canceled, "context canceled"}),
    [](const auto& info) { return info.param.name; });

TEST(Http, ProxyVariablesAreHonouredExceptForLoopbackHosts) {
  std::mutex mutex;
  std::string proxied;
  RawServer proxy([&](int socket, const Context&) {
    auto head = readHead(socket);
    {
      std::lock_guard lock(mutex);
      // Only the request line is kept; for a proxied request it carries the full URL, as checked
      // at the end.
      proxied = head.substr(0, head.find("\r\n"));
    }
    sendText(socket, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nproxy");
  });
  auto direct = [](httplib::Server& routes) {
    routes.Get("/api/nodes", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("direct", "text/plain");
    });
  };
  LocalServer v4(direct);
  LocalServer v6(direct, std::make_unique<httplib::Server>(), "::1");
  // A loopback request wrongly sent through a proxy meets this port and fails, so a direct answer
  // proves that the proxy was skipped.
  RefusingPort dead;
  const std::string deadProxy = "http://127.0.0.1:" + std::to_string(dead.port());
  EnvironmentChange environment;
  // Exclusions set on the machine could exempt the hosts by themselves and hide the client's own
  // rule.
  environment.unset("no_proxy");
  environment.unset("NO_PROXY");
  environment.set("http_proxy", deadProxy);
  environment.set("all_proxy", deadProxy);
  HttpClient client;

  std::vector<std::string> loopback = {
      v4.url("/api/nodes"),
      "http://localhost:" + std::to_string(v4.port()) + "/api/nodes",
      "http://[::ffff:127.0.0.1]:" + std::to_string(v4.port()) + "/api/nodes",
  };
  if (v6.listening()) loopback.push_back(v6.url("/api/nodes"));
  for (const auto& url : loopback) {
    auto response = client.send(Context::background(), get(url), {.limit = 64});
    ASSERT_TRUE(response) << url << ": " << response.error().text();
    EXPECT_EQ(response->body, "direct") << url;
  }

  // 0.0.0.0 is no loopback host, yet a connection to it would stay on this machine if the
  // proxy were skipped.
  environment.set("http_proxy", proxy.url(""));
  // The client was built before the variable changed, so the new proxy must be picked up by a
  // later send. Nothing need listen on port 9, as the proxy answers itself.
  auto response =
      client.send(Context::background(), get("http://0.0.0.0:9/api/nodes"), {.limit = 64});
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->body, "proxy");
  std::lock_guard lock(mutex);
  EXPECT_EQ(proxied, "GET http://0.0.0.0:9/api/nodes HTTP/1.1");
}

TEST(Http, IdleConnectionsAreReused) {
  std::mutex mutex;
  std::vector<int> clientPorts;
  LocalServer server([&](httplib::Server& routes) {
    routes.Get("/api/nodes", [&](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex);
      // Two connections open at once to this server come from different client ports, so equal
      // ports indicate that the first connection was kept.
      clientPorts.push_back(request.remote_port);
      response.set_content("[]", "application/json");
    });
  });
  HttpClient client;

  for (int i = 0; i < 2; ++i) {
    auto response = client.send(Context::background(), get(server.url("/api/nodes")),
                                {.limit = 65537, .onlyForStatus = 200});
    ASSERT_TRUE(response) << response.error().text();
    EXPECT_EQ(response->body, "[]");
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(clientPorts.size(), 2u);
  EXPECT_EQ(clientPorts[0], clientPorts[1]);
}

TEST(Http, OneClientServesSeveralThreadsAtOnce) {
  LocalServer server([](httplib::Server& routes) {
    routes.Get("/echo", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(request.get_param_value("n"), "text/plain");
    });
  });
  const HttpClient client;
  std::atomic<int> answered = 0;
  {
    // Leaving this block joins the threads, so the count is final when it is compared.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 10; ++i) {
          // Each request has its own number, from 0 to 309, so an answer delivered to the wrong
          // thread is noticed.
          auto n = std::to_string(t * 100 + i);
          auto response =
              client.send(Context::background(), get(server.url("/echo?n=" + n)), {.limit = 64});
          // Failures only leave the count short of 4 * 10 = 40; the threads make no assertions
          // themselves.
          if (response && response->status == 200 && response->body == n) ++answered;
        }
      });
    }
  }
  EXPECT_EQ(answered, 40);
}

}  // namespace
