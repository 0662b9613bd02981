#include "command_suggestions.h"

#include <algorithm>

#include "message_text.h"

namespace quorvan::lab {

namespace {

// Every name of the command's options, as the command line writes them.
std::vector<std::string> OptionNames(const CLI::App& command) {
  std::vector<std::string> names;
  for (const auto* option : command.get_options()) {
    for (const auto& name : option->get_lnames()) {
      names.push_back("--" + name);
    }
    for (const auto& name : option->get_snames()) {
      names.push_back("-" + name);
    }
  }
  return names;
}

// The option the first argument that looks like one may have meant, as
// " (did you mean X?)", or nothing.
std::string OptionSuggestion(const CLI::App& command, const std::vector<std::string>& arguments) {
  for (const auto& argument : arguments) {
    std::string name, value;
    if (CLI::detail::split_long(argument, name, value)) {
      return DidYouMean("--" + name, OptionNames(command));
    }
    if (CLI::detail::split_short(argument, name, value)) {
      return DidYouMean("-" + name, OptionNames(command));
    }
  }
  return {};
}

// When an argument is an option of another command of the program, and not
// of this one, says whose it is: merge takes the request from its parts.
std::string OtherCommandsOption(const CLI::App& command, const std::vector<std::string>& arguments) {
  const CLI::App* program = command.get_parent();
  for (const auto& argument : arguments) {
    std::string name, value;
    if (program == nullptr || !CLI::detail::split_long(argument, name, value)) {
      continue;
    }
    for (const CLI::App* other : program->get_subcommands([](const CLI::App*) { return true; })) {
      if (other != &command && other->get_option_no_throw("--" + name) != nullptr) {
        return " (--" + name + " is an option of " + other->get_name() + ", not of " + command.get_name() + ")";
      }
    }
  }
  return {};
}

// The most arguments a refusal of unexpected ones names.
inline constexpr std::size_t ExtrasNamed = 3;

} // namespace

std::pair<const CLI::Option*, std::string> OptionNamed(const CLI::App& command, const std::string& argument) {
  std::string name, value;
  if (CLI::detail::split_long(argument, name, value)) {
    return {command.get_option_no_throw("--" + name), value};
  }
  if (CLI::detail::split_short(argument, name, value)) {
    return {command.get_option_no_throw("-" + name), value};
  }
  return {nullptr, {}};
}

std::string CommandProblem(CLI::App& app) {
  std::vector<std::string> names;
  for (const auto* command : app.get_subcommands({})) {
    names.push_back(command->get_name());
  }
  const std::string commands = "expected a command: " + Choices(names);
  const auto extras = app.remaining();
  if (extras.empty()) {
    return commands + " (quorvan-lab --help tells more)";
  }
  const std::string& first = extras.front();
  if (first.rfind('-', 0) == 0) {
    return "expected a command before " + Quoted(first) + OptionSuggestion(app, {first}) + ": " + Choices(names);
  }
  return "unknown command " + Quoted(first) + DidYouMean(first, names) + "; " + commands;
}

std::string ExtrasProblem(const CLI::App& command, const std::vector<std::string>& extras) {
  std::string message = "not expected:";
  for (std::size_t i = 0; i < std::min(extras.size(), ExtrasNamed); ++i) {
    message += ' ';
    message += Quoted(extras[i]);
  }
  if (extras.size() > ExtrasNamed) {
    message += " and " + std::to_string(extras.size() - ExtrasNamed) + " more";
  }
  return message + OptionSuggestion(command, extras) + OtherCommandsOption(command, extras);
}

} // namespace quorvan::lab
