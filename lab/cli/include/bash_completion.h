#pragma once

#include <string>

namespace quorvan::lab {

// The bash completion of quorvan-lab, made from the table of its options:
// the commands, each command's options, the words of those that take one of
// a few, and the files of those that name one.
std::string BashCompletion();

} // namespace quorvan::lab
