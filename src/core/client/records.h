#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"

// The records that travel between the agent and the monitor server, and their JSON forms.
// Fields keep the names of the wire (upper camel case); members are written in field order
// and empty optional members are left out.
namespace vexal {

struct node {
  std::string Name;
  std::string Host;  // JSON member "ip", whether it holds an address or a host name
};

// Every error text that goes into a check record is cut to this many code points.
inline constexpr std::size_t kErrorTextLimit = 1000;

struct mtrCheck {
  bool OK = false;
  std::optional<std::int64_t> Hops;
  std::optional<double> LossPercent;
  std::optional<double> AverageMS;
  std::string Report;  // raw JSON of the route report; empty for none
  std::string Error;
};

struct connectionCheck {
  bool OK = false;
  std::optional<double> LatencyMS;
  std::string Error;
};

struct minecraftCheck : connectionCheck {
  std::string Version;
};

struct nodeChecks {
  std::string Node;
  std::string Address;
  mtrCheck MTR;
  connectionCheck TCP;
  minecraftCheck MC;
};

struct upload {
  std::string ID;
  std::vector<nodeChecks> Checks;
};

struct uploadResponse {
  std::string ID;
  std::string ReportID;
  std::string Error;
};

// The finished record of one stage, or nothing while the stage is queued or running.
using checkResult = std::variant<std::monostate, mtrCheck, connectionCheck, minecraftCheck>;

struct checkUpdate {
  int stage = 0;  // 0 route, 1 TCP, 2 Minecraft
  std::string summary;
  checkResult result;
};

void writeJSON(json::Writer& writer, const mtrCheck& check);
void writeJSON(json::Writer& writer, const connectionCheck& check);
void writeJSON(json::Writer& writer, const minecraftCheck& check);
void writeJSON(json::Writer& writer, const nodeChecks& checks);
void writeJSON(json::Writer& writer, const upload& run);

// The upload body: compact, fails for a number that is not finite or a broken report.
Result<std::string> toJSON(const upload& run);
// The indented form of a finished stage's record, for the details dialog; fails for none.
Result<std::string> toIndentedJSON(const checkResult& result);

// The node list: one JSON value, nothing but white space after it.
Result<std::vector<node>> readNodeList(std::string_view body);
// The upload answer: the first JSON value of the body; what follows is ignored.
Result<uploadResponse> readUploadResponse(std::string_view body);

}  // namespace vexal
