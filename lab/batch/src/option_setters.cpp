#include "option_setters.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>

#include "attack.h"
#include "message_text.h"
#include "value_readers.h"

namespace quorvan::lab::setters {

namespace {

// The items of a list as the user wrote them, for a message.
std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) {
    text += (text.empty() ? "" : ",") + item;
  }
  return text;
}

// The refusal of an option's value, named by the option.
Refusal Refused(std::string_view option, const std::string& why) { return Refuse(std::string(option) + ": " + why); }

// The options given for the series of one attack, made when first given.
template <class Options> auto& OptionsOf(Options& options, const AttackType* attack) {
  auto given = std::find_if(options.ByAttack.begin(), options.ByAttack.end(),
                            [attack](const auto& of) { return of.Attack == attack; });
  if (given == options.ByAttack.end()) {
    options.ByAttack.push_back({attack});
    given = std::prev(options.ByAttack.end());
  }
  return *given;
}

// Reads a fit option's list: a value for every series and NAME=VALUE for
// the exponential fall of the series of one attack of the request, each at
// most once, with read(value, attack) taking each value (attack null for
// every series').
template <class Read>
Expected<void> ReadByAttack(std::string_view option, const std::vector<std::string>& items, const LabSettings& settings,
                            const Read& read) {
  std::vector<std::string> seen;
  for (const std::string_view item : items) {
    const auto equals = item.find('=');
    const std::string name(equals == std::string_view::npos ? "" : item.substr(0, equals));
    const AttackType* attack = name.empty() ? nullptr : FindAttack(name);
    const auto& attacks = settings.Attacks;
    const bool inRequest = attacks.empty() ? settings.Batch.Attack == attack
                                           : std::find(attacks.begin(), attacks.end(), attack) != attacks.end();
    if (!name.empty() && (attack == nullptr || !inRequest)) {
      return Refused(option, Quoted(name) + " is not an attack of the request");
    }
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
      return Refused(option, (name.empty() ? std::string("the value for every series") : Quoted(name)) +
                                 " is given twice in " + Quoted(Joined(items)));
    }
    seen.push_back(name);
    if (auto read_ = read(name.empty() ? item : item.substr(equals + 1), name.empty() ? nullptr : attack); !read_) {
      return Refused(option, read_.error());
    }
  }
  return {};
}

} // namespace

Expected<void> Attacks(LabSettings& settings, const std::vector<std::string>& items) {
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (std::find(items.begin(), it, *it) != it) {
      return Refused("--attack", Quoted(*it) + " is given twice");
    }
  }
  for (const auto& item : items) {
    const auto colon = item.find(':');
    const std::string name = item.substr(0, colon);
    if (name != "none" && FindAttack(name) == nullptr) {
      std::vector<std::string> names;
      for (const auto* attack : AttackTypes()) {
        names.emplace_back(attack->Name);
      }
      names.emplace_back("none");
      return Refused("--attack", "expected " + Choices(names) + ", got " + Quoted(name) + DidYouMean(name, names));
    }
    std::int32_t attackers = 0;
    if (colon != std::string::npos) {
      if (name == "none") {
        return Refused("--attack", "none takes no attackers, got " + Quoted(item));
      }
      const auto count = ReadNumber(std::string_view(item).substr(colon + 1), std::int32_t{1}, MostAttackers);
      if (!count) {
        return Refused("--attack " + name, count.error());
      }
      attackers = *count;
    }
    const AttackType* attack = name == "none" ? nullptr : FindAttack(name);
    for (std::size_t j = 0; j < settings.Attacks.size(); ++j) {
      if (attackers > 0 && settings.Attacks[j] == attack && settings.AttackersOf[j] == attackers) {
        return Refused("--attack", Quoted(items[j]) + " and " + Quoted(item) + " both run " + name + " with " +
                                       std::to_string(attackers) +
                                       (attackers == 1 ? " eavesdropper" : " eavesdroppers"));
      }
    }
    settings.Attacks.push_back(attack);
    settings.AttackersOf.push_back(attackers);
  }
  return {};
}

Expected<void> Queries(LabSettings& settings, const std::vector<std::string>& items) {
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (std::find(items.begin(), it, *it) != it) {
      return Refused("--queries", Quoted(*it) + " is given twice");
    }
  }
  std::optional<std::size_t> perL; // the index of the pairs' choice
  for (const auto& item : items) {
    QueryChoice choice;
    if (item == "none") {
      settings.Queries.push_back(choice);
      continue;
    }
    choice.On = true;
    if (item == "auto") {
      choice.Pick = QueryPick::Auto;
      settings.Queries.push_back(choice);
      continue;
    }
    const auto colon = item.find(':');
    const auto read = ReadQueryField(colon == std::string::npos ? item : item.substr(colon + 1));
    if (!read) {
      return Refused("--queries", read.error());
    }
    const double field = *read;
    if (colon == std::string::npos) {
      choice.Field = field;
      if (std::find(settings.Queries.begin(), settings.Queries.end(), choice) != settings.Queries.end()) {
        return Refused("--queries", "H " + Quoted(item) + " is given twice");
      }
      settings.Queries.push_back(choice);
      continue;
    }
    const auto L = ParseNumber(std::string_view(item).substr(0, colon));
    if (!L || *L < 1 || *L > static_cast<std::uint64_t>(MostShapeValue)) {
      return Refused("--queries", "expected a pair L:H with L from 1 to " + std::to_string(MostShapeValue) + ", got " +
                                      Quoted(item));
    }
    if (!perL) {
      perL = settings.Queries.size();
      choice.Pick = QueryPick::PerL;
      settings.Queries.push_back(choice);
    }
    auto& pairs = settings.Queries[*perL].PerL;
    const auto l = static_cast<std::int32_t>(*L);
    if (std::any_of(pairs.begin(), pairs.end(), [l](const auto& p) { return p.first == l; })) {
      return Refused("--queries", "L=" + std::to_string(l) + " is given two H");
    }
    pairs.emplace_back(l, field);
  }
  if (perL) {
    const auto& pairs = settings.Queries[*perL].PerL;
    for (const auto L : settings.Ls) {
      if (std::none_of(pairs.begin(), pairs.end(), [L](const auto& p) { return p.first == L; })) {
        return Refused("--queries", "the pairs L:H give no H for L=" + std::to_string(L));
      }
    }
  }
  return {};
}

