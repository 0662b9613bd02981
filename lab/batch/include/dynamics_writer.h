#pragma once

#include <string>
#include <string_view>

#include "dynamics_request.h"
#include "dynamics_run.h"
#include "settings.h"

namespace quorvan::lab {

// How a dynamics request ended.
struct DynamicsEnding {
  bool Complete = true;
  std::string_view StoppedBy; // the signal that stopped it, such as "SIGINT"
  std::int64_t CellsDone = 0;
};

// The output of the dynamics command in settings.Format, with the provenance
// and settings of sync's output of the same request and the dynamics' own
// choices: for each cell, a "step" record for each step of its grid and a
// "rho" record for each overlap bin of each pair (ab, ae) that saw a step.
// JSON Lines, CSV and the table give each cell as it comes, JSON the whole
// document at the end.
class DynamicsWriter {
public:
  // settings and request must outlive the writer.
  DynamicsWriter(const LabSettings& settings, const DynamicsRequest& request)
      : settings_(settings), request_(request) {}
  std::string Start();
  std::string Cell(const CellDynamics& cell);
  std::string Finish(const DynamicsEnding& ending);

private:
  const LabSettings& settings_;
  const DynamicsRequest& request_;
  std::string steps_, rhos_; // of JSON, until Finish
};

} // namespace quorvan::lab
