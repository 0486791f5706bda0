/*
 * Turns the state a run leaves behind in the fake's parts into lines of text, where an empty
 * result means nothing to report. Leftovers walks the counters and open-handle tables of the core,
 * system, trust, window and engine parts, and RowEndProblems builds on its list. Both have to run
 * before Reset, which wipes the state they read. Leftovers also changes that state, because it
 * releases the folder path provider before counting.
 */
#include "fake/fake_report.h"

#include "source/extract.h"
#include "fake/fake_engine.h"
#include "fake/fake_os.h"
#include "fake/fake_system.h"
#include "fake/fake_trust.h"

namespace fake {

std::vector<std::string> Leftovers() {
  ReleaseFolderPathProvider();
  std::vector<std::string> left;
  const State& s = S();
  if (s.liveBlocks != 0) left.push_back(std::to_string(s.liveBlocks) + " heap blocks left");
  for (const auto& h : s.handles)
    if (h.second.kind != "mutex")
      left.push_back(h.second.kind + " handle left open " + h.second.name);
  for (const auto& key : s.openKeys) left.push_back("registry key left open: " + key.second);
  for (const auto& lib : s.libraries)
    if (lib.second.loads != 0) left.push_back("library left loaded: " + lib.first);
  // Counted apart from the per-library loads above, so one leaked load can show up in both lines.
  if (s.loadedLibraries != 0)
    left.push_back(std::to_string(s.loadedLibraries) + " library loads not freed");
  if (s.badCloses != 0)
    left.push_back(std::to_string(s.badCloses) +
                   " closes of handles, keys or libraries that were not open");
  if (System().liveSids != 0) left.push_back(std::to_string(System().liveSids) + " SIDs left");
  if (Trust().liveCertificates != 0)
    left.push_back(std::to_string(Trust().liveCertificates) + " certificates left");
  if (Trust().badFrees != 0)
    left.push_back(std::to_string(Trust().badFrees) + " certificates freed but not held");
  AddWindowLeftovers(&left);
  for (os::MSIHANDLE h : E().open) left.push_back("engine handle left open: " + std::to_string(h));
  for (os::MSIHANDLE h : E().badCloses)
    left.push_back("engine handle closed but not open: " + std::to_string(h));
  return left;
}

std::vector<std::string> RowEndProblems() {
  std::vector<std::string> problems = Leftovers();
  if (PumpRanAway()) problems.push_back("the message pump never found the queue empty");
  // A single fault without hits means the row never exercised the failure it was written for:
  // "Alloc" scripted at call 9 in a run of five allocations gives "Alloc #9 never came". Onward
  // faults are let off.
  for (const Fault& f : S().faults)
    if (!f.onward && !f.mayNotCome && f.hits == 0)
      problems.push_back("the scripted failure of " +
                         (f.name.empty() ? std::string("fallible call") : f.name) +
                         (f.argument.empty() ? "" : " (" + f.argument + ")") + " #" +
                         std::to_string(f.first) + " never came");
  return problems;
}

std::string FailedCallsText() {
  std::string text;
  for (const std::string& call : FailedCalls()) text += (text.empty() ? "" : ", ") + call;
  return text;
}

}  // namespace fake
