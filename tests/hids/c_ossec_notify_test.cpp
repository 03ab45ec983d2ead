#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "c_ossec_section_scan_fixture.h"
#include "core/files.h"
#include "documents/paths.h"
#include "hids/c_ossec_notify.h"

using namespace c_ossec;

namespace {

const std::string kFim = documents::paths::kIntegrityChecks;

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

std::string Fim(const std::string& notify) { return R"({"os": "linux", "notify": )" + notify + "}"; }

class Notify : public section_scan::Fixture {};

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
  config.Email_Alerts[1].Level = "3";
  const std::string edited = Written();
  Run(scanNotify, true);
  EXPECT_FALSE(mark);
  EXPECT_TRUE(ctx->RBCFilesChanged.empty());
  EXPECT_TRUE(restart_side_files.empty());
  EXPECT_EQ(Written(), edited);
}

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
  for (const std::string& notify : {std::string(R"([{"path": "", "level": "7", "email": "a@example.test"}])"),
                                   std::string("[]"), std::string("null")}) {
    SCOPED_TRACE(notify);
    sandbox::WriteFile(kFim, Fim(notify));
    sandbox::WriteFile(kNotifyRules, kRules);
    Lay(conf);
    Run(scanNotify, false);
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

TEST_F(Notify, UnreadableDocumentChangesNothing) {
  const std::string conf = section_scan::DataFile("notify.conf");
  sandbox::WriteFile(kNotifyRules, "old");
  for (const char* fim : {"", "{\"notify\": 3}"}) {
    SCOPED_TRACE(fim);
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
    sandbox::WriteFile(kFim, Fim(R"([{"path": "/etc/ok", "level": "3", "email": "ok@example.test"}, )" + c.entry + "]"));
    sandbox::WriteFile(kNotifyRules, "as read");
    Lay(conf);
    Run(scanNotify, true);
    if (c.log.empty()) {
      EXPECT_TRUE(mark);
      EXPECT_TRUE(errors.empty());
      EXPECT_NE(sandbox::ReadFile(kNotifyRules), "as read");
      continue;
    }
    EXPECT_FALSE(mark);
    EXPECT_EQ(errors, std::vector<std::string>{"0:c_ossec.scan_notify:error:notify entry 1: " + c.log});
    EXPECT_EQ(sandbox::ReadFile(kNotifyRules), "as read");
    EXPECT_EQ(Written(), conf);
  }
}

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
  EXPECT_TRUE(restart_side_files.empty());
}

}  // namespace
