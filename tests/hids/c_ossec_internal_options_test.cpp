/*
 * Checks how internal_options.conf is put together from a template, the file already there and the
 * settings. The plain functions come first: choosing the template by version, deriving the managed
 * options, splitting a line and merging line by line. Then the scan step runs alone, where a fix
 * run writes the file and the next one has to leave it untouched. Last, the complete check runs on
 * played installations, where the package database picks the template and a new file queues a
 * restart.
 */
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "c_ossec_section_scan_fixture.h"
#include "core/quv_config.h"
#include "hids/c_ossec_internal_options.h"
#include "played_scan.h"

using namespace c_ossec;

namespace {

const std::string kT = "/var/quv/data/templates/";

// Either version reaching 4.7 selects the 4.7 template: 4.3.10 with package 4.8 ends there, and so
// does 4.10.0 with package 2.9. No package at all gives 4.7 too. Below that the newest template
// not above the version is taken, so 4.1.0 gives 4.0. Parts compare as numbers: 3.13.0 gives 3.3,
// although as text 3.13 would sort below 3.2.
TEST(InternalOptionsTemplate, ByVersionAndPackage) {
  struct Case {
    std::string hids;
    std::optional<std::string> package;
    std::string file;
  } cases[] = {
      {"4.3.10-1234", "4.3.10", "template-ossec-4.3-internal_options.conf"},
      {"4.3.10", "4.8", "template-ossec-4.7-internal_options.conf"},
      {"4.3.10", "4.7", "template-ossec-4.7-internal_options.conf"},
      {"4.3.10", "4.6.9", "template-ossec-4.3-internal_options.conf"},
      {"4.2.5", "4.2.5-1", "template-ossec-4.2-internal_options.conf"},
      {"4.1.0", "4.1.0", "template-ossec-4.0-internal_options.conf"},
      {"3.13.0", "3.13.0", "template-ossec-3.3-internal_options.conf"},
      {"3.2.1", "3.2.1", "template-ossec-3.2-internal_options.conf"},
      {"3.0", "3.0", "template-ossec-3.0-internal_options.conf"},
      {"2.9", "2.9", "template-ossec-internal_options.conf"},
      {"4.3.10", std::nullopt, "template-ossec-4.7-internal_options.conf"},
      {"4.10.0", "2.9", "template-ossec-4.7-internal_options.conf"},
      {"4.11.2-1", "3.0", "template-ossec-4.7-internal_options.conf"},
  };
  for (const Case& c : cases) {
    // The view points into the row's own string, which outlives the call. An empty optional stands
    // for a package that is not installed.
    std::optional<std::string_view> p;
    if (c.package) p = *c.package;
    EXPECT_EQ(InternalOptionsTemplate(c.hids, p), kT + c.file) << c.hids << " " << c.package.value_or("none");
  }
}

// One setting can feed two options: HIDS_wazuh_modules_debug sets both ossec_modules.debug and
// wazuh_modules.debug. Settings that are not in the map read as an empty string.
TEST(InternalOptions, ManagedFromSettings) {
  std::map<std::string, std::string> settings = {
      {"HIDS_wazuh_modules_debug", "2"}, {"HIDS_analysisd_debug", "1"}, {"HIDS_agent_min_eps", "50"}};
  TOptions m = ManagedInternalOptions([&](std::string_view k) {
    auto it = settings.find(std::string(k));
    return it == settings.end() ? std::string() : it->second;
  });
  // The size has to be checked before the lookups below, because operator[] adds an empty entry
  // for a name that is missing.
  EXPECT_EQ(m.size(), 60u);
  EXPECT_EQ(m["ossec_modules.debug"], "2");
  EXPECT_EQ(m["wazuh_modules.debug"], "2");
  EXPECT_EQ(m["remoted.debug"], "1");
  // contains is used here, since operator[] would insert the very name whose absence is tested.
  EXPECT_FALSE(m.contains("analysisd.debug"));
  // No setting in the map supplies this value: it is 1 even when the settings are silent about it.
  EXPECT_EQ(m["analysisd.geoip_jsonout"], "1");
  EXPECT_EQ(m["agent.min_eps"], "50");
  EXPECT_EQ(m["maild.grouping"], "");
}

// A line is an option when it has exactly one equals sign and is not a comment. Spaces belong to
// the parts, so " a = b" gives " a " and " b", and the value may be empty.
TEST(InternalOptions, OptionLines) {
  EXPECT_FALSE(OptionLine(""));
  EXPECT_FALSE(OptionLine("# a=b"));
  EXPECT_FALSE(OptionLine("noequals"));
  EXPECT_FALSE(OptionLine("a=b=c"));
  auto o = OptionLine(" a = b");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->first, " a ");
  EXPECT_EQ(o->second, " b");
  EXPECT_EQ(OptionLine("a=")->second, "");
}

