#include "output.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvan::lab {

namespace {

int WriteEvery(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// How many of `wanted` bytes fit in the file at fd, from where the next write
// goes, before the file-size limit (ulimit -f); all of them unless fd is a
// regular file and the limit is lower.
std::size_t RoomUnderSizeLimit(int fd, std::size_t wanted) noexcept {
  rlimit limit{};
  struct stat file {};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || fstat(fd, &file) != 0 ||
      !S_ISREG(file.st_mode)) {
    return wanted;
  }
  const int flags = fcntl(fd, F_GETFL);
  const off_t at = flags != -1 && (flags & O_APPEND) != 0 ? file.st_size : lseek(fd, 0, SEEK_CUR);
  if (at < 0) {
    return wanted;
  }
  const auto end = static_cast<rlim_t>(at);
  return end >= limit.rlim_cur ? 0 : std::min<std::size_t>(wanted, limit.rlim_cur - end);
}

} // namespace

int WriteAll(int fd, std::string_view text) noexcept {
  const std::size_t room = RoomUnderSizeLimit(fd, text.size());
  if (room < text.size()) {
    // The kernel would write up to the limit, cutting a line; the whole
    // lines that fit go, and the rest fails as the write past the limit would.
    const std::size_t lineEnd = text.substr(0, room).rfind('\n');
    const int error = lineEnd == std::string_view::npos ? 0 : WriteEvery(fd, text.substr(0, lineEnd + 1));
    return error != 0 ? error : EFBIG;
  }
  return WriteEvery(fd, text);
}

std::string WriteFile(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return std::strerror(errno);
  }
  // A file cut at the size limit is of no use: nothing is written then.
  const int writeError = RoomUnderSizeLimit(fd, bytes.size()) < bytes.size() ? EFBIG : WriteAll(fd, bytes);
  const int closeError = ::close(fd) == 0 ? 0 : errno;
  if (writeError != 0 || closeError != 0) {
    return std::strerror(writeError != 0 ? writeError : closeError);
  }
  return {};
}

} // namespace quorvan::lab
