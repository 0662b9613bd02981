#include "LecturePresets.h"

#include <algorithm>
#include <array>

#include "attack.h"

LectureSettings LessonSettings(std::int32_t K, std::int32_t N, std::int32_t L, std::uint64_t seed, const char* attack,
                               std::int32_t attackers) {
  LectureSettings settings;
  settings.K = K;
  settings.N = N;
  settings.L = L;
  settings.Seed = seed;
  settings.Attack = attack == nullptr ? nullptr : quorvan::lab::FindAttack(attack);
  settings.Attackers = attackers;
  return settings;
}

namespace {

// The seeds are chosen so that each run ends the way its lesson says; the
// lab's run 0 of the same seed ends the same way (LectureTest checks it).
// The settings with queries of field H (in units of sqrt(N)) for inputs.
LectureSettings Queried(LectureSettings settings, double field) {
  settings.Queries = true;
  settings.QueryField = field;
  return settings;
}

const std::array<LecturePreset, 6>& Presets() {
  static const std::array<LecturePreset, 6> presets{{
      {"textbook", "K = 3, N = 4, L = 3: A and B synchronise in about 200 steps",
       LessonSettings(3, 4, 3, 5, nullptr, 1), false},
      {"eavesdropper-wins", "small L: a geometric eavesdropper ends holding A's key",
       LessonSettings(3, 4, 3, 5, "geometric", 1), true},
      {"eavesdropper-fails", "L = 5, N = 100: the geometric eavesdropper falls behind and never catches up",
       LessonSettings(3, 100, 5, 1, "geometric", 1), false},
      // Without queries, the eavesdropper of this seed ends holding A's key
      // after 1,051 steps; with them A and B synchronise in 235 and it does not.
      {"queries",
       "A and B ask each other queries with fields near \u00b12\u221aN: the geometric eavesdropper falls "
       "behind",
       Queried(LessonSettings(3, 100, 4, 6, "geometric", 1), 2.0), false},
      {"majority", "32 networks voting on their outputs catch A at small L",
       LessonSettings(3, 20, 3, 1, "majority", 32), true},
      {"genetic", "64 networks, the fittest kept at each step, catch A at L = 2",
       LessonSettings(3, 10, 2, 1, "genetic", 64), true},
  }};
  return presets;
}

} // namespace

std::span<const LecturePreset> LecturePresets() { return Presets(); }

const LecturePreset* FindPreset(std::string_view name) {
  const auto& presets = Presets();
  const auto found =
      std::find_if(presets.begin(), presets.end(), [name](const LecturePreset& p) { return p.Name == name; });
  return found == presets.end() ? nullptr : &*found;
}

std::string PresetList() {
  std::string list;
  for (const LecturePreset& preset : Presets()) {
    list += std::string(preset.Name) + "\n";
  }
  return list;
}