// One template line against the current file: output, log and the change mark.
TEST(InternalOptions, RebuildRows) {
  // m.a is the one managed option and is wanted at 1. u.b is not managed, so the value in the
  // current file goes before the template's.
  const TOptions managed = {{"m.a", "1"}};
  // Some rows traced: template m.a=0 over a current m.a=0 gives m.a=1, logged and changed; over a
  // current m.a=1 the output is the same, but nothing is logged or changed. For u.b=3 with current
  // lines u.b=1 and u.b=9 the later duplicate counts, giving u.b=9. Without a current u.b the
  // template's 3 is taken, and that is not a change. x=y=z is no option and is copied as it
  // stands.
  struct Case {
    std::string line;
    std::vector<std::string> current;  // without the filler that keeps the counts equal
    std::string out;
    std::string log;  // empty: none
    bool changed;
  } cases[] = {
      {"", {}, "", "", false},
      {"# m.a=5", {}, "# m.a=5", "", false},
      {"x=y=z", {"x=q"}, "x=y=z", "", false},
      {"m.a=1", {"m.a=1"}, "m.a=1", "m.a:managed , value unchanged", false},
      // The template agrees, the file drifted: still a change.
      {"m.a=1", {"m.a=7"}, "m.a=1", "m.a:managed , value unchanged", true},
      {"m.a=1", {}, "m.a=1", "m.a:managed , value unchanged", true},
      {"m.a=0", {}, "m.a=1", "m.a:managed , value diff from template, not in current", true},
      {"m.a=0", {"m.a=0"}, "m.a=1", "m.a:managed , value diff from template and current", true},
      {"m.a=0", {"m.a=1"}, "m.a=1", "", false},
      {"u.b=3", {"u.b=3"}, "u.b=3", "u.b:unmanaged , value unchanged", false},
      {"u.b=3", {"u.b=9"}, "u.b=9", "u.b:unmanaged , value diff from current", true},
      {"u.b=3", {"u.b=1", "u.b=9"}, "u.b=9", "u.b:unmanaged , value diff from current", true},
      {"u.b=3", {}, "u.b=3", "u.b:catch all", false},
  };
  for (const Case& c : cases) {
    // Two comment lines bring the template to three lines, the length that the current file gets
    // below. Unequal counts would add a log line of their own and blur what the row tests.
    std::vector<std::string> tmpl = {c.line, "# pad", "# pad"};
    core::LinesRead cur;
    cur.lines = c.current;
    // Fills up with "#" to three lines. A row may therefore list three current lines at most;
    // resize would cut off further ones.
    cur.lines.resize(3, "#");
    TOptionsRebuild r = RebuildInternalOptions(tmpl, cur, managed);
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(r.lines[0], c.out) << c.line;
    std::vector<std::string> want;
    if (!c.log.empty()) want.push_back("c_ossec.scan_internal_options:" + c.log);
    EXPECT_EQ(r.log, want) << c.line;
    EXPECT_EQ(r.changed, c.changed) << c.line;
    EXPECT_FALSE(r.length_mismatch);
  }
}

// A current file with one line more than the template sets length_mismatch but not changed, and
// Write() is true on that ground alone. The result follows the template, so extra=1 is dropped.
TEST(InternalOptions, LineCountsAndFailedReads) {
  const std::vector<std::string> tmpl = {"u.b=3", "m.a=1"};
  const TOptions managed = {{"m.a", "1"}};
  core::LinesRead longer{{"u.b=3", "m.a=1", "extra=1"}, {}};
  auto r = RebuildInternalOptions(tmpl, longer, managed);
  EXPECT_TRUE(r.length_mismatch);
  EXPECT_FALSE(r.changed);
  EXPECT_TRUE(r.Write());
  EXPECT_EQ(r.lines, tmpl);
  EXPECT_EQ(r.log.back(), "c_ossec.scan_internal_options:template and current len mismatch, assume change");
  // A read that failed after two lines: the count is two, no option is known.
  core::LinesRead failed{{"u.b=9", "m.a=1"}, core::Fail("read: too long")};
  r = RebuildInternalOptions(tmpl, failed, managed);
  EXPECT_FALSE(r.length_mismatch);
  EXPECT_TRUE(r.changed);  // m.a not known in the current file
  // The 9 that was read before the failure is not used; the template's 3 stands.
  EXPECT_EQ(r.lines[0], "u.b=3");
}

