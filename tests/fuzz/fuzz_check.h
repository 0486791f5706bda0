// What the harnesses share: a fresh machine for each input, and the checks that end one. A
// failed check prints what failed and aborts, so that libFuzzer reports it and keeps the input.
#pragma once

#include <string>

[[noreturn]] void FuzzFail(const char* file, int line, const std::string& what);

// `what` is only built when the check fails.
#define FUZZ_CHECK(cond, what)                                                  \
  do {                                                                          \
    if (!(cond)) FuzzFail(__FILE__, __LINE__, std::string(#cond "\n") + (what)); \
  } while (0)

// The fake as the unit tests start each row: a fresh machine (fake::Reset) with the
// executable's string table as shipped; traced or with the trace variable unset.
void FreshMachine(bool traced);

// The end of every input: nothing left open or loaded (fake::Leftovers, which also releases
// the folder path provider as the process's exit would), and the message pump found the queue
// empty. `context` says what ran.
void CheckNothingLeft(const std::string& context);

// The end of every input that passed: the fake is reset, letting go of the run's records, and
// the next FreshMachine starts from there. libFuzzer runs an input a second time, looking for
// leaks, whenever it allocated more than it freed; one reset per input keeps the two even (and
// is the harnesses' largest cost per input).
void EndInput();
