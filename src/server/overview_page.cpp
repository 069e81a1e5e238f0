#include "overview_page.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>

#include "base/text.h"
#include "chart_scale.h"
#include "page_frame.h"
#include "report_page.h"

namespace vexal::server {

namespace {

// On a phone the shares' counts go below them, and the network column keeps the width of the
// longest masked IPv4 network ("255.255.255.x", 13 characters), so that only IPv6 wraps.
constexpr std::string_view kStyle = R"css(
.as-of{margin:-8px 0 20px;color:var(--muted)}
.figures{max-width:720px}.figures th,.figures td{white-space:nowrap}.figures td,.figures thead th+th{text-align:right}
.figures tbody th{font-weight:400}.figures .none{color:var(--muted)}
.trouble td+td,.trouble th+th{text-align:right;white-space:nowrap}
.trouble td:first-child{overflow-wrap:anywhere;min-width:13ch}
.sr{position:absolute;width:1px;height:1px;overflow:hidden;clip-path:inset(50%);white-space:nowrap}
.trend .value text{paint-order:stroke;stroke:var(--card);stroke-width:3px;stroke-linejoin:round}
.plot .series{stroke-width:2;stroke-linecap:round;stroke-linejoin:round}
.plot .tcp,.key.tcp{stroke:var(--accent);background:var(--accent)}
.plot .status,.key.status{stroke:var(--warning);background:var(--warning)}
.key.tcp,.key.status{height:4px;width:18px;border:0;vertical-align:3px}
.note{color:var(--muted);font-size:13px}
@media (max-width:520px){.trend .wd{display:none}.figures th,.figures td{padding:6px}.figures tbody th{white-space:normal}
.figures .count{display:block;color:var(--muted);font-size:12px}
.trouble th,.trouble td{padding:6px 4px}.trouble th+th{white-space:normal}}
)css";

// What a missing figure says to a screen reader and on hover.
constexpr std::string_view kNoReports = "no reports in this window";
constexpr std::string_view kNoFigure = "no report in this window had this figure";

// Pixels: the chart keeps its height at every width; only the time axis stretches.
constexpr int kPlotTop = 18;  // room for the highest value's label above its line
constexpr int kPlotHeight = 160;
constexpr int kAxisHeight = 24;  // the dates under the plot
constexpr int kLabelLift = 4;    // a value's label sits this far above its line
constexpr int kDateBaseline = 16;
constexpr int kValueIntervals = 4;
// A scale of less than this would give grid lines too close in value to mean anything.
constexpr double kMinScaleMS = 1;
// The time axis leaves a margin at either end so that the first and last dates stay whole.
constexpr std::string_view kPlotStart = "3%";
constexpr std::string_view kPlotShare = "94%";
// A date this close to the end of the axis is written inwards from its tick, not across it;
// one this close to the start is left out.
constexpr double kEdgeShare = 0.05;
// Time along the plot is counted in minutes: finer than a pixel on any screen.
constexpr std::int64_t kPlotUnitSeconds = 60;

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};

struct civilTime {
  std::chrono::year_month_day date;
  std::chrono::weekday weekday;
  std::chrono::hh_mm_ss<std::chrono::seconds> time;
};

civilTime civilOf(std::int64_t seconds) {
  const std::chrono::sys_seconds at{std::chrono::seconds{seconds}};
  const auto day = std::chrono::floor<std::chrono::days>(at);
  return {std::chrono::year_month_day{day}, std::chrono::weekday{day},
          std::chrono::hh_mm_ss{at - day}};
}

// "2024-05-01 12:34 UTC".
std::string utcText(std::int64_t seconds) {
  const auto civil = civilOf(seconds);
  char text[48];
  std::snprintf(
      text, sizeof text, "%04d-%02u-%02u %02d:%02d UTC", static_cast<int>(civil.date.year()),
      static_cast<unsigned>(civil.date.month()), static_cast<unsigned>(civil.date.day()),
      static_cast<int>(civil.time.hours().count()), static_cast<int>(civil.time.minutes().count()));
  return text;
}

// "Wed 1 May", the weekday left out on a phone where seven of them do not fit.
std::string dateLabel(std::int64_t seconds) {
  const auto civil = civilOf(seconds);
  return "<tspan class=\"wd\">" + std::string(kWeekdays[civil.weekday.c_encoding()]) + " </tspan>" +
         std::to_string(static_cast<unsigned>(civil.date.day())) + " " +
         std::string(kMonths[static_cast<unsigned>(civil.date.month()) - 1]);
}

