#include "keywords.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "report.h"
#include "request_options.h"
#include "request_rules.h"
#include "resources.h"
#include "value_readers.h"

namespace quorvan::python {

namespace py = pybind11;
using namespace quorvan::lab;

namespace {

// The name of a value's type for messages, such as int or bool_; None for None.
std::string KindOf(py::handle value) {
  return value.is_none() ? "None" : py::type::handle_of(value).attr("__name__").cast<std::string>();
}

// Python's bool and NumPy's, which are numbers to Python but never a count to the lab.
bool IsBool(py::handle value) {
  const std::string_view type = Py_TYPE(value.ptr())->tp_name;
  return PyBool_Check(value.ptr()) || type == "numpy.bool_" || type == "numpy.bool";
}

// An int, a NumPy integer or anything else that is a whole number by
// __index__, but not a bool, nor an array of more than one dimension.
bool IsWhole(py::handle value) {
  return !IsBool(value) && PyIndex_Check(value.ptr()) != 0 &&
         (!py::hasattr(value, "ndim") || value.attr("ndim").cast<int>() == 0);
}

bool IsReal(py::handle value) {
  return !IsBool(value) && (IsWhole(value) || PyFloat_Check(value.ptr()) ||
                            py::isinstance(value, py::module_::import("numbers").attr("Real")));
}

bool IsText(py::handle value) { return PyUnicode_Check(value.ptr()) != 0; }

// A list, tuple, range, 1-D array, pandas Series or other sequence, but not a text.
bool IsList(py::handle value) {
  return !IsText(value) && !PyBytes_Check(value.ptr()) && !PyByteArray_Check(value.ptr()) &&
         PySequence_Check(value.ptr()) != 0;
}

// A whole number as the lab takes it: the number, or its decimal text when
// it lies outside 0..2^64-1, which the option's reader refuses as the
// command line refuses the same text.
std::variant<std::uint64_t, std::string> WholeOf(py::handle value) {
  const auto whole = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  if (!whole) {
    throw py::error_already_set();
  }
  const unsigned long long number = PyLong_AsUnsignedLongLong(whole.ptr());
  if (PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    return py::str(static_cast<const py::handle&>(whole)).cast<std::string>();
  }
  return static_cast<std::uint64_t>(number);
}

std::string TextOfWhole(py::handle value) {
  const auto whole = WholeOf(value);
  return std::holds_alternative<std::string>(whole) ? std::get<std::string>(whole)
                                                    : std::to_string(std::get<std::uint64_t>(whole));
}

// A number for an option of its own syntax: an int in decimal, another
// number as Python writes a float, the shortest text that reads back as it.
std::string TextOfReal(py::handle value) {
  if (IsWhole(value)) {
    return TextOfWhole(value);
  }
  return py::repr(py::float_(py::reinterpret_borrow<py::object>(value))).cast<std::string>();
}

// The keyword a value was given for, or its item, such as K or N[1], for messages.
struct Named {
  std::string Name;
  std::string_view Takes; // such as "an int or a list of ints"

