// Writes the manual's reference of quorvan-lab as MyST Markdown: every
// option of every command as the command line defines it, every column of
// the output table with the meaning the manual gives it, and the exit
// statuses as the help states them. The options come from the CLI11 App
// that ParseCommandLine builds, so --help, the manual page and the manual
// read the same text.
//
// Usage: lab_reference COLUMN_MEANINGS OUTPUT
// COLUMN_MEANINGS holds one entry per column, "key: meaning" with
// continuation lines indented; a column without a meaning, or a meaning of
// no column, is refused with exit status 1.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "columns.h"
#include "options.h"
#include "resources.h"

using namespace quorvan::lab;

namespace {

// The machine the limits that depend on it are shown for, so that the
// manual is the same wherever it is built.
constexpr std::int32_t ShownCores = 4;

MachineResources ShownMachine() {
  MachineResources machine;
  machine.Cores = ShownCores;
  machine.Cpus = ShownCores;
  machine.MemoryBytes = std::uint64_t{16} << 30;
  return machine;
}

// Text of the help as Markdown that reads as written: every character that
// Markdown could take for markup is escaped.
std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (std::string_view("\\`*_{}[]<>#|~$^").find(c) != std::string_view::npos) {
      out += '\\';
    }
    out += c;
  }
  return out;
}

// The paragraphs of a help text, split at its blank lines.
std::vector<std::string> Paragraphs(const std::string& text) {
  std::vector<std::string> paragraphs;
  std::istringstream lines(text);
  std::string line, paragraph;
  while (std::getline(lines, line)) {
    if (line.empty()) {
      paragraphs.push_back(paragraph);
      paragraph.clear();
    } else {
      paragraph += (paragraph.empty() ? "" : "\n") + line;
    }
  }
  if (!paragraph.empty()) {
    paragraphs.push_back(paragraph);
  }
  return paragraphs;
}

// The items of a sentence listed with semicolons, outside parentheses.
std::vector<std::string> Items(std::string_view sentence) {
  std::vector<std::string> items{""};
  int depth = 0;
  for (std::size_t i = 0; i < sentence.size(); ++i) {
    const char c = sentence[i];
    depth += c == '(' ? 1 : c == ')' ? -1 : 0;
    if (c == ';' && depth == 0 && i + 1 < sentence.size() && sentence[i + 1] == ' ') {
      items.emplace_back();
      ++i;
    } else {
      items.back() += c;
    }
  }
  return items;
}

// The help text with each option of the command it names written as a link
// to that option, the rest escaped.
std::string Linked(std::string_view text, const CLI::App& command) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const bool starts = text.substr(i).starts_with("--") && (i == 0 || !std::isalnum(text[i - 1]));
    const auto end = starts ? text.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-", i + 2) : i;
    const auto name = text.substr(i, std::min(end, text.size()) - i);
    if (starts && name.size() > 2 && command.get_option_no_throw(std::string(name)) != nullptr) {
      out += "{option}`" + std::string(name) + "`";
      i += name.size();
    } else {
      out += Escaped(text.substr(i, 1));
      ++i;
    }
  }
  return out;
}

std::string Signature(const CLI::Option& option) {
  std::string names;
  for (const auto& name : option.get_snames()) {
    names += (names.empty() ? "-" : ", -") + name;
  }
  for (const auto& name : option.get_lnames()) {
    names += (names.empty() ? "--" : ", --") + name;
  }
  if (names.empty()) {
    names = option.get_name();
  }
  const auto type = option.get_type_name();
  return type.empty() || option.get_type_size_max() == 0 ? names : names + " " + type;
}

void WriteOption(std::ostream& out, const CLI::Option& option, const CLI::App& command) {
  out << "```{option} " << Signature(option) << "\n" << Linked(option.get_description(), command) << "\n";
  if (const auto given = option.get_default_str(); !given.empty()) {
    out << "\nDefault: `" << given << "`.\n";
  }
  for (const auto* needed : option.get_needs()) {
    out << "\nOnly together with `" << needed->get_name() << "`.\n";
  }
  if (option.get_required()) {
    out << "\nRequired" << (option.get_items_expected_max() > 1 ? ": one or more." : ".") << "\n";
  }
  out << "```\n\n";
}

void WriteCommand(std::ostream& out, const CLI::App& command, const std::string& program) {
  out << "(lab-" << command.get_name() << ")=\n## `" << program << "`\n\n"
      << "```{program} " << program << "\n```\n\n"
      << Linked(command.get_description(), command) << "\n\n";
  for (const auto* option : command.get_options()) {
    WriteOption(out, *option, command);
  }
}

// The meanings of the columns, read from the manual's file.
std::map<std::string, std::string, std::less<>> ReadMeanings(std::istream& in) {
  std::map<std::string, std::string, std::less<>> meanings;
  std::string line, key;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') {
      continue;
    }
    if (line.front() == ' ') {
      meanings[key] += " " + line.substr(line.find_first_not_of(' '));
    } else if (const auto colon = line.find(": "); colon != std::string::npos) {
      key = line.substr(0, colon);
      meanings[key] = line.substr(colon + 2);
    }
  }
  return meanings;
}

std::string Records(const Column& column) {
  std::string records = column.OfShape != nullptr ? "shape" : "";
  if (column.OfFit != nullptr) {
    records += records.empty() ? "fit" : ", fit";
  }
  return records;
}