// "12.5", and "12" rather than "12.0".
std::string shortNumber(double value) {
  auto text = fixedPoint(value, 1);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

std::string milliseconds(double value) {
  return fixedPoint(value, 1) + " ms";
}

std::string percent(double value) {
  return fixedPoint(value, 1) + " %";
}

std::string shareOf(std::int64_t part, std::int64_t whole) {
  return percent(100.0 * static_cast<double>(part) / static_cast<double>(whole));
}

// A dash for the eye, and words for a screen reader and on hover.
std::string noneCell(std::string_view meaning) {
  return "<td class=\"none\" title=\"" + std::string(meaning) +
         "\"><span aria-hidden=\"true\">\u2014</span><span class=\"sr\">" + std::string(meaning) +
         "</span></td>";
}

std::string cell(const std::string& text) {
  return "<td>" + text + "</td>";
}

// "2.0 % (3 of 150)", the counts below the share on a phone.
std::string failedCell(std::int64_t failed, std::int64_t reports) {
  if (reports == 0) return noneCell(kNoReports);
  return cell(shareOf(failed, reports) + "<span class=\"count\"> (" + std::to_string(failed) +
              " of " + std::to_string(reports) + ")</span>");
}

std::string figureCell(const std::optional<double>& value, std::string (*format)(double)) {
  return value ? cell(format(*value)) : noneCell(kNoFigure);
}

struct figureRow {
  std::string_view label;
  std::string (*cell)(const windowFigures&);
};

constexpr std::array<figureRow, 9> kFigureRows = {{
    {"Reports", [](const windowFigures& w) { return cell(std::to_string(w.reports)); }},
    {"Route failed", [](const windowFigures& w) { return failedCell(w.routeFailed, w.reports); }},
    {"TCP connect failed",
     [](const windowFigures& w) { return failedCell(w.tcpFailed, w.reports); }},
    {"Status failed", [](const windowFigures& w) { return failedCell(w.statusFailed, w.reports); }},
    {"TCP connect, median",
     [](const windowFigures& w) { return figureCell(w.tcpMedianMS, milliseconds); }},
    {"TCP connect, 90th percentile",
     [](const windowFigures& w) { return figureCell(w.tcpP90MS, milliseconds); }},
    {"Status, median",
     [](const windowFigures& w) { return figureCell(w.statusMedianMS, milliseconds); }},
    {"Status, 90th percentile",
     [](const windowFigures& w) { return figureCell(w.statusP90MS, milliseconds); }},
    {"Loss at the node, median",
     [](const windowFigures& w) { return figureCell(w.lossMedian, percent); }},
}};

void appendFigures(std::string& out, const nodeOverview& node) {
  out +=
      "<table class=\"figures\">\n<thead><tr><th scope=\"col\"><span class=\"sr\">Figure</span>"
      "</th><th scope=\"col\">Last 24 hours</th><th scope=\"col\">Last 7 days</th></tr></thead>\n"
      "<tbody>\n";
  for (const auto& row : kFigureRows) {
    out += "<tr><th scope=\"row\">" + std::string(row.label) + "</th>" + row.cell(node.day) +
           row.cell(node.week) + "</tr>\n";
  }
  out += "</tbody>\n</table>\n";
}

// One series of the chart: a median of each hour that had one.
struct series {
  std::string_view name;  // the class that colours it
  std::string_view label;
  std::string_view words;  // in the middle of a sentence
  std::optional<double> hourFigures::*median;
};

constexpr std::array<series, 2> kSeries = {{
    {"tcp", "TCP connect", "TCP connect", &hourFigures::tcpMedianMS},
    {"status", "Status", "status", &hourFigures::statusMedianMS},
}};

// Where the chart's axes begin and end: the week up to `now`, and 0 to a round figure.
struct chartFrame {
  std::int64_t from;
  std::int64_t now;
  chartScale scale;

  // A time in the plot's units along its width.
  std::string x(std::int64_t seconds) const {
    return std::to_string((seconds - from) / kPlotUnitSeconds);
  }

  // The middle of an hour, or of the part of it inside the week.
  std::string hourX(std::int64_t hourStart) const {
    return x(std::clamp(hourStart + kOverviewHourSeconds / 2, from, now));
  }

  // Pixels from the top of the plot.
  double top(double ms) const { return kPlotHeight * (1 - std::clamp(ms / scale.end, 0.0, 1.0)); }
  std::string y(double ms) const { return fixedPoint(top(ms), 1); }

  // The share of the time axis at `seconds`, from 0 to 1.
  double share(std::int64_t seconds) const {
    return static_cast<double>(seconds - from) / static_cast<double>(now - from);
  }
};

// The series as path data, broken where an hour had no reports or no figure; a lone hour
// is a dot, drawn by the round cap of its zero-length stroke.
std::string seriesPath(const std::vector<hourFigures>& hours, const series& line,
                       const chartFrame& frame) {
  std::string path;
  std::optional<std::int64_t> previous;
  for (const auto& hour : hours) {
    const auto& median = hour.*line.median;
    if (!median) {
      previous.reset();
      continue;
    }
    const bool joined = previous && *previous + kOverviewHourSeconds == hour.start;
    path += joined ? 'L' : 'M';
    path += frame.hourX(hour.start);
    path += ' ';
    path += frame.y(*median);
    if (!joined) path += "h0";
    previous = hour.start;
  }
  return path;
}

// The UTC midnights inside the week, the first day's start left out when the week begins
// on it.
std::vector<std::int64_t> midnights(const chartFrame& frame) {
  std::vector<std::int64_t> out;
  const auto first =
      frame.from - (frame.from % kOverviewDaySeconds + kOverviewDaySeconds) % kOverviewDaySeconds;
  for (auto day = first + kOverviewDaySeconds; day <= frame.now; day += kOverviewDaySeconds) {
    out.push_back(day);
  }
  return out;
}

std::string gridPath(const chartFrame& frame, const std::vector<std::int64_t>& days) {
  std::string path;
  for (double ms = 0; ms <= frame.scale.end + 1e-9; ms += frame.scale.step) {
    path += "M0 ";
    path += frame.y(ms);
    path += 'H';
    path += frame.x(frame.now);
  }
  for (const auto day : days) {
    path += 'M';
    path += frame.x(day);
    path += " 0V";
    path += std::to_string(kPlotHeight);
  }
  return path;
}

std::string valueLabels(const chartFrame& frame) {
  std::string out = "<g class=\"value\">";
  for (double ms = 0; ms <= frame.scale.end + 1e-9; ms += frame.scale.step) {
    const bool top = ms + frame.scale.step > frame.scale.end + 1e-9;
    out += "<text y=\"" + fixedPoint(kPlotTop + frame.top(ms) - kLabelLift, 1) + "\">" +
           shortNumber(ms) + (top ? " ms" : "") + "</text>";
  }
  return out + "</g>";
}

std::string dateLabels(const chartFrame& frame, const std::vector<std::int64_t>& days) {
  std::string out;
  const auto baseline = std::to_string(kPlotTop + kPlotHeight + kDateBaseline);
  for (const auto day : days) {
    const double share = frame.share(day);
    // The day before it is a sliver of the week: its date would run into the next one's
    // on a phone.
    if (share < kEdgeShare) continue;
    const auto anchor = share > 1 - kEdgeShare ? "end" : "middle";
    out += "<text x=\"" + fixedPoint(share * 100, 2) + "%\" y=\"" + baseline + "\" text-anchor=\"" +
           anchor + "\">" + dateLabel(day) + "</text>";
  }
  return out;
}

// "range from 12.3 to 45.6 ms", or nothing for a series without a figure.
std::optional<std::string> rangeOf(const std::vector<hourFigures>& hours, const series& line) {
  std::optional<double> least, most;
  for (const auto& hour : hours) {
    const auto& median = hour.*line.median;
    if (!median) continue;
    least = std::min(least.value_or(*median), *median);
    most = std::max(most.value_or(*median), *median);
  }
  if (!least) return std::nullopt;
  if (*least == *most) return "are " + shortNumber(*least) + " ms in every hour that had one";
  return "range from " + shortNumber(*least) + " to " + shortNumber(*most) + " ms";
}

std::string description(const nodeOverview& node, const chartFrame& frame) {
  std::string text =
      "The median TCP connect and status times of each hour with reports, over "
      "the 7 days up to " +
      utcText(frame.now) + ", on a scale of 0 to " + shortNumber(frame.scale.end) + " ms.";
  // Appended piece by piece: g++ 12 at -O3 warns falsely about chains of operator+.
  for (const auto& line : kSeries) {
    if (const auto range = rangeOf(node.hours, line)) {
      text += ' ';
      text += line.label;
      text += " medians ";
      text += *range;
      text += '.';
    } else {
      text += " No report had a ";
      text += line.words;
      text += " time.";
    }
  }
  text += ' ';
  text += std::to_string(node.hours.size());
  text += node.hours.size() == 1 ? " hour" : " hours";
  text += " had reports; the lines break where an hour had none. The table above holds the "
          "figures of the whole day and week.";
  return text;
}

double largestMedian(const std::vector<hourFigures>& hours) {
  double largest = 0;
  for (const auto& hour : hours) {
    for (const auto& line : kSeries) largest = std::max(largest, (hour.*line.median).value_or(0));
  }
  return largest;
}

void appendChart(std::string& out, const nodeOverview& node, std::int64_t now,
                 const std::string& id) {
  const chartFrame frame{
      now - kOverviewWeekSeconds, now,
      niceScale(std::max(largestMedian(node.hours), kMinScaleMS), kValueIntervals)};
  const auto days = midnights(frame);
  out += "<svg class=\"chart trend\" width=\"100%\" height=\"" +
         std::to_string(kPlotTop + kPlotHeight + kAxisHeight) +
         "\" role=\"img\" aria-labelledby=\"" + id + "-title " + id + "-desc\">\n<title id=\"" +
         id + "-title\">Hourly medians of " + htmlEscape(node.node) +
         " over the last 7 days</title>\n<desc id=\"" + id + "-desc\">" +
         htmlEscape(description(node, frame)) + "</desc>\n";
  out += "<svg class=\"plot\" x=\"" + std::string(kPlotStart) + "\" y=\"" +
         std::to_string(kPlotTop) + "\" width=\"" + std::string(kPlotShare) + "\" height=\"" +
         std::to_string(kPlotHeight) + "\" viewBox=\"0 0 " + frame.x(now) + " " +
         std::to_string(kPlotHeight) + "\" preserveAspectRatio=\"none\" overflow=\"visible\">";
  out += "<path class=\"grid\" d=\"" + gridPath(frame, days) + "\"/>";
  for (const auto& line : kSeries) {
    out += "<path class=\"series " + std::string(line.name) + "\" d=\"" +
           seriesPath(node.hours, line, frame) + "\"/>";
  }
  out += "</svg>\n<svg class=\"axis\" x=\"" + std::string(kPlotStart) + "\" width=\"" +
         std::string(kPlotShare) + "\" overflow=\"visible\">" + valueLabels(frame) +
         dateLabels(frame, days) + "</svg>\n</svg>\n";
  out += "<p class=\"legend\">";
  for (const auto& line : kSeries) {
    out += "<span><i class=\"key " + std::string(line.name) + "\"></i>" + std::string(line.label) +
           "</span> ";
  }
  out += "<span>median of each hour, UTC</span></p>\n";
}

bool hasHourlyFigures(const nodeOverview& node) {
  return std::ranges::any_of(
      node.hours, [](const hourFigures& hour) { return hour.tcpMedianMS || hour.statusMedianMS; });
}

void appendNode(std::string& out, const nodeOverview& node, std::int64_t now, std::size_t number) {
  const auto id = "node-" + std::to_string(number);
  out += "<section id=\"" + id + "\">\n<h2>" + htmlEscape(node.node) + "</h2>\n";
  if (node.week.reports == 0) {
    out += "<p class=\"muted\">No reports of this node in the last 7 days.</p>\n</section>\n";
    return;
  }
  appendFigures(out, node);
  out += "<h3>Hour by hour</h3>\n";
  if (hasHourlyFigures(node)) {
    appendChart(out, node, now, id + "-hours");
  } else {
    out +=
        "<p class=\"muted\">No report of the last 7 days had a TCP connect or status "
        "time.</p>\n";
  }
  out += "</section>\n";
}

void appendNetworks(std::string& out, const std::vector<networkTrouble>& networks) {
  out += "<section>\n<h2>Networks with the most trouble</h2>\n";
  if (networks.empty()) {
    out += "<p>No network had a report with a failed check in the last 7 days.</p>\n</section>\n";
    return;
  }
  out +=
      "<p class=\"muted\">The players' networks whose node reports of the last 7 days most often "
      "had a failed check, across all nodes.</p>\n<table class=\"trouble\">\n<thead><tr>"
      "<th scope=\"col\">Network</th><th scope=\"col\">Node reports</th>"
      "<th scope=\"col\">Troubled</th><th scope=\"col\">Share</th></tr></thead>\n<tbody>\n";
  for (const auto& network : networks) {
    // A network is listed for its troubled reports: it has reports.
    out += "<tr><td><code>" + htmlEscape(network.network) + "</code></td>" +
           cell(std::to_string(network.reports)) + cell(std::to_string(network.troubled)) +
           cell(shareOf(network.troubled, network.reports)) + "</tr>\n";
  }
  out += "</tbody>\n</table>\n</section>\n";
}

}  // namespace

std::string overviewPage(const overview& figures) {
  std::string out = pageHead("vexal//monitor \u2014 overview", kStyle);
  out += "<h1>Overview</h1>\n<p class=\"as-of\">Figures up to " + utcText(figures.now) + "</p>\n";
  if (figures.nodes.empty()) out += "<p>There are no nodes to show.</p>\n";
  for (std::size_t i = 0; i < figures.nodes.size(); ++i) {
    appendNode(out, figures.nodes[i], figures.now, i + 1);
  }
  appendNetworks(out, figures.networks);
  out +=
      "<p class=\"note\">A report here is one node's checks in one uploaded run. The figures are "
      "the medians and 90th percentiles of the times and losses the reports measured themselves, "
      "and networks are masked as on report pages.</p>\n";
  out += kPageFoot;
  return out;
}

}  // namespace vexal::server
