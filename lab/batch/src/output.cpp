#include "output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "message_text.h"

namespace quorvan::lab {

namespace {

// Writes text, again after a short write or an interruption that no stop
// explains; `written` is what went. 0 or the errno of the failure.
int WriteEvery(int fd, std::string_view text, const std::atomic<int>* stop, std::size_t& written) noexcept {
  written = 0;
  while (written < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + written, text.size() - written);
    if (wrote < 0) {
      if (errno == EINTR && (stop == nullptr || stop->load() == 0)) {
        continue;
      }
      return errno;
    }
    written += static_cast<std::size_t>(wrote);
  }
  return 0;
}

// Where in the regular file at fd the next write goes: its end when it
// appends, else its offset; negative when unknown.
off_t NextWriteAt(int fd, const struct stat& file) noexcept {
  const int flags = fcntl(fd, F_GETFL);
  return flags != -1 && (flags & O_APPEND) != 0 ? file.st_size : lseek(fd, 0, SEEK_CUR);
}

// How many of `wanted` bytes fit in the regular file at fd, from `at`,
// before the file-size limit (ulimit -f); all of them unless the limit is lower.
std::size_t RoomUnderSizeLimit(off_t at, std::size_t wanted) noexcept {
  rlimit limit{};
  if (at < 0 || getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return wanted;
  }
  const auto end = static_cast<rlim_t>(at);
  return end >= limit.rlim_cur ? 0 : std::min<std::size_t>(wanted, limit.rlim_cur - end);
}

// The text up to and with its last newline; empty when it has none.
std::string_view WholeLines(std::string_view text) noexcept {
  const std::size_t end = text.rfind('\n');
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// The end of the first piece of text to write at once to a pipe: whole lines
// of at most PIPE_BUF bytes, or a longer first line whole.
std::size_t PieceEnd(std::string_view text) noexcept {
  if (text.size() <= PIPE_BUF) {
    return text.size();
  }
  if (const auto lines = WholeLines(text.substr(0, PIPE_BUF)); !lines.empty()) {
    return lines.size();
  }
  const std::size_t lineEnd = text.find('\n', PIPE_BUF);
  return lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
}

int WriteInPieces(int fd, std::string_view text, const std::atomic<int>* stop) noexcept {
  while (!text.empty()) {
    const std::size_t end = PieceEnd(text);
    std::size_t written = 0;
    if (const int error = WriteEvery(fd, text.substr(0, end), stop, written); error != 0) {
      return error;
    }
    text.remove_prefix(end);
  }
  return 0;
}

// Writes to a regular file the whole lines of text that fit under its size
// limit; a write that fails part way is cut back to the last whole line.
int WriteToFile(int fd, const struct stat& file, std::string_view text, const std::atomic<int>* stop) noexcept {
  const off_t start = NextWriteAt(fd, file);
  const std::size_t room = RoomUnderSizeLimit(start, text.size());
  // The kernel would write up to the limit, cutting a line; the whole lines
  // that fit go, and the rest fails as the write past the limit would.
  const std::string_view fits = room < text.size() ? WholeLines(text.substr(0, room)) : text;
  std::size_t written = 0;
  if (const int error = WriteEvery(fd, fits, stop, written); error != 0) {
    if (written > 0 && fits[written - 1] != '\n' && start >= 0) {
      const off_t whole = start + static_cast<off_t>(WholeLines(fits.substr(0, written)).size());
      if (ftruncate(fd, whole) == 0) {
        lseek(fd, whole, SEEK_SET);
      }
    }
    return error;
  }
  return fits.size() < text.size() ? EFBIG : 0;
}

void Ignore(int) {}

// The path with symbolic links of its last part followed to the name they
// end at, made or not; as given when it is no link.
std::string Resolved(std::string path) {
  std::array<char, PATH_MAX> target{};
  for (int hops = 0; hops < 40; ++hops) {
    const ssize_t size = readlink(path.c_str(), target.data(), target.size());
    if (size <= 0 || static_cast<std::size_t>(size) == target.size()) {
      break;
    }
    const std::string link(target.data(), static_cast<std::size_t>(size));
    const std::size_t slash = path.rfind('/');
    path = link.front() == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
  }
  return path;
}

// The folder a file of the path is made in, and its name there.
std::pair<std::string, std::string> FolderAndName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return {".", path};
  }
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Writes bytes to the file at path as it is, truncating it.
std::string WriteInPlace(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return std::strerror(errno);
  }
  const int writeError = WriteAll(fd, bytes);
  const int closeError = ::close(fd) == 0 ? 0 : errno;
  return writeError != 0 || closeError != 0 ? std::strerror(writeError != 0 ? writeError : closeError) : std::string();
}

