#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "expected.h"
#include "resources.h"
#include "settings.h"

namespace quorvan::lab {

// The commands of the lab an option belongs to, as a set of bits.
enum CommandBit : unsigned {
  SyncCommand = 1U << 0,
  MergeCommand = 1U << 1,
  DynamicsCommand = 1U << 2,
};

// How an option's value is written, which every face reads it by.
enum class OptionForm {
  Count,    // a whole number from Least to Most
  Counts,   // a comma list of whole numbers from Least to Most, each once
  Values,   // a number, a range a..b or a list of them, each from 1 to Most and once
  Word,     // one of Words
  Words,    // a comma list of Words, each once
  Path,     // the name of a file
  Text,     // a text the option's own reader takes, once the grid is known
  TextList, // a comma list of such texts
};

// A value as a face has it before the request takes it: a whole number, a
// list of them, a text or a list of texts. The command line gives texts for
// Values, Text and Words; Python may give the numbers themselves.
using GivenValue = std::variant<std::uint64_t, std::vector<std::uint64_t>, std::string, std::vector<std::string>>;

// What an option does to the request once its value is read. Exactly one
// kind of setter fits each form: Count takes the number; Counts and Values
// the list; Word and Words the index of each word in Words; Path the file
// name; Text and TextList the texts, read by the setter itself with the grid
// known, refusing what they cannot take.
using OptionSetter =
    std::variant<void (*)(LabSettings&, std::uint64_t), void (*)(LabSettings&, std::span<const std::uint64_t>),
                 void (*)(LabSettings&, const std::vector<std::size_t>&), void (*)(LabSettings&, const std::string&),
                 Expected<void> (*)(LabSettings&, const std::vector<std::string>&)>;

// One option of a request: its names on every face, its help, its limits and
// what it sets.
struct RequestOption {
  std::string_view Flag{};        // on the command line, such as --runs or -K
  std::string_view Keyword{};     // in Python, such as runs or K
  std::string_view Placeholder{}; // the help's word for its value, such as NUMBER
  std::string Help{};
  std::string Default{}; // as the help shows it; empty: none shown
  OptionForm Form = OptionForm::Count;
  unsigned Commands = SyncCommand | DynamicsCommand;
  std::uint64_t Least = 0; // Count and Counts: the least value
  std::uint64_t Most = 0;  // Count, Counts and Values: the largest
  // Count: the largest on the machine the request runs on, where that is less; null: Most.
  std::uint64_t (*MostOn)(const MachineResources&) = nullptr;
  std::string AboveMost{};               // Values: why a value above Most is refused
  std::vector<std::string_view> Names{}; // Word and Words: the words, in the help's order
  OptionSetter Set{};
  bool Sweeps = false; // a list of it makes a row of its own for each value
  // What a shell's completion offers: Path, the extensions of the files it
  // names, such as png|svg|pdf (empty: any file); Text and TextList, the
  // words their syntax starts with (a word ending in ':' goes on).
  std::vector<std::string_view> Offers{};
};

// Every option of the lab's commands, in the help's order.
std::span<const RequestOption> RequestOptions();

// The option of the command with that flag, such as --runs; null when there is none.
const RequestOption* FindOption(std::string_view flag, unsigned command) noexcept;

// The option of the command with that Python keyword, such as runs; null when there is none.
const RequestOption* FindKeyword(std::string_view keyword, unsigned command) noexcept;

// Reads the value given for the option by its form, checks it against the
// option's limits and sets it into the settings. The refusal names the option.
Expected<void> SetOption(const RequestOption& option, const GivenValue& value, LabSettings& settings);

// The index of word in the option's names, or the refusal that lists them
// (and the nearest, when one is near).
Expected<std::size_t> WordOf(const RequestOption& option, std::string_view word);

} // namespace quorvan::lab
