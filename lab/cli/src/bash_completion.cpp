/*
 * Builds the completion script as one string, so that what bash offers follows RequestOptions, the
 * table from which the command line itself is bound. The script holds a helper for comma lists,
 * then one function per command, then a dispatcher that finds the command and calls its function.
 * Flags, names and offers are pasted into the shell source unescaped, inside single quotes for the
 * word lists, so none may hold a single quote.
 */
#include "bash_completion.h"

#include <string_view>
#include <vector>

#include "request_options.h"

namespace quorvan::lab {

namespace {

struct Command {
  std::string_view Name;
  unsigned Bit;
  std::string_view Operands; // what a word that is not an option completes to
};

// Name is both the word typed and the end of a shell function's name: sync gives
// _quorvan_lab_sync, which CommandFunction defines and the dispatcher calls.
constexpr Command Commands[] = {
    {"sync", SyncCommand, ""},
    {"merge", MergeCommand, "_filedir '@(jsonl|json)'"},
    {"dynamics", DynamicsCommand, ""},
};

std::string Words(const std::vector<std::string_view>& words) {
  std::string text;
  for (const auto word : words) {
    if (!text.empty()) {
      text += ' ';
    }
    text.append(word);
  }
  return text;
}

bool IsList(OptionForm form) {
  return form == OptionForm::Words || form == OptionForm::TextList || form == OptionForm::Counts ||
         form == OptionForm::Values;
}

// What the completion does for the word after the option.
std::string ValueCompletion(const RequestOption& option) {
  if (option.Form == OptionForm::Path) {
    return option.Offers.empty() ? "_filedir" : "_filedir '@(" + std::string(option.Offers.front()) + ")'";
  }
  const auto& words = option.Names.empty() ? option.Offers : option.Names;
  if (words.empty()) {
    return ""; // a number, or a text of its own: nothing to offer
  }
  // With "geometric,maj" typed, the helper matches only "maj" and puts "geometric," back in front
  // of each match.
  if (IsList(option.Form)) {
    return "_quorvan_lab_list '" + Words(words) + "'";
  }
  // A first match that ends in a colon expects more text right after it, so bash is told to add no
  // space.
  return "COMPREPLY=($(compgen -W '" + Words(words) +
         "' -- \"$cur\"))\n"
         "            [[ ${COMPREPLY[0]-} == *: ]] && compopt -o nospace 2>/dev/null";
}

// The completion of one command: the value of the option before the word,
// else its options or its operands.
std::string CommandFunction(const Command& command) {
  std::string text = "_quorvan_lab_" + std::string(command.Name) + "()\n{\n    case $prev in\n";
  std::vector<std::string_view> flags{"-h", "--help"};
  for (const auto& option : RequestOptions()) {
    if ((option.Commands & command.Bit) == 0) {
      continue;
    }
    flags.push_back(option.Flag);
    text += "        " + std::string(option.Flag) + ")\n";
    if (const auto value = ValueCompletion(option); !value.empty()) {
      text += "            " + value + "\n";
    }
    // Returning even when there is nothing to offer keeps the flags from being suggested where a
    // value belongs.
    text += "            return\n            ;;\n";
  }
  // split is true when the word had the form --flag=value. Getting past the case then means the
  // flag is not one of this command's, so nothing is offered.
  text += "    esac\n    $split && return\n    if [[ $cur == -* ]]; then\n        COMPREPLY=($(compgen -W '" +
          Words(flags) + "' -- \"$cur\"))\n";
  if (!command.Operands.empty()) {
    text += "    else\n        " + std::string(command.Operands) + "\n";
  }
  return text + "    fi\n}\n\n";
}

} // namespace

std::string BashCompletion() {
  std::string text = R"(# bash completion for quorvan-lab                          -*- shell-script -*-
# Made by quorvan-lab-completion from the program's table of options.

# A comma list of words: the names before the last comma stay as typed.
_quorvan_lab_list()
{
    local given=
    [[ $cur == *,* ]] && given=${cur%,*},
    COMPREPLY=($(compgen -P "$given" -W "$1" -- "${cur##*,}"))
    compopt -o nospace 2>/dev/null
}

)";
  std::vector<std::string_view> names;
  for (const auto& command : Commands) {
    text += CommandFunction(command);
    names.push_back(command.Name);
  }
  // The locals declared here, cur, prev and split among them, are seen by the command functions
  // through bash's dynamic scope, so those must be called from here.
  text += R"(_quorvan_lab()
{
    local cur prev words cword split
    _init_completion -s || return

    # The command is the first word that is not an option.
    local i command=
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} != -* ]]; then
            command=${words[i]}
            break
        fi
    done
    case $command in
        '')
            COMPREPLY=($(compgen -W ')" +
          Words(names) + R"( -h --help --version' -- "$cur"))
            ;;
)";
  for (const auto& command : Commands) {
    text += "        " + std::string(command.Name) + ")\n            _quorvan_lab_" + std::string(command.Name) +
            "\n            ;;\n";
  }
  return text + R"(    esac
} &&
    complete -F _quorvan_lab quorvan-lab

# ex: filetype=sh
)";
}

} // namespace quorvan::lab
