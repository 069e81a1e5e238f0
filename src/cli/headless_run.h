#pragma once

#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/context.h"
#include "checks/check_sequence.h"
#include "cli_options.h"
#include "client/client.h"

// The whole run without a window: node list, checks, upload, and the results printed.
namespace vexal::cli {

struct runSettings {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  // The width of the terminal on `err` for a live progress line; 0 for plain lines.
  int progressColumns = 0;
  // Where a run whose upload failed is saved, the first that takes it.
  std::vector<std::filesystem::path> saveDirectories;
  // The checks a run performs; tests put in their own.
  nodeCheckers checkers = nodeCheckers::real();
};

// Runs what `options` ask for and gives the exit status. `context` ends only by an
// interrupt: then nothing more is uploaded or saved, and the status is kInterrupted.
int runHeadless(const cliOptions& options, const monitorClient& client, const Context& context,
                const runSettings& settings);

// The current directory, where a user looks first, then the temporary directory for a
// current directory that cannot be written.
std::vector<std::filesystem::path> defaultSaveDirectories();

}  // namespace vexal::cli
