#include "route_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

#include "base/text.h"
#include "chart_scale.h"
#include "report_page.h"

namespace vexal::server {

namespace {

// Pixels: the rows keep their height at every width, only the time scale stretches.
constexpr int kAxisHeight = 22;
constexpr int kRowPitch = 34;
constexpr int kLabelBaseline = 14;
constexpr int kBarTop = 19;
constexpr int kBarHeight = 8;  // the width of the range's stroke in the page's style
constexpr int kMarkWidth = 4;
constexpr int kBandGap = 2;
// Hop numbers end here, right-aligned; hosts begin after them.
constexpr int kNumberEnd = 28;
constexpr int kHostStart = 36;
constexpr int kLossInset = 8;
// The label is cut where the loss column begins, so that a long host never runs into the
// loss on a phone; the hop table below has it whole.
constexpr std::string_view kLabelShare = "72%";
constexpr std::string_view kLossShare = "28%";
// The time scale leaves a margin at either end so that the end ticks stay whole.
constexpr std::string_view kPlotStart = "3%";
constexpr std::string_view kPlotShare = "94%";
// Positions along the plot are in thousandths of its width: finer than a pixel.
constexpr int kPlotUnits = 1000;
constexpr int kTickIntervals = 4;
// A scale of less than this would give ticks too fine to read.
constexpr double kMinScaleMS = 1;
// Beyond every probe timeout: a report that claims more is drawn at the end of the scale.
constexpr double kMaxScaleMS = 10000;
// What mtr reports for a hop where nothing answered.
constexpr std::string_view kNoReplyHost = "???";

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string percentText(double value) {
  auto text = fixedPoint(value, 1);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text + " %";
}

// A nice end of scale at or above `largest`, with the step between its ticks.
struct timeScale {
  double end;
  double step;

  double share(double ms) const { return std::clamp(ms / end, 0.0, 1.0); }

  // `ms` as a position along the scale, "0%" to "100%".
  std::string percent(double ms) const {
    auto text = fixedPoint(share(ms) * 100, 1);
    if (text.ends_with(".0")) text.resize(text.size() - 2);
    return text + "%";
  }

