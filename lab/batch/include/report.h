#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run_record.h"
#include "settings.h"
#include "statistics.h"

namespace quorvan::lab {

// How a request ended.
struct ReportEnding {
  std::vector<SeriesFit> Fits; // one per (K, N) when the grid ranges over L
  bool Complete = true;        // false: stopped before the end of the grid
  std::string_view StoppedBy;  // the signal that stopped it, such as "SIGINT"
  std::int64_t ShapesDone = 0; // complete rows written
};

// Writes the output of a request in its format while the shapes finish:
// Start before the first shape, Shape for each finished or stopped shape,
// Series for the fits of each K and N once its shapes are done, and Finish at
// the end. Each returns the text to write at that moment; the table, CSV and
// JSON Lines give every record as it comes, JSON all of it at the end. So
// that little is left to write when a stop comes, the fits of a series are
// written with it, and Finish writes only those of ending.Fits that Series
// was not given.
class ReportWriter {
public:
  virtual ~ReportWriter() = default;
  virtual std::string Start() = 0;
  virtual std::string Shape(const ShapeRow& row) = 0;
  virtual std::string Series(const SeriesFit& fit) = 0;
  virtual std::string Finish(const ReportEnding& ending) = 0;
};

// The writer of settings.Format; settings must outlive it.
std::unique_ptr<ReportWriter> MakeReportWriter(const LabSettings& settings);

// The memory the writer of a format holds at its most for `fits` fit
// records: the records it makes of the fits, and for a JSON document, which
// writes its shapes as they come, every fit's tree and the text of the fits
// until the end.
struct WriterBytes {
  std::uint64_t Held = 0;      // in use
  std::uint64_t Untouched = 0; // mapped for the text but never touched
};
WriterBytes ReportWriterBytes(OutputFormat format, std::uint64_t fits) noexcept;

// The whole output at once, with the fits at the end as Finish gives them.
std::string FormatReport(const LabSettings& settings, const std::vector<ShapeRow>& rows, const ReportEnding& ending);

// The fits file of --fits-out: the provenance line, a CSV header and one
// line per fit record, with the columns of the fit records.
std::string FitsCsv(const LabSettings& settings, const std::vector<SeriesFit>& fits);

// The per-run file of --runs-out, JSON Lines written as the shapes come: a
// settings record as the JSON Lines output's, then one record per run of
// each shape (its shape and batch, its index and seed, and its figures),
// then how the request ended.
class RunsWriter {
public:
  // settings must outlive the writer.
  explicit RunsWriter(const LabSettings& settings) : settings_(settings) {}
  std::string Start() const;
  // The records of the row's runs, record i that of run First + i, given to
  // write a few thousand lines at a time, so that the text of a large batch
  // is never held whole; false as soon as write returns false.
  bool Shape(const ShapeRow& row, const std::vector<RunRecord>& records,
             const std::function<bool(const std::string& text)>& write) const;
  std::string Finish(const ReportEnding& ending) const;

private:
  const LabSettings& settings_;
};

// The keys of a run record, which a shape record has too, that name its cell
// of the grid: the shape and the choices of its batch, and the batch's seed
// with its text; those of the cell columns, in their places.
std::span<const std::string> CellKeys();

// The keys of choices a request may sweep that tell its cells apart only
// when it sweeps them, as shape records always carry them; a run record
// carries them only then, and names the success criterion's kind
// success_kind, its own success being the run's.
inline constexpr std::string_view SweptCellKeys[] = {"success", "success_overlap", "majority_start", "majority_period",
                                                     "query_construction"};

// A key that tells cells apart, as shape records and run records name it.
struct CellKey {
  std::string_view Shape;
  std::string_view Run;
};

// The keys that tell the request's cells apart: CellKeys, and those of
// SweptCellKeys that it sweeps.
std::vector<CellKey> CellKeysOf(const LabSettings& settings);

// The shape record of the row, as the JSON Lines output writes it, on one line.
std::string ShapeRecordText(const LabSettings& settings, const ShapeRow& row);

// The argument as a POSIX shell reads it back: bare when it holds only
// characters no shell treats apart, else in single quotes, or as $'...'
// with \xNN escapes when it holds control characters.
std::string ShellWord(std::string_view argument);

// Where the request comes from: the arguments (the program's name first) as
// a shell command, the time given as UTC ISO 8601, and this host's name.
Provenance ProvenanceOf(const std::vector<std::string>& arguments, std::int64_t unixSeconds);

} // namespace quorvan::lab
