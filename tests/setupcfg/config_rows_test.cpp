// The configuration rows the setup's own tests run, through `check`: every refusal named with
// the setup's exit code, and nothing said about a configuration the setup runs as written.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "check.h"
#include "config_rows.h"
#include "sha256.h"

namespace {

TEST(CheckRowsTest, CheckRefusesWhatTheSetupRefusesWithItsExitCode) {
  for (const ConfigRow& row : kConfigRows) {
    SCOPED_TRACE(row.name);
    std::map<std::string, std::string> props;
    std::istringstream lines(row.properties);
    for (std::string line; std::getline(lines, line);) props[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    CheckedPackage package;
    if (row.embedded != nullptr) {
      package.embedded = true;
      package.sha256 = setupcfg::Sha256Hex(reinterpret_cast<const uint8_t*>(row.embedded), std::strlen(row.embedded));
      // The kind the package's name announces, so that only the configuration is judged.
      package.info.kind = props.count("DATABASE") || !props.count("PATCH") ? PackageInfo::Database : PackageInfo::Patch;
    }
    std::vector<std::string> problems = CheckConfiguration(props, package);
    std::string said;
    for (const std::string& p : problems) said += p + "\n";
    if (row.setupExit != 0) {
      EXPECT_NE(said.find("ends with " + std::to_string(row.setupExit)), std::string::npos) << said;
    } else {
      EXPECT_EQ(!problems.empty(), row.checkWarns) << said;
    }
  }
}

}  // namespace
