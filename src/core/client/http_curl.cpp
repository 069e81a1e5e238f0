#include "client/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <mutex>

#include "base/address.h"

namespace vexal {

namespace {

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiCleanup {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct UrlCleanup {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct ListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;
using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;

// Idle connections live in the connection cache of the multi handle that made them, so
// multi handles are kept between requests; more than this many idle ones are let go.
constexpr std::size_t kKeptMultiHandles = 4;

bool asciiEqual(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The characters of an HTTP token: header names and methods.
bool isToken(std::string_view text) {
  static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kSymbols.find(c) != std::string_view::npos;
  });
}

// Control characters would let a value end its header line and start another.
bool isHeaderValue(std::string_view text) {
  return std::ranges::none_of(text, [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
  });
}

// The text of a refused request never holds a header value: it may be a token.
std::optional<Error> checkRequest(const HttpRequest& request) {
  if (!isToken(request.method)) return Error("invalid HTTP method");
  if (request.url.find('\0') != std::string::npos) return Error("invalid URL");
  if (request.method == "HEAD" && !request.body.empty()) return Error("a HEAD request has no body");
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name)) return Error("invalid header field name");
    if (!isHeaderValue(value)) return Error("invalid header field value for \"" + name + "\"");
  }
  return std::nullopt;
}

bool hasHeader(const HttpRequest& request, std::string_view name) {
  return std::ranges::any_of(request.headers,
                             [&](const auto& header) { return asciiEqual(header.first, name); });
}

HeaderList headerList(const HttpRequest& request) {
  HeaderList list;
  auto append = [&](const std::string& line) {
    if (auto* longer = curl_slist_append(list.get(), line.c_str())) {
      list.release();
      list.reset(longer);
      return true;
    }
    return false;
  };
  // curl would otherwise announce a form, and make large bodies wait for "100 Continue".
  if (!append("Expect:")) return nullptr;
  if (!hasHeader(request, "Content-Type") && !append("Content-Type:")) return nullptr;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    if (!append(value.empty() ? name + ";" : name + ": " + value)) return nullptr;
  }
  return list;
}

// localhost, 127.0.0.0/8 and ::1, as curl itself sees the host of the URL.
bool isLoopbackHost(CURLU* url) {
  char* part = nullptr;
  if (curl_url_get(url, CURLUPART_HOST, &part, 0) != CURLUE_OK) return false;
  std::string host(part);
  curl_free(part);
  if (host.ends_with('.')) host.pop_back();
  if (asciiEqual(host, "localhost")) return true;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  auto address = parseAddress(host, false);
  return address && isLoopback(*address);
}

Error transferError(CURLcode code, const char* detail) {
  return Error(detail[0] != '\0' ? detail : curl_easy_strerror(code));
}

// What the callbacks learn while the transfer runs.
struct Transfer {
  CURL* easy = nullptr;
  BodyRead read;
  int status = 0;
  bool headersDone = false;
  // The transfer was ended here on purpose: the body is not wanted or the limit was reached.
  bool stopped = false;
  bool limitReached = false;
  std::string body;

  bool wantsBody() const {
    return read.limit > 0 && (!read.onlyForStatus || *read.onlyForStatus == status);
  }
};

// Returning a count other than the one given makes curl abort the transfer.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (transfer.headersDone || (line != "\r\n" && line != "\n")) return line.size();
  long status = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return line.size();  // an interim answer; the real one follows
  transfer.status = static_cast<int>(status);
  transfer.headersDone = true;
  if (transfer.wantsBody()) return line.size();
  transfer.stopped = true;
  return 0;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::size_t length = size * count;
  std::size_t room = transfer.read.limit - transfer.body.size();
  transfer.body.append(data, std::min(length, room));
  if (transfer.body.size() < transfer.read.limit) return length;
  transfer.limitReached = true;
  transfer.stopped = true;
  return 0;
}

CURLcode configure(CURL* easy, CURLU* url, const HttpRequest& request, curl_slist* headers,
                   Transfer& transfer, char* errors, std::chrono::milliseconds timeout) {
  auto set = [&](CURLoption option, auto value) { return curl_easy_setopt(easy, option, value); };
  if (auto code = set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()))) return code;
  // Signal dispositions belong to the whole process, and other threads send requests too.
  if (auto code = set(CURLOPT_NOSIGNAL, 1L)) return code;
  // A stalled name lookup must not hold up the end of a cancelled request.
  if (auto code = set(CURLOPT_QUICK_EXIT, 1L)) return code;
  if (auto code = set(CURLOPT_FOLLOWLOCATION, 0L)) return code;
  // A proxy's answer to CONNECT is no answer of the server.
  if (auto code = set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)) return code;
  if (auto code = set(CURLOPT_ERRORBUFFER, errors)) return code;
  if (auto code = set(CURLOPT_PROTOCOLS_STR, "http,https")) return code;
  if (auto code = set(CURLOPT_CURLU, url)) return code;
  // A loopback host means this machine: a proxy would carry the request elsewhere, a
  // plain-HTTP bearer token and all.
  if (isLoopbackHost(url)) {
    if (auto code = set(CURLOPT_NOPROXY, "*")) return code;
  }
  if (auto code = set(CURLOPT_HTTPHEADER, headers)) return code;
  if (auto code = set(CURLOPT_HEADERFUNCTION, onHeader)) return code;
  if (auto code = set(CURLOPT_HEADERDATA, &transfer)) return code;
  if (auto code = set(CURLOPT_WRITEFUNCTION, onBody)) return code;
  if (auto code = set(CURLOPT_WRITEDATA, &transfer)) return code;

  if (request.method == "HEAD") return set(CURLOPT_NOBODY, 1L);
  if (request.method == "GET" && request.body.empty()) return set(CURLOPT_HTTPGET, 1L);
  if (auto code = set(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()))) return code;
  if (auto code = set(CURLOPT_POSTFIELDS, request.body.data())) return code;
  if (request.method == "POST") return CURLE_OK;
  return set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
}

