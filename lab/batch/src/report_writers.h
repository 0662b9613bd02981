#pragma once

#include <memory>

#include "report.h"

namespace quorvan::lab {

// The writer of each format; settings must outlive it.
std::unique_ptr<ReportWriter> MakeTableWriter(const LabSettings& settings);
std::unique_ptr<ReportWriter> MakeCsvWriter(const LabSettings& settings);
std::unique_ptr<ReportWriter> MakeJsonWriter(const LabSettings& settings);
std::unique_ptr<ReportWriter> MakeJsonLinesWriter(const LabSettings& settings);

} // namespace quorvan::lab
