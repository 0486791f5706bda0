// Reports on a finished run, read from the fake's state without any test framework: the unit
// tests' row scope and the fuzzers both end every run with them.
#pragma once

#include <string>
#include <vector>

namespace fake {

// Releases the folder path provider first (SHFolder.dll's load lives as long as the process,
// and the process ends here), then lists, one line each, what is still held: heap blocks,
// kernel handles (the single-instance mutex excepted: a setup holds it until its process
// ends), registry keys, loaded libraries, SIDs, windows and engine handles; and closes of a
// handle, key, library or engine handle that was not open. Empty when the run left nothing.
std::vector<std::string> Leftovers();

// The end of a row (a unit test's) or of an input (a fuzzer's), one line each: what Leftovers
// lists, a message pump that never found the queue empty, and a scripted failure that never
// came (unless it was scripted as one that may not).
std::vector<std::string> RowEndProblems();

// The calls the fault script made fail, e.g. "Alloc #3, MsiViewFetch #1"; empty for none.
std::string FailedCallsText();

}  // namespace fake