// Runs the scan step alone, on a given version and an empty package list.
class InternalOptionsScan : public section_scan::Fixture {
 protected:
  const std::string tmpl47 = kT + "template-ossec-4.7-internal_options.conf";

  void SetUp() override {
    section_scan::Fixture::SetUp();
    // Without an installed package the 4.7 template is chosen, whatever version a test passes.
    // That is why tmpl47 is the template most tests lay.
    sysinfo::Instance().Packages = std::make_shared<sysinfo::packages::Packages>();
  }
  void Scan(bool fix, const std::string& version = "4.7.2") {
    state.Version = version;
    Run(scanInternalOptions, fix);
  }
};

// The template gives the order, the comments and the set of options. Managed options get their
// wanted values, analysisd.debug is not managed and keeps the file's 2, and gone=1 disappears
// because the template does not have it.
TEST_F(InternalOptionsScan, FixRunWritesThenChangesNothing) {
  quv_config::QUVConfig().Values["HIDS_wazuh_modules_debug"] = "2";
  sandbox::WriteFile(tmpl47,
                     "# tuning\n\nanalysisd.geoip_jsonout=0\nwazuh_modules.debug=0\nossec_modules.debug=0\n"
                     "remoted.verify_msg_id=0\nanalysisd.debug=0\nx=a=b\n");
  sandbox::WriteFile(kInternalOptions, "analysisd.debug=2\ngone=1\n");
  Scan(true);
  // Lines are joined without a newline after the last one, although the template ends with one.
  // The value of remoted.verify_msg_id is taken from the settings, so the test does not depend on
  // its default.
  const std::string want =
      "# tuning\n\nanalysisd.geoip_jsonout=1\nwazuh_modules.debug=2\nossec_modules.debug=2\n"
      "remoted.verify_msg_id=" + quv_config::QUVConfig().Get("HIDS_remoted_verify_msg_id") +
      "\nanalysisd.debug=2\nx=a=b";
  EXPECT_EQ(sandbox::ReadFile(kInternalOptions), want);
  EXPECT_TRUE(Logged(errors, "0:c_ossec.scan_internal_options:path_template:" + tmpl47));
  EXPECT_TRUE(Logged(errors, "0:c_ossec.scan_internal_options:version:4.7.2"));
  EXPECT_TRUE(Logged(debug, "3:c_ossec.scan_internal_options:writing internal_options.conf"));
  EXPECT_EQ(ctx->RBCFilesChanged.count(kInternalOptions), 1u);
  EXPECT_FALSE(mark);  // the run turns the digest change into the mark

  // Again: the unmanaged option still differs from the template, but the bytes are the same.
  NewContext();
  struct stat before {};
  ASSERT_EQ(stat(kInternalOptions, &before), 0);
  Scan(true);
  EXPECT_EQ(sandbox::ReadFile(kInternalOptions), want);
  EXPECT_TRUE(ctx->RBCFilesChanged.empty());
}

