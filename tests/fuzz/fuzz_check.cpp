#include "fuzz_check.h"

#include <cstdio>
#include <cstdlib>

#include "fake/fake_report.h"
#include "fake/fake_os.h"
#include "fake/capability/fake_capabilities.h"

void FuzzFail(const char* file, int line, const std::string& what) {
  std::fprintf(stderr, "\n==== fuzz check failed at %s:%d\n%s\n", file, line, what.c_str());
  std::fflush(stderr);
  std::abort();
}

namespace {
// Whether the fake has been reset since its last run: EndInput leaves it so. Not at start: the
// fake's static state is not a reset one.
bool g_fresh = false;
}  // namespace

void FreshMachine(bool traced) {
  if (!g_fresh) fake::Reset();
  g_fresh = false;
  fake::LoadDefaultStrings();
  if (traced) fake::S().environment["_MSI_WEB_BOOTSTRAP_DEBUG"] = "1";
}

void CheckNothingLeft(const std::string& context) {
  std::vector<std::string> problems = fake::RowEndProblems();
  std::string text;
  for (const std::string& what : problems) text += "  " + what + "\n";
  FUZZ_CHECK(problems.empty(), "the run ended with:\n" + text + context);
}

void EndInput() {
  fake::Reset();
  g_fresh = true;
}
