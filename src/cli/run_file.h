#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "client/records.h"

// A run whose upload failed, kept in a file of its own so that it can be sent again: the
// upload body exactly as it was sent, same run id, same bytes.
namespace vexal::cli {

// The largest run file that is read: far above 50 nodes with long route reports.
inline constexpr std::uintmax_t kRunFileLimit = 8 * 1024 * 1024;

// "vexal-monitor-run-<run id>.json"
std::string runFileName(std::string_view runID);

// Writes the run into the first of `directories` where a new file can be created: never
// over an existing file, readable and writable by its owner alone. Gives the file's path,
// or why no directory took it.
Result<std::filesystem::path> saveRun(const upload& run,
                                      std::span<const std::filesystem::path> directories);

// Reads a file that saveRun wrote. Anything else is refused: a file that is not exactly the
// compact upload body of a run with a lower-case version-4 run id and named node results.
Result<upload> readRunFile(const std::filesystem::path& path);

// The upload body of a run file, judged as readRunFile does.
Result<upload> readRunBody(std::string_view body);

// The platform's part (run_file_posix.cpp, run_file_windows.cpp): creates `path` new with
// owner-only access, writes `bytes` through to the disk and closes it. A file left
// incomplete by a failure is removed.
Result<void> writeNewPrivateFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vexal::cli