  [[noreturn]] void Refuse(py::handle value) const {
    throw py::type_error(Name + ": expected " + std::string(Takes) + ", got " + KindOf(value));
  }
};

// The items of a list, each read by `read` (which refuses, naming the item,
// what it does not take). No list of the lab holds more than MostValues
// items, so that one more is all the reader needs to refuse a longer one,
// such as range(10**12), without making it.
template <class Item, class Read> std::vector<Item> ItemsOf(const Named& named, py::handle list, Read read) {
  std::vector<Item> items;
  for (const py::handle item : py::iter(list)) {
    items.push_back(read(Named{named.Name + "[" + std::to_string(items.size()) + "]", named.Takes}, item));
    if (items.size() > static_cast<std::size_t>(MostValues)) {
      break;
    }
  }
  return items;
}

GivenValue CountOf(const Named& named, py::handle value) {
  if (!IsWhole(value)) {
    named.Refuse(value);
  }
  return std::visit([](auto whole) { return GivenValue(std::move(whole)); }, WholeOf(value));
}

// The numbers of a list: as numbers when each fits 0..2^64-1, else as their
// decimal texts, which the reader refuses as it refuses the command line's.
GivenValue WholesOf(const Named& named, py::handle list) {
  const auto wholes =
      ItemsOf<std::variant<std::uint64_t, std::string>>(named, list, [](const Named& item, py::handle v) {
        if (!IsWhole(v)) {
          Named{item.Name, "an int"}.Refuse(v);
        }
        return WholeOf(v);
      });
  std::vector<std::uint64_t> numbers;
  std::vector<std::string> texts;
  for (const auto& whole : wholes) {
    if (const auto* number = std::get_if<std::uint64_t>(&whole)) {
      numbers.push_back(*number);
      texts.push_back(std::to_string(*number));
    } else {
      texts.push_back(std::get<std::string>(whole));
    }
  }
  return numbers.size() == wholes.size() ? GivenValue(std::move(numbers)) : GivenValue(std::move(texts));
}

GivenValue CountsOf(const Named& named, py::handle value) {
  if (IsWhole(value)) {
    return CountOf(named, value);
  }
  if (!IsList(value)) {
    named.Refuse(value);
  }
  return WholesOf(named, value);
}

// A shape's or the attackers' values: numbers, or the option's own text such as "3,5..7".
GivenValue ValuesOf(const Named& named, py::handle value) {
  return IsText(value) ? GivenValue(value.cast<std::string>()) : CountsOf(named, value);
}

GivenValue WordOf(const Named& named, py::handle value) {
  if (!IsText(value)) {
    named.Refuse(value);
  }
  return value.cast<std::string>();
}

// One value read by `one`, or a list of texts each read by it, an item
// refused as taking `itemTakes`.
GivenValue OneOrListOf(const Named& named, py::handle value, GivenValue (*one)(const Named&, py::handle),
                       std::string_view itemTakes) {
  if (!IsList(value)) {
    return one(named, value);
  }
  return ItemsOf<std::string>(named, value, [&](const Named& item, py::handle v) {
    return std::get<std::string>(one(Named{item.Name, itemTakes}, v));
  });
}

GivenValue WordsOf(const Named& named, py::handle value) { return OneOrListOf(named, value, &WordOf, "a str"); }

GivenValue PathOf(const Named& named, py::handle value) {
  if (!IsText(value) && !py::hasattr(value, "__fspath__")) {
    named.Refuse(value);
  }
  const auto path = py::module_::import("os").attr("fspath")(value);
  if (!IsText(path)) {
    named.Refuse(path);
  }
  return path.cast<std::string>();
}

GivenValue TextOf(const Named& named, py::handle value) {
  if (IsText(value)) {
    return value.cast<std::string>();
  }
  if (!IsReal(value)) {
    named.Refuse(value);
  }
  return TextOfReal(value);
}

GivenValue TextsOf(const Named& named, py::handle value) {
  return OneOrListOf(named, value, &TextOf, "a str or a number");
}

// What a keyword of each form takes in Python: the words of its TypeError,
// the annotation its signature shows, and the reader of its value.
struct KeywordForm {
  OptionForm Form;
  std::string_view Takes;
  std::string_view Annotation;
  GivenValue (*Read)(const Named&, py::handle);
};

constexpr std::array<KeywordForm, 8> KeywordForms{{
    {OptionForm::Count, "an int", "int", &CountOf},
    {OptionForm::Counts, "an int or a list of ints", "Union[int, Sequence[int]]", &CountsOf},
    {OptionForm::Values, "an int, a range, a list of ints or a str", "Union[int, range, Sequence[int], str]",
     &ValuesOf},
    {OptionForm::Word, "a str", "str", &WordOf},
    {OptionForm::Words, "a str or a list of str", "Union[str, Sequence[str]]", &WordsOf},
    {OptionForm::Path, "a str or an os.PathLike", "Union[str, os.PathLike[str]]", &PathOf},
    {OptionForm::Text, "a str or a number", "Union[str, float]", &TextOf},
    {OptionForm::TextList, "a str, a number or a list of them", "Union[str, float, Sequence[Union[str, float]]]",
     &TextsOf},
}};

const KeywordForm& FormOf(OptionForm form) {
  return *std::find_if(KeywordForms.begin(), KeywordForms.end(), [form](const auto& f) { return f.Form == form; });
}

// The default of the option as its signature shows it: a number, a word, or
// None where the lab works it out (the threads, the step limit).
py::object DefaultOf(const RequestOption& option) {
  if (option.Default.empty()) {
    return py::none();
  }
  if (const auto number = ParseNumber(option.Default)) {
    return py::int_(*number);
  }
  return py::str(option.Default);
}

// The annotation of the option: its form's, but one of its names where it
// takes one word, and words where it takes a list of its names.
std::string AnnotationOf(const RequestOption& option) {
  if (option.Names.empty()) {
    return std::string(FormOf(option.Form).Annotation);
  }
  if (option.Form != OptionForm::Word) {
    return std::string(FormOf(OptionForm::Words).Annotation);
  }
  std::string words;
  for (const auto name : option.Names) {
    words += words.empty() ? "" : ", ";
    words += py::repr(py::str(std::string(name))).cast<std::string>();
  }
  return "Literal[" + words + "]";
}

py::list OptionsOf(unsigned command) {
  py::list options;
  for (const auto& option : RequestOptions()) {
    if ((option.Commands & command) == 0) {
      continue;
    }
    py::dict entry;
    entry["keyword"] = std::string(option.Keyword);
    entry["flag"] = std::string(option.Flag);
    entry["annotation"] = AnnotationOf(option);
    entry["default"] = DefaultOf(option);
    entry["help"] = option.Help;
    entry["names"] = std::vector<std::string>(option.Names.begin(), option.Names.end());
    // The words a text of the option's own syntax begins with, such as the attacks' names.
    const bool text = option.Form == OptionForm::Text || option.Form == OptionForm::TextList;
    entry["begins"] =
        text ? std::vector<std::string>(option.Offers.begin(), option.Offers.end()) : std::vector<std::string>();
    entry["sweeps"] = option.Sweeps;
    options.append(entry);
  }
  return options;
}

} // namespace

LabSettings RequestOf(unsigned command, const py::dict& keywords, Provenance origin) {
  std::vector<std::pair<const RequestOption*, GivenValue>> given;
  for (const auto& [key, value] : keywords) {
    const auto keyword = py::str(key).cast<std::string>();
    const RequestOption* option = FindKeyword(keyword, command);
    if (option == nullptr) {
      throw py::type_error("unexpected keyword argument " + py::repr(key).cast<std::string>());
    }
    if (value.is_none() && option->Default.empty()) {
      continue;
    }
    const auto& form = FormOf(option->Form);
    given.emplace_back(option, form.Read(Named{keyword, form.Takes}, value));
  }
  auto request = MakeRequest(command, given, ThisMachine(), std::move(origin));
  if (!request) {
    throw py::value_error(request.error());
  }
  if (!request->Warning.empty() && PyErr_WarnEx(PyExc_RuntimeWarning, request->Warning.c_str(), 3) != 0) {
    throw py::error_already_set();
  }
  return std::move(request->Settings);
}

void BindKeywords(py::module_& module) {
  module.def(
      "_options", [] { return OptionsOf(SyncCommand); },
      "The options of sync from the lab's table: keyword, flag, annotation, default, help, names, begins (the "
      "words a text begins with) and sweeps each.");
}

} // namespace quorvan::python
