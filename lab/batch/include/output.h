#pragma once

#include <sys/types.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvan::lab {

// Writes all of text to the file descriptor, again after an interruption or a
// short write; 0 when all was written, else the errno of the failure. Text
// that would pass a regular file's size limit is written only up to its last
// whole line that fits, and fails with EFBIG; a regular file that takes only
// part of it (a full disk) is cut back to its last whole line. Into a pipe,
// a terminal or a socket the text goes a few whole lines at a time, at most
// PIPE_BUF bytes where the lines allow, which a pipe takes whole or not at
// all. When `stop` is given and holds a value other than 0, a write that a
// signal interrupts ends the text with EINTR, leaving the lines written
// before it whole.
int WriteAll(int fd, std::string_view text, const std::atomic<int>* stop = nullptr) noexcept;

// Installs a handler that does nothing for the signal, without SA_RESTART,
// so that the signal ends a write blocked in the thread it is sent to; 0 or
// the errno of sigaction.
int InterruptWritesBy(int number) noexcept;

// Writes bytes to the file at path, replacing it, and checks every write and
// the close; empty when all was written, else what went wrong. A regular
// file (or a file yet to be made), through any symbolic links, is written
// beside itself and renamed over the old one once whole, so that a write
// that fails or is cut short leaves the old file as it was; a device or a
// pipe is written in place.
std::string WriteFile(const std::string& path, std::string_view bytes);

// A file as the file system knows it: an existing one by its device and
// inode, after following its links; one yet to be made by those of the
// folder it would be made in and its name there.
struct FileIdentity {
  dev_t Device = 0;
  ino_t Inode = 0;
  std::string Name; // empty for an existing file
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> IdentityOf(const std::string& path);

// A file a request writes or reads, as the command line names it.
struct NamedFile {
  std::string Role; // such as "--plot", or "the input"
  std::string Path;
  bool Input = false;
};

// Empty when no two of the files are one file, and none of those written is
// standard output (the descriptor given, where the report goes), else the
// refusal naming both. Two inputs may be one file, and /dev/null takes any.
std::string SameFileProblem(const std::vector<NamedFile>& files, int reportFd);

} // namespace quorvan::lab
