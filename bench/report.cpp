// What reading a large run costs the server on every view of its report: the findings of a
// run of 20 nodes with 30-hop routes, and the size and time of its report page and its
// report as data. Times are medians of this thread's processor time, with the wall time
// beside them. Exits non-zero when the findings take a millisecond or the page 200 KB.
// The last line reads: report: findings_us=<median> page_bytes=<n> page_ms=<median>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "base/json.h"
#include "findings/findings.h"
#include "report_data.h"
#include "report_page.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kNodes = 20;
constexpr int kHops = 30;
constexpr int kFindingRuns = 2000;
constexpr int kPageRuns = 200;
constexpr double kFindingsBudgetUS = 1000;
constexpr std::size_t kPageBudgetBytes = 200 * 1024;

struct hop {
  std::string host;
  std::string asn;
  double loss;
  double average;
};

// A long route as mtr reports it: the home router, carrier-grade NAT, five hops of the
// provider, transit networks and the node's own network. Every third node loses probes from
// a provider hop onwards, every fourth has a router that ignores probes, every fifth a
// jumpy round trip, so that the rules have work to do.
std::vector<hop> routeOf(int node) {
  std::vector<hop> hops;
  const double loss = node % 3 == 0 ? 25 : 0;
  hops.push_back({"192.168.1.1", "", 0, 1.1});
  hops.push_back({"100.64.0.1", "", 0, 6.2});
  for (int i = 0; i < 5; ++i) {
    hops.push_back({"198.51.100." + std::to_string(10 + i), "AS64500", i >= 2 ? loss : 0, 7.0 + i});
  }
  for (int i = 0; hops.size() < kHops - 3; ++i) {
    hops.push_back({"192.0.2." + std::to_string(20 + i), "AS" + std::to_string(64510 + i / 6), loss,
                    14.0 + i * 1.5});
  }
  if (node % 4 == 0) hops[9].loss = 62.5;
  for (int i = 0; i < 3; ++i) {
    hops.push_back({"203.0.113." + std::to_string(node * 4 + i + 1), "AS64501", loss,
                    hops.back().average + 0.6});
  }
  return hops;
}

std::string reportOf(const std::vector<hop>& hops, double jitter) {
  vexal::json::Writer writer;
  writer.beginObject().key("report").beginObject();
  writer.key("mtr").beginObject().key("src").string("player").key("dst").string(hops.back().host);
  writer.key("tos").integer(0).key("tests").integer(8).key("tool").string("mtr 0.95");
  writer.endObject().key("hubs").beginArray();
  for (std::size_t i = 0; i < hops.size(); ++i) {
    const auto& h = hops[i];
    const bool node = i + 1 == hops.size();
    writer.beginObject().key("count").integer(static_cast<int>(i) + 1).key("host").string(h.host);
    if (!h.asn.empty()) writer.key("ASN").string(h.asn);
    writer.key("Loss%").number(h.loss).key("Snt").integer(8);
    writer.key("Last").number(h.average + 0.3).key("Avg").number(h.average);
    writer.key("Best")
        .number(h.average * 0.92)
        .key("Wrst")
        .number(h.average * 1.3 + (node ? jitter : 0));
    writer.key("StDev").number(node && jitter > 0 ? 21.4 : 0.7).endObject();
  }
  writer.endArray().endObject().endObject();
  return std::move(writer).finish().value();
}

vexal::upload largeRun() {
  vexal::upload run{.ID = "5b0e7c42-9d1a-4f3e-8a27-61c4d09e3b55"};
  for (int n = 0; n < kNodes; ++n) {
    const auto hops = routeOf(n);
    vexal::nodeChecks node{.Node = "Node " + std::to_string(n + 1) + " (Frankfurt, Germany)",
                           .Address = hops.back().host};
    node.MTR = {.OK = true,
                .Hops = kHops,
                .LossPercent = hops.back().loss,
                .AverageMS = hops.back().average,
                .Report = reportOf(hops, n % 5 == 0 ? 120 : 0)};
    node.TCP = {.OK = true, .LatencyMS = hops.back().average + 0.5};
    node.MC.OK = true;
    node.MC.LatencyMS = 2 * hops.back().average + 4;
    node.MC.Version = "1.21.4";
    run.Checks.push_back(std::move(node));
  }
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double percentile99(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() * 99 / 100];
}

// The wall time and this thread's processor time of each run, in microseconds: on a
// machine busy with other work the wall time includes waiting for a processor, the
// processor time does not.
struct timings {
  std::vector<double> wall;
  std::vector<double> processor;
};

double threadMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

template <typename Work>
timings timed(int runs, Work&& work) {
  timings out;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    const double startProcessor = threadMicroseconds();
    work();
    out.processor.push_back(threadMicroseconds() - startProcessor);
    out.wall.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return out;
}

}  // namespace

int main() {
  const auto run = largeRun();
  const vexal::server::storedRun stored{.runID = run.ID,
                                        .reportID = "QYGvAQjWONW5",
                                        .uploader = "203.0.113.77",
                                        .receivedAt = "2024-05-01T12:34:56Z",
                                        .body = vexal::toJSON(run).value()};
  std::size_t findingCount = 0;
  const auto found = vexal::readRunFindings(run);
  for (const auto& node : found.nodes) findingCount += node.findings.size();
  std::printf("run: %d nodes x %d hops, upload %zu bytes, %zu findings of nodes, %zu of the run\n",
              kNodes, kHops, stored.body.size(), findingCount, found.run.size());

  std::size_t sink = 0;
  const auto findings =
      timed(kFindingRuns, [&] { sink += vexal::readRunFindings(run).nodes.size(); });
  std::string page;
  const auto pages = timed(kPageRuns, [&] { page = vexal::server::reportPage(stored, run); });
  std::string data;
  const auto documents = timed(kPageRuns, [&] { data = vexal::server::reportData(stored, run); });

  // The budget holds the work itself, measured in processor time.
  const double findingsUS = median(findings.processor);
  const double pageMS = median(pages.processor) / 1000;
  std::printf(
      "findings: median %.1f us of processor time (p99 %.1f), %.1f us of wall time (p99 %.1f), "
      "%d runs\n",
      findingsUS, percentile99(findings.processor), median(findings.wall),
      percentile99(findings.wall), kFindingRuns);
  std::printf(
      "page: %zu bytes (%.1f KB), median %.2f ms of processor time, %.2f ms of wall time, %d "
      "runs\n",
      page.size(), page.size() / 1024.0, pageMS, median(pages.wall) / 1000, kPageRuns);
  std::printf("data: %zu bytes (%.1f KB), median %.2f ms of processor time, %d runs\n", data.size(),
              data.size() / 1024.0, median(documents.processor) / 1000, kPageRuns);
  std::printf("report: findings_us=%.1f page_bytes=%zu page_ms=%.2f\n", findingsUS, page.size(),
              pageMS);

  bool withinBudget = sink > 0;
  if (findingsUS >= kFindingsBudgetUS) {
    std::fprintf(stderr, "the findings take %.1f us, not under %.0f us\n", findingsUS,
                 kFindingsBudgetUS);
    withinBudget = false;
  }
  if (page.size() >= kPageBudgetBytes) {
    std::fprintf(stderr, "the page is %zu bytes, not under %zu\n", page.size(), kPageBudgetBytes);
    withinBudget = false;
  }
  return withinBudget ? 0 : 1;
}
