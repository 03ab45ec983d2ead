/*
 * Checks how the log files and commands watched by an agent group are completed from a template
 * and thinned out by exclusions. The tests move from the sources of exclusions, which are the
 * settings, the group's exclude file and the suppressed defaults, to the function that merges
 * template and agent.conf and writes the result. The captured log is part of the check: it names
 * what was added and removed, and its staying empty on a second run shows that nothing was left to
 * do.
 */
#include "hids/c_ossec_localfile_templates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/quv_config.h"
#include "hids/c_ossec.h"
#include "support/sandbox.h"

using namespace c_ossec;
using namespace c_ossec_typedef;

namespace {

class LocalfileTemplates : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    quv_config::ResetQUVConfig();
    InitZIB([this](int, std::string_view m) { log.emplace_back(m); }, nullptr);
  }
  // The log callback refers to this fixture, so it is detached before the fixture is destroyed.
  // The settings are shared with other tests and go back to their defaults.
  void TearDown() override {
    InitZIB(nullptr, nullptr);
    quv_config::ResetQUVConfig();
  }
  std::vector<std::string> log;
};

// Leaves out an element whose text is empty, so Lf("", "df -P") gives an entry that can be told
// apart by its command alone.
std::string Lf(const std::string& location, const std::string& command = "") {
  std::string out = "<localfile><log_format>syslog</log_format>";
  if (!location.empty()) out += "<location>" + location + "</location>";
  if (!command.empty()) out += "<command>" + command + "</command>";
  return out + "</localfile>\n";
}

// By default one path is excluded, and VEZEDER_SECURITY_ENABLED set to yes lifts that.
// QUV_IGNORE_LOCAL is matched with its case: "All" excludes nothing, "all" gives the fixed list of
// 26 paths in its order.
TEST_F(LocalfileTemplates, SettingsExclusions) {
  EXPECT_EQ(configLocalfileExceptions(), std::vector<std::string>{"/usr/share/quv/vezeder/vezeder.log"});
  quv_config::QUVConfig().Values["VEZEDER_SECURITY_ENABLED"] = "yes";
  EXPECT_TRUE(configLocalfileExceptions().empty());
  quv_config::QUVConfig().Values["QUV_IGNORE_LOCAL"] = "All";
  EXPECT_TRUE(configLocalfileExceptions().empty());
  quv_config::QUVConfig().Values["QUV_IGNORE_LOCAL"] = "all";
  auto all = configLocalfileExceptions();
  ASSERT_EQ(all.size(), 26u);
  EXPECT_EQ(all.front(), "/var/quv/log/quv_audit.log");
  EXPECT_EQ(all[13], "/var/log/snort/alert");
  EXPECT_EQ(all.back(), "/var/log/asterisk/messages");
}

