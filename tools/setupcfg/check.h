// What `setupcfg check` says about a setup's configuration: one line per thing the setup would
// refuse or mishandle at run time, judged by the setup's own rules (common/setup_rules.h).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "package_info.h"

struct CheckedPackage {
  bool embedded = false;  // MSI_RESOURCE is present
  std::string sha256;     // of the embedded package
  PackageInfo info;       // what it is, where the build can tell
};

// Properties by their upper-case names, as `show` lists them (UTF-8).
std::vector<std::string> CheckConfiguration(const std::map<std::string, std::string>& props,
                                            const CheckedPackage& package);

// A pin as the setup accepts it: exactly 64 hexadecimal digits, either case.
bool IsPin(const std::string& text);

// Whether the setup reads a property of this (upper-case) name.
bool IsSetupProperty(const std::string& name);

// The property the setup reads whose name is closest to `name` (a typo of it: at most two
// letters off), or "" when none is that close.
std::string ClosestSetupProperty(const std::string& name);
