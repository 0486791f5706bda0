// The setupcfg command line, as a function the tests can call: `args` without the program
// name; what it prints goes to `out` and `err`. Exit codes: 0 done (check: no problem found),
// 1 failed (check: problems found), 2 wrong usage.
#pragma once

#include <string>
#include <vector>

int RunSetupcfg(const std::vector<std::string>& args, std::string* out, std::string* err);