// Comments and blank lines are skipped, blanks around an entry are trimmed and repeats dropped, so
// the five lines of the file give two identities. Slashes at the end of the group path do no harm.
TEST_F(LocalfileTemplates, ExclusionFiles) {
  sandbox::WriteFile("/var/quv/etc/agents/web/localfile.excludes", "# comment\n\n /var/log/a \n/var/log/a\ndf -P\n");
  EXPECT_EQ(LocalfileUserExcludes("/var/quv/etc/agents/web//", false),
            (std::vector<std::string>{"/var/log/a", "df -P"}));
  // With true as the second argument the group's exclude file is not used, although it is there.
  EXPECT_TRUE(LocalfileUserExcludes("/var/quv/etc/agents/web", true).empty());

  // The group name becomes part of a file name, so an empty name, "..", and names with a slash or
  // backslash give no path. Blanks around a name are trimmed. For the manager an empty name is
  // fine, because its file is hub.xml.
  struct Case {
    std::string name;
    bool manager;
    std::optional<std::string> want;
  } cases[] = {
      {" web ", false, "/var/quv/data/templates/localfile-defaults/suppressed/web.xml"},
      {"a/b", false, std::nullopt},
      {"a\\b", false, std::nullopt},
      {"..", false, std::nullopt},
      {"", false, std::nullopt},
      {"", true, "/var/quv/data/templates/localfile-defaults/suppressed/hub.xml"},
  };
  for (const auto& c : cases) EXPECT_EQ(localfileSuppressPath(c.name, c.manager), c.want) << c.name;

  sandbox::WriteFile("/var/quv/data/templates/localfile-defaults/suppressed/web.xml",
                     "<root>" + Lf("/var/log/s") + Lf("", "uptime") + Lf("/var/log/s") + "</root>");
  // An entry is identified by its location or, without one, by its command; the repeated location
  // is listed once.
  EXPECT_EQ(LocalfileSuppressedIdentities("web", false), (std::vector<std::string>{"/var/log/s", "uptime"}));
  // A file that does not parse suppresses nothing, and the failure shows in the log.
  sandbox::WriteFile("/var/quv/data/templates/localfile-defaults/suppressed/web.xml", "<root><localfile>");
  EXPECT_TRUE(LocalfileSuppressedIdentities("web", false).empty());
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.back().starts_with("c_ossec.loadLocalfiles:error:/var/quv/data/templates/")) << log.back();
}

// The template offers three locations. syslog is added, excluded is held back by the group's
// exclude file, and messages is there already. The same exclude file removes df -P from the Linux
// block, so entries already present can go as well.
TEST_F(LocalfileTemplates, ApplyTemplate) {
  const std::string p = "/var/quv/etc/agents/web";
  sandbox::WriteFile("/var/quv/etc/agents/template.ossec.agent-linux.localfile.xml",
                     "<root>" + Lf("/var/log/syslog") + Lf("/var/log/excluded") + Lf("/var/log/messages") + "</root>");
  sandbox::WriteFile(p + "/localfile.excludes", "/var/log/excluded\ndf -P\n");
  sandbox::WriteFile(p + "/agent.conf",
                     "<agent_config os=\"Linux\">\n" + Lf("", "df -P") + Lf("/var/log/messages") +
                         "</agent_config>\n<agent_config os=\"linux\">\n" + Lf("", "df -P") + "</agent_config>\n");
  quv_config::QUVConfig().Values["QUV_IGNORE_LOCAL"] = "all";
  TAgentGroup web;
  web.Name = "web";
  web.PathQuv = p;
  TAgentConfigs w;
  ASSERT_TRUE(w.FromFile(p + "/agent.conf"));
  configAgentLocalFileApplyTemplate(w, web);
  // The group template is made from the product's.
  EXPECT_TRUE(std::filesystem::exists(p + "/template.ossec.agent-linux.localfile.xml"));
  std::vector<std::string> locations;
  for (const auto& e : w.AgentConfig[0].LocalFile) locations.push_back(e.Location);
  // /var/log/messages is excluded by the settings from being added, but stays where present.
  EXPECT_EQ(locations, (std::vector<std::string>{"/var/log/messages", "/var/log/syslog"}));
  EXPECT_EQ(w.AgentConfig[1].LocalFile.size(), 1u);  // "linux" is not "Linux"
  // Identities are logged as location,command, so an entry without a command ends in a comma and
  // one without a location starts with it.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "c_ossec.configAgentLocalFileApplyTemplate:merged:/var/log/syslog,",
                     "c_ossec.configAgentLocalFileApplyTemplate:excluded:,df -P",
                     "c_ossec.configAgentLocalFileApplyTemplate:updated agent.conf:web",
                 }));
  // A second run adds and removes nothing, and writes nothing.
  log.clear();
  TAgentConfigs again;
  // Reads back what the first call wrote, so the silence that follows also proves that the result
  // reached agent.conf on disk.
  ASSERT_TRUE(again.FromFile(p + "/agent.conf"));
  configAgentLocalFileApplyTemplate(again, web);
  EXPECT_TRUE(log.empty()) << testing::PrintToString(log);
}

}  // namespace