// Without fix mode a missing file stays missing. A new file gets 0666 less the creation mask: with
// a mask of 022 that is 0644.
TEST_F(InternalOptionsScan, NewFileModeAndNoWriteOutsideFix) {
  sandbox::WriteFile(tmpl47, "a=1\n");
  Scan(false);
  EXPECT_FALSE(std::filesystem::exists(kInternalOptions));
  Scan(true);
  struct stat st {};
  ASSERT_EQ(stat(kInternalOptions, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~core::CreationMask());
  EXPECT_EQ(sandbox::ReadFile(kInternalOptions), "a=1");
}

// The package version selects the 4.3 template, which this test does not lay. The chosen path is
// logged before the read fails, and the existing file is left as it was.
TEST_F(InternalOptionsScan, TemplateByPackageAndMissingTemplate) {
  sysinfo::packages::Package p;
  p.Name = "ossec-hids";
  p.Version = "4.3.10";
  sysinfo::Instance().Packages->PkgMap["ossec-hids"] = p;
  sandbox::WriteFile(kInternalOptions, "a=1");
  Scan(true, "4.3.10-1234");
  const std::string t43 = kT + "template-ossec-4.3-internal_options.conf";
  EXPECT_TRUE(Logged(errors, "0:c_ossec.scan_internal_options:path_template:" + t43));
  ASSERT_FALSE(errors.empty());
  EXPECT_TRUE(errors.back().starts_with("0:c_ossec.scan_internal_options: error reading " + t43 + " - "))
      << errors.back();
  EXPECT_EQ(sandbox::ReadFile(kInternalOptions), "a=1");
}

}  // namespace

// --- On a played installation: the template the host's package database chooses ---

namespace {

class PlayedInternalOptions : public played::PlayedScan {};

TEST_F(PlayedInternalOptions, TemplateByTheInstalledPackage) {
  using sandbox::HidsFlavour;
  const char* const files[] = {"template-ossec-4.7-internal_options.conf", "template-ossec-4.3-internal_options.conf",
                               "template-ossec-4.2-internal_options.conf", "template-ossec-3.2-internal_options.conf",
                               "template-ossec-internal_options.conf"};
  struct Row {
    HidsFlavour flavour;
    std::string version;
    // Version of the common package, the one that decides the template; empty when that package is
    // not installed.
    std::optional<std::string> common;
    std::string file;
  } rows[] = {
      {HidsFlavour::kServer, "4.3.10-1234", "4.3.10-1234", "template-ossec-4.3-internal_options.conf"},
      {HidsFlavour::kAgent, "4.8.0-1", "4.8.0-1", "template-ossec-4.7-internal_options.conf"},
      {HidsFlavour::kHybrid, "3.2.1-1", "3.2.1-1", "template-ossec-3.2-internal_options.conf"},
      {HidsFlavour::kAgent, "2.9.3-1", "2.9.3-1", "template-ossec-internal_options.conf"},
      // Without the common package the newest template, whatever the flavour's version.
      {HidsFlavour::kServer, "4.2.5-1", std::nullopt, "template-ossec-4.7-internal_options.conf"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.version + " " + row.file);
    // A file or package left by the row before could decide this row's result, so the overlay is
    // emptied and the fixture's state renewed.
    ASSERT_EQ(sandbox::ResetOverlay(), "");
    Fresh();
    Play(row.flavour, row.version, row.common, "<ossec_config>\n</ossec_config>\n");
    // Each template begins with its own file name as a comment, so the finished file shows which
    // one it was built from.
    for (const char* f : files) sandbox::WriteFile(kT + f, fmt::format("# {}\nanalysisd.geoip_jsonout=0\n", f));
    Run(false);  // internal_options.conf is missing: the run repairs whatever the caller asked
    EXPECT_TRUE(Logged(errors, "0:c_ossec.scan_internal_options:version:" + row.version));
    EXPECT_TRUE(Logged(errors, "0:c_ossec.scan_internal_options:path_template:" + kT + row.file));
    // geoip_jsonout is managed, so the template's 0 comes out as 1. That proves the file was
    // rebuilt and not just copied.
    EXPECT_EQ(sandbox::ReadFile(kInternalOptions), fmt::format("# {}\nanalysisd.geoip_jsonout=1", row.file));
    EXPECT_EQ(sandbox::StatOf(kInternalOptions).mode & 07777, 0666 & ~core::CreationMask());
    // The new file is a change: the configuration written once, the restart queued.
    EXPECT_EQ(ctx->TasksDeferred, std::vector<int>{kTaskRestart});
    EXPECT_TRUE(Logged(debug, "3:c_ossec.ApplyRules:internal options changed"));

    NewContext();
    debug.clear();
    // This time fix mode is asked for, and still nothing may happen: the file of the first run
    // already matches, so no file changes and no restart is queued.
    Run(true);
    EXPECT_TRUE(ctx->TasksDeferred.empty());
    EXPECT_TRUE(ctx->RBCFilesChanged.empty());
  }
}

}  // namespace
