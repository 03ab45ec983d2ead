// The file-integrity policy: equality of entries on Windows and other documents, adds, removes,
// normalisation, and both written forms.
#include "documents/fileintegrity.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "documents/test_util.h"
#include "support/sandbox.h"

namespace documents::fileintegrity {
namespace {

// FIM policies are edited in memory, then read from JSON and written both as JSON and as
// comma-separated lines. Adds and removes decide what counts as the same entry, and on Windows
// documents that comparison treats slashes and backslashes alike for ordinary paths. The watch,
// ignore and notify lists are optional, and an absent list is kept apart from an empty one. The
// path helpers dereference the list without a check, so a test may call them only when that list
// is present.
std::vector<std::string> WatchPaths(const FIM& f) {
  std::vector<std::string> out;
  for (const auto& w : *f.Watch) out.push_back(w.Path);
  return out;
}
std::vector<std::string> IgnorePaths(const FIM& f) {
  std::vector<std::string> out;
  for (const auto& i : *f.Ignore) out.push_back(i.Path);
  return out;
}

TEST(FimEquality, WatchAddOnWindowsAndLinux) {
  FIM win{.OS = "Windows", .Watch = std::vector<Watch>{{.Path = R"(C:\Windows\System32)"}}};
  // The two spellings name one path on Windows, so the add finds a duplicate and returns false;
  // the same pair on linux counts as two paths.
  EXPECT_FALSE(win.WatchAdd({.Path = "C:/Windows/System32"}));
  FIM lin{.OS = "linux", .Watch = std::vector<Watch>{{.Path = R"(C:\Windows\System32)"}}};
  EXPECT_TRUE(lin.WatchAdd({.Path = "C:/Windows/System32"}));
  EXPECT_THAT(WatchPaths(lin), ::testing::ElementsAre("C:/Windows/System32", R"(C:\Windows\System32)"));
}

TEST(FimEquality, IgnoreEntries) {
  struct Case {
    std::string os, stored, stored_type, given, given_type;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"windows", R"(HKEY_LOCAL_MACHINE\Software\X)", "", R"(HKEY_LOCAL_MACHINE/Software/X)", "", false},
      {"windows", R"(HKEY_LOCAL_MACHINE\Software\X)", "", R"(HKEY_LOCAL_MACHINE\Software\X)", "", true},
      {"windows", R"(C:\logs\.*)", "sregex", "C:/logs/.*", "", false},
      {"windows", R"(C:\temp)", "", "C:/temp", "", true},
      // Doubled backslashes are the given path's quoted form, on every document.
      {"linux", R"(C:\\logs)", "", R"(C:\logs)", "", true},
      {"windows", R"(C:\\logs)", "", R"(C:\logs)", "sregex", true},
      // The quoted form with slashes for backslashes, quotes included.
      {"linux", "\"C:/logs\"", "", R"(C:\logs)", "", false},
      {"linux", "\"C://logs\"", "", R"(C:\logs)", "", true},
      {"linux", "/var/log", "", "/var/log/", "", false},
  };
  for (const Case& c : cases) {
    FIM f{.OS = c.os, .Ignore = std::vector<Ignore>{{c.stored, "", c.stored_type}}};
    // The lookup has to come before the add, which would insert a missing entry and make the
    // lookup succeed.
    EXPECT_EQ(f.IgnoreContains(c.given, "", c.given_type).found, c.equal) << c.stored << " / " << c.given;
    EXPECT_EQ(f.IgnoreAdd(c.given, "", c.given_type), !c.equal) << c.stored << " / " << c.given;
  }
}

TEST(FimEdit, RemoveTakesOneEntryPerCall) {
  // The first and third entries both equal C:\logs, one through its doubled backslashes. The first
  // call takes index 0, the second the exact spelling, and the third finds nothing, so only /x is
  // left.
  FIM f{.OS = "linux", .Ignore = std::vector<Ignore>{{R"(C:\\logs)", "", ""}, {"/x", "", ""}, {R"(C:\logs)", "", ""}}};
  EXPECT_TRUE(f.IgnoreRemove(R"(C:\logs)", "", ""));
  EXPECT_THAT(IgnorePaths(f), ::testing::ElementsAre("/x", R"(C:\logs)"));
  EXPECT_TRUE(f.IgnoreRemove(R"(C:\logs)", "", ""));
  EXPECT_FALSE(f.IgnoreRemove(R"(C:\logs)", "", ""));
  EXPECT_THAT(IgnorePaths(f), ::testing::ElementsAre("/x"));
}

TEST(FimEdit, NotifyAddComparesPathLevelAndEmail) {
  FIM f;
  // The list is absent at first, and this add creates it.
  EXPECT_TRUE(f.NotifyAdd("/etc", "", "7", "a@x"));
  // The second argument differs but plays no part in the comparison, so this is a duplicate; the
  // level 9 below makes a new entry.
  EXPECT_FALSE(f.NotifyAdd("/etc", "other", "7", "a@x"));
  EXPECT_TRUE(f.NotifyAdd("/etc", "", "9", "a@x"));
  EXPECT_TRUE(f.NotifyAdd("/bin", "", "9", "a@x"));
  ASSERT_EQ(f.Notify->size(), 3u);
  // The newest entry stands at index 0, so positions noted before an add may no longer be right
  // after it.
  EXPECT_EQ((*f.Notify)[0].Path, "/bin");
}

TEST(FimEdit, NormalizePathsOnlyOnWindows) {
  FIM f{.OS = "WINDOWS",
        .Watch = std::vector<Watch>{{.Path = R"(C:\a\b)"}, {.Path = R"(hkey_users\x)"}},
        .Ignore = std::vector<Ignore>{{R"(C:\tmp)", "", ""}, {R"(C:\re\.*)", "", "sregex"}, {R"(HKEY_X\y)", "", ""}},
        .Notify = std::vector<Notify>{{R"(C:\n)", "", "", ""}}};
  // The copy is taken before normalising, so both documents start from the same backslash paths
  // and differ in OS alone.
  FIM linux_doc = f;
  linux_doc.OS = "linux";
  linux_doc.NormalizePaths();
  EXPECT_EQ(WatchPaths(linux_doc)[0], R"(C:\a\b)");
  f.NormalizePaths();
  // Only the ordinary path changes. The registry path keeps its backslash, and so does the regex
  // in the ignore list, where a slash would change what the pattern matches.
  EXPECT_THAT(WatchPaths(f), ::testing::ElementsAre("C:/a/b", R"(hkey_users\x)"));
  EXPECT_THAT(IgnorePaths(f), ::testing::ElementsAre("C:/tmp", R"(C:\re\.*)", R"(HKEY_X\y)"));
  EXPECT_EQ((*f.Notify)[0].Path, "C:/n");
}

TEST(FimEdit, SanitizeKeepsTheFirstOfRepeatsAndAbsentLists) {
  FIM f{.OS = "linux",
        .Watch = std::vector<Watch>{{.Path = "/z"}, {.Path = "/etc", .CheckAll = "yes"}, {.Path = "/etc", .CheckAll = "no"}},
        .Ignore = std::vector<Ignore>{}};
  f.Sanitize();
  ASSERT_THAT(WatchPaths(f), ::testing::ElementsAre("/etc", "/z"));
  // Sanitize sorts by path and drops the second /etc. The survivor must be the one that came
  // first, with "yes", so sorting may not swap equal paths before repeats are removed.
  EXPECT_EQ((*f.Watch)[0].CheckAll, "yes");
  // The empty list stays present and the absent one stays absent, a difference the JSON form shows
  // as [] against null.
  EXPECT_TRUE(f.Ignore && f.Ignore->empty());
  EXPECT_FALSE(f.Notify);
}

TEST(FimRegistry, Paths) {
  // The prefix is matched in either case after leading spaces, but only at the start, so C:\HKEY
  // is an ordinary path.
  for (const char* yes : {"HKEY", "  hkey_users", R"(hkey_local_machine\Software)"})
    EXPECT_TRUE(IsRegistryPath(yes)) << yes;
  for (const char* no : {"HKE", "", "C:\\HKEY"}) EXPECT_FALSE(IsRegistryPath(no)) << no;
}

class FimFiles : public sandbox::Test {};

TEST_F(FimFiles, ReadWriteBothForms) {
  const std::string dir = sandbox::ScratchDir();
  sandbox::WriteFile(dir + "/in.json", R"({"OS":"linux","global":{"frequency":"43200","skip_nfs":"yes"},
    "watch":[{"path":"/etc","realtime":"yes","check_all":"yes","report_changes":"no","restrict":"a,b","tags":"t"}],
    "ignore":[],"unknown":1})");
  auto f = New(dir + "/in.json");
  ASSERT_TRUE(f) << f.error().text();
  ASSERT_TRUE(f->Write(dir + "/out.json"));
  // The keys come out in a fixed order with lower-case "os", and the unknown key is gone. Watch
  // entries print their empty fields, while global leaves them out.
  EXPECT_EQ(sandbox::ReadFile(dir + "/out.json"), R"({
    "os": "linux",
    "global": {
        "frequency": "43200",
        "skip_nfs": "yes"
    },
    "watch": [
        {
            "path": "/etc",
            "realtime": "yes",
            "who_data": "",
            "check_all": "yes",
            "check_sum": "",
            "check_sha1sum": "",
            "check_md5sum": "",
            "check_sha256sum": "",
            "check_size": "",
            "check_owner": "",
            "check_group": "",
            "check_perm": "",
            "check_attrs": "",
            "check_mtime": "",
            "check_inode": "",
            "restrict": "a,b",
            "tags": "t",
            "recursion_level": "",
            "follow_symbolic_link": "",
            "report_changes": "no",
            "arch": "",
            "diff_size_limit": ""
        }
    ],
    "ignore": [],
    "notify": null
})");
  EXPECT_EQ(documents::testing::ModeOf(dir + "/out.json"), 0644u);

  f->IgnoreAdd("/tmp", "", "sregex");
  // A line break in a path would start a new record in the line form, so the whole entry is left
  // out there.
  f->IgnoreAdd("/bad\nline", "", "");
  f->NotifyAdd("/etc", "", "7", "a@x,b@x");
  f->Global.ScanDay = "mon\nwatch,/,yes";
  ASSERT_TRUE(f->WriteV5(dir + "/out"));
  // The last column may hold commas, as "a,b" and the mail list do, so a reader must not split it
  // further. The scan day with a line break is written as an empty field, which keeps the global
  // line at seven columns.
  EXPECT_EQ(sandbox::ReadFile(dir + "/out"),
            "watch,/etc,yes,yes,,,,,,,,no,a,b\n"
            "ignore,/tmp,sregex\n"
            "notify,/etc,7,a@x,b@x\n"
            "global,43200,,,,,\n");

  // Absent lists give no lines, but the global line is still written with its six fields empty.
  ASSERT_TRUE(FIM{}.WriteV5(dir + "/empty"));
  EXPECT_EQ(sandbox::ReadFile(dir + "/empty"), "global,,,,,,\n");
}

TEST_F(FimFiles, NewFromFirstTakesTheFirstReadable) {
  const std::string dir = sandbox::ScratchDir();
  auto none = NewFromFirst({dir + "/a.json", dir + "/b.json", dir + "/c.json"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no candidate found");
  sandbox::WriteFile(dir + "/b.json", R"({"os":"aix"})");
  sandbox::WriteFile(dir + "/c.json", R"({"os":"sunos"})");
  sandbox::WriteFile(dir + "/bad.json", R"({"os":1})");
  // The missing file and the one whose os is a number are both passed over, and b.json wins by
  // coming before c.json. The returned Path tells the caller which candidate was used.
  auto got = NewFromFirst({dir + "/a.json", dir + "/bad.json", dir + "/b.json", dir + "/c.json"});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Path, dir + "/b.json");
  EXPECT_EQ(got->Document.OS, "aix");
}

}  // namespace
}  // namespace documents::fileintegrity