std::string TableCell(const Column& column) {
  if (column.Title.empty()) {
    return "-";
  }
  std::string cell = "`" + std::string(column.TableName()) + "` (" + Escaped(column.Title) + ")";
  if (column.AttackOnly) {
    cell += ", with an attack";
  }
  if (column.Sweep != Sweeps::None) {
    cell += ", by default when swept";
  }
  return cell;
}

// The table's default columns in the order it takes them.
std::string DefaultOrder() {
  std::vector<const Column*> shown;
  for (const auto& column : Columns()) {
    if (!column.Title.empty()) {
      shown.push_back(&column);
    }
  }
  std::stable_sort(shown.begin(), shown.end(), [](const Column* a, const Column* b) { return a->Rank < b->Rank; });
  std::string order;
  for (const auto* column : shown) {
    order += (order.empty() ? "`" : ", `") + std::string(column->TableName()) + "`";
  }
  return "Without `--columns` the table takes the columns that apply to the request (those of an attack only with "
         "`--attack`, those of a choice only when the request sweeps it) in this order of their names, each while the "
         "line still "
         "fits " +
         std::to_string(TableWidth) + " characters: " + order + ".";
}

// Every column in output order, or the keys that lack a meaning or that
// name no column.
std::string WriteColumns(std::ostream& out, std::map<std::string, std::string, std::less<>> meanings) {
  out << "(lab-columns)=\n## Columns\n\n"
         "Every column of the CSV, JSON and JSON Lines output, in output order, with the records that fill "
         "it and its name for `--columns` (with its heading in the table).\n\n"
         "| key | records | table | meaning |\n|---|---|---|---|\n";
  std::string missing;
  for (const auto& column : Columns()) {
    const auto meaning = meanings.find(column.Key);
    if (meaning == meanings.end()) {
      missing += " " + std::string(column.Key);
      continue;
    }
    out << "| `" << column.Key << "` | " << Records(column) << " | " << TableCell(column) << " | " << meaning->second
        << " |\n";
    meanings.erase(meaning);
  }
  for (const auto& [key, meaning] : meanings) {
    missing += " " + key + " (no such column)";
  }
  out << "\n" << DefaultOrder() << "\n\n";
  return missing;
}

// Where the status of an item such as "130 or 143 when ..." ends: after its
// leading numbers.
std::size_t StatusEnd(std::string_view item) {
  std::size_t end = item.find_first_not_of("0123456789");
  if (end != std::string_view::npos && item.substr(end).starts_with(" or ")) {
    end = item.find_first_not_of("0123456789", end + 4);
  }
  return std::min(end, item.size());
}

// The help's closing notes: the exit statuses as a list, the rest as they
// stand; `command` names a subcommand whose help has notes of its own.
void WriteNotes(std::ostream& out, const std::string& footer, const std::string& command = {}) {
  constexpr std::string_view Exit = "Exit status: ";
  const std::string anchor = command.empty() ? "lab" : "lab-" + command;
  const std::string of = command.empty() ? "" : " of " + command;
  std::ostringstream notes;
  for (const auto& paragraph : Paragraphs(footer)) {
    if (paragraph.starts_with(Exit)) {
      out << "(" << anchor << "-exit-status)=\n## Exit status" << of << "\n\n";
      for (const auto& item : Items(std::string_view(paragraph).substr(Exit.size()))) {
        const auto end = StatusEnd(item);
        out << "- **" << item.substr(0, end) << "**" << Escaped(item.substr(end)) << "\n";
      }
      out << "\n";
    } else if (paragraph.starts_with("Examples:")) {
      notes << "```text\n" << paragraph << "\n```\n\n";
    } else {
      notes << Escaped(paragraph) << "\n\n";
    }
  }
  out << "(" << anchor << "-help-notes)=\n## Notes of the help" << of << "\n\n" << notes.str();
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: lab_reference COLUMN_MEANINGS OUTPUT\n";
    return 2;
  }
  std::ifstream meaningsFile(argv[1]);
  if (!meaningsFile) {
    std::cerr << "lab_reference: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ostringstream out;
  std::string missing;
  const auto write = [&](const CLI::App& app) {
    out << "# `quorvan-lab` reference\n\n"
        << "This page is made from the definition of `quorvan-lab`'s command line and its column table, the "
           "same definition that `--help`, the manual page and the bash completion are made from. Limits "
           "that depend on the machine are those of a machine of "
        << ShownCores << " cores.\n\n";
    WriteCommand(out, app, "quorvan-lab");
    for (const auto* command : app.get_subcommands({})) {
      WriteCommand(out, *command, "quorvan-lab " + command->get_name());
    }
    missing = WriteColumns(out, ReadMeanings(meaningsFile));
    WriteNotes(out, app.get_footer());
    for (const auto* command : app.get_subcommands({})) {
      if (command->get_footer() != app.get_footer() && !command->get_footer().empty()) {
        WriteNotes(out, command->get_footer(), command->get_name());
      }
    }
  };
  ParseCommandLine({"--version"}, ShownMachine(), 80, write);
  if (!missing.empty()) {
    std::cerr << "lab_reference: columns without a meaning in " << argv[1] << ":" << missing << "\n";
    return 1;
  }
  std::ofstream file(argv[2]);
  file << out.str();
  return file.flush() ? 0 : 1;
}
