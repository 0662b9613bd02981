#pragma once

#include <string>
#include <vector>

#include "report.h"
#include "report_objects.h"

namespace quorvan::lab {

// The members every JSON format writes before its records: the layout's
// version, the program, how and where the output was made (with the parts
// of a merge), and the request.
OrderedJson Header(const LabSettings& settings);

// How the request ended, as the JSON formats close with it.
OrderedJson EndingFields(const ReportEnding& ending);

// The attacks of the request as --attack gives them: each name ("none" for no
// attack in the table, null in JSON), with its own attackers after a colon.
std::vector<OrderedJson> AttackItems(const LabSettings& settings, bool json);

// The first line of the table, the CSV and the fits file, which have no
// header record: '#', then the provenance as key=value pairs, the command
// line last since it may hold anything. pandas skips it with comment='#'.
std::string ProvenanceLine(const LabSettings& settings, bool csv);

} // namespace quorvan::lab
