#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/address.h"
#include "base/context.h"
#include "base/error.h"
#include "system/process_runner.h"

// The route check with the WinMTR that the agent carries: unpacked into a fresh directory
// for every check, run hidden, its text report converted, the directory removed.
namespace vexal {

// The bytes of the x64 WinMTR archive.
using winMTRArchiveSource = std::function<Result<std::span<const std::byte>>()>;

// The archive built into the program (Windows builds only).
Result<std::span<const std::byte>> bundledWinMTRArchive();

// What the runner takes from the agent; the defaults are the agent's own.
struct winMTRSetup {
  winMTRArchiveSource archive = bundledWinMTRArchive;
  // The agent's environment; the upload token is taken out before WinMTR gets it.
  std::vector<std::string> environment = currentEnvironment();
  // Where the WinMTR directory is made; empty for the system's temporary directory.
  std::filesystem::path temporaryDirectory;
};

// The mtr-style report of an 8-second WinMTR run against `target`. Ends WinMTR when
// `context` ends.
Result<std::string> mtrReport(const Context& context, const Address& target,
                              const winMTRSetup& setup = {});

// Unpacks WinMTR.exe from the archive into `directory`, as a file created new there.
Result<std::filesystem::path> unpackWinMTR(
    const std::filesystem::path& directory,
    const winMTRArchiveSource& archive = bundledWinMTRArchive);

}  // namespace vexal
