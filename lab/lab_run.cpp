#include "lab_run.h"

#include <chrono>

namespace quorvan::lab {

LabResult RunLab(const LabOptions& options, const std::function<void(std::int64_t, std::int64_t)>& onProgress) {
  LabResult result;
  const auto grid = ShapeGrid(options);
  const std::int64_t total = options.Runs * static_cast<std::int64_t>(grid.size());
  std::int64_t before = 0;
  for (const auto& shape : grid) {
    std::function<void(std::int64_t)> progress;
    if (onProgress) {
      progress = [&](std::int64_t done) { onProgress(before + done, total); };
    }
    const auto start = std::chrono::steady_clock::now();
    result.LastRecords = RunBatch(SettingsFor(options, shape), progress);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    result.Shapes.push_back({shape, Summarise(result.LastRecords, shape), wall.count()});
    before += options.Runs;
  }
  result.Fits = FitOverL(options, result.Shapes);
  return result;
}

std::string ProgressLine(std::int64_t done, std::int64_t total, std::int32_t width) {
  const std::int64_t filled = total > 0 ? done * width / total : width;
  std::string line = "[";
  line += std::string(static_cast<std::size_t>(filled), '#');
  line += std::string(static_cast<std::size_t>(width - filled), '.');
  line += "] " + std::to_string(done) + "/" + std::to_string(total) + " runs";
  return line;
}

} // namespace quorvan::lab
