// The system probes over the platform branches: 9x, NT 4 (token group scan, product suite in
// the registry) and NT 5+ (CheckTokenMembership, suite mask), and the single-instance guard.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fake/fake_os.h"
#include "fake/fake_system.h"
#include "unit/helpers.h"
#include "platform/portable/parts.h"
#include "platform/probes.h"

namespace {

using portable::kGlobalMutexName;
using portable::kLocalMutexName;

// The well-known SID of the built-in Administrators group, the same on every Windows machine.
const char kAdmins[] = "S-1-5-32-544";
const char kAdvapi[] = "C:\\windows\\system32\\advapi32.dll";

// `bytes` is stored raw, embedded NULs included. Callers therefore pass an explicit length with
// their literals; without it std::string would stop at the first NUL and lose the later entries.
void SetProductSuite(os::DWORD type, const std::string& bytes) {
  fake::S().registry[fake::kProductOptionsKey]["ProductSuite"] = {type, bytes};
}
void SetSuiteEntries(const std::string& multiSz) { SetProductSuite(os::REG_MULTI_SZ, multiSz); }

void SetAdminsAttributes(os::DWORD attributes) {
  for (fake::TokenGroup& g : fake::System().groups)
    if (g.sid == kAdmins) g.attributes = attributes;
}
void DropAdmins() {
  std::vector<fake::TokenGroup>& groups = fake::System().groups;
  groups.erase(std::remove_if(groups.begin(), groups.end(),
                              [](const fake::TokenGroup& g) { return g.sid == kAdmins; }),
               groups.end());
}
// A token with many groups ahead of Administrators: more than 1024 bytes of TOKEN_GROUPS.
void SetLongGroupList() {
  // Each of the 40 SIDs has five subauthorities and so takes 8 + 5 * 4 = 28 bytes; together they
  // need 1120 bytes, over 1024 even before the array of entries is counted. Administrators comes
  // last, so a scan that stops early misses it.
  std::vector<fake::TokenGroup>& groups = fake::System().groups;
  groups.clear();
  for (int i = 0; i < 40; ++i)
    groups.push_back({"S-1-5-21-1004-2001-3001-" + std::to_string(1100 + i)});
  groups.push_back({kAdmins});
}

// The probes run traced, so that a stray trace line would show; each row's scope checks that
// they leave no SID, heap block, library, token or registry key behind.

struct ProbeRow {
  const char* name;
  // Changes the fake machine for this row. A row that sets no version runs on the fake's default,
  // which the Windows 7 rows expect to be major 6.
  std::function<void()> machine;
  bool fWin9X;
  os::DWORD major;
  bool fAdmin;
  // The one mutex name the guard must ask for: the global one on NT 5 and later and on NT 4 with
  // Terminal Server, the local one otherwise.
  const char* mutexName;
};

TEST(ProbesTest, DriverSequenceOverThePlatformBranches) {
  const ProbeRow rows[] = {
      {"Windows 98 (Terminal Server in the registry is not looked at)",
       [] {
         fake::SetWindows9x();
         SetSuiteEntries(std::string("Terminal Server\0\0", 17));
       },
       true, 4, true, kLocalMutexName},
      {"version query fails: looks like 9x, major 0",
       [] {
         // With Administrators dropped as well, the expected `true` shows that the 9x branch does
         // not consult the token's groups.
         fake::FailEveryCall("GetVersionExA", os::ERROR_INVALID_PARAMETER);
         DropAdmins();
       },
       true, 0, true, kLocalMutexName},

      {"NT 4 with Terminal Server among the suites",
       [] {
         fake::SetWindowsNT(4);
         // The match is the second entry, so the scan has to step over "Enterprise" and its NUL.
         // The length is 10 + 1 + 15 + 2 = 28.
         SetSuiteEntries(std::string("Enterprise\0Terminal Server\0\0", 28));
       },
       false, 4, true, kGlobalMutexName},
      {"NT 4 without Terminal Server",
       [] {
         fake::SetWindowsNT(4);
         SetSuiteEntries(std::string("Enterprise\0\0", 12));
       },
       false, 4, true, kLocalMutexName},
      {"NT 4, an entry that only begins with Terminal Server",
       [] {
         fake::SetWindowsNT(4);
         // Entries are compared whole: a prefix match would wrongly pick the global name here.
         SetSuiteEntries(std::string("Terminal Server Edition\0\0", 25));
       },
       false, 4, true, kLocalMutexName},
      {"NT 4, an entry that differs in case",
       [] {
         fake::SetWindowsNT(4);
         SetSuiteEntries(std::string("terminal server\0\0", 17));
       },
       false, 4, true, kLocalMutexName},
      {"NT 4, Terminal Server after the empty entry that ends the list",
       [] {
         fake::SetWindowsNT(4);
         // The double NUL after "Enterprise" ends the list, although the value's 29 bytes go on. A
         // scan led by the data size alone would find the second name.
         SetSuiteEntries(std::string("Enterprise\0\0Terminal Server\0\0", 29));
       },
       false, 4, true, kLocalMutexName},
      {"NT 4, suite value not REG_MULTI_SZ",
       [] {
         fake::SetWindowsNT(4);
         SetProductSuite(os::REG_SZ, std::string("Terminal Server\0", 16));
       },
       false, 4, true, kLocalMutexName},
      {"NT 4, empty suite value",
       [] {
         fake::SetWindowsNT(4);
         SetSuiteEntries("");
       },
       false, 4, true, kLocalMutexName},
      // A last entry cut off without its NUL is not taken, and never read past.
      {"NT 4, suite data ending inside its last entry",
       [] {
         fake::SetWindowsNT(4);
         // 10 + 1 + 15 = 26 bytes, so the data stops right after the last letter with no NUL
         // behind it.
         SetSuiteEntries(std::string("Enterprise\0Terminal Server", 26));
       },
       false, 4, true, kLocalMutexName},
      {"NT 4, no product options key", [] { fake::SetWindowsNT(4); }, false, 4, true,
       kLocalMutexName},
      {"NT 4, Administrators not among the groups",
       [] {
         fake::SetWindowsNT(4);
         DropAdmins();
       },
       false, 4, false, kLocalMutexName},
      {"NT 4, deny-only Administrators still counts (attributes not looked at)",
       [] {
         fake::SetWindowsNT(4);
         // The NT 4 scan looks for the SID only. The same attribute on Windows XP, further down,
         // gives the opposite answer, because CheckTokenMembership takes it into account.
         SetAdminsAttributes(fake::SE_GROUP_USE_FOR_DENY_ONLY);
       },
       false, 4, true, kLocalMutexName},
      {"NT 4, group list over 1024 bytes",
       [] {
         fake::SetWindowsNT(4);
         SetLongGroupList();
       },
       false, 4, true, kLocalMutexName},
      {"NT 4, token cannot be opened",
       [] {
         fake::SetWindowsNT(4);
         // A probe that cannot find out answers "not an administrator"; the other failure rows on
         // NT expect the same.
         fake::FailEveryCall("OpenProcessToken", fake::ERROR_ACCESS_DENIED);
       },
       false, 4, false, kLocalMutexName},
      {"NT 4, token groups cannot be read",
       [] {
         fake::SetWindowsNT(4);
         fake::FailEveryCall("GetTokenInformation", fake::ERROR_ACCESS_DENIED);
       },
       false, 4, false, kLocalMutexName},

      {"Windows 2000, administrator", [] { fake::SetWindowsNT(5); }, false, 5, true,
       kGlobalMutexName},
      {"Windows XP, not an administrator",
       [] {
         fake::SetWindowsNT(5, 1);
         DropAdmins();
       },
       false, 5, false, kGlobalMutexName},
      {"Windows XP, deny-only Administrators (restricted token)",
       [] {
         fake::SetWindowsNT(5, 1);
         SetAdminsAttributes(fake::SE_GROUP_USE_FOR_DENY_ONLY);
       },
       false, 5, false, kGlobalMutexName},
      {"Windows 7, deny-only Administrators (unelevated)",
       [] {
         fake::SetWindowsNT(6, 1);
         // Deny-only wins over enabled: this is how the group appears in the token of an
         // administrator who has not elevated.
         SetAdminsAttributes(fake::SE_GROUP_ENABLED | fake::SE_GROUP_USE_FOR_DENY_ONLY);
       },
       false, 6, false, kGlobalMutexName},
      {"Windows 7, no CheckTokenMembership", [] { fake::InstallAdvapi32(false); }, false, 6,
       false, kGlobalMutexName},
      {"Windows 7, no advapi32.dll", [] { fake::S().libraries.clear(); }, false, 6, false,
       kGlobalMutexName},
      {"Windows 7, CheckTokenMembership fails",
       [] { fake::FailEveryCall("CheckTokenMembership", fake::ERROR_ACCESS_DENIED); }, false, 6,
       false,
       kGlobalMutexName},
      {"Windows 7, Administrators SID cannot be built",
       [] { fake::FailEveryCall("AllocateAndInitializeSid", os::ERROR_NOT_ENOUGH_MEMORY); },
       false, 6, false, kGlobalMutexName},
      {"NT 4, Administrators SID cannot be built",
       [] {
         fake::SetWindowsNT(4);
         fake::FailEveryCall("AllocateAndInitializeSid", os::ERROR_NOT_ENOUGH_MEMORY);
       },
       false, 4, false, kLocalMutexName},
  };
  for (const ProbeRow& row : rows) {
    // Rows depend on a fresh machine for each scope: the row after the failing version query
    // already expects major 4 again.
    RowScope scope(row.name, kTraced);
    row.machine();

    // A value no row expects, so a probe that leaves the major version unwritten is caught, also
    // in the row that expects 0.
    os::DWORD dwMajor = 0xDEADBEEF;
    bool fWin9X = os::IsWin9xFamily(&dwMajor);
    EXPECT_EQ(fWin9X, row.fWin9X);
    EXPECT_EQ(dwMajor, row.major);
    EXPECT_EQ(os::IsWin9xFamily(nullptr), row.fWin9X) << "the major version may be omitted";
    // The probed family and version are passed on, not the row's, so the three probes are tested
    // as a chain.
    EXPECT_EQ(os::IsAdministrator(fWin9X, dwMajor), row.fAdmin);
    EXPECT_TRUE(os::ClaimSingleInstance(fWin9X, dwMajor));

    // ASSERT because the next line indexes the vector; a failure ends the whole test, not just
    // this row. Exactly one call also shows that the guard does not try a second name.
    ASSERT_EQ(fake::System().mutexCalls.size(), 1u);
    const fake::MutexCall& mutex = fake::System().mutexCalls[0];
    EXPECT_EQ(mutex.name, row.mutexName);
    EXPECT_FALSE(mutex.initialOwner);
    EXPECT_FALSE(mutex.securityAttributes);
    // Passes trivially where nothing was loaded. Where something was, it must be advapi32.dll by
    // its full system path.
    for (const std::string& path : fake::S().loadLibraryCalls) EXPECT_EQ(path, kAdvapi);
    EXPECT_TRUE(fake::S().messageBoxes.empty());
    EXPECT_EQ(fake::Trace(), "");
  }
}

// Follows the NT 4 group scan through its buffers: a first query into 1024 bytes and, only if the
// list is longer, a second into a buffer of the reported size. Either allocation failing must give
// "not an administrator", and the number of queries shows how far the scan got.
TEST(ProbesTest, TokenGroupScanReadsLongListsThroughASecondQuery) {
  struct Row {
    const char* name;
    bool longList;
    // Counts allocations from 1: failing the first leaves no query made, failing the second leaves
    // only the query that reported the size.
    int failAt;  // allocation that fails (0: none)
    bool fAdmin;
    size_t queries;
  } rows[] = {
      {"short list: one query", false, 0, true, 1},
      {"long list: second query with the reported size", true, 0, true, 2},
      {"long list, its buffer cannot be allocated", true, 2, false, 1},
      {"first buffer cannot be allocated", false, 1, false, 0},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name, kTraced);
    fake::SetWindowsNT(4);
    if (row.longList) SetLongGroupList();
    if (row.failAt != 0) fake::FailCall("Alloc", row.failAt, os::ERROR_NOT_ENOUGH_MEMORY);

    EXPECT_EQ(os::IsAdministrator(false, 4), row.fAdmin);
    const std::vector<os::DWORD>& sizes = fake::System().tokenQuerySizes;
    // ASSERT guards the indexing below, which reads as many entries as the row promises.
    ASSERT_EQ(sizes.size(), row.queries);
    if (row.queries >= 1) {
      EXPECT_EQ(sizes[0], 1024u);
    }
    // The second query gets exactly the size the first one reported.
    if (row.queries == 2) {
      EXPECT_EQ(sizes[1], fake::System().tokenGroupsSize);
    }
    for (os::DWORD access : fake::System().tokenAccess) EXPECT_EQ(access, os::TOKEN_READ);
  }
}

