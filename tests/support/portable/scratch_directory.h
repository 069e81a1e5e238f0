#pragma once

// Files for tests on either platform: a scratch directory and a whole file's bytes.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "system/temp_files.h"

namespace vexal::testing {

// A fresh directory under the system's temporary directory, removed with its contents.
class scratchDirectory {
 public:
  scratchDirectory() {
    auto made = createUniqueDirectory(std::filesystem::temp_directory_path(), "vexal-test-");
    if (!made) std::abort();
    path_ = *made;
  }
  ~scratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  scratchDirectory(const scratchDirectory&) = delete;
  scratchDirectory& operator=(const scratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  std::vector<std::filesystem::path> entries() const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      found.push_back(entry.path());
    }
    return found;
  }

 private:
  std::filesystem::path path_;
};

// The file's bytes, or nothing when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace vexal::testing
