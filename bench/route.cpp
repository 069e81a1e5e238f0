// The route check's costs: the wall time of a real route check to 127.0.0.1 against its
// 8 seconds of measuring, and the time to unpack a WinMTR-sized entry from an archive.
// The last line reads: route: wall_s=<seconds> unpack_ms=<milliseconds>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "route/route.h"
#include "route/winmtr_runner.h"
#include "route_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kEntrySize = 2'800'000;  // about the size of WinMTR.exe
constexpr int kUnpackRuns = 15;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Bytes that deflate about as well as a program does: half noise, half repetition.
std::string programLikeBytes(std::size_t size) {
  std::mt19937 random(2024);
  std::string bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    const auto run = std::min<std::size_t>(512, size - bytes.size());
    if ((bytes.size() / 512) % 2 == 0) {
      for (std::size_t i = 0; i < run; ++i) bytes += static_cast<char>(random() & 0xFF);
    } else {
      bytes.append(run, static_cast<char>(bytes.size() & 0x0F));
    }
  }
  return bytes;
}

double medianUnpackMilliseconds() {
  auto archive = routeFixtures::zipArchive({{"LICENSE", "GPLv2"},
                                            {"README.md", "WinMTR"},
                                            {"WinMTR.exe", programLikeBytes(kEntrySize)}});
  std::printf("archive: %zu bytes, entry: %zu bytes\n", archive.size(), kEntrySize);
  const vexal::winMTRArchiveSource source = [&] {
    return vexal::Result<std::span<const std::byte>>(archive);
  };
  std::vector<double> runs;
  for (int i = 0; i < kUnpackRuns; ++i) {
    routeFixtures::scratchDirectory directory;
    auto start = Clock::now();
    auto unpacked = vexal::unpackWinMTR(directory.path(), source);
    runs.push_back(secondsSince(start) * 1000);
    if (!unpacked) {
      std::fprintf(stderr, "unpack failed: %s\n", unpacked.error().text().c_str());
      std::exit(1);
    }
  }
  std::ranges::sort(runs);
  std::printf("unpack: min %.1f ms, median %.1f ms, max %.1f ms over %d runs\n", runs.front(),
              runs[runs.size() / 2], runs.back(), kUnpackRuns);
  return runs[runs.size() / 2];
}

}  // namespace

int main() {
  auto start = Clock::now();
  auto check = vexal::runMTR(vexal::Context::background(), vexal::Address::v4(127, 0, 0, 1));
  const double wall = secondsSince(start);
  if (!check.OK) {
    std::fprintf(stderr, "route check failed: %s\n", check.Error.c_str());
    return 1;
  }
  std::printf("route check to 127.0.0.1: %.2f s for 8 s of measuring, %lld hop(s), %.3f ms\n", wall,
              static_cast<long long>(check.Hops.value_or(0)), check.AverageMS.value_or(0));

  const double unpack = medianUnpackMilliseconds();
  std::printf("route: wall_s=%.2f unpack_ms=%.1f\n", wall, unpack);
  return 0;
}