// The transfer's CURLcode once curl reports it finished.
std::optional<CURLcode> finished(CURLM* multi) {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE) return message->data.result;
  }
  return std::nullopt;
}

// curl shortens the wait to its own next timer; the context's deadline is ours to watch.
int pollMilliseconds(const Context& context, std::chrono::milliseconds timeout) {
  auto wait = timeout;
  if (auto deadline = context.deadline()) {
    wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
  }
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 0, INT_MAX));
}

// Keeps an easy handle in a multi handle for the length of one transfer.
class Attachment {
 public:
  Attachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {}
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;
  // A transfer that did not finish closes its connection here.
  ~Attachment() { curl_multi_remove_handle(multi_, easy_); }

 private:
  CURLM* multi_;
  CURL* easy_;
};

}  // namespace

Result<void> httpGlobalInit() {
  static const CURLcode code = [] {
#ifdef SIGPIPE
    // A peer that closes its end must not end the program: curl cannot always avoid the
    // signal, and its own way of ignoring it is not thread-safe. Windows has no such signal.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    return curl_global_init(CURL_GLOBAL_DEFAULT);
  }();
  if (code != CURLE_OK) return fail(curl_easy_strerror(code));
  return {};
}

void HttpRequest::setHeader(std::string_view name, std::string value) {
  std::erase_if(headers, [&](const auto& header) { return asciiEqual(header.first, name); });
  headers.emplace_back(std::string(name), std::move(value));
}

struct HttpClient::State {
  std::chrono::milliseconds timeout;
  std::mutex mutex;
  std::vector<MultiHandle> idle;

  MultiHandle take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        auto multi = std::move(idle.back());
        idle.pop_back();
        return multi;
      }
    }
    return MultiHandle(curl_multi_init());
  }

  void giveBack(MultiHandle multi) {
    std::lock_guard lock(mutex);
    if (idle.size() < kKeptMultiHandles) idle.push_back(std::move(multi));
  }

  // Lends a multi handle, with the connections it keeps, to one request.
  class Lease {
   public:
    explicit Lease(State& state) : state_(state), multi_(state.take()) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() {
      if (multi_) state_.giveBack(std::move(multi_));
    }
    CURLM* get() const { return multi_.get(); }

   private:
    State& state_;
    MultiHandle multi_;
  };
};

HttpClient::HttpClient(std::chrono::milliseconds timeout) : state_(std::make_unique<State>()) {
  state_->timeout = timeout;
}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpResponse> HttpClient::send(const Context& context, const HttpRequest& request,
                                      const BodyRead& read) const {
  if (auto reason = context.err()) return fail(*reason);
  if (auto refusal = checkRequest(request)) return fail(*refusal);

  UrlHandle url(curl_url());
  if (!url) return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  if (auto code = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0)) {
    return fail(curl_url_strerror(code));
  }
  HeaderList headers = headerList(request);
  if (!headers) return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));

  char errors[CURL_ERROR_SIZE] = "";
  Transfer transfer{.read = read};
  State::Lease multi(*state_);
  EasyHandle easy(curl_easy_init());
  if (!multi.get() || !easy) return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
  transfer.easy = easy.get();
  if (auto code = configure(easy.get(), url.get(), request, headers.get(), transfer, errors,
                            state_->timeout)) {
    return fail(transferError(code, errors));
  }
  if (auto code = curl_multi_add_handle(multi.get(), easy.get())) {
    return fail(curl_multi_strerror(code));
  }
  Attachment attached(multi.get(), easy.get());
  CancelCallback wake = context.onDone([m = multi.get()] { curl_multi_wakeup(m); });

  std::optional<Error> failure;
  for (;;) {
    int running = 0;
    if (auto code = curl_multi_perform(multi.get(), &running)) {
      failure = Error(curl_multi_strerror(code));
      break;
    }
    if (auto code = finished(multi.get())) {
      if (*code != CURLE_OK && !transfer.stopped) failure = transferError(*code, errors);
      break;
    }
    if (auto reason = context.err()) {
      failure = std::move(reason);
      break;
    }
    if (auto code = curl_multi_poll(multi.get(), nullptr, 0,
                                    pollMilliseconds(context, state_->timeout), nullptr)) {
      failure = Error(curl_multi_strerror(code));
      break;
    }
  }

  if (!transfer.headersDone) return fail(failure.value_or(Error("the server sent no response")));
  return HttpResponse{
      .status = transfer.status,
      .body = std::move(transfer.body),
      .limitReached = transfer.limitReached,
      .bodyError = std::move(failure),
  };
}

}  // namespace vexal
