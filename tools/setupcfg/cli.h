// The setupcfg command line, as a function the tests can call: `args` without the program
// name; what it prints goes to `out` and `err`. Exit codes: 0 done (check: no problem found),
// 1 failed (check: problems found), 2 wrong usage.
#pragma once

#include <string>
#include <vector>

int RunSetupcfg(const std::vector<std::string>& args, std::string* out, std::string* err);

namespace setupcfg {

// What `check` does for the setup at `path`: one line per problem into `out` ("<path>: ..."),
// a failure to read it into `err`; 0 when it finds none, else 1. Without `signature` the
// setup's signature is not judged (sign, which replaces it, asks so).
int CheckSetup(const std::string& path, bool signature, std::string* out, std::string* err);

}  // namespace setupcfg