  // `ms` in the plot's own units, 0 to kPlotUnits.
  std::string units(double ms) const { return std::to_string(std::lround(share(ms) * kPlotUnits)); }
};

timeScale scaleFor(double largest) {
  const auto nice = niceScale(std::clamp(largest, kMinScaleMS, kMaxScaleMS), kTickIntervals);
  return {nice.end, nice.step};
}

// The figures a row draws: nothing for a hop that did not answer or reported no times.
struct span {
  double low;
  double high;
  double average;
};

std::optional<span> spanOf(const routeHop& hop) {
  if (!hop.answered()) return std::nullopt;
  const auto average = hop.average ? hop.average : hop.best ? hop.best : hop.worst;
  if (!average) return std::nullopt;
  const double best = hop.best.value_or(*average);
  const double worst = hop.worst.value_or(*average);
  return span{std::min(best, worst), std::max(best, worst), *average};
}

std::string_view segmentClass(routeSegment segment) {
  switch (segment) {
    case routeSegment::home:
      return "seg-home";
    case routeSegment::provider:
      return "seg-provider";
    case routeSegment::transit:
      return "seg-transit";
    case routeSegment::destination:
      return "seg-destination";
  }
  return {};
}

std::string_view segmentWords(routeSegment segment) {
  switch (segment) {
    case routeSegment::home:
      return "your home network";
    case routeSegment::provider:
      return "your provider's network";
    case routeSegment::transit:
      return "transit networks";
    case routeSegment::destination:
      return "the node's network";
  }
  return {};
}

std::string_view segmentKey(routeSegment segment) {
  switch (segment) {
    case routeSegment::home:
      return "Home network";
    case routeSegment::provider:
      return "Your provider";
    case routeSegment::transit:
      return "Transit";
    case routeSegment::destination:
      return "Node's network";
  }
  return {};
}

// Runs of neighbouring hops in one segment, as the chart shades them.
struct band {
  routeSegment segment;
  std::size_t first;
  std::size_t count;
};

std::vector<band> bandsOf(const nodeRoute& route) {
  std::vector<band> bands;
  for (std::size_t i = 0; i < route.segments.size(); ++i) {
    const auto segment = route.segments[i];
    if (!segment) continue;
    if (!bands.empty() && bands.back().segment == *segment &&
        bands.back().first + bands.back().count == i) {
      ++bands.back().count;
    } else {
      bands.push_back({*segment, i, 1});
    }
  }
  return bands;
}

std::string hopRange(const nodeRoute& route, const band& b) {
  const auto first = std::to_string(route.hops[b.first].number);
  if (b.count == 1) return "hop " + first;
  return "hops " + first + " to " + std::to_string(route.hops[b.first + b.count - 1].number);
}

// The most severe finding that names each row, by row: a hop number that a hostile report
// gives twice marks its first row only.
std::map<std::size_t, const finding*> marksOf(const nodeRoute& route,
                                              const std::vector<finding>& findings) {
  std::map<int, std::size_t> rowOfHop;
  for (std::size_t i = 0; i < route.hops.size(); ++i) rowOfHop.emplace(route.hops[i].number, i);
  std::map<std::size_t, const finding*> marks;
  for (const auto& item : findings) {
    if (!item.hop) continue;
    const auto row = rowOfHop.find(*item.hop);
    if (row == rowOfHop.end()) continue;
    auto& mark = marks[row->second];
    if (!mark || item.level < mark->level) mark = &item;
  }
  return marks;
}

// Rows from the first hop of lasting loss onwards: their loss is the problem, not noise.
std::size_t lossStartRow(const nodeRoute& route, const std::vector<finding>& findings) {
  for (const auto& item : findings) {
    if (item.code != "route-loss" || !item.hop) continue;
    for (std::size_t i = 0; i < route.hops.size(); ++i) {
      if (route.hops[i].number == *item.hop) return i;
    }
  }
  return route.hops.size();
}

// Path data is appended piece by piece: short literals added to temporaries make g++ 12
// warn of overlapping copies that cannot happen.
void moveTo(std::string& path, const std::string& x, const std::string& y) {
  path += 'M';
  path += x;
  path += ' ';
  path += y;
}

// "hop 4", "hops 3 and 5", "hops 3, 5 to 7 and 9".
std::string hopList(const std::vector<int>& numbers) {
  std::vector<std::string> runs;
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    runs.push_back(std::to_string(numbers[i]) +
                   (j > i ? " to " + std::to_string(numbers[j]) : std::string()));
    i = j + 1;
  }
  std::string out = numbers.size() == 1 ? "hop " : "hops ";
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (i > 0) out += i + 1 == runs.size() ? " and " : ", ";
    out += runs[i];
  }
  return out;
}

std::string description(const nodeRoute& route, const std::vector<finding>& findings,
                        const std::map<std::size_t, const finding*>& marks, const timeScale& scale,
                        const std::string& destination) {
  std::string text = std::to_string(route.hops.size()) +
                     (route.hops.size() == 1 ? " hop" : " hops") + " towards " + destination +
                     ". Each row is a hop: its best to worst round trip as a bar and its "
                     "average as a dot, on a scale of 0 to " +
                     number(scale.end) + " ms, and the share of probes it lost where it lost any.";
  for (const auto& b : bandsOf(route)) {
    auto range = hopRange(route, b);
    range[0] = 'H';
    text += " " + range + ": " + std::string(segmentWords(b.segment)) + ".";
  }
  std::vector<int> silent, lossy;
  for (const auto& hop : route.hops) {
    if (!hop.answered()) {
      silent.push_back(hop.number);
    } else if (hop.lossPercent.value_or(0) > 0) {
      lossy.push_back(hop.number);
    }
  }
  if (!silent.empty()) text += " No answer from " + hopList(silent) + ".";
  if (!lossy.empty()) text += " Probes were lost at " + hopList(lossy) + ".";
  for (const auto& [row, mark] : marks) {
    std::string codes;
    for (const auto& item : findings) {
      if (item.hop == route.hops[row].number) codes += (codes.empty() ? "" : ", ") + item.code;
    }
    text += " Marked: hop " + std::to_string(route.hops[row].number) + ", " +
            std::string(severityName(mark->level)) + " (" + codes + ").";
  }
  return text + " The table below lists every figure.";
}

}  // namespace

