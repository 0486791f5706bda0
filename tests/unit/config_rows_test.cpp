// The shared configuration rows through the whole setup: the exit code each ends with.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "config_rows.h"
#include "driver/setup_run.h"
#include "fake/fake_engine.h"
#include "fake/fake_files.h"
#include "fake/fake_os.h"
#include "helpers.h"

namespace {

TEST(ConfigRowsTest, EachConfigurationEndsTheSetupAsTheTableSays) {
  for (const ConfigRow& row : kConfigRows) {
    RowScope scope(row.name);
    fake::InstallEngine();
    fake::InstallShFolder();
    std::istringstream lines(row.properties);
    for (std::string line; std::getline(lines, line);)
      fake::SetProperty(line.substr(0, line.find('=')), line.substr(line.find('=') + 1));
    if (row.embedded != nullptr) fake::SetResource(os::RT_RCDATA, "MSI_RESOURCE", row.embedded);
    if (row.beside != nullptr) fake::AddFile(std::string("C:\\dl\\") + row.beside, "msi");
    std::string cmdLine;
    EXPECT_EQ(RunSetup(fake::kSetupModule, &cmdLine[0]), row.setupExit) << fake::Trace();
    // A refusal is shown; a run is never refused silently here.
    EXPECT_EQ(fake::S().messageBoxes.size(), row.setupExit == 0 ? 0u : 1u) << ::testing::PrintToString(BoxTexts());
  }
}

}  // namespace
