/*
 * Creates a new file with owner-only access and reports success only after the bytes are written,
 * synced and the descriptor is closed. A failure after the creation removes the file again, so the
 * caller can try another directory without leaving a partial file behind.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "run_file.h"
#include "system/temp_files.h"

namespace vexal::cli {

namespace {

Error fileError(std::string_view operation, const std::filesystem::path& path, int error) {
  return Error(std::string(operation) + " " + pathText(path) + ": " +
               std::generic_category().message(error));
}

}  // namespace

Result<void> writeNewPrivateFile(const std::filesystem::path& path, std::string_view bytes) {
  // O_NOFOLLOW with O_EXCL: a planted link is refused, never followed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(fileError("create", path, errno));
  // The error number comes in as an argument, copied before close and unlink can overwrite errno.
  auto failed = [&](std::string_view operation, int error) {
    ::close(fd);
    ::unlink(path.c_str());
    return fail(fileError(operation, path, error));
  };
  while (!bytes.empty()) {
    const auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return failed("write", errno);
    // write may take fewer bytes than offered; the rest goes round again.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fsync(fd) != 0) return failed("write", errno);
  // An interrupted close counts as done: fsync has already succeeded, and closing again could hit
  // a descriptor number that is in use elsewhere by then.
  if (::close(fd) != 0 && errno != EINTR) {
    const int error = errno;
    ::unlink(path.c_str());
    return fail(fileError("close", path, error));
  }
  return {};
}

}  // namespace vexal::cli
