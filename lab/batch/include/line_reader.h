#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace quorvan::lab {

// The most bytes a record of the lab's JSON Lines files may take: far above
// the largest settings record a request can make, far below what reading a
// line of it would need to stop a machine.
inline constexpr std::size_t MostRecordBytes = std::size_t{16} << 20;

// Reads a file line by line, never blocking for long: a pipe or FIFO with no
// writer yet is waited for in short polls, between which `stopped` is asked,
// so that a stop ends the reading at once. A line longer than the limit ends
// the reading instead of filling the memory.
class LineReader {
public:
  enum class Got {
    Line,    // `line` holds the next line, without its newline
    End,     // no more lines
    Stopped, // `stopped` said so
    TooLong, // the next line is longer than the limit
    Failed,  // the file cannot be read further: Error() tells why
  };

  LineReader(std::function<bool()> stopped, std::size_t most = MostRecordBytes);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Opens the file; false, with Error() set, when it cannot be.
  bool Open(const std::string& path);
  Got Next(std::string& line);

  // Whether the last line read ended with a newline (a file cut while it was
  // written ends with a line that does not).
  bool LastLineEnded() const noexcept { return lastEnded_; }
  int Error() const noexcept { return error_; }

private:
  // Fills the buffer with more of the file; Line when bytes came.
  Got Fill();

  std::function<bool()> stopped_;
  std::size_t most_;
  int fd_ = -1;
  int error_ = 0;
  bool atEnd_ = false;
  bool lastEnded_ = true;
  std::string buffer_;
  std::size_t start_ = 0; // where the next line begins in buffer_
};

} // namespace quorvan::lab
