// Dry runs of fragment records: a feature that patches several host sites
// first checks that every one of them is there, so that a missing site
// leaves the host exactly as it was instead of half patched.
#pragma once

#include <cstddef>

struct FragmentCode;

// Runs a read-only twin of the record over the start-up block: every search,
// compare, decode and follow of the record, with its writes replaced by the
// checks the writes would make (a call or jump opcode where one is to be
// redirected) and its stores sent to a scratch variable. 0 when the record
// would find all its sites (as many as its hit count), 1 otherwise.
int FragmentProbeCodeX(FragmentCode* code);

// One site of a feature: its record, and what the log says when it is missing.
struct FragmentStep {
  FragmentCode* code;
  const char* missing;
};

// Installs a feature's sites all or none: dry-runs every record, then runs
// them in order. The first that fails has its message logged (level 4) and
// gives 1; nothing is written unless every dry run succeeded, and a run that
// fails all the same (no stub could be placed) has the earlier runs' writes
// put back.
int FragmentRunAllOrNone(const FragmentStep* steps, size_t count);
template <size_t N>
int FragmentRunAllOrNone(const FragmentStep (&steps)[N]) {
  return FragmentRunAllOrNone(steps, N);
}
