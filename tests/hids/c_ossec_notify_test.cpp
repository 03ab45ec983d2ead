/*
 * Checks that the notify entries of the integrity-checks document become a rules file and a
 * matching email_alerts list in ossec.conf. The first part runs scanNotify alone and covers the
 * generated text, fix mode against a plain check, removal, refused values and failing file access.
 * The second part runs the complete check with its table cut down to five section scans, which
 * adds the final write of ossec.conf, the queued restart and the restoring of the rules file. Rule
 * ids join the two outputs: an alert mails the rule whose id it names.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "c_ossec_section_scan_fixture.h"
#include "core/files.h"
#include "documents/paths.h"
#include "hids/c_ossec_notify.h"
#include "hids/c_ossec_rootcheck.h"
#include "hids/c_ossec_rules_section.h"
#include "hids/c_ossec_sca.h"
#include "hids/c_ossec_scan.h"
#include "support/hids_kit.h"

using namespace c_ossec;

namespace {

const std::string kFim = documents::paths::kIntegrityChecks;

// The expected rules file, byte for byte. Ids count up from 71000 in the order of the entries, so
// /etc/shadow, the second, gets 71001; kNotified refers to the same ids.
const std::string kRules =
    "<group name=\"ossec,\">\n"
    "\t<rule id=\"71000\" level=\"10\">\n"
    "\t\t<if_matched_group>syscheck</if_matched_group>\n"
    "\t\t<description>Changes to rule /etc/passwd - File change notification</description>\n"
    "\t\t<match>/etc/passwd</match>\n"
    "\t</rule>\n"
    "\t<rule id=\"71001\" level=\"12\">\n"
    "\t\t<if_matched_group>syscheck</if_matched_group>\n"
    "\t\t<description>Changes to rule /etc/shadow - File change notification</description>\n"
    "\t\t<match>/etc/shadow</match>\n"
    "\t</rule>\n"
    "</group>\n";

// The expected configuration after the scan, with one email_alerts block for each generated rule.
// The comment stays in its place, although the blocks after it are generated.
const std::string kNotified =
    "<ossec_config>\n"
    "  <global>\n"
    "    <email_notification>yes</email_notification>\n"
    "  </global>\n"
    "\n"
    "  <!-- mailed by hand -->\n"
    "  <email_alerts>\n"
    "    <email_to>admin@example.test</email_to>\n"
    "    <rule_id>71000</rule_id>\n"
    "  </email_alerts>\n"
    "  <email_alerts>\n"
    "    <email_to>security@example.test</email_to>\n"
    "    <rule_id>71001</rule_id>\n"
    "  </email_alerts>\n"
    "</ossec_config>\n";

// notify is pasted in as raw JSON, so a test can pass a list, null or a single broken entry.
std::string Fim(const std::string& notify) { return R"({"os": "linux", "notify": )" + notify + "}"; }

class Notify : public section_scan::Fixture {};

// The rules file decides whether there is work. When it differs from the generated text, file and
// list are both replaced; when it is equal, the scan leaves the list alone without comparing it.
TEST_F(Notify, RulesFileAndEmailAlertsThenStable) {
  sandbox::WriteFile(kFim, section_scan::DataFile("integrity-checks.json"));
  Lay(section_scan::DataFile("notify.conf"));
  Run(scanNotify, true);
  EXPECT_TRUE(mark);
  EXPECT_EQ(output, "");
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(sandbox::ReadFile(kNotifyRules), kRules);
  EXPECT_EQ(sandbox::StatOf(kNotifyRules).mode, 0666 & ~core::CreationMask());
  EXPECT_EQ(restart_side_files, std::vector<std::string>{kNotifyRules});
  // The whole list is the generated one: the hand-made entry is gone.
  EXPECT_EQ(Written(), kNotified);

  // The file already says it all: a hand-edited list stays as it is.
  WriteAndReread();
  // The generated list has no level here, so this edit makes the two differ. A scan that looked at
  // the list would set the mark and undo it.
  config.Email_Alerts[1].Level = "3";
  const std::string edited = Written();
  Run(scanNotify, true);
  EXPECT_FALSE(mark);
  EXPECT_TRUE(ctx->RBCFilesChanged.empty());
  EXPECT_TRUE(restart_side_files.empty());
  EXPECT_EQ(Written(), edited);
}

// A plain check sets the mark, because a difference was found, but leaves the disk alone: a
// missing file stays missing and a differing one keeps its text.
TEST_F(Notify, FileWrittenOnlyInFixMode) {
  sandbox::WriteFile(kFim, section_scan::DataFile("integrity-checks.json"));
  Lay(section_scan::DataFile("notify.conf"));
  Run(scanNotify, false);
  EXPECT_TRUE(mark);
  EXPECT_FALSE(std::filesystem::exists(kNotifyRules));
  EXPECT_TRUE(ctx->RBCFilesChanged.empty());

  // An existing file that differs keeps its mode.
  sandbox::WriteFile(kNotifyRules, "<group name=\"ossec,\">\n</group>\n", 0600);
  Run(scanNotify, false);
  EXPECT_EQ(sandbox::ReadFile(kNotifyRules), "<group name=\"ossec,\">\n</group>\n");
  Run(scanNotify, true);
  EXPECT_TRUE(mark);
  EXPECT_EQ(sandbox::ReadFile(kNotifyRules), kRules);
  EXPECT_EQ(sandbox::StatOf(kNotifyRules).mode, 0600u);
}

// Without a notify entry that has a path, the file goes (in fix mode), email_alerts stays and
// the mark stays clear.
TEST_F(Notify, NoRulesRemoveTheFile) {
  const std::string conf = section_scan::DataFile("notify.conf");
  // Three ways to have no usable entry: an entry with an empty path, an empty list, and null.
  for (const std::string& notify : {std::string(R"([{"path": "", "level": "7", "email": "a@example.test"}])"),
                                   std::string("[]"), std::string("null")}) {
    SCOPED_TRACE(notify);
    sandbox::WriteFile(kFim, Fim(notify));
    // Laid again for each round, because the fix run of the round before has removed it.
    sandbox::WriteFile(kNotifyRules, kRules);
    Lay(conf);
    Run(scanNotify, false);
    // The plain check neither removes the file nor logs a removal.
    EXPECT_TRUE(std::filesystem::exists(kNotifyRules));
    EXPECT_TRUE(errors.empty());
    Run(scanNotify, true);
    EXPECT_FALSE(mark);
    EXPECT_FALSE(std::filesystem::exists(kNotifyRules));
    EXPECT_EQ(errors, std::vector<std::string>{"0:c_ossec.scanNotify:removing:" + std::string(kNotifyRules)});
    EXPECT_EQ(restart_side_files, std::vector<std::string>{kNotifyRules});
    EXPECT_EQ(Written(), conf);
    // Nothing left to remove.
    Run(scanNotify, true);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(restart_side_files.empty());
  }
}

// A document that cannot be used is not the same as one without entries. An empty list would
// remove the rules file; here the file, the list and the mark stay as they are, and nothing is
// logged.
TEST_F(Notify, UnreadableDocumentChangesNothing) {
  const std::string conf = section_scan::DataFile("notify.conf");
  sandbox::WriteFile(kNotifyRules, "old");
  for (const char* fim : {"", "{\"notify\": 3}"}) {
    SCOPED_TRACE(fim);
    // The first round has no document at all; the second has one whose notify is a number where a
    // list belongs.
    if (*fim) sandbox::WriteFile(kFim, fim);
    Lay(conf);
    Run(scanNotify, true);
    EXPECT_FALSE(mark);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(sandbox::ReadFile(kNotifyRules), "old");
    EXPECT_EQ(Written(), conf);
  }
}

// A value that the rules file or ossec.conf cannot hold leaves both as they are, logged with the
// entry and field; the other entries are not used either.
TEST_F(Notify, RefusedEntryKeepsFileAndList) {
  // Levels are decimal digits from 0 to 16, and a leading zero is fine: 07 passes. The value of
  // twenty nines does not fit a 64-bit integer, so it must be refused and not wrap into the range.
  // Quotes, tags and line breaks are refused because they would end the attribute, element or line
  // they are written into and add content of their own.
  struct Case {
    std::string entry;
    std::string log;  // empty: accepted
  } cases[] = {
      {R"({"path": "/etc/a", "level": "17", "email": "a@example.test"})", "level: not a decimal level from 0 to 16"},
      {R"({"path": "/etc/a", "level": "-1", "email": "a@example.test"})", "level: not a decimal level from 0 to 16"},
      {R"({"path": "/etc/a", "level": "", "email": "a@example.test"})", "level: not a decimal level from 0 to 16"},
      {R"({"path": "/etc/a", "level": "7\" id=\"1", "email": "a@example.test"})",
       "level: not a decimal level from 0 to 16"},
      {R"({"path": "/etc/a", "level": "99999999999999999999", "email": "a@example.test"})",
       "level: not a decimal level from 0 to 16"},
      {R"({"path": "/etc/a</match><match>/", "level": "7", "email": "a@example.test"})",
       "path: value not allowed in a rules file"},
      {R"({"path": "/etc/a\n/etc/b", "level": "7", "email": "a@example.test"})",
       "path: value not allowed in a rules file"},
      {R"({"path": "/etc/a", "level": "7", "email": "a@example.test</email_to><email_to>b"})",
       "email: value not allowed in ossec.conf: email_alerts.email_to"},
      {R"({"path": "/etc/a", "level": "0", "email": ""})", ""},
      {R"({"path": "/etc/a", "level": "16", "email": "a@example.test"})", ""},
      {R"({"path": "/etc/a", "level": "07", "email": "a@example.test"})", ""},
  };
  const std::string conf = section_scan::DataFile("notify.conf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // A good entry goes in front, so the entry under test has index 1, counted from 0, and that is
    // the number in the expected log line.
    sandbox::WriteFile(kFim, Fim(R"([{"path": "/etc/ok", "level": "3", "email": "ok@example.test"}, )" + c.entry + "]"));
    sandbox::WriteFile(kNotifyRules, "as read");
    Lay(conf);
    Run(scanNotify, true);
    if (c.log.empty()) {
      EXPECT_TRUE(mark);
      EXPECT_TRUE(errors.empty());
      // For an accepted entry it is enough that the file was rewritten.
      EXPECT_NE(sandbox::ReadFile(kNotifyRules), "as read");
      continue;
    }
    EXPECT_FALSE(mark);
    EXPECT_EQ(errors, std::vector<std::string>{"0:c_ossec.scan_notify:error:notify entry 1: " + c.log});
    EXPECT_EQ(sandbox::ReadFile(kNotifyRules), "as read");
    EXPECT_EQ(Written(), conf);
  }
}

// A directory in place of the rules file makes both reading and writing fail, also for root, whom
// permission bits would not stop.
TEST_F(Notify, RulesFileThatCannotBeReadOrWritten) {
  sandbox::WriteFile(kFim, section_scan::DataFile("integrity-checks.json"));
  std::filesystem::create_directories(kNotifyRules);
  Lay(section_scan::DataFile("notify.conf"));
  Run(scanNotify, true);
  // Read and write failed; the list and the mark were already changed.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].starts_with("0:c_ossec.scan_notify:error:read " + std::string(kNotifyRules))) << errors[0];
  EXPECT_TRUE(errors[1].starts_with("0:c_ossec.scan_notify:error:")) << errors[1];
  EXPECT_TRUE(mark);
  EXPECT_EQ(Written(), kNotified);
  // Nothing was written, so there is no file to be tied to the restart.
  EXPECT_TRUE(restart_side_files.empty());
}

// --- Through the check run, with only these section scans in its table ---

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // A last line without a newline still counts, and a final newline adds no empty line: "a\nb"
    // and "a\nb\n" both give two lines. Diff therefore does not show a difference in the final
    // newline.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The lines of `a` that `b` lacks ("-") and those it gained ("+"), by a longest common
// subsequence, in file order.
std::vector<std::string> Diff(const std::string& a_text, const std::string& b_text) {
  const auto a = SplitLines(a_text), b = SplitLines(b_text);
  // lcs[i][j] is the length of the longest common subsequence of a from line i and b from line j.
  // The extra row and column stay 0 and stand for the end of either text.
  std::vector<std::vector<int>> lcs(a.size() + 1, std::vector<int>(b.size() + 1, 0));
  // Runs backwards, because a cell needs the ones after it. The test comes before the decrement,
  // so the unsigned index still handles 0 and then stops.
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;)
      lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
  }
  std::vector<std::string> out;
  std::size_t i = 0, j = 0;
  // Equal lines are passed over. On a tie the line of b goes first, so a replaced line appears as
  // "+" before "-": "x" against "y" gives "+y", "-x". Once one text is used up, the rest of the
  // other follows.
  while (i < a.size() || j < b.size()) {
    if (i < a.size() && j < b.size() && a[i] == b[j]) {
      ++i, ++j;
    } else if (j < b.size() && (i == a.size() || lcs[i][j + 1] >= lcs[i + 1][j])) {
      out.push_back("+" + b[j++]);
    } else {
      out.push_back("-" + a[i++]);
    }
  }
  return out;
}

// Runs the complete check with five section scans in its table, so that the steps around them,
// such as the final write of ossec.conf, are the real ones. The state is set by hand and not
// detected from the host.
class SectionsRun : public sandbox::Test {
 protected:
  std::unique_ptr<sandbox::HidsKit> kit;
  TScanState state;
  std::vector<std::string> errors;
  std::unique_ptr<protocol::Interaction> ctx;

  void SetUp() override {
    sandbox::Test::SetUp();
    quv_config::ResetQUVConfig();
    sysinfo::ResetForTests();
    kit = std::make_unique<sandbox::HidsKit>();
    ScanSteps().clear();
    // Picks the steps out of the default table by their function, so their order and other fields
    // are those of a normal run.
    for (const TScanStep& step : DefaultScanSteps()) {
      for (StepFunc mine : {&scanSyscheck, &scanNotify, &scanRootcheck, &scanRulesSection, &scanSca}) {
        if (step.run == mine) ScanSteps().push_back(step);
      }
    }
    // Stops the test when one of the five is no longer in the default table, or is in it twice;
    // the expected results below would then mean nothing.
    ASSERT_EQ(ScanSteps().size(), 5u);
    state.Installed = state.Running = state.Server = true;
    state.PathConf = section_scan::kConf;
    state.Version = "4.3.10";
    state.Gid = static_cast<int>(kit->gid());
    sandbox::WriteFile(kServerConf, "x");
    sandbox::WriteFile(kInternalOptions, "opts");
    sandbox::WriteFile(kFim, section_scan::DataFile("integrity-checks.json"));
    sandbox::WriteFile(kScaTemplate, section_scan::DataFile("template.ossec.sca.xml"));
    for (const auto& [k, v] : std::map<std::string, std::string>{{"HIDS_ROOTCHECK_MODULE", "yes"},
                                                                  {"HIDS_SCA_MODULE", "yes"}})
      quv_config::QUVConfig().Values[k] = v;
  }
  void TearDown() override {
    // The table is global. Without this, later tests in the same process would run with five
    // steps.
    ScanSteps() = DefaultScanSteps();
    sandbox::Test::TearDown();
  }
  // Renews the interaction and clears the errors, so what a test looks at afterwards belongs to
  // the latest run.
  void Run() {
    ctx = protocol::NewInteractionInternal(false, nullptr, nullptr);
    ctx->Modes.Fix = true;
    ctx->Modes.Silent = true;
    errors.clear();
    TScanEnv env;
    env.State = [this] { return state; };
    env.ReadAccesslist = [](const std::string&) { return TAccesslist{}; };
    env.ErrorLog = [this](int l, std::string_view m) { errors.push_back(std::to_string(l) + ":" + std::string(m)); };
    Scan(*ctx, env);
  }
};

// A stock-shaped file: only the lines of the sections these scans own change, comments and
// unknown elements stay; the second fix run changes no file.
TEST_F(SectionsRun, StockFileThenNothing) {
  const std::string stock = sandbox::ReadFile(sandbox::SourceDir() + "/tests/hids/data/server-ossec.conf");
  sandbox::WriteFile(section_scan::kConf, stock, 0640);
  Run();
  const std::string written = sandbox::ReadFile(section_scan::kConf);
  // Follows the order of Diff, where new lines stand before the ones they replace: the frequency
  // 21600 is listed ahead of the old 43200. Lines that are not listed must be the same in both
  // files, which is how the test covers comments and unknown elements.
  std::vector<std::string> want = {
      // sca: the template's policies
      "+    <policies>", "+      <policy>sca_unix_audit.yml</policy>", "+      <policy>sca_web_audit.yml</policy>",
      "+    </policies>",
      // syscheck: what the FIM document says; members it does not set go
      "+    <frequency>21600</frequency>", "+    <scan_on_start>no</scan_on_start>", "-    <disabled>no</disabled>",
      "-    <frequency>43200</frequency>", "-    <scan_on_start>yes</scan_on_start>",
      "+    <directories realtime=\"yes\" check_all=\"no\" check_md5sum=\"no\" tags=\"config\">/etc</directories>",
      "+    <directories report_changes=\"yes\">/usr/bin</directories>",
      "-    <directories check_all=\"yes\">/etc,/usr/bin,/usr/sbin</directories>",
      "-    <directories check_all=\"yes\">/bin,/sbin,/boot</directories>", "-    <ignore>/etc/hosts.deny</ignore>",
      "-    <process_priority>10</process_priority>", "-    <synchronization>", "-      <enabled>yes</enabled>",
      "-      <interval>5m</interval>", "-      <max_eps>10</max_eps>", "-    </synchronization>",
      // the notify rules' mail
      "+  <email_alerts>", "+    <email_to>admin@example.test</email_to>", "+    <rule_id>71000</rule_id>",
      "+  </email_alerts>", "+  <email_alerts>", "+    <email_to>security@example.test</email_to>",
      "+    <rule_id>71001</rule_id>", "+  </email_alerts>",
      // the rules section, new in the last block
      "+  <rules>", "+    <decoder_dir pattern=\".xml$\">etc/decoders.d</decoder_dir>",
      "+    <rule_dir pattern=\".xml$\">etc/rules.d</rule_dir>"};
  // Taken from the same list that the product uses, so a new list file needs no change here.
  for (const std::string& list : RulesSectionLists()) want.push_back("+    <list>" + list + "</list>");
  want.push_back("+  </rules>");
  EXPECT_EQ(Diff(stock, written), want) << written;
  // Several sections changed, yet a single restart is queued.
  EXPECT_EQ(ctx->TasksDeferred, std::vector<int>{kTaskRestart});
  EXPECT_EQ(sandbox::ReadFile(kNotifyRules), kRules);
  EXPECT_EQ(sandbox::ReadFile(kExecHashBlacklist), kExecHashBlacklistText);

  // The same inputs again: no file is changed or removed, no restart is queued, and ossec.conf
  // keeps its bytes.
  Run();
  EXPECT_TRUE(ctx->RBCFilesChanged.empty());
  EXPECT_TRUE(ctx->RBCFilesRemoved.empty());
  EXPECT_TRUE(ctx->TasksDeferred.empty());
  EXPECT_EQ(sandbox::ReadFile(section_scan::kConf), written);
}

// The rules file mails through email_alerts in ossec.conf: when ossec.conf cannot be written, the
// new rules file goes again, so that the next run repeats both change and restart.
TEST_F(SectionsRun, FailedFinalWritePutsTheRulesFileBack) {
  sandbox::WriteFile("/var/ossec/etc/real.conf", section_scan::DataFile("notify.conf"));
  std::filesystem::create_symlink("/var/ossec/etc/real.conf", section_scan::kConf);
  // lchown changes the owner of the link itself, not of its target. The configuration can still be
  // read through the link, but the final write to it fails, which is the case this test needs.
  ASSERT_EQ(lchown(section_scan::kConf.c_str(), 1000, 1000), 0);
  sandbox::WriteFile(kNotifyRules, "old rules\n", 0640);
  Run();
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& e) {
    return e.starts_with("0:c_ossec.Scan:error:failed to write:");
  }));
  EXPECT_TRUE(std::find(errors.begin(), errors.end(), "0:c_ossec.Scan:restored:" + std::string(kNotifyRules)) !=
              errors.end());
  // There was a rules file before the run, so its old text comes back; removing the new file would
  // not be enough.
  EXPECT_EQ(sandbox::ReadFile(kNotifyRules), "old rules\n");
  EXPECT_EQ(sandbox::ReadFile("/var/ossec/etc/real.conf"), section_scan::DataFile("notify.conf"));
  // No restart is queued for a configuration that was not written.
  EXPECT_TRUE(ctx->TasksDeferred.empty());
}

}  // namespace
