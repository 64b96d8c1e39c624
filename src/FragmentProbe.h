// Dry runs of fragment records: a feature that patches several host sites
// first checks that every one of them is there, so that a missing site
// leaves the host exactly as it was instead of half patched.
#pragma once

struct FragmentCode;

// Runs a read-only twin of the record over the start-up block: every search,
// compare, decode and follow of the record, with its writes replaced by the
// checks the writes would make (a call or jump opcode where one is to be
// redirected) and its stores sent to a scratch variable. 0 when the record
// would find all its sites (as many as its hit count), 1 otherwise.
int FragmentProbeCodeX(FragmentCode* code);
