#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "client/build_settings.h"
#include "client/http.h"
#include "client/origin.h"
#include "client/records.h"

namespace vexal {

// The build settings the client depends on; tests put in their own.
struct clientSettings {
  std::string defaultOrigin = build::kDefaultOrigin;
  std::string defaultToken = build::kDefaultToken;
  std::chrono::milliseconds requestTimeout = kHttpTimeout;
};

// The monitor server client: built once at start and never changed, so worker threads
// share it without locks.
struct monitorClient {
  serverOrigin server;
  HttpClient http;
  std::string token;  // may be empty: uploads are then impossible

  // Fetches and validates the node list. The request carries no token.
  Result<std::vector<node>> nodes(const Context& context) const;

  // Sends one run and gives the public report link. A retry sends the same body again.
  Result<std::string> upload(const Context& context, std::string_view runID,
                             const std::vector<nodeChecks>& checks) const;
};

// Accepts the origin and chooses the upload token from MONITOR_AGENT_TOKEN, which is read
// here once.
Result<monitorClient> newMonitorClient(std::string_view origin,
                                       const clientSettings& settings = {});

// The largest node list body and the most nodes a list may hold.
inline constexpr std::size_t kNodeListLimit = 65536;
inline constexpr std::size_t kMaxNodes = 50;
// How much of an upload answer is read, whatever its status.
inline constexpr std::size_t kUploadAnswerLimit = 2048;

// A node's host: an IP literal without a zone, or a host name of at most 253 bytes.
bool isValidHost(std::string_view host);
// ^[A-Za-z0-9_-]{12}$
bool isReportID(std::string_view id);

// Judges a node list body that arrived with status 200 and within the size limit.
Result<std::vector<node>> validateNodeList(std::string_view body);

// Judges the answer to an upload: the report link, or the error the user sees. `answer` is
// the record read from the body, or nothing when reading it failed.
Result<std::string> judgeUploadAnswer(const serverOrigin& server, long status,
                                      const std::optional<uploadResponse>& answer,
                                      std::string_view runID);

}  // namespace vexal
