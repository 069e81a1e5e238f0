/*
 * Fetches the node list from the monitor server and uploads the finished checks, testing each
 * answer before it is used. Both requests build their URL from the origin accepted at
 * construction. The node list passes limits on size and count and then a test of each entry; one
 * bad entry rejects the whole list. An upload succeeds only when the answer names the same run and
 * carries a well-formed report id, which then becomes part of the returned link.
 */
#include "client/client.h"

#include <cstdlib>
#include <unordered_set>

#include "base/address.h"
#include "base/command_line.h"
#include "base/text.h"

namespace vexal {

namespace {

constexpr std::size_t kMaxHostLength = 253;
constexpr std::size_t kMaxLabelLength = 63;
constexpr std::size_t kMaxNameLength = 64;
constexpr std::size_t kReportIDLength = 12;

bool isAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Labels of letters, digits and inner hyphens, 1 to 63 long, separated by single dots,
// with one optional final dot.
bool matchesHostNamePattern(std::string_view host) {
  // Only one final dot is dropped: "a.b." passes as "a.b", while "a.b.." still ends in a dot and
  // fails on its empty last label. A lone dot leaves nothing and fails below.
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty()) return false;
  for (;;) {
    const auto dot = host.find('.');
    // Without a further dot, `dot` is npos and the label is all that remains, so the last label
    // gets the same tests before the loop returns.
    const auto label = host.substr(0, dot);
    if (label.empty() || label.size() > kMaxLabelLength) return false;
    if (!isAlphanumeric(label.front()) || !isAlphanumeric(label.back())) return false;
    for (char c : label) {
      if (!isAlphanumeric(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    host.remove_prefix(dot + 1);
  }
}

bool isValidName(std::string_view name) {
  // The limit counts bytes of the untrimmed name, so surrounding spaces use it up and a non-ASCII
  // character counts more than once.
  return name.size() <= kMaxNameLength && !trimSpace(name).empty();
}

Error invalidNodeList() {
  return Error("invalid or empty node list");
}

}  // namespace

bool isValidHost(std::string_view host) {
  if (parseAddress(host, false)) return true;
  return host.size() <= kMaxHostLength && matchesHostNamePattern(host);
}

bool isReportID(std::string_view id) {
  if (id.size() != kReportIDLength) return false;
  for (char c : id) {
    if (!isAlphanumeric(c) && c != '_' && c != '-') return false;
  }
  return true;
}

Result<std::vector<node>> validateNodeList(std::string_view body) {
  // Tested before parsing, so that an oversized body costs no parsing work.
  if (body.size() > kNodeListLimit) return fail(invalidNodeList());
  auto nodes = readNodeList(body);
  if (!nodes || nodes->empty() || nodes->size() > kMaxNodes) return fail(invalidNodeList());
  // The set holds views into the names of `nodes`, so the list must not change while the set is in
  // use.
  std::unordered_set<std::string_view> names;
  for (const auto& entry : *nodes) {
    // insert reports false in `second` for a name already seen, so names must be unique. Hosts may
    // repeat.
    if (!isValidHost(entry.Host) || !isValidName(entry.Name) || !names.insert(entry.Name).second) {
      return fail("the server returned an invalid node");
    }
  }
  return nodes;
}

Result<std::string> judgeUploadAnswer(const serverOrigin& server, long status,
                                      const std::optional<uploadResponse>& answer,
                                      std::string_view runID) {
  if (status == 200) {
    // The run id ties the answer to this upload, and the report id is checked before it goes into
    // a URL path: its 12 characters cannot include a slash or a dot.
    if (!answer || answer->ID != runID || !isReportID(answer->ReportID)) {
      return fail("the monitor server did not return a valid report link");
    }
    return server.url("/report/" + answer->ReportID);
  }
  // The server's own message is preferred; the bare status is given when there is no readable
  // answer or its message is empty.
  if (answer && !answer->Error.empty()) return fail(answer->Error);
  return fail("upload returned HTTP " + std::to_string(status));
}

Result<monitorClient> newMonitorClient(std::string_view origin, const clientSettings& settings) {
  auto server = acceptOrigin(origin, settings.defaultOrigin);
  if (!server) return fail(server.error());
  const char* configured = std::getenv(kAgentTokenVariable);
  auto token = chooseToken(*server, configured ? configured : "", settings.defaultOrigin,
                           settings.defaultToken);
  return monitorClient{std::move(*server), HttpClient(settings.requestTimeout), std::move(token)};
}

Result<std::vector<node>> monitorClient::nodes(const Context& context) const {
  HttpRequest request;
  request.url = server.url("/api/nodes");
  // One byte beyond the limit tells a body that is too large from one that just fits.
  auto response = http.send(context, request, BodyRead{kNodeListLimit + 1, 200});
  if (!response) return fail(response.error());
  if (response->status != 200) {
    return fail("node list returned HTTP " + std::to_string(response->status));
  }
  // Reached only with status 200, so for any other status the caller learns the status rather than
  // a failure to read the body.
  if (response->bodyError) return fail(*response->bodyError);
  if (response->limitReached) return fail(invalidNodeList());
  return validateNodeList(response->body);
}

Result<std::string> monitorClient::upload(const Context& context, std::string_view runID,
                                          const std::vector<nodeChecks>& checks) const {
  // The qualified name is needed: inside this method a plain `upload` would mean the method
  // itself.
  auto body = toJSON(vexal::upload{std::string(runID), checks});
  if (!body) return fail(body.error());
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/api/results");
  request.body = std::move(*body);
  request.setHeader("Authorization", "Bearer " + token);
  request.setHeader("Content-Type", "application/json");
  auto response = http.send(context, request, BodyRead{kUploadAnswerLimit});
  if (!response) return fail(response.error());
  // Stays empty when the body cannot be read or parsed. That is not an error yet:
  // judgeUploadAnswer then refuses a 200 for lack of a valid link and reports any other status by
  // its number.
  std::optional<uploadResponse> answer;
  if (!response->bodyError) {
    if (auto read = readUploadResponse(response->body)) answer = std::move(*read);
  }
  return judgeUploadAnswer(server, response->status, answer, runID);
}

}  // namespace vexal
