/*
 * Keeps fits from being written twice when some were given to Series as they came and the ending
 * lists them again.
 */
#include "report_records.h"

#include <algorithm>

namespace quorvan::lab {

std::string RecordWriter::FitsLeft(const std::vector<SeriesFit>& fits) {
  std::vector<SeriesFit> left;
  for (const auto& fit : fits) {
    const auto same = [&fit](const SeriesFit& given) {
      return given.K == fit.K && given.N == fit.N && SameSeries(given.Batch, fit.Batch);
    };
    if (std::none_of(written_.begin(), written_.end(), same)) {
      left.push_back(fit);
    }
  }
  std::vector<SeriesFit> all = written_;
  all.insert(all.end(), left.begin(), left.end());
  return FitTexts(all, written_.size());
}

std::string RecordWriter::FitTexts(const std::vector<SeriesFit>& fits, std::size_t from) {
  std::string out;
  for (const auto& record : FitRecords(settings_, fits)) {
    // Each record points into fits, so its address tells whether its series lies at or after from.
    // The earlier series are passed along so that a power law already written is not repeated.
    if (record.Series >= fits.data() + from) {
      out += FitText(record);
    }
  }
  return out;
}

} // namespace quorvan::lab