// Calls the Terminal Services check directly with "not 9x" and major 5, so the row whose version
// query fails still takes the NT 5 branch and must answer false. The single-user bit cancels the
// terminal bit: with both set, the expected answer is no.
TEST(ProbesTest, TerminalServicesOnNt5UsesTheSuiteMask) {
  struct Row {
    const char* name;
    os::WORD suiteMask;
    bool failVersion;
    bool expected;
  } rows[] = {
      {"Terminal Services", os::VER_SUITE_TERMINAL, false, true},
      {"single-user Terminal Services (Remote Desktop)",
       os::VER_SUITE_TERMINAL | os::VER_SUITE_SINGLEUSERTS, false, false},
      {"no Terminal Services", 0, false, false},
      {"version query fails", os::VER_SUITE_TERMINAL, true, false},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name, kTraced);
    fake::SetWindowsNT(5, 2);
    fake::System().suiteMask = row.suiteMask;
    if (row.failVersion) fake::FailEveryCall("GetVersionExA", os::ERROR_INVALID_PARAMETER);
    // The registry says otherwise, and must not be what decides here.
    SetSuiteEntries(row.expected ? std::string("\0", 1) : std::string("Terminal Server\0\0", 17));
    EXPECT_EQ(portable::RunsTerminalServices(false, 5), row.expected);
  }
}

