#pragma once

// Reading what the stand-in WinMTR recorded of its run, and watching the processes it
// started.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "route_fixtures.h"
#include "stand_in.h"

namespace standInRecord {

struct record {
  std::string archive;
  std::vector<std::string> arguments;  // the program first
  std::string directory;
  std::string console;
  std::vector<std::string> environment;
};

// The record in `parent`, the parent of the stand-in's working directory.
inline record read(const std::filesystem::path& parent) {
  record seen;
  std::istringstream lines(routeFixtures::readFile(parent / winMTRStandIn::kRecordName));
  for (std::string line; std::getline(lines, line);) {
    auto colon = line.find(": ");
    if (colon == std::string::npos) continue;
    auto key = line.substr(0, colon);
    auto value = line.substr(colon + 2);
    if (key == "archive") seen.archive = value;
    if (key == "argument") seen.arguments.push_back(value);
    if (key == "directory") seen.directory = value;
    if (key == "console") seen.console = value;
    if (key == "environment") seen.environment.push_back(value);
  }
  return seen;
}

// Whether the process with this id has ended within `within`; a process that cannot be
// opened any more has ended.
inline bool endsWithin(DWORD id, std::chrono::milliseconds within) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id);
  if (process == nullptr) return true;
  bool ended = ::WaitForSingleObject(process, static_cast<DWORD>(within.count())) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

// Wine's loader adds variables of its own to every Windows program that it starts, also to
// one given an explicit environment; on Windows itself nothing is added.
inline std::vector<std::string> withoutWineAdditions(std::vector<std::string> environment) {
  auto* ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") == nullptr) {
    return environment;
  }
  std::erase_if(environment, [](const std::string& entry) {
    return entry.starts_with("WINE") || entry.starts_with("SystemDrive=") ||
           entry.starts_with("SystemRoot=");
  });
  return environment;
}

// Waits up to `within` until the stand-in run whose working directory has `parent` for its
// parent has started its grandchild: a cancel from then on meets both running.
inline bool grandchildStarts(const std::filesystem::path& parent,
                             std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  for (;;) {
    // Empty while the stand-in still writes it, with the file held open.
    if (routeFixtures::readFile(parent / winMTRStandIn::kGrandchildRecordName).ends_with('\n')) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The grandchild's process id that the stand-in printed first.
inline DWORD printedProcessId(const std::string& output) {
  return static_cast<DWORD>(std::stoul(output));
}

}  // namespace standInRecord
