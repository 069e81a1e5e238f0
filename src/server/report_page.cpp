#include "report_page.h"

#include <cstdio>
#include <optional>

#include "base/address.h"
#include "base/json.h"
#include "base/text.h"
#include "json_member.h"

namespace vexal::server {

namespace {

constexpr std::string_view kStyle = R"css(
:root{color-scheme:light dark;--bg:#f5f6f8;--fg:#1b1f24;--muted:#5b6570;--card:#fff;--line:#d9dee4;--ok:#137a3a;--bad:#b42318;--accent:#1a4fc0}
@media (prefers-color-scheme:dark){:root{--bg:#101317;--fg:#e6e9ed;--muted:#9aa4ae;--card:#181d23;--line:#2b323a;--ok:#5ad68a;--bad:#ff8a80;--accent:#8fb0ff}}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--fg);font:15px/1.5 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif}
main{max-width:1000px;margin:0 auto;padding:32px 20px 48px}
.brand{margin:0;color:var(--accent);font-weight:700;letter-spacing:.02em}
h1{margin:4px 0 16px;font-size:28px}
h2{margin:0 0 10px;font-size:20px;overflow-wrap:anywhere}
h3{margin:18px 0 8px;font-size:13px;color:var(--muted);text-transform:uppercase;letter-spacing:.05em}
.meta{display:grid;grid-template-columns:max-content 1fr;gap:4px 18px;margin:0 0 24px}
.meta dt{color:var(--muted)}.meta dd{margin:0}
section{background:var(--card);border:1px solid var(--line);border-radius:10px;padding:18px 20px;margin:0 0 18px;overflow-x:auto}
table{border-collapse:collapse;width:100%;font-variant-numeric:tabular-nums}
th,td{text-align:left;padding:6px 10px;border-bottom:1px solid var(--line);vertical-align:top}
thead th{color:var(--muted);font-weight:600;font-size:13px;white-space:nowrap}
.num{text-align:right;white-space:nowrap}
.checks{display:grid;grid-template-columns:repeat(auto-fit,minmax(220px,1fr));gap:12px}
.check{border:1px solid var(--line);border-radius:8px;padding:10px 14px}
.check h3{margin:0 0 4px}.check p{margin:2px 0}
.ok{color:var(--ok);font-weight:600}.bad{color:var(--bad);font-weight:600}
.muted{color:var(--muted)}.wrap{overflow-wrap:anywhere}
code{font-family:ui-monospace,SFMono-Regular,Consolas,monospace;font-size:.92em}
a{color:var(--accent)}
)css";

constexpr std::string_view kNoReplyHost = "???";

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string milliseconds(double value) {
  return fixed(value, 1) + " ms";
}

std::string percent(double value) {
  auto text = fixed(value, 1);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text + "%";
}

std::string pageHead(std::string_view title) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n"
      "<meta name=\"referrer\" content=\"no-referrer\">\n<title>";
  out += htmlEscape(title);
  out += "</title>\n<style>";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n<main>\n<p class=\"brand\">vexal//monitor</p>\n";
  return out;
}

constexpr std::string_view kPageFoot = "</main>\n</body>\n</html>\n";

// "2024-05-01T12:34:56Z" as "2024-05-01 12:34:56 UTC".
std::string readableTime(std::string_view stamp) {
  if (stamp.size() == 20 && stamp[10] == 'T' && stamp.back() == 'Z') {
    return std::string(stamp.substr(0, 10)) + " " + std::string(stamp.substr(11, 8)) + " UTC";
  }
  return std::string(stamp);
}

std::string status(bool ok) {
  return ok ? "<span class=\"ok\">OK</span>" : "<span class=\"bad\">Failed</span>";
}

// The short form of a check for the summary table.
std::string summaryCell(bool ok, const std::optional<double>& ms) {
  std::string out = "<td>" + status(ok);
  if (ok && ms) out += " <span class=\"muted\">" + milliseconds(*ms) + "</span>";
  return out + "</td>";
}

void appendSummary(std::string& out, const upload& run) {
  out +=
      "<section>\n<h2>Summary</h2>\n<table>\n<thead><tr><th>Node</th><th>Address</th>"
      "<th>Route</th><th>TCP 25565</th><th>Minecraft</th></tr></thead>\n<tbody>\n";
  for (std::size_t i = 0; i < run.Checks.size(); ++i) {
    const auto& node = run.Checks[i];
    out += "<tr><th scope=\"row\"><a href=\"#node-" + std::to_string(i + 1) + "\">" +
           htmlEscape(node.Node) + "</a></th>";
    out += node.Address.empty() ? "<td class=\"muted\">not resolved</td>"
                                : "<td><code>" + htmlEscape(node.Address) + "</code></td>";
    out += summaryCell(node.MTR.OK, node.MTR.AverageMS);
    out += summaryCell(node.TCP.OK, node.TCP.LatencyMS);
    out += summaryCell(node.MC.OK, node.MC.LatencyMS);
    out += "</tr>\n";
  }
  out += "</tbody>\n</table>\n</section>\n";
}

void appendLine(std::string& out, std::string_view label, const std::string& escapedValue) {
  out += "<p><span class=\"muted\">";
  out += label;
  out += "</span> " + escapedValue + "</p>";
}

void appendError(std::string& out, const std::string& error) {
  if (!error.empty()) out += "<p class=\"wrap\">" + htmlEscape(error) + "</p>";
}

void appendConnectionCard(std::string& out, std::string_view title, const connectionCheck& check,
                          const std::string& version) {
  out += "<div class=\"check\"><h3>";
  out += title;
  out += "</h3><p>" + status(check.OK) + "</p>";
  if (check.LatencyMS) appendLine(out, "Latency", milliseconds(*check.LatencyMS));
  if (!version.empty()) appendLine(out, "Version", htmlEscape(version));
  appendError(out, check.Error);
  out += "</div>\n";
}

void appendRouteCard(std::string& out, const mtrCheck& check) {
  out += "<div class=\"check\"><h3>Route (MTR)</h3><p>" + status(check.OK) + "</p>";
  if (check.Hops) appendLine(out, "Hops", std::to_string(*check.Hops));
  if (check.LossPercent) appendLine(out, "Loss", percent(*check.LossPercent));
  if (check.AverageMS) appendLine(out, "Average", milliseconds(*check.AverageMS));
  appendError(out, check.Error);
  out += "</div>\n";
}

using numberFormat = std::string (*)(double);
std::string wholeNumber(double value) {
  return fixed(value, 0);
}
std::string oneDecimal(double value) {
  return fixed(value, 1);
}

// A text or number of a hop entry as cell contents; anything else shows nothing.
std::string hopValue(const json::Value& hop, std::string_view name, numberFormat format) {
  const auto* value = memberNamed(hop, name);
  if (!value) return {};
  if (value->kind == json::Kind::string) return htmlEscape(value->text);
  if (value->kind != json::Kind::number) return {};
  const auto number = json::numberValue(value->text);
  return number ? format(*number) : std::string();
}

void appendHopTable(std::string& out, const std::string& reportJSON) {
  out += "<h3>Route</h3>\n";
  const auto document = json::parse(reportJSON);
  const json::Value* report = document ? memberNamed(*document, "report") : nullptr;
  const json::Value* hubs = report ? memberNamed(*report, "hubs") : nullptr;
  if (!hubs || hubs->kind != json::Kind::array) {
    out += "<p class=\"muted\">No hop list was reported.</p>\n";
    return;
  }
  if (const auto* mtr = memberNamed(*report, "mtr")) {
    const auto* tool = memberNamed(*mtr, "tool");
    const auto* destination = memberNamed(*mtr, "dst");
    if (tool && tool->kind == json::Kind::string && destination &&
        destination->kind == json::Kind::string) {
      out += "<p class=\"muted\">Measured with " + htmlEscape(tool->text) + " towards <code>" +
             htmlEscape(destination->text) + "</code>.</p>\n";
    }
  }
  out +=
      "<table>\n<thead><tr><th class=\"num\">#</th><th>Host</th><th>ASN</th>"
      "<th class=\"num\">Loss</th><th class=\"num\">Sent</th><th class=\"num\">Last</th>"
      "<th class=\"num\">Avg</th><th class=\"num\">Best</th><th class=\"num\">Worst</th>"
      "<th class=\"num\">StDev</th></tr></thead>\n<tbody>\n";
  for (const auto& hop : hubs->elements) {
    const auto* host = memberNamed(hop, "host");
    const bool noReply = host && host->kind == json::Kind::string && host->text == kNoReplyHost;
    out += "<tr><td class=\"num\">" + hopValue(hop, "count", wholeNumber) + "</td>";
    out += noReply
               ? "<td class=\"muted\">no reply</td>"
               : "<td class=\"wrap\"><code>" + hopValue(hop, "host", wholeNumber) + "</code></td>";
    out += "<td>" + hopValue(hop, "ASN", wholeNumber) + "</td>";
    out += "<td class=\"num\">" + hopValue(hop, "Loss%", percent) + "</td>";
    out += "<td class=\"num\">" + hopValue(hop, "Snt", wholeNumber) + "</td>";
    for (const auto* column : {"Last", "Avg", "Best", "Wrst", "StDev"}) {
      out += "<td class=\"num\">" + hopValue(hop, column, oneDecimal) + "</td>";
    }
    out += "</tr>\n";
  }
  out += "</tbody>\n</table>\n";
}

void appendNode(std::string& out, const nodeChecks& node, std::size_t number) {
  out += "<section id=\"node-" + std::to_string(number) + "\">\n<h2>" + htmlEscape(node.Node) +
         "</h2>\n";
  out += node.Address.empty() ? "<p class=\"muted\">The node's host did not resolve.</p>\n"
                              : "<p><span class=\"muted\">Address</span> <code>" +
                                    htmlEscape(node.Address) + "</code></p>\n";
  out += "<div class=\"checks\">\n";
  appendRouteCard(out, node.MTR);
  appendConnectionCard(out, "TCP connect (port 25565)", node.TCP, {});
  appendConnectionCard(out, "Minecraft status", node.MC, node.MC.Version);
  out += "</div>\n";
  if (!node.MTR.Report.empty()) appendHopTable(out, node.MTR.Report);
  out += "</section>\n";
}

}  // namespace

std::string htmlEscape(std::string_view text) {
  const std::string valid = toValidUTF8(text);
  std::string out;
  out.reserve(valid.size());
  for (char c : valid) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string maskedAddress(std::string_view text) {
  auto parsed = parseAddress(text);
  if (!parsed) return "unknown";
  Address address = parsed->unmapped().withoutZone();
  if (address.isV4()) {
    return std::to_string(address.bytes[0]) + "." + std::to_string(address.bytes[1]) + "." +
           std::to_string(address.bytes[2]) + ".x";
  }
  for (std::size_t i = 6; i < address.bytes.size(); ++i) address.bytes[i] = 0;
  return addressText(address) + "/48";
}

std::string reportPage(const storedRun& stored, const upload& run) {
  std::string out = pageHead("Network report " + stored.reportID);
  out += "<h1>Network report</h1>\n<dl class=\"meta\">";
  out += "<dt>Report</dt><dd><code>" + htmlEscape(stored.reportID) + "</code></dd>";
  out += "<dt>Received</dt><dd>" + htmlEscape(readableTime(stored.receivedAt)) + "</dd>";
  out += "<dt>Measured from</dt><dd><code>" + htmlEscape(maskedAddress(stored.uploader)) +
         "</code></dd>";
  out += "<dt>Nodes</dt><dd>" + std::to_string(run.Checks.size()) + "</dd></dl>\n";
  appendSummary(out, run);
  for (std::size_t i = 0; i < run.Checks.size(); ++i) appendNode(out, run.Checks[i], i + 1);
  out += kPageFoot;
  return out;
}

std::string reportNotFoundPage() {
  std::string out = pageHead("Report not found");
  out +=
      "<h1>Report not found</h1>\n<p>There is no report at this address. Check that the "
      "link was copied in full.</p>\n";
  out += kPageFoot;
  return out;
}

}  // namespace vexal::server
