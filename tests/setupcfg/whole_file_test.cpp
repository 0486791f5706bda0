// Temporary files: made where nothing else is opened through their names, and gone on every
// way out the tool can see.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "whole_file.h"

namespace {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(TemporaryFiles, AnInterruptedToolLeavesNoTemporaryBehind) {
  struct Row {
    const char* name;
    int signal;
    bool stillTemporary;  // false: moved into place or removed before the signal came
  } rows[] = {
      {"interrupted", SIGINT, true},
      {"terminated", SIGTERM, true},
      {"hung up", SIGHUP, true},
      {"no longer temporary", SIGTERM, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    std::string path = setupcfg::MakeSystemTemporary(".test", &error);
    ASSERT_FALSE(path.empty()) << error;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      setupcfg::RemoveOnInterrupt(path);
      if (!row.stillTemporary) setupcfg::NoLongerTemporary(path);
      raise(row.signal);
      _exit(0);  // not reached: the signal ends the process as it would have
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal) << status;
    EXPECT_EQ(Exists(path), !row.stillTemporary);
    unlink(path.c_str());
  }
}

TEST(TemporaryFiles, SystemTemporariesAreTheToolsOwnInTheTemporaryFolder) {
  char folder[] = "/tmp/setupcfg-wf-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const char* old = std::getenv("TMPDIR");
  std::string saved = old != nullptr ? old : "";
  setenv("TMPDIR", folder, 1);
  std::string error;
  std::string first = setupcfg::MakeSystemTemporary(".anchors.pem", &error);
  std::string second = setupcfg::MakeSystemTemporary(".anchors.pem", &error);
  setenv("TMPDIR", (std::string(folder) + "/missing").c_str(), 1);
  std::string none = setupcfg::MakeSystemTemporary(".anchors.pem", &error);
  if (old != nullptr) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");

  for (const std::string& path : {first, second}) {
    EXPECT_EQ(path.rfind(std::string(folder) + "/setupcfg-", 0), 0u) << path;
    EXPECT_EQ(path.substr(path.size() - 12), ".anchors.pem") << path;
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    unlink(path.c_str());
  }
  EXPECT_NE(first, second);
  EXPECT_TRUE(none.empty());
  EXPECT_NE(error.find("cannot be made"), std::string::npos) << error;
  rmdir(folder);
}

}  // namespace
