/*
 * Moving passes the open handle on and leaves kClosed behind, so that the moved-from object closes
 * nothing and one handle has one owner.
 */
#include "system/temp_files.h"

#include <utility>

namespace vexal {

exclusiveFile::exclusiveFile(exclusiveFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, kClosed)) {}

exclusiveFile& exclusiveFile::operator=(exclusiveFile&& other) noexcept {
  if (this != &other) {
    // Closes the file held so far; overwriting the handle would leak it.
    release();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, kClosed);
  }
  return *this;
}

exclusiveFile::~exclusiveFile() {
  release();
}

}  // namespace vexal
