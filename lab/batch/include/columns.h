#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "settings.h"
#include "statistics.h"

namespace quorvan::lab {

// One figure as the writers see it: nothing (null in JSON, empty in CSV, "-"
// in the table), a count, a seed, a real, a word, or yes/no.
using Cell = std::variant<std::monostate, std::int64_t, std::uint64_t, double, std::string_view, bool>;

// The fits of a series, each written as a record of its own.
enum class FitKind {
  StepsPowerLaw,     // mean steps ~ a * L^b
  AttackExponential, // attack success ~ exp(-y * (L - L0)), with an attack only
};

// One fit record: a fit of one series, or in a request that sweeps the
// attack or its attackers, a power law of the steps of the series that
// differ only in those (EachAttack), whose eavesdroppers listen without
// changing A and B's runs.
struct FitRecord {
  const SeriesFit* Series = nullptr;
  FitKind Kind = FitKind::StepsPowerLaw;
  bool EachAttack = false;
};

// The fit records of the series in output order: for each series its power
// law, unless an earlier series differs from it only in the attack and has
// the same steps, and when its batches have an attack, its exponential fall.
std::vector<FitRecord> FitRecords(const LabSettings& settings, const std::vector<SeriesFit>& fits);

// The batch a record stands for: its series', without the attack for a
// power law of each attack's series.
BatchSettings RecordBatch(const FitRecord& record) noexcept;

// Whether the record holds a fit with parameters, and why not when it does
// not: the fit could not be made, or passes through its two values of L
// with 0 degrees of freedom, whatever the law.
bool FitValid(const FitRecord& record) noexcept;
std::string_view FitMissing(const FitRecord& record) noexcept;

// The quality of the record's fit, made or not.
const FitQuality& QualityOf(const FitRecord& record) noexcept;

// Why a fit of 0 degrees of freedom has no parameters.
inline constexpr std::string_view ZeroDofReason =
    "0 degrees of freedom: a law of two parameters passes through two values of L whatever it is";

// The name of a fit's kind, as the fit column writes it.
std::string_view FitName(FitKind kind) noexcept;

// What bounds the width of a column's figures in the table.
enum class Span {
  None,
  K,
  N,
  L,
  Rule,
  Attack,
  Attackers,
  Field,
  Runs,
  Steps,
  StepsReal,
  DataKbReal,
  Percent,
  Seconds,
  PerSecond
};

// The choice of a request a column tells apart when the request sweeps it.
enum class Sweeps { None, Rule, Attack, Attackers, Queries, StepLimit, Success, VoteStart, VotePeriod, Construction };

// The Decimals of a column whose reals are written exactly: the shortest
// text that reads back as the value, as a value given on the command line.
inline constexpr int ExactDecimals = -1;

// What a column of a saved shape record tells the reader of the record.
enum class Role {
  None,    // nothing read back: the record's kind and completeness, read apart; a fit's figure
  GridKey, // a key naming the row's cell of the grid, checked against the grid
  Choice,  // a choice the settings record decides, the same in every row
  Figure,  // a figure of the row's runs: read back by Read, pooled by Pool
};

class RecordFields;

// A saved shape record as it is read back: its fields, the row its figures
// go into (the cell's shape and batch, and the figures read so far), the
// runs of a complete row of its part and the cell's step limit.
struct SavedShape {
  RecordFields& Fields;
  ShapeRow& Row;
  std::int64_t Runs = 0;
  std::int64_t StepLimit = 0;
};

// One column of the output. Shape records fill the columns that have OfShape,
// fit records those that have OfFit; a CSV line has every column. The table
// shows the columns with a Title: those --columns names, or by default those
// that apply to the request, taken by Rank while the line fits TableWidth.
// A figure's column also reads its value back from a saved shape record,
// checked against what the row's runs can give, and pools the parts' values
// of one cell, so that merge knows a figure by its column alone.
struct Column {
  std::string_view Key;        // CSV header and JSON key
  std::string_view Title = {}; // table heading; empty: not in the table
  Cell (*OfShape)(const LabSettings& settings, const ShapeRow& row) = nullptr;
  Cell (*OfFit)(const LabSettings& settings, const FitRecord& fit) = nullptr;
  int Decimals = 0;           // CSV digits after the point of a real, or ExactDecimals
  int TableDecimals = 0;      // the table's digits after the point of a real
  bool Percent = false;       // the table shows 100 times the value
  bool TableInterval = false; // the table shows this value and the next column's as "[low, high]"
  Span Width = Span::None;
  int Rank = 0;                // the table's default takes lower ranks first
  bool AttackOnly = false;     // applies only to a request with an attack
  std::string_view Name = {};  // the name --columns gives it; the Key when empty
  Sweeps Sweep = Sweeps::None; // the table shows it by default only when the request sweeps this
  bool SweptOnly = false;      // written only in a request that sweeps its choice, Sweep
  Role Tells = Role::None;
  int CellPlace = 0; // of a GridKey column: its place among the keys that name a run record's cell
  // Reads the figure back from a saved shape record into the row, checked
  // against the record's figures read before it; a fault goes to the fields.
  void (*Read)(SavedShape& saved) = nullptr;
  // Sets the figure of the row that takes the rows of parts together, from
  // theirs and from the whole's figures pooled before it; none for a figure
  // the writers derive from others.
  void (*Pool)(std::span<const ShapeRow> parts, ShapeRow& whole) = nullptr;

  std::string_view TableName() const noexcept { return Name.empty() ? Key : Name; }
};

// Every column, in output order.
std::span<const Column> Columns() noexcept;

// Whether the records of the request hold the column: every column but one
// written only when its choice is swept.
bool Written(const Column& column, const LabSettings& settings) noexcept;

// Whether the request sweeps the choice (always for Sweeps::None).
bool Swept(const LabSettings& settings, Sweeps choice) noexcept;

// Whether the table shows the column by default for the request: it has a
// title, and the request has an attack for an attack's column and sweeps its choice.
bool Applies(const Column& column, const LabSettings& settings) noexcept;

// The width the table's default columns fit in: a terminal's, so a plain
// request reads without wrapping.
inline constexpr std::size_t TableWidth = 80;

// The names --columns takes: each table column's, in output order.
std::vector<std::string_view> TableColumnNames();

// The index into Columns() of the table column with that name; Columns().size() when none has it.
std::size_t TableColumnIndex(std::string_view name) noexcept;

// The version of the JSON and JSON Lines layout: it grows when a key changes
// meaning or goes away, not when one is added. Version 2 names the data
// figure data_kbit_mean (it was data_kb_mean) and gives each fit its errors.
// Version 3 gives rule, attack, attackers, queries and max_steps of the
// settings record as lists, as K, N and L are, since a request may sweep them.
// Version 4 gives a fit record's queries only for one H (queries_from says
// auto or per_L), no parameters and a reason for a fit of 0 degrees of
// freedom, and one power law for the steps of series that differ only in
// their attack, without the attack.
inline constexpr int SchemaVersion = 4;

} // namespace quorvan::lab
