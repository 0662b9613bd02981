#include "line_reader.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace quorvan::lab {

namespace {

// How long one wait for a slow writer lasts before the stop is asked again.
constexpr int PollMs = 50;
// The bytes read at a time.
constexpr std::size_t Chunk = std::size_t{64} << 10;

} // namespace

LineReader::LineReader(std::function<bool()> stopped, std::size_t most) : stopped_(std::move(stopped)), most_(most) {}

LineReader::~LineReader() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

bool LineReader::Open(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer where no stop can reach it.
  fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) {
    error_ = errno;
    return false;
  }
  return true;
}

LineReader::Got LineReader::Fill() {
  for (;;) {
    if (stopped_ && stopped_()) {
      return Got::Stopped;
    }
    pollfd watched{fd_, POLLIN, 0};
    const int ready = poll(&watched, 1, PollMs);
    if (ready < 0 && errno != EINTR) {
      error_ = errno;
      return Got::Failed;
    }
    // A FIFO that no writer has opened yet is not ready: it is waited for.
    if (ready <= 0 || (watched.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
      continue;
    }
    const std::size_t had = buffer_.size();
    buffer_.resize(had + Chunk);
    const ssize_t got = read(fd_, buffer_.data() + had, Chunk);
    buffer_.resize(had + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got > 0) {
      return Got::Line;
    }
    if (got == 0) {
      atEnd_ = true;
      return Got::End;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      error_ = errno;
      return Got::Failed;
    }
  }
}

LineReader::Got LineReader::Next(std::string& line) {
  std::size_t searched = start_;
  for (;;) {
    const std::size_t newline = buffer_.find('\n', searched);
    if (newline != std::string::npos) {
      if (newline - start_ > most_) {
        return Got::TooLong;
      }
      line.assign(buffer_, start_, newline - start_);
      start_ = newline + 1;
      lastEnded_ = true;
      return Got::Line;
    }
    if (buffer_.size() - start_ > most_) {
      return Got::TooLong;
    }
    if (atEnd_) {
      if (start_ == buffer_.size()) {
        return Got::End;
      }
      line.assign(buffer_, start_);
      start_ = buffer_.size();
      lastEnded_ = false;
      return Got::Line;
    }
    // Keep only the line being read before reading more.
    buffer_.erase(0, start_);
    start_ = 0;
    searched = buffer_.size();
    if (const Got got = Fill(); got != Got::Line && got != Got::End) {
      return got;
    }
  }
}

} // namespace quorvan::lab
