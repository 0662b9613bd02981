#pragma once

#include <string>

// The texts of the lab's help around its options: what each command does,
// and after its options what its figures mean, its exit status and its
// worked examples.
namespace quorvan::lab {

std::string ProgramDescription();
std::string SyncDescription();
std::string SyncFooter();
std::string MergeDescription();
std::string MergeFooter();
std::string DynamicsDescription();
std::string DynamicsFooter();

} // namespace quorvan::lab
