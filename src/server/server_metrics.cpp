/*
 * Counts what the server does and renders it as Prometheus text. Events go to counters, gauges and
 * histograms that one private struct registers, and the library's own synchronisation lets several
 * threads report at once. Series whose labels are known beforehand are created with that struct
 * and reached by pointer or reference; those by route and status appear on first use. A scrape
 * collects the registry and appends the process's figures, which are read from the system at that
 * moment and are not registered.
 */
#include "server_metrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace vexal::server {

namespace {

using prometheus::Counter;
using prometheus::Family;
using prometheus::Gauge;
using prometheus::Histogram;

// In the order of uploadOutcome, since an outcome's number is the index into this table and into
// the counters built from it. A new outcome needs its name at the same position, or uploads would
// be counted under another label or index past the end.
constexpr std::array kOutcomeNames = {
    "stored",
    "repeated",
    "conflict",
    "refused_token",
    "refused_too_large",
    "refused_malformed",
    "unavailable",
    "failed",
};

// From a millisecond to ten seconds: a report read from an index, up to the store's budgets.
const Histogram::BucketBoundaries kDurationBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                      0.25,  0.5,    1,     2.5,  5,     10};
// Up to the stores' largest batch.
const Histogram::BucketBoundaries kBatchRunBuckets = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512};

// Wraps one reading in a family with a single unlabelled series, so that it can be serialized
// beside the registry's families. Any type but Counter is written to the gauge member, so a
// histogram cannot be made here.
prometheus::MetricFamily oneValue(std::string name, std::string help, prometheus::MetricType type,
                                  double value) {
  prometheus::ClientMetric metric;
  if (type == prometheus::MetricType::Counter) {
    metric.counter.value = value;
  } else {
    metric.gauge.value = value;
  }
  return {std::move(name), std::move(help), type, {std::move(metric)}};
}

// The fields of /proc/self/stat after the command's closing parenthesis, which a command
// name may itself contain.
std::vector<std::string> processStat() {
  std::ifstream file("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The last ')' ends the command: in "42 (a) b) S 1" the first would leave "b)" where the state
  // belongs. An unreadable file gives empty text, hence an empty list, and the caller then leaves
  // these figures out.
  const auto end = text.rfind(')');
  if (end == text.npos) return {};
  std::istringstream rest(text.substr(end + 1));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// The moment the system booted, in seconds since 1970, from the line "btime N". Without such a
// line the process's start time is missing from the scrape, while the other figures are still
// given.
std::optional<double> bootTime() {
  std::ifstream file("/proc/stat");
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("btime ")) return std::stod(line.substr(6));
  }
  return std::nullopt;
}

double openFiles() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return 0;
  double count = 0;
  while (const dirent* entry = readdir(dir)) {
    // Leaves out "." and "..", which are directory entries but no descriptors.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the directory being read
}

// The process's own figures, under the names every Prometheus client library gives them.
std::vector<prometheus::MetricFamily> processFamilies() {
  using prometheus::MetricType;
  std::vector<prometheus::MetricFamily> out;
  // Fields counted from the state, the third field of the file: utime is the 14th.
  const auto stat = processStat();
  const auto ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const auto pageBytes = static_cast<double>(sysconf(_SC_PAGESIZE));
  // Index 21 is the highest read below, so one check covers them all. An index is the field's
  // number in the file less 3: utime, field 14, is at 11, and the start time, field 22, is at 19.
  if (stat.size() > 21 && ticks > 0) {
    out.push_back(oneValue("process_cpu_seconds_total",
                           "User and system CPU time spent in seconds.", MetricType::Counter,
                           (std::stod(stat[11]) + std::stod(stat[12])) / ticks));
    // The kernel gives the start in ticks after boot, so the boot time has to be added: at 100
    // ticks a second, 5000 ticks is 50 seconds after boot.
    if (const auto boot = bootTime()) {
      out.push_back(oneValue("process_start_time_seconds",
                             "Start time of the process since unix epoch in seconds.",
                             MetricType::Gauge, *boot + std::stod(stat[19]) / ticks));
    }
    out.push_back(oneValue("process_virtual_memory_bytes", "Virtual memory size in bytes.",
                           MetricType::Gauge, std::stod(stat[20])));
    // The file counts resident memory in pages, unlike the virtual size above, which is in bytes
    // already: 1000 pages of 4096 bytes are 4096000.
    out.push_back(oneValue("process_resident_memory_bytes", "Resident memory size in bytes.",
                           MetricType::Gauge, std::stod(stat[21]) * pageBytes));
  }
  out.push_back(oneValue("process_open_fds", "Number of open file descriptors.", MetricType::Gauge,
                         openFiles()));
  rlimit files{};
  // rlim_cur is the soft limit, the one that opening a file runs into. If it cannot be read the
  // metric is left out rather than shown as 0.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    out.push_back(oneValue("process_max_fds", "Maximum number of open file descriptors.",
                           MetricType::Gauge, static_cast<double>(files.rlim_cur)));
  }
  return out;
}

}  // namespace

