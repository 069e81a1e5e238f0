#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

// An HTTP client for the monitor server: one request at a time per call, any number of calls
// at once from any threads, each bound to a context. Redirects are never followed, no cookies
// are kept, server certificates are checked against the system's trust store, the standard
// proxy variables are honoured except for loopback hosts, and idle connections are reused.
namespace vexal {

// The overall limit for one request: connecting, the TLS handshake, sending, waiting for the
// answer and reading its body.
inline constexpr std::chrono::milliseconds kHttpTimeout{20000};

// Prepares the HTTP machinery of the process. Call it once from main before any thread starts.
// From then on SIGPIPE is ignored where it exists: a peer that closes its end of a connection
// must not end the program.
Result<void> httpGlobalInit();

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order. Use setHeader to keep one value per name.
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent with its length, except by a GET without body and by HEAD, which may have none.
  std::string body;

  // Sets a header, replacing every value it had; names are compared without regard to case.
  void setHeader(std::string_view name, std::string value);
};

// How much of a response body the caller will look at.
struct BodyRead {
  // At most this many bytes are read; the transfer stops as soon as they have arrived.
  std::size_t limit = 0;
  // When set, the body is read only for this status; for any other status the transfer
  // ends as soon as the headers are complete and the body stays empty.
  std::optional<int> onlyForStatus;
};

struct HttpResponse {
  int status = 0;
  std::string body;
  // The body holds `limit` bytes; whatever followed them was never read.
  bool limitReached = false;
  // The connection failed, the timeout expired or the context ended while the body was read;
  // `body` holds what arrived before.
  std::optional<Error> bodyError;
};

class HttpClient {
 public:
  explicit HttpClient(std::chrono::milliseconds timeout = kHttpTimeout);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Sends `request` and reads the response through `read`. Fails when no response arrived:
  // the request could not be made, the transport failed (in the HTTP library's own words),
  // the timeout expired, or the context ended ("context canceled", "context deadline
  // exceeded"). Any status, 3xx included, is a response.
  Result<HttpResponse> send(const Context& context, const HttpRequest& request,
                            const BodyRead& read) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vexal
