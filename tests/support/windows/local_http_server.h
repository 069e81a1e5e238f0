#pragma once

// The Windows build's LocalHttpServer. cpp-httplib is a compiled Linux library in Debian, so
// this one is a small server of our own on Boost.Beast (header-only) that offers the part of
// httplib's handler interface the client tests use: handlers by method and path that read a
// request and fill in a response.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace httplib {

struct Request {
  std::string method;
  std::string path;
  std::string body;
  std::multimap<std::string, std::string> headers;

  // The first value of the header, its name matched without regard to case; empty if absent.
  std::string get_header_value(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (boost::beast::iequals(key, name)) return value;
    }
    return {};
  }
};

struct Response {
  int status = 200;
  std::string body;
  std::multimap<std::string, std::string> headers;

  void set_header(const std::string& name, const std::string& value) {
    headers.emplace(name, value);
  }
  void set_content(const std::string& content, const std::string& type) {
    body = content;
    headers.emplace("Content-Type", type);
  }
};

using Handler = std::function<void(const Request&, Response&)>;

class Server {
 public:
  void Get(const std::string& path, Handler handler) {
    handlers_[{"GET", path}] = std::move(handler);
  }
  void Post(const std::string& path, Handler handler) {
    handlers_[{"POST", path}] = std::move(handler);
  }

  // Fills in the response for a request: its handler's answer, else 404.
  void answer(const Request& request, Response& response) const {
    auto found = handlers_.find({request.method, request.path});
    if (found == handlers_.end()) {
      response.status = 404;
      return;
    }
    found->second(request, response);
  }

 private:
  std::map<std::pair<std::string, std::string>, Handler> handlers_;
};

}  // namespace httplib

namespace vexal::testing {

// A real HTTP server on 127.0.0.1 and a free port, serving on its own thread from start()
// to stop() or destruction. Handlers are added before start().
//
// Stopping closes the acceptor and every connection, whatever it is waiting for (a client
// that gave up at its body limit leaves a large answer half written), and lets the context
// run until each of their operations has ended: the context is never destroyed with an
// operation outstanding.
class LocalHttpServer {
 public:
  LocalHttpServer() = default;
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;
  ~LocalHttpServer() { stop(); }

  httplib::Server& server() { return server_; }

  void start() {
    namespace asio = boost::asio;
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(endpoint.protocol());
    acceptor_.bind(endpoint);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    asio::co_spawn(context_, accept(), asio::detached);
    thread_ = std::thread([this] { context_.run(); });
  }

  void stop() {
    if (!thread_.joinable()) return;
    boost::asio::post(context_, [this] {
      stopping_ = true;
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      for (auto* socket : open_) {
        socket->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        socket->close(ignored);
      }
    });
    // run() returns once the accept loop and every connection have ended.
    thread_.join();
  }

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  boost::asio::awaitable<void> accept() {
    namespace asio = boost::asio;
    while (true) {
      auto [error, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (error) co_return;
      asio::co_spawn(context_, serve(std::move(socket)), asio::detached);
    }
  }

  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket) {
    namespace asio = boost::asio;
    namespace http = boost::beast::http;
    // Accepted just before the stop: the socket closes as this returns.
    if (stopping_) co_return;
    open_.insert(&socket);
    struct forget {
      std::set<asio::ip::tcp::socket*>& open;
      asio::ip::tcp::socket* socket;
      ~forget() { open.erase(socket); }
    } registered{open_, &socket};
    boost::beast::flat_buffer buffer;
    while (true) {
      http::request<http::string_body> received;
      auto [readError, readCount] =
          co_await http::async_read(socket, buffer, received, asio::as_tuple(asio::use_awaitable));
      if (readError) co_return;

      httplib::Request request{.method = std::string(received.method_string()),
                               .path = std::string(received.target()),
                               .body = received.body()};
      request.path = request.path.substr(0, request.path.find('?'));
      for (const auto& field : received) {
        request.headers.emplace(std::string(field.name_string()), std::string(field.value()));
      }
      httplib::Response response;
      server_.answer(request, response);

      http::response<http::string_body> sent(static_cast<http::status>(response.status),
                                             received.version());
      for (const auto& [name, value] : response.headers) sent.insert(name, value);
      sent.body() = response.body;
      sent.keep_alive(received.keep_alive());
      sent.prepare_payload();
      auto [writeError, writeCount] =
          co_await http::async_write(socket, sent, asio::as_tuple(asio::use_awaitable));
      if (writeError || !sent.keep_alive()) co_return;
    }
  }

  httplib::Server server_;
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_{context_};
  // Touched only on the context's thread.
  std::set<boost::asio::ip::tcp::socket*> open_;
  bool stopping_ = false;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace vexal::testing
