#pragma once

#include <string>
#include <string_view>

namespace quorvan::lab {

// Writes all of text to the file descriptor, again after an interruption or a
// short write; 0 when all was written, else the errno of the failure. Text
// that would pass a regular file's size limit is written only up to its last
// whole line that fits, and fails with EFBIG.
int WriteAll(int fd, std::string_view text) noexcept;

// Writes bytes to the file at path, replacing it, and checks every write and
// the close; empty when all was written, else what went wrong.
std::string WriteFile(const std::string& path, std::string_view bytes);

} // namespace quorvan::lab
