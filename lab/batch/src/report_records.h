#pragma once

#include <string>
#include <vector>

#include "columns.h"
#include "report.h"

namespace quorvan::lab {

// A writer of records as they come, fits with their series: what Series was
// given, Finish leaves out. The table and JSON Lines write so.
class RecordWriter : public ReportWriter {
public:
  std::string Series(const SeriesFit& fit) final {
    written_.push_back(fit);
    return FitTexts(written_, written_.size() - 1);
  }

protected:
  explicit RecordWriter(const LabSettings& settings) : settings_(settings) {}

  // The text of one fit record in the writer's format.
  virtual std::string FitText(const FitRecord& record) = 0;

  // The texts of the fits whose series Series was not given.
  std::string FitsLeft(const std::vector<SeriesFit>& fits);

  const LabSettings& settings_;

private:
  // The texts of the records of the fits' series from `from` on, each
  // power law written once among all of them.
  std::string FitTexts(const std::vector<SeriesFit>& fits, std::size_t from);

  std::vector<SeriesFit> written_; // the series given to Series
};

} // namespace quorvan::lab