std::string routeChart(const nodeRoute& route, const std::vector<finding>& findings,
                       const routeChartLabels& labels) {
  double largest = 0;
  for (const auto& hop : route.hops) {
    if (const auto s = spanOf(hop)) largest = std::max({largest, s->high, s->average});
  }
  const timeScale scale = scaleFor(largest);
  const auto marks = marksOf(route, findings);
  const auto lossFrom = lossStartRow(route, findings);
  const auto rowTop = [](std::size_t row) {
    return kAxisHeight + static_cast<int>(row) * kRowPitch;
  };
  const auto height = std::to_string(rowTop(route.hops.size()) + kBandGap);

  std::string out =
      "<svg class=\"chart\" width=\"100%\" height=\"" + height +
      "\" role=\"img\" aria-labelledby=\"" + labels.id + "-title " + labels.id +
      "-desc\">\n<title id=\"" + labels.id + "-title\">Route to " + htmlEscape(labels.destination) +
      ", hop by hop</title>\n<desc id=\"" + labels.id + "-desc\">" +
      htmlEscape(description(route, findings, marks, scale, labels.destination)) + "</desc>\n";

  out += "<g>";
  for (const auto& b : bandsOf(route)) {
    out += "<rect class=\"" + std::string(segmentClass(b.segment)) + "\" y=\"" +
           std::to_string(rowTop(b.first)) + "\" width=\"100%\" height=\"" +
           std::to_string(static_cast<int>(b.count) * kRowPitch - kBandGap) + "\" rx=\"6\"/>";
  }
  out += "</g>\n";

  // The time scale: its ticks' labels keep their size, its lines are drawn with the plot.
  std::string grid;
  out += "<svg class=\"axis\" x=\"" + std::string(kPlotStart) + "\" width=\"" +
         std::string(kPlotShare) + "\" overflow=\"visible\">";
  for (int i = 0; i <= kTickIntervals && i * scale.step <= scale.end + 1e-9; ++i) {
    const double ms = i * scale.step;
    const bool last = ms + scale.step > scale.end + 1e-9;
    out += "<text x=\"" + scale.percent(ms) + "\" y=\"13\" text-anchor=\"" +
           (i == 0 ? "start"
            : last ? "end"
                   : "middle") +
           "\">" + number(ms) + (i == 0 ? " ms" : "") + "</text>";
    moveTo(grid, scale.units(ms), std::to_string(kAxisHeight - 4));
    grid += 'V';
    grid += height;
  }
  out += "</svg>\n";

  // Drawn in layers, each a group that gives its members what they have in common, so that
  // a chart of 30 hops stays small.
  std::string stripes, numbers, hosts, ranges, averages;
  std::map<std::string_view, std::string> losses;  // by class
  for (std::size_t row = 0; row < route.hops.size(); ++row) {
    const auto& hop = route.hops[row];
    const auto top = rowTop(row);
    const auto baseline = std::to_string(top + kLabelBaseline);
    const auto mark = marks.find(row);

    numbers += "<text y=\"" + baseline + "\">" + std::to_string(hop.number) + "</text>";
    std::string label;
    if (mark != marks.end()) {
      const auto level = std::string(severityName(mark->second->level));
      stripes += "<rect class=\"" + level + "\" y=\"" + std::to_string(top) + "\" width=\"" +
                 std::to_string(kMarkWidth) + "\" height=\"" +
                 std::to_string(kRowPitch - kBandGap) + "\"/>";
      label = "<tspan class=\"" + level + "\">" + level + "</tspan> ";
    }
    if (hop.host != kNoReplyHost) label += htmlEscape(hop.host);
    if (!label.empty()) hosts += "<text y=\"" + baseline + "\">" + label + "</text>";

    // Loss is written where there is some: a hop that lost nothing stays quiet, so that the
    // eye goes to the hops that did.
    const double lost = std::clamp(hop.lossPercent.value_or(0), 0.0, 100.0);
    if (!hop.address) {
      losses["muted"] += "<text x=\"100%\" y=\"" + baseline + "\">no reply</text>";
    } else if (lost > 0) {
      losses[row >= lossFrom ? "bad" : ""] +=
          "<text x=\"100%\" y=\"" + baseline + "\">" + percentText(lost) + " lost</text>";
    }

    if (const auto s = spanOf(hop)) {
      const auto middle = std::to_string(top + kBarTop + kBarHeight / 2);
      moveTo(ranges, scale.units(s->low), middle);
      ranges += 'H';
      ranges += scale.units(s->high);
      moveTo(averages, scale.units(s->average), middle);
      averages += "h0";
    }
  }
  // The plot stretches across the width while its strokes keep their width, so that each
  // hop's bar and dot are one stretch of a path rather than elements of their own.
  out += "<svg class=\"plot\" x=\"" + std::string(kPlotStart) + "\" width=\"" +
         std::string(kPlotShare) + "\" viewBox=\"0 0 " + std::to_string(kPlotUnits) + " " + height +
         "\" preserveAspectRatio=\"none\" overflow=\"visible\">";
  out += "<path class=\"grid\" d=\"" + grid + "\"/>";
  if (!ranges.empty()) {
    out +=
        "<path class=\"range\" d=\"" + ranges + "\"/><path class=\"avg\" d=\"" + averages + "\"/>";
  }
  out += "</svg>\n";
  out += "<g class=\"marks\">" + stripes + "</g>\n";
  out += "<g class=\"n\" transform=\"translate(" + std::to_string(kNumberEnd) + ")\">" + numbers +
         "</g>\n";
  out += "<svg width=\"" + std::string(kLabelShare) + "\"><g transform=\"translate(" +
         std::to_string(kHostStart) + ")\">" + hosts + "</g></svg>\n";
  out += "<svg class=\"loss\" x=\"" + std::string(kLabelShare) + "\" width=\"" +
         std::string(kLossShare) + "\"><g transform=\"translate(-" + std::to_string(kLossInset) +
         ")\">";
  for (const auto& [lossClass, texts] : losses) {
    out += (lossClass.empty() ? "<g>" : "<g class=\"" + std::string(lossClass) + "\">") + texts +
           "</g>";
  }
  out += "</g></svg>\n";
  out += "</svg>\n";
  return out;
}

std::string routeChartLegend(const nodeRoute& route) {
  std::string out = "<p class=\"legend\">";
  bool present[4] = {};
  for (const auto& segment : route.segments) {
    if (segment) present[static_cast<int>(*segment)] = true;
  }
  for (const auto segment : {routeSegment::home, routeSegment::provider, routeSegment::transit,
                             routeSegment::destination}) {
    if (!present[static_cast<int>(segment)]) continue;
    out += "<span><i class=\"key " + std::string(segmentClass(segment)) + "\"></i>" +
           std::string(segmentKey(segment)) + "</span> ";
  }
  out +=
      "<span><i class=\"key range\"></i>Best to worst</span> "
      "<span><i class=\"key avg\"></i>Average</span></p>\n";
  return out;
}

}  // namespace vexal::server
