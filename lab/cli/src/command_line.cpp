#include <CLI/CLI.hpp>

#include <algorithm>
#include <deque>
#include <memory>

#include "command_help.h"
#include "command_suggestions.h"
#include "options.h"

namespace quorvan::lab {

namespace {

// An option of the table on one command of the command line, with the
// variable its value is bound to: a number for Count, the text for the others.
struct BoundOption {
  const RequestOption* Option = nullptr;
  CLI::Option* Given = nullptr;
  std::uint64_t Number = 0;
  std::string Text;

  GivenValue Value() const { return Option->Form == OptionForm::Count ? GivenValue(Number) : GivenValue(Text); }
};

// A command of the lab with the options of the table that belong to it.
struct BoundCommand {
  CLI::App* App = nullptr;
  unsigned Bit = 0;
  std::deque<BoundOption> Options; // a deque: CLI11 holds the addresses of their variables
};

// A transform that reads a number as the lab writes numbers (decimal, or
// hexadecimal after 0x) within the option's limits and hands CLI11 its
// decimal form, which CLI11 stores in the typed variable.
CLI::Validator NumberIn(const RequestOption& option, const MachineResources& machine) {
  const std::uint64_t most = option.MostOn != nullptr ? std::min(option.Most, option.MostOn(machine)) : option.Most;
  return CLI::Validator(
      [least = option.Least, most](std::string& text) {
        auto number = ReadNumberIn(text, least, most);
        if (!number) {
          return number.error();
        }
        text = std::to_string(*number);
        return std::string();
      },
      "");
}

// The help of an option, with what the machine it runs on allows where that matters.
std::string HelpOf(const RequestOption& option, const MachineResources& machine) {
  if (option.MostOn == nullptr) {
    return option.Help;
  }
  return option.Help + " (here " + std::to_string(option.Least) + " to " + std::to_string(option.MostOn(machine)) + ")";
}

// Adds each option of the table that belongs to the command.
void BindOptions(BoundCommand& command, const MachineResources& machine) {
  for (const auto& option : RequestOptions()) {
    if ((option.Commands & command.Bit) == 0) {
      continue;
    }
    auto& bound = command.Options.emplace_back();
    bound.Option = &option;
    auto* given = option.Form == OptionForm::Count
                      ? command.App->add_option(std::string(option.Flag), bound.Number, HelpOf(option, machine))
                      : command.App->add_option(std::string(option.Flag), bound.Text, HelpOf(option, machine));
    given->type_name(std::string(option.Placeholder))->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    if (!option.Default.empty()) {
      given->default_str(option.Default);
    }
    bound.Given = given;
  }
  // A value that is one of the options, as in --runs --seed 3, means the
  // option before it was given none; checked first, so that it is named as such.
  const CLI::Validator notAnOption(
      [app = command.App](const std::string& value) {
        return OptionNamed(*app, value).first == nullptr ? std::string()
                                                         : "needs a value, got the option " + Quoted(value);
      },
      "");
  for (auto& bound : command.Options) {
    if (bound.Option->Form == OptionForm::Count) {
      bound.Given->transform(NumberIn(*bound.Option, machine));
    }
    // A transform goes before the validators added earlier.
    bound.Given->transform(notAnOption);
  }
}

// The options given on the command, in the table's order, with their values.
std::vector<GivenOption> GivenOn(const BoundCommand& command) {
  std::vector<GivenOption> given;
  for (const auto& bound : command.Options) {
    if (bound.Given->count() > 0) {
      given.emplace_back(bound.Option, bound.Value());
    }
  }
  return given;
}

// The refusal of a parse that CLI11 stopped: an option without its value,
// one given twice, or what CLI11 says.
std::string ParseProblem(const CLI::ParseError& error, const std::vector<BoundCommand>& commands,
                         const std::vector<std::string>& args, CLI::App& app) {
  for (const auto& command : commands) {
    if (!command.App->parsed()) {
      continue;
    }
    if (const auto [option, value] = OptionNamed(*command.App, args.empty() ? "" : args.back());
        dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && option != nullptr && value.empty()) {
      return option->get_name() + ": needs a value";
    }
    for (const auto& bound : command.Options) {
      if (bound.Given->count() > 1) {
        return bound.Given->get_name() + ": given " + std::to_string(bound.Given->count()) + " times, at most once";
      }
    }
    return error.what();
  }
  return CommandProblem(app);
}

// The command line after it was parsed: the merge of files, or the request of sync or dynamics.
ParsedCommandLine ReadCommand(const BoundCommand& command, const std::vector<std::string>& files,
                              const MachineResources& machine, ParsedCommandLine parsed) {
  const auto refuse = [&parsed](const std::string& message) {
    parsed.ExitStatus = 2;
    parsed.Message = OneLine(message);
    return parsed;
  };
  if (const auto extras = command.App->remaining(true); !extras.empty()) {
    return refuse(ExtrasProblem(*command.App, extras));
  }
  const auto given = GivenOn(command);
  if (command.Bit != MergeCommand) {
    auto request = MakeRequest(command.Bit, given, machine);
    if (!request) {
      return refuse(request.error());
    }
    parsed.Settings = std::move(request->Settings);
    parsed.Warning = std::move(request->Warning);
    if (command.Bit == DynamicsCommand) {
      parsed.Dynamics = DynamicsRequest{parsed.Settings.Dynamics, parsed.Settings.PlotPath};
    }
    parsed.Run = true;
    return parsed;
  }
  // Merge takes the request from its parts: here only what it writes, and
  // the figure's options, which need the merged grid.
  GivenOptions flags;
  for (const auto& [option, value] : given) {
    flags.Flags.push_back(option->Flag);
    const bool figure = option->Form == OptionForm::Text || option->Form == OptionForm::TextList;
    if (figure) {
      parsed.MergeFigures.emplace_back(option, value);
    } else if (auto set = SetOption(*option, value, parsed.Settings); !set) {
      return refuse(set.error());
    }
  }
  if (flags.Has("--columns") && parsed.Settings.Format != OutputFormat::Table) {
    return refuse("--columns chooses the table's columns; --format " +
                  std::string(NameOf(FormatNames, parsed.Settings.Format)) + " writes every column");
  }
  if (flags.Has("--plot") && PlotFormatOf(parsed.Settings.PlotPath) == PlotFormat::Unknown) {
    return refuse("--plot: the file name must end in .png, .svg or .pdf, got " + Quoted(parsed.Settings.PlotPath));
  }
  if (auto named = flags.Has("--fits-out") ? CheckFileName("--fits-out", parsed.Settings.FitsPath) : Expected<void>();
      !named) {
    return refuse(named.error());
  }
  parsed.MergeFiles = files;
  parsed.Run = true;
  return parsed;
}

} // namespace

Expected<void> SetMergeFigures(const std::vector<GivenOption>& given, LabSettings& settings) {
  GivenOptions flags;
  for (const auto& [option, value] : given) {
    if (auto set = SetOption(*option, value, settings); !set) {
      return set;
    }
    flags.Flags.push_back(option->Flag);
  }
  return CheckFigureOptions(settings, flags);
}

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args, const MachineResources& machine,
                                   std::size_t helpWidth, const std::function<void(const CLI::App&)>& inspect) {
  ParsedCommandLine parsed;
  CLI::App app{ProgramDescription(), "quorvan-lab"};
  app.formatter(std::make_shared<WrappingFormatter>(std::max(helpWidth, MinimumHelpWidth)));
  app.require_subcommand(1);
  app.allow_extras();
  app.set_version_flag("--version", "quorvan-lab " + std::string(ProgramVersion()));
  // The whole program's help explains sync's figures; each command's ends with its own.
  app.footer(SyncFooter());

  std::vector<BoundCommand> commands;
  const auto addCommand = [&](const char* name, unsigned bit, const std::string& description,
                              const std::string& footer) -> BoundCommand& {
    auto& command = commands.emplace_back();
    command.App = app.add_subcommand(name, description);
    command.App->allow_extras();
    command.App->formatter(app.get_formatter());
    command.App->footer(footer);
    command.Bit = bit;
    return command;
  };
  commands.reserve(3);
  addCommand("sync", SyncCommand, SyncDescription(), SyncFooter());
  auto& merge = addCommand("merge", MergeCommand, MergeDescription(), MergeFooter());
  addCommand("dynamics", DynamicsCommand, DynamicsDescription(), DynamicsFooter());
  // A file that cannot be read is named by merge as it opens it, after every option is checked.
  std::vector<std::string> files;
  merge.App->add_option("FILE", files, "a JSON Lines file of sync's rows or runs")->required()->type_name("FILE...");
  for (auto& command : commands) {
    BindOptions(command, machine);
  }
  if (inspect) {
    inspect(app);
  }
  const auto refuse = [&parsed](const std::string& message) {
    parsed.ExitStatus = 2;
    parsed.Message = OneLine(message);
    return parsed;
  };
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    const bool one = std::any_of(commands.begin(), commands.end(), [](const auto& c) { return c.App->parsed(); });
    parsed.Message = one ? app.help() : app.help("", CLI::AppFormatMode::All);
    return parsed;
  } catch (const CLI::CallForVersion& version) {
    parsed.Message = std::string(version.what()) + "\n";
    return parsed;
  } catch (const CLI::ParseError& e) {
    return refuse(ParseProblem(e, commands, args, app));
  }
  for (const auto& command : commands) {
    if (command.App->parsed()) {
      return ReadCommand(command, files, machine, std::move(parsed));
    }
  }
  return refuse(CommandProblem(app));
}

} // namespace quorvan::lab