// Moves the system directory to another drive and checks that the library is asked for there and
// nowhere else. With only planted copies around, the membership check must fail, even though they
// export the function it needs.
TEST(ProbesTest, Advapi32IsLoadedOnlyFromTheSystemDirectory) {
  RowScope scope(kTraced);
  fake::S().systemDirectory = "D:\\WINNT\\System32";
  // Copies planted where a search would find them: beside the setup, in the current
  // directory, and the default system directory of this fake.
  for (const char* planted : {"advapi32.dll", "C:\\dl\\advapi32.dll"})
    fake::AddLibrary(planted).exports["CheckTokenMembership"] = fake::CheckTokenMembershipProc();
  EXPECT_FALSE(os::IsAdministrator(false, 6));
  // The whole list is compared, so a second attempt by bare name or from another directory would
  // fail the test too.
  EXPECT_EQ(fake::S().loadLibraryCalls,
            std::vector<std::string>{"D:\\WINNT\\System32\\advapi32.dll"});

  fake::InstallAdvapi32(true);  // now in D:\WINNT\System32
  // The same machine now answers yes, which shows that the earlier no came from the missing
  // library and not from the groups.
  EXPECT_TRUE(os::IsAdministrator(false, 6));
}

// Checks when a claim is refused: if the name for this system already exists, or if the mutex
// cannot be created at all. A mutex under the other namespace's name does not count, since the
// guard asks for one name only.
TEST(ProbesTest, SingleInstanceGuard) {
  struct Row {
    const char* name;
    bool fWin9X;
    os::DWORD major;
    std::vector<std::string> existing;  // mutexes another setup holds
    bool failCreate;
    bool anotherRunning;
  } rows[] = {
      {"first setup on Windows 7", false, 6, {}, false, false},
      {"another setup holds the global name", false, 6, {kGlobalMutexName}, false, true},
      {"only the other namespace's name exists", false, 6, {kLocalMutexName}, false, false},
      {"Windows 98, another setup holds the plain name", true, 4, {kLocalMutexName}, false, true},
      {"mutex cannot be created", false, 6, {}, true, true},
  };
  for (const Row& row : rows) {
    RowScope scope(row.name, kTraced);
    for (const std::string& name : row.existing) fake::System().mutexes.insert(name);
    if (row.failCreate) fake::FailCall("CreateMutexA", 1, fake::ERROR_ACCESS_DENIED);
    // The row says whether another setup is running, and the claim returns the reverse. A failed
    // creation counts as another one running, so the setup does not go ahead unguarded.
    EXPECT_EQ(os::ClaimSingleInstance(row.fWin9X, row.major), !row.anotherRunning);
  }

  // Within one run the claim holds: a second setup sees it.
  RowScope scope("a second claim in the same session", kTraced);
  EXPECT_TRUE(os::ClaimSingleInstance(false, 6));
  // Refused only because the first claim keeps its mutex after returning; if the handle were
  // closed there, the name would vanish and this would succeed.
  EXPECT_FALSE(os::ClaimSingleInstance(false, 6));
  // The refused claim must not remove the name the first one holds.
  EXPECT_EQ(fake::System().mutexes.count(kGlobalMutexName), 1u);
}

}  // namespace