// The order of the members matters: they are initialised as declared, each one below registers
// with `registry`, and the connection gauges are made from `connections`. The references point
// into the registry, so they are good for as long as this struct lives.
struct serverMetrics::families {
  prometheus::Registry registry;
  Family<Counter>& uploads = prometheus::BuildCounter()
                                 .Name("vexal_monitor_uploads_total")
                                 .Help("Uploads of runs, by how they ended.")
                                 .Register(registry);
  Family<Counter>& requests = prometheus::BuildCounter()
                                  .Name("vexal_monitor_requests_total")
                                  .Help("Answered HTTP requests, by route and status code.")
                                  .Register(registry);
  Family<Histogram>& durations =
      prometheus::BuildHistogram()
          .Name("vexal_monitor_request_duration_seconds")
          .Help("Time from a request's header to the end of its answer, by route.")
          .Register(registry);
  Histogram& batchRuns =
      prometheus::BuildHistogram()
          .Name("vexal_monitor_store_batch_runs")
          .Help("Uploads handled together in one transaction, repeats among them.")
          .Register(registry)
          .Add({}, kBatchRunBuckets);
  Histogram& batchSeconds = prometheus::BuildHistogram()
                                .Name("vexal_monitor_store_batch_seconds")
                                .Help(
                                    "Time to store one batch, from its transaction's start "
                                    "to its commit.")
                                .Register(registry)
                                .Add({}, kDurationBuckets);
  Counter& reconnects = prometheus::BuildCounter()
                            .Name("vexal_monitor_store_reconnects_total")
                            .Help("Connections to the database made again after it was lost.")
                            .Register(registry)
                            .Add({});
  Family<Gauge>& connections = prometheus::BuildGauge()
                                   .Name("vexal_monitor_open_connections")
                                   .Help("Client connections open now, by listener.")
                                   .Register(registry);
  // Null until the constructor's body fills it, one counter for each name, so that counting an
  // upload needs no lookup by label.
  std::array<Counter*, kOutcomeNames.size()> outcomes{};
  // Both listeners have their series before a client connects, so a quiet listener reads 0 instead
  // of being absent.
  Gauge& publicConnections = connections.Add({{"listener", "public"}});
  Gauge& adminConnections = connections.Add({{"listener", "admin"}});

  families() {
    // Every outcome is there from the start, so that a rate over a fresh server reads 0.
    for (std::size_t i = 0; i < kOutcomeNames.size(); ++i) {
      outcomes[i] = &uploads.Add({{"outcome", kOutcomeNames[i]}});
    }
  }

  // Any name but "admin" counts as public. A connection must be closed under the name it was
  // opened with, or one gauge stays too high and the other too low.
  Gauge& connectionsOf(std::string_view listener) {
    return listener == "admin" ? adminConnections : publicConnections;
  }
};

serverMetrics::serverMetrics() : families_(std::make_unique<families>()) {}
// Defined here, where `families` is complete, because unique_ptr needs the whole type to delete
// it.
serverMetrics::~serverMetrics() = default;

void serverMetrics::upload(uploadOutcome outcome) {
  families_->outcomes[static_cast<std::size_t>(outcome)]->Increment();
}

void serverMetrics::request(std::string_view route, unsigned status, double seconds) {
  const std::string name(route);
  // Add finds the series with these labels or creates it, and a created one stays in the registry.
  // Three routes with four statuses make up to 12 counters but only 3 histograms, since durations
  // carry no status.
  families_->requests.Add({{"route", name}, {"status", std::to_string(status)}}).Increment();
  families_->durations.Add({{"route", name}}, kDurationBuckets).Observe(seconds);
}

void serverMetrics::batchStored(std::size_t runs, double seconds) {
  families_->batchRuns.Observe(static_cast<double>(runs));
  families_->batchSeconds.Observe(seconds);
}

void serverMetrics::reconnected() {
  families_->reconnects.Increment();
}

void serverMetrics::connectionOpened(std::string_view listener) {
  families_->connectionsOf(listener).Increment();
}

void serverMetrics::connectionClosed(std::string_view listener) {
  families_->connectionsOf(listener).Decrement();
}

std::string serverMetrics::scrape() const {
  // Collect returns a snapshot by value, so appending the process's families leaves the registry
  // as it was and two scrapes do not add up.
  auto all = families_->registry.Collect();
  for (auto& family : processFamilies()) all.push_back(std::move(family));
  return prometheus::TextSerializer().Serialize(all);
}

}  // namespace vexal::server
