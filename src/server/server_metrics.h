#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

// The server's figures in Prometheus's text format, for the admin listener's /metrics.
namespace vexal::server {

// How an upload ended, as the uploads counter labels it.
enum class uploadOutcome {
  stored,
  repeated,
  conflict,
  refusedToken,
  refusedTooLarge,
  refusedMalformed,
  unavailable,
  failed,
};

// Safe from any thread.
class serverMetrics {
 public:
  serverMetrics();
  ~serverMetrics();
  serverMetrics(const serverMetrics&) = delete;
  serverMetrics& operator=(const serverMetrics&) = delete;

  void upload(uploadOutcome outcome);
  // One answered request: `route` one of the server's few route names, never a path.
  void request(std::string_view route, unsigned status, double seconds);
  void batchStored(std::size_t runs, double seconds);
  void reconnected();
  // `listener` is "public" or "admin".
  void connectionOpened(std::string_view listener);
  void connectionClosed(std::string_view listener);

  // Every metric as Prometheus's text format has it, the process's own read now.
  std::string scrape() const;

 private:
  struct families;
  std::unique_ptr<families> families_;
};

// The media type of scrape()'s text.
inline constexpr std::string_view kMetricsType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace vexal::server
