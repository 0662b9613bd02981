#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "LectureRun.h"

// A prepared lesson: a shape, seed and eavesdropper whose run shows one
// classic point, by the name the command line and the menu give it.
struct LecturePreset {
  std::string_view Name;
  std::string_view Lesson; // what the run shows, for the menu and the manual
  LectureSettings Settings;
  bool EavesdropperWins = false; // with an eavesdropper: whether it ends holding A's key
};

// The settings of a lesson: a shape, a seed and an eavesdropper (an attack's
// name, or null for none) with its networks.
LectureSettings LessonSettings(std::int32_t K, std::int32_t N, std::int32_t L, std::uint64_t seed,
                               const char* attack = nullptr, std::int32_t attackers = 1);

// Every preset, in the menu's order.
std::span<const LecturePreset> LecturePresets();
// The preset of that name, or null.
const LecturePreset* FindPreset(std::string_view name);
// The names, one a line, for --preset list.
std::string PresetList();