// The name of a file of this process beside the target, hidden as its
// name begins with a dot, for the given attempt at one that is free.
std::string HiddenName(const std::string& folder, const std::string& name, int attempt) {
  return folder + "/." + name + "." + std::to_string(getpid()) + "." + std::to_string(attempt);
}

// A file beside the target that no one else has: one without a name where
// the file system makes them (named only once whole, so that a process ended
// meanwhile leaves nothing behind), else a hidden name of its own. The
// descriptor, or -1 with errno, and the name when it has one.
int OpenBeside(const std::string& folder, const std::string& name, std::string& temporary) {
  const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (unnamed >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
    return unnamed;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = HiddenName(folder, name, attempt);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) {
      return fd;
    }
  }
  return -1;
}

// Gives the unnamed file at fd a hidden name beside the target; 0 or the errno.
int NameUnnamed(int fd, const std::string& folder, const std::string& name, std::string& temporary) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = HiddenName(folder, name, attempt);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return 0;
    }
    if (errno != EEXIST) {
      temporary.clear();
      return errno;
    }
  }
  temporary.clear();
  return EEXIST;
}

} // namespace

int WriteAll(int fd, std::string_view text, const std::atomic<int>* stop) noexcept {
  struct stat file {};
  if (fstat(fd, &file) == 0 && S_ISREG(file.st_mode)) {
    return WriteToFile(fd, file, text, stop);
  }
  return WriteInPieces(fd, text, stop);
}

int InterruptWritesBy(int number) noexcept {
  struct sigaction action {};
  action.sa_handler = Ignore;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0; // no SA_RESTART: the interrupted write returns
  return sigaction(number, &action, nullptr) == 0 ? 0 : errno;
}

std::string WriteFile(const std::string& path, std::string_view bytes) {
  const std::string target = Resolved(path);
  struct stat old {};
  const bool exists = stat(target.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) {
    return WriteInPlace(target, bytes);
  }
  const auto [folder, name] = FolderAndName(target);
  std::string temporary;
  const int fd = OpenBeside(folder, name, temporary);
  if (fd < 0) {
    // A folder that takes no new file, though the file itself may be written.
    return errno == EACCES || errno == EPERM ? WriteInPlace(target, bytes) : std::strerror(errno);
  }
  if (exists) {
    fchmod(fd, old.st_mode & 07777);
  }
  // A file cut at the size limit is of no use: nothing is written then.
  int error = RoomUnderSizeLimit(0, bytes.size()) < bytes.size() ? EFBIG : WriteAll(fd, bytes);
  if (error == 0 && temporary.empty()) {
    error = NameUnnamed(fd, folder, name, temporary);
  }
  if (::close(fd) != 0 && error == 0) {
    error = errno;
  }
  if (error == 0 && rename(temporary.c_str(), target.c_str()) != 0) {
    error = errno;
  }
  if (error != 0 && !temporary.empty()) {
    unlink(temporary.c_str());
  }
  return error == 0 ? std::string() : std::strerror(error);
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat file {};
  if (stat(path.c_str(), &file) == 0) {
    return FileIdentity{file.st_dev, file.st_ino, {}};
  }
  if (errno != ENOENT) {
    return std::nullopt;
  }
  const auto [folder, name] = FolderAndName(Resolved(path));
  if (stat(folder.c_str(), &file) != 0) {
    return std::nullopt;
  }
  return FileIdentity{file.st_dev, file.st_ino, name};
}

std::string SameFileProblem(const std::vector<NamedFile>& files, int reportFd) {
  const auto named = [](const NamedFile& file) { return file.Role + " " + Quoted(file.Path); };
  struct stat null {};
  struct stat report {};
  const std::optional<FileIdentity> nullFile =
      stat("/dev/null", &null) == 0 ? std::optional(FileIdentity{null.st_dev, null.st_ino, {}}) : std::nullopt;
  const std::optional<FileIdentity> reportFile =
      fstat(reportFd, &report) == 0 ? std::optional(FileIdentity{report.st_dev, report.st_ino, {}}) : std::nullopt;
  std::vector<std::optional<FileIdentity>> identities;
  for (const auto& file : files) {
    identities.push_back(IdentityOf(file.Path));
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!identities[i] || identities[i] == nullFile) {
      continue;
    }
    if (identities[i] == reportFile) {
      return named(files[i]) + " is standard output, where the report goes";
    }
    for (std::size_t j = i + 1; j < files.size(); ++j) {
      if (identities[j] == identities[i] && !(files[i].Input && files[j].Input)) {
        return named(files[i]) + " and " + named(files[j]) + " are the same file";
      }
    }
  }
  return {};
}

} // namespace quorvan::lab
