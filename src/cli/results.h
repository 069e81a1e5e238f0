#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "client/records.h"
#include "findings/findings.h"

// How a run is printed on standard output: a table for people, or one JSON document.
namespace vexal::cli {

// What became of the upload: a report link, an error (with the file that keeps the run, if
// it was saved), or neither when no upload was made.
struct uploadOutcome {
  std::optional<std::string> reportLink;
  std::optional<std::string> error;
  std::optional<std::string> savedFile;
};

// Text from the server or the network, made safe for a terminal: valid UTF-8, and every
// control character (escape sequences, line breaks) a space.
std::string printableText(std::string_view text);

// The window's cell texts for a node's three checks: "DNS failed" for a node that did not
// resolve, otherwise the summaries of the finished stages.
std::array<std::string, 3> cellTexts(const nodeChecks& checks);

// Node, address, route, TCP and Minecraft status, in aligned columns with a header row.
std::string resultTable(const std::vector<nodeChecks>& checks);

// What the run's figures mean, one line each, after the table: the findings of each node
// that the player will or may feel, its name first, then the run's own. Empty when there
// are none.
std::string findingLines(const runFindings& findings);

// {"upload":<the upload body as sent>,"findings":{…},"reportLink":…} or
// {…,"uploadError":…,"savedFile":…}, compact, on one line.
Result<std::string> resultDocument(const upload& run, const uploadOutcome& outcome);

}  // namespace vexal::cli
