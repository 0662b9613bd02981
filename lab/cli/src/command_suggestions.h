#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <utility>
#include <vector>

// What the command line says of arguments it cannot take: the option an
// argument names, the nearest option or command to a slip of the keys, and
// whose option one of another command is.
namespace quorvan::lab {

// The option of the command that an argument names, as --name, --name=value,
// -N or -Nvalue, with the value written in the same argument; no option when
// it names none.
std::pair<const CLI::Option*, std::string> OptionNamed(const CLI::App& command, const std::string& argument);

// Why no command was run: none was given, or the first argument names none
// (with the nearest command or option when it is a slip of the keys away).
std::string CommandProblem(CLI::App& app);

// The refusal of arguments the command does not take, naming the first few,
// the option one may have meant and the command whose option it is.
std::string ExtrasProblem(const CLI::App& command, const std::vector<std::string>& extras);

} // namespace quorvan::lab
