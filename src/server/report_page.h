#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>
#include <string_view>

#include "client/records.h"
#include "node_figures.h"
#include "run_store.h"

// The public report of one run: a page that stands alone (inline style, no scripts, nothing
// fetched from elsewhere) and escapes every text that came with the upload.
namespace vexal::server {

// The text with & < > " ' as character references and invalid UTF-8 as U+FFFD.
std::string htmlEscape(std::string_view text);

// The uploader's address without the part that names a household: an IPv4 address keeps
// its /24 ("203.0.113.x"), an IPv6 address its /48 ("2001:db8:85a3::/48").
std::string maskedAddress(std::string_view address);

// A node needs this many reports in the window before a report for the report to be compared
// with them; fewer make a median that one bad evening moves.
inline constexpr std::int64_t kUsualMinimumReports = 10;
// A check this many times slower than the node's median, and by this much at least, is
// called out: far enough outside the node's usual scatter that the trouble is this player's.
inline constexpr double kUsualSlowerTimes = 3;
inline constexpr double kUsualSlowerMS = 20;
// Loss at the node this many points above its median is called out.
inline constexpr double kUsualMoreLossPoints = 25;

// The plain sentences that say where this report of a node is far outside its usual figures,
// such as "TCP connect: 3× slower than usual for this node (66.0 ms against 21.7 ms)."
std::vector<std::string> usualFlags(const nodeChecks& node, const nodeUsual& usual);

// The whole page of a stored run: the run's verdict and findings, a summary, and for each
// node its findings, how it stands against the node's usual figures where `usual` has enough
// reports for it, checks, route chart and hop table. The findings are read from `run` here,
// on every view.
std::string reportPage(const storedRun& stored, const upload& run,
                       std::span<const nodeUsual> usual = {});
std::string reportNotFoundPage();

}  // namespace vexal::server
