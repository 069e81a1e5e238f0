/*
 * Creates directories and files through POSIX calls and reports a failure as an Error naming the
 * operation, the path and the system's message. An exclusiveFile holds its descriptor until close
 * or release puts kClosed in its place; after that, write and close fail with EBADF instead of
 * reaching a descriptor number that may have been reused.
 */
#include "system/temp_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace vexal {

namespace {

Error fileError(std::string_view operation, const std::filesystem::path& path, int error) {
  return Error(std::string(operation) + " " + pathText(path) + ": " +
               std::generic_category().message(error));
}

}  // namespace

Result<std::filesystem::path> createUniqueDirectory(const std::filesystem::path& parent,
                                                    std::string_view prefix) {
  const auto pattern = pathText(parent / prefix) + "XXXXXX";
  // mkdtemp overwrites the X's in place, so it gets a copy and `pattern` stays intact for the
  // error message.
  auto name = pattern;
  if (::mkdtemp(name.data()) == nullptr) return fail(fileError("mkdir", pattern, errno));
  return std::filesystem::path(name);
}

Result<exclusiveFile> exclusiveFile::create(const std::filesystem::path& path) {
  // O_EXCL makes an existing name an error, and O_CLOEXEC keeps the descriptor out of programs
  // started by exec.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0) return fail(fileError("open", path, errno));
  return exclusiveFile(path, fd);
}

void exclusiveFile::release() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
  handle_ = kClosed;
}

Result<void> exclusiveFile::write(std::string_view bytes) {
  if (handle_ == kClosed) return fail(fileError("write", path_, EBADF));
  // A write may take only part of the bytes, so the loop goes on with the rest; an interrupted one
  // is repeated.
  while (!bytes.empty()) {
    auto written = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail(fileError("write", path_, errno));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

Result<void> exclusiveFile::close() {
  if (handle_ == kClosed) return fail(fileError("close", path_, EBADF));
  // The descriptor is gone after close, whatever it reports, so it is never retried.
  int result = ::close(static_cast<int>(std::exchange(handle_, kClosed)));
  if (result != 0 && errno != EINTR) return fail(fileError("close", path_, errno));
  return {};
}

}  // namespace vexal