Expected<void> StepLimits(LabSettings& settings, const std::vector<std::string>& items) {
  // The data figure (K*N+4)*steps of every shape must stay below 2^63; the
  // largest K and N bound the step limit most.
  const GridBounds bounds = BoundsOf(settings);
  const std::int64_t most = std::numeric_limits<std::int64_t>::max() / (std::int64_t{bounds.K} * bounds.N + 4);
  const std::string why =
      "so that (K*N+4)*steps stays below 2^63 at K=" + std::to_string(bounds.K) + " N=" + std::to_string(bounds.N);
  for (const auto& item : items) {
    const auto steps = ReadNumber(item, std::int64_t{1}, most, why);
    if (!steps) {
      return Refused("--max-steps", steps.error());
    }
    if (std::find(settings.StepLimits.begin(), settings.StepLimits.end(), *steps) != settings.StepLimits.end()) {
      return Refused("--max-steps", std::to_string(*steps) + " is given twice");
    }
    settings.StepLimits.push_back(*steps);
  }
  return {};
}

Expected<void> Success(LabSettings& settings, const std::vector<std::string>& items) {
  for (const auto& item : items) {
    const auto criterion = ReadSuccess(item);
    if (!criterion) {
      return Refused("--success", "expected exact, overlap:q or mean-overlap:q with q above 0 and at most 1, such "
                                  "as overlap:0.99, got " +
                                      Quoted(item));
    }
    if (std::find(settings.Successes.begin(), settings.Successes.end(), *criterion) != settings.Successes.end()) {
      return Refused("--success", Quoted(item) + " is given twice");
    }
    settings.Successes.push_back(*criterion);
  }
  return {};
}

Expected<void> PlotSize(LabSettings& settings, const std::vector<std::string>& texts) {
  const auto size = ReadPlotSize(texts.front());
  if (!size) {
    return Refused("--plot-size", size.error());
  }
  settings.Plot.WidthMm = size->WidthMm;
  settings.Plot.HeightMm = size->HeightMm;
  return {};
}

Expected<void> PlotFont(LabSettings& settings, const std::vector<std::string>& texts) {
  const auto font = ParseDecimal(texts.front());
  if (!font || !(*font >= 4 && *font <= 36)) {
    return Refused("--plot-font",
                   "expected a size in points from 4 to 36 such as 8 or 7.5, got " + Quoted(texts.front()));
  }
  settings.Plot.FontPt = *font;
  return {};
}

Expected<void> PlotDpi(LabSettings& settings, const std::vector<std::string>& texts) {
  const auto dpi = ReadNumber(texts.front(), std::int32_t{50}, std::int32_t{2400});
  if (!dpi) {
    return Refused("--plot-dpi", dpi.error());
  }
  settings.Plot.Dpi = *dpi;
  return {};
}

Expected<void> PlotAxis(LabSettings& settings, const std::vector<std::string>& texts) {
  const auto axis = ReadPlotAxis(Joined(texts));
  if (!axis) {
    return Refused("--plot-axis", axis.error());
  }
  settings.Plot.X = axis->X;
  settings.Plot.Y = axis->Y;
  settings.Plot.AttackY = axis->AttackY;
  return {};
}

Expected<void> FitL(LabSettings& settings, const std::vector<std::string>& items) {
  return ReadByAttack("--fit-l", items, settings, [&](std::string_view text, const AttackType* attack) {
    auto range = ReadFitRange(text);
    if (!range) {
      return Expected<void>(range.refusal());
    }
    if (attack == nullptr) {
      settings.Fit.LowL = range->Low;
      settings.Fit.HighL = range->High;
    } else {
      OptionsOf(settings.Fit, attack).LowL = range->Low;
      OptionsOf(settings.Fit, attack).HighL = range->High;
    }
    return Expected<void>();
  });
}

Expected<void> Plateau(LabSettings& settings, const std::vector<std::string>& items) {
  return ReadByAttack("--plateau", items, settings, [&](std::string_view text, const AttackType* attack) {
    const auto share = ParseDecimal(text);
    if (!share || !(*share > 0 && *share <= 1)) {
      return Expected<void>(Refuse("expected a share above 0 and at most 1 such as 0.5, got " + Quoted(text)));
    }
    (attack == nullptr ? settings.Fit.Plateau : OptionsOf(settings.Fit, attack).Plateau) = *share;
    return Expected<void>();
  });
}

Expected<void> BinWidth(LabSettings& settings, const std::vector<std::string>& texts) {
  const auto width = ParseDecimal(texts.front());
  if (!width || !(*width > 0 && *width <= 2) || 2.0 / *width > 1e6) {
    return Refused("--bin-width", "expected a width above 0 and at most 2, at most a million bins, such as 0.05, got " +
                                      Quoted(texts.front()));
  }
  settings.Dynamics.BinWidth = *width;
  return {};
}

} // namespace quorvan::lab::setters
