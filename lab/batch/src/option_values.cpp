#include <algorithm>
#include <string>

#include "message_text.h"
#include "request_options.h"
#include "value_readers.h"

namespace quorvan::lab {

namespace {

// The refusal of an option's value, named by the option.
Refusal Refused(const RequestOption& option, const std::string& why) {
  return Refuse(std::string(option.Flag) + ": " + why);
}

bool IsList(OptionForm form) noexcept {
  return form == OptionForm::Counts || form == OptionForm::Words || form == OptionForm::TextList;
}

// The texts of a value: a list's items, given as such or as one text with
// commas between them, none of them empty; a single value's one text.
Expected<std::vector<std::string>> ItemsOf(const RequestOption& option, const GivenValue& value) {
  if (const auto* items = std::get_if<std::vector<std::string>>(&value)) {
    if (std::find(items->begin(), items->end(), std::string()) != items->end()) {
      return Refused(option, "an empty item in the list");
    }
    return *items;
  }
  const auto& text = std::get<std::string>(value);
  if (!IsList(option.Form)) {
    return std::vector<std::string>{text};
  }
  auto items = ReadItems(text);
  if (!items) {
    return Refused(option, items.error());
  }
  return *items;
}

// A whole number of the option: its text read, or the number itself, within its limits.
Expected<std::uint64_t> CountOf(const RequestOption& option, const std::string* text, std::uint64_t number) {
  auto count = text != nullptr ? ReadNumberIn(*text, option.Least, option.Most)
                               : ReadNumberIn(std::to_string(number), option.Least, option.Most);
  if (!count) {
    return Refused(option, count.error());
  }
  return *count;
}

// The numbers of a Counts or Values option, each within its limits and once.
Expected<std::vector<std::uint64_t>> CountsOf(const RequestOption& option, const GivenValue& value) {
  if (const auto* text = std::get_if<std::string>(&value); text != nullptr && option.Form == OptionForm::Values) {
    auto list = ReadValueList(*text, static_cast<std::int32_t>(option.Most), option.AboveMost);
    if (!list) {
      return Refused(option, list.error());
    }
    return std::vector<std::uint64_t>(list->begin(), list->end());
  }
  std::vector<std::uint64_t> counts;
  const auto take = [&](const std::string* text, std::uint64_t number) -> Expected<void> {
    auto count = CountOf(option, text, number);
    if (!count) {
      return count.refusal();
    }
    if (std::find(counts.begin(), counts.end(), *count) != counts.end()) {
      return Refused(option, std::to_string(*count) + " is given twice");
    }
    counts.push_back(*count);
    return {};
  };
  if (const auto* numbers = std::get_if<std::vector<std::uint64_t>>(&value)) {
    for (const auto number : *numbers) {
      if (auto taken = take(nullptr, number); !taken) {
        return taken.refusal();
      }
    }
  } else if (const auto* number = std::get_if<std::uint64_t>(&value)) {
    if (auto taken = take(nullptr, *number); !taken) {
      return taken.refusal();
    }
  } else {
    auto items = ItemsOf(option, value);
    if (!items) {
      return items.refusal();
    }
    for (const auto& item : *items) {
      if (auto taken = take(&item, 0); !taken) {
        return taken.refusal();
      }
    }
  }
  if (option.Form == OptionForm::Values && counts.size() > static_cast<std::size_t>(MostValues)) {
    return Refused(option, "a list may hold at most " + std::to_string(MostValues) + " values");
  }
  return counts;
}

// The indices in the option's names of the words given, each once.
Expected<std::vector<std::size_t>> WordsOf(const RequestOption& option, const GivenValue& value) {
  std::vector<std::size_t> indices;
  auto items = ItemsOf(option, value);
  if (!items) {
    return items.refusal();
  }
  for (auto it = items->begin(); it != items->end(); ++it) {
    auto index = WordOf(option, *it);
    if (!index) {
      return Refused(option, index.error());
    }
    if (std::find(items->begin(), it, *it) != it) {
      return Refused(option, Quoted(*it) + " is given twice");
    }
    indices.push_back(*index);
  }
  return indices;
}

// Whether the value's alternative is one the option's form takes.
bool FitsForm(const RequestOption& option, const GivenValue& value) {
  switch (option.Form) {
  case OptionForm::Count:
    return !std::holds_alternative<std::vector<std::uint64_t>>(value) &&
           !std::holds_alternative<std::vector<std::string>>(value);
  case OptionForm::Counts:
  case OptionForm::Values:
    return true;
  case OptionForm::Word:
  case OptionForm::Path:
  case OptionForm::Text:
    return std::holds_alternative<std::string>(value);
  case OptionForm::Words:
  case OptionForm::TextList:
    return std::holds_alternative<std::string>(value) || std::holds_alternative<std::vector<std::string>>(value);
  }
  return false;
}

} // namespace

Expected<std::size_t> WordOf(const RequestOption& option, std::string_view word) {
  const auto& names = option.Names;
  if (const auto found = std::find(names.begin(), names.end(), word); found != names.end()) {
    return static_cast<std::size_t>(found - names.begin());
  }
  const std::vector<std::string> words(names.begin(), names.end());
  return Refuse("expected " + Choices(words) + ", got " + Quoted(word) + DidYouMean(word, words));
}

Expected<void> SetOption(const RequestOption& option, const GivenValue& value, LabSettings& settings) {
  if (!FitsForm(option, value)) {
    return Refused(option, "takes " + std::string(option.Placeholder));
  }
  switch (option.Form) {
  case OptionForm::Count: {
    const auto* text = std::get_if<std::string>(&value);
    auto count = CountOf(option, text, text == nullptr ? std::get<std::uint64_t>(value) : 0);
    if (!count) {
      return count.refusal();
    }
    std::get<void (*)(LabSettings&, std::uint64_t)>(option.Set)(settings, *count);
    return {};
  }
  case OptionForm::Counts:
  case OptionForm::Values: {
    auto counts = CountsOf(option, value);
    if (!counts) {
      return counts.refusal();
    }
    std::get<void (*)(LabSettings&, std::span<const std::uint64_t>)>(option.Set)(settings, *counts);
    return {};
  }
  case OptionForm::Word:
  case OptionForm::Words: {
    auto words = WordsOf(option, value);
    if (!words) {
      return words.refusal();
    }
    std::get<void (*)(LabSettings&, const std::vector<std::size_t>&)>(option.Set)(settings, *words);
    return {};
  }
  case OptionForm::Path:
    std::get<void (*)(LabSettings&, const std::string&)>(option.Set)(settings, std::get<std::string>(value));
    return {};
  case OptionForm::Text:
  case OptionForm::TextList: {
    auto items = ItemsOf(option, value);
    if (!items) {
      return items.refusal();
    }
    return std::get<Expected<void> (*)(LabSettings&, const std::vector<std::string>&)>(option.Set)(settings, *items);
  }
  }
  return {};
}

} // namespace quorvan::lab
