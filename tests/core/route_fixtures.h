/*
 * Prepares what process and route tests need and inspects what they leave: files and scripts on
 * disk, directory listings, zip archives made in memory and the state of a process. The helpers
 * share no state. The zip builder aborts the test program when a libzip step it checks fails, as
 * it has no error result to give.
 */
#pragma once

// Fixtures of the route check's tests: scratch directories, stand-in programs and zip
// archives built in memory.

#include <zip.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "scratch_directory.h"

namespace routeFixtures {

using vexal::testing::readFile;
using vexal::testing::scratchDirectory;

// The temporary stream closes at the end of the statement, so a script is no longer open for
// writing when it is run.
inline void writeFile(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

// A shell script that `exec` can run.
inline std::string script(const std::string& body) {
  return "#!/bin/sh\n" + body + "\n";
}

inline void writeScript(const std::filesystem::path& path, const std::string& body) {
  writeFile(path, script(body));
  using std::filesystem::perms;
  // Replaces the permissions with 0755, which lets the script be executed.
  std::filesystem::permissions(path, perms::owner_all | perms::group_read | perms::group_exec |
                                         perms::others_read | perms::others_exec);
}

// Lists one level only, in no particular order.
inline std::vector<std::filesystem::path> entriesOf(const std::filesystem::path& directory) {
  std::vector<std::filesystem::path> entries;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    entries.push_back(entry.path());
  }
  return entries;
}

struct zipEntry {
  std::string name;
  std::string contents;
};

// A zip archive held in memory; entries are deflated, or stored as they are.
inline std::vector<std::byte> zipArchive(const std::vector<zipEntry>& entries,
                                         bool stored = false) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  // zip_close releases the archive's hold on the buffer; this extra reference keeps it readable
  // afterwards, until zip_source_free below.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) std::abort();
  for (const auto& entry : entries) {
    // With 0 as the last argument libzip does not take over the data, and it reads them at
    // zip_close, so `entries` must stay alive until then.
    zip_source_t* data =
        zip_source_buffer(archive, entry.contents.data(), entry.contents.size(), 0);
    auto index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) std::abort();
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                             stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(archive) != 0) std::abort();

  std::vector<std::byte> bytes;
  if (zip_source_open(buffer) != 0) std::abort();
  zip_source_seek(buffer, 0, SEEK_END);
  bytes.resize(static_cast<std::size_t>(zip_source_tell(buffer)));
  zip_source_seek(buffer, 0, SEEK_SET);
  zip_source_read(buffer, bytes.data(), bytes.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
}

// Whether the process has ended: gone, or a zombie waiting for its parent.
inline bool hasEnded(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // In "12 (sleep) Z 1" the match is at 9 and the state letter two further on, at 11.
  auto state = line.find(") ");
  return state != std::string::npos && state + 2 < line.size() &&
         (line[state + 2] == 'Z' || line[state + 2] == 'X');
}

}  // namespace routeFixtures
