#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

// Temporary directories and files created new. What the system does lives in one file per
// platform: temp_files_posix.cpp, temp_files_windows.cpp.
namespace vexal {

// A new directory in `parent` named `prefix` followed by a random suffix, readable by its
// owner only where the system has such permissions.
Result<std::filesystem::path> createUniqueDirectory(const std::filesystem::path& parent,
                                                    std::string_view prefix);

// A file opened write-only and created new: creation fails when the name already exists.
// Where the system has permission bits, the file gets read, write and execute for its owner
// only. The destructor closes a file that was not closed, ignoring the outcome.
class exclusiveFile {
 public:
  static Result<exclusiveFile> create(const std::filesystem::path& path);

  exclusiveFile(exclusiveFile&& other) noexcept;
  exclusiveFile& operator=(exclusiveFile&& other) noexcept;
  exclusiveFile(const exclusiveFile&) = delete;
  exclusiveFile& operator=(const exclusiveFile&) = delete;
  ~exclusiveFile();

  Result<void> write(std::string_view bytes);
  Result<void> close();

 private:
  exclusiveFile(std::filesystem::path path, std::intptr_t handle)
      : path_(std::move(path)), handle_(handle) {}
  void release();

  // No descriptor, and INVALID_HANDLE_VALUE on Windows.
  static constexpr std::intptr_t kClosed = -1;

  std::filesystem::path path_;
  std::intptr_t handle_;  // a descriptor, or a Windows handle
};

// The path as UTF-8 text, on every platform.
inline std::string pathText(const std::filesystem::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace vexal
