#include "hids/c_ossec_typedef_agentconf.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "hids/c_ossec_typedef_localfile.h"
#include "support/sandbox.h"

using namespace c_ossec_typedef;

namespace {

class AgentConf : public sandbox::Test {};

const std::string kPath = "/var/ossec/etc/shared/web/agent.conf";

// Hand-written: a header comment, a commented-out block, an unknown element, a wodle of an
// unknown name, odd spacing and attribute quotes.
const std::string kFile =
    "<!-- Shared agent configuration: edited by hand -->\n"
    "<agent_config>\n"
    "  <syscheck>\n"
    "    <frequency>43200</frequency>\n"
    "    <directories check_all='yes'>/etc,/usr/bin</directories>\n"
    "  </syscheck>\n"
    "  <x_vendor keep=\"1\">opaque</x_vendor>\n"
    "  <wodle name=\"not-a-kind\"><x>1</x></wodle>\n"
    "</agent_config>\n"
    "\n"
    "<!--\n"
    "<agent_config os=\"windows\"><syscheck><frequency>1</frequency></syscheck></agent_config>\n"
    "-->\n"
    "<agent_config   os=\"Linux\" >\n"
    "  <localfile>\n"
    "    <log_format>syslog</log_format>\n"
    "    <location>/var/log/auth.log</location>\n"
    "  </localfile>\n"
    "</agent_config>\n";

struct Stamp {
  ino_t ino;
  bool operator==(const Stamp&) const = default;
};
Stamp StampOf(const std::string& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return {st.st_ino};
}

TEST_F(AgentConf, ReadsBlocksAndWritesLosslessly) {
  sandbox::WriteFile(kPath, kFile);
  TAgentConfigs c;
  ASSERT_TRUE(c.FromFile(kPath));
  ASSERT_EQ(c.AgentConfig.size(), 2u);  // the commented-out block is a comment
  EXPECT_EQ(c.AgentConfig[0].Syscheck.Frequency, "43200");
  EXPECT_EQ(c.AgentConfig[1].OS, "Linux");
  EXPECT_EQ(c.AgentConfig[1].LocalFile.at(0).Location, "/var/log/auth.log");

  // Unchanged: nothing written, the same bytes given back.
  Stamp before = StampOf(kPath);
  auto [s, text] = c.ToFile(kPath);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(text, kFile);
  EXPECT_EQ(StampOf(kPath), before);

  struct Case {
    const char* name;
    std::function<void(TAgentConfigs&)> change;
    std::string want;
  } cases[] = {
      {"member changed",
       [](TAgentConfigs& c) { c.AgentConfig[0].Syscheck.Frequency = "600"; },
       [] {
         std::string w = kFile;
         w.replace(w.find("43200"), 5, "600");
         return w;
       }()},
      {"block dropped, its comment stays",
       [](TAgentConfigs& c) { c.AgentConfig.erase(c.AgentConfig.begin() + 1); },
       kFile.substr(0, kFile.find("<agent_config   os")) + "\n"},
      {"new block in the writer's layout",
       [](TAgentConfigs& c) {
         TAgentConfig b;
         b.Name = "web1";
         b.Syscheck.Frequency = "60";
         c.AgentConfig.push_back(b);
       },
       kFile.substr(0, kFile.size() - 1) +
           "\n    <agent_config name=\"web1\">\n        <syscheck>\n            <frequency>60</frequency>\n"
           "        </syscheck>\n    </agent_config>\n"},
      {"blocks swapped keep their text",
       [](TAgentConfigs& c) { std::swap(c.AgentConfig[0], c.AgentConfig[1]); },
       "\n\n<!--\n<agent_config os=\"windows\"><syscheck><frequency>1</frequency></syscheck></agent_config>\n-->\n" +
           kFile.substr(kFile.find("<agent_config   os"), kFile.size() - kFile.find("<agent_config   os") - 1) +
           "<!-- Shared agent configuration: edited by hand -->\n" +
           kFile.substr(kFile.find("<agent_config>"), kFile.find("\n\n<!--") - kFile.find("<agent_config>")) + "\n"},
  };
  for (const auto& cs : cases) {
    sandbox::WriteFile(kPath, kFile);
    TAgentConfigs d;
    ASSERT_TRUE(d.FromFile(kPath));
    cs.change(d);
    auto [st, out] = d.ToFile(kPath);
    ASSERT_TRUE(st) << cs.name << ": " << st.error().text();
    EXPECT_EQ(out, cs.want) << cs.name;
    EXPECT_EQ(sandbox::ReadFile(kPath), cs.want) << cs.name;
    // A second run writes nothing.
    TAgentConfigs again;
    ASSERT_TRUE(again.FromFile(kPath));
    Stamp st1 = StampOf(kPath);
    EXPECT_TRUE(again.ToFile(kPath).first);
    EXPECT_EQ(StampOf(kPath), st1) << cs.name;
  }
}

TEST_F(AgentConf, FreshFileRefusedValuesAndFailures) {
  std::filesystem::create_directories("/var/ossec/etc/shared/web");
  TAgentConfigs c;
  TAgentConfig b;
  b.OS = "Linux";
  b.Syscheck.Frequency = "60";
  TConfigLocalFile lf;
  lf.LogFormat = "syslog";
  lf.Location = "/var/log/messages";
  b.LocalFile.push_back(lf);
  c.AgentConfig.push_back(b);
  auto [s, text] = c.ToFile(kPath);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(text,
            "    <agent_config os=\"Linux\">\n"
            "        <localfile>\n"
            "            <log_format>syslog</log_format>\n"
            "            <location>/var/log/messages</location>\n"
            "        </localfile>\n"
            "        <syscheck>\n"
            "            <frequency>60</frequency>\n"
            "        </syscheck>\n"
            "    </agent_config>");

  c.AgentConfig[0].LocalFile[0].Location = "/var/log/</location><command>rm -rf /";
  auto [bad, none] = c.ToFile(kPath);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "value not allowed in agent.conf: agent_config (name=\"\" profile=\"\" os=\"Linux\"): localfile.location");
  EXPECT_EQ(sandbox::ReadFile(kPath), text);

  EXPECT_EQ(TAgentConfigs{}.ToFile(kPath).first.error().text(), "nothing to write");

  // A file that fails to parse leaves the list as it was.
  sandbox::WriteFile("/tmp/bad.conf", "<agent_config><syscheck></agent_config>");
  TAgentConfigs keep = c;
  EXPECT_FALSE(keep.FromFile("/tmp/bad.conf"));
  EXPECT_EQ(keep.AgentConfig.size(), 1u);
  EXPECT_FALSE(keep.FromFile("/tmp/missing.conf"));
}

TEST_F(AgentConf, SharedCopyFollowsNoLink) {
  const std::string shared = "/var/ossec/etc/shared/web/agent.conf";
  sandbox::WriteFile(shared, kFile);
  uid_t uid = sandbox::CreateUser("ossec");
  TAgentConfigs c;
  ASSERT_TRUE(c.FromFile(shared));
  c.AgentConfig[0].Syscheck.Frequency = "600";
  auto [s, text] = c.ToSharedFile(shared, uid, uid);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(sandbox::ReadFile(shared), text);
  struct stat st{};
  ASSERT_EQ(::stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid);

  // A planted link at the file or at the group's directory is refused; its target stays.
  sandbox::WriteFile("/root/target", "keep");
  std::filesystem::remove(shared);
  std::filesystem::create_symlink("/root/target", shared);
  EXPECT_FALSE(c.ToSharedFile(shared, uid, uid).first);
  std::filesystem::remove_all("/var/ossec/etc/shared/web");
  std::filesystem::create_directory_symlink("/root", "/var/ossec/etc/shared/web");
  EXPECT_FALSE(c.ToSharedFile("/var/ossec/etc/shared/web/target", uid, uid).first);
  EXPECT_EQ(sandbox::ReadFile("/root/target"), "keep");
}

TEST(AgentConfBlocks, Search) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"<agent_config a='1'>x</agent_config><agent_config>y</agent_config>",
       {"<agent_config a='1'>x</agent_config>", "<agent_config>y</agent_config>"}},
      {"<!-- <agent_config> --><agent_config>y<!-- </agent_config> --></agent_config>",
       {"<agent_config>y<!-- </agent_config> --></agent_config>"}},
      {"<agent_configs>n</agent_configs>", {}},
      {"<agent_config>never closed", {}},
      {"<!-- unterminated <agent_config></agent_config>", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (auto sp : FindAgentConfigBlocks(c.text)) got.push_back(c.text.substr(sp.begin, sp.size()));
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TAgentConfig Block(std::string name, std::string profile, std::string os, std::string freq) {
  TAgentConfig b;
  b.Name = std::move(name);
  b.Profile = std::move(profile);
  b.OS = std::move(os);
  b.Syscheck.Frequency = std::move(freq);
  return b;
}

std::vector<std::string> Freqs(const TAgentConfigs& c) {
  std::vector<std::string> out;
  for (const auto& b : c.AgentConfig) out.push_back(b.Syscheck.Frequency);
  return out;
}

TEST(AgentConfMerge, MergeUpPairsInOrder) {
  struct Case {
    const char* name;
    std::vector<TAgentConfig> inherited, own;
    std::vector<std::string> want;
  } cases[] = {
      {"os ignoring case", {Block("", "", "linux", "i1")}, {Block("", "", "Linux", "o1")}, {"o1"}},
      {"merged into itself", {Block("", "", "", "A1"), Block("", "", "", "A2")},
       {Block("", "", "", "A1"), Block("", "", "", "A2")}, {"A1", "A2"}},
      {"unpaired inherited stays", {Block("", "", "", "i1"), Block("", "", "", "i2")}, {Block("", "", "", "o1")},
       {"o1", "i2"}},
      {"never appended", {Block("", "", "", "i1")}, {Block("", "", "", "o1"), Block("", "", "", "o2")}, {"o1"}},
      {"new identities appended", {Block("a", "", "", "i1")}, {Block("b", "", "", "o1"), Block("b", "", "", "o2")},
       {"i1", "o1", "o2"}},
  };
  for (const auto& c : cases) {
    TAgentConfigs m{c.inherited};
    m.MergeUp(c.own);
    EXPECT_EQ(Freqs(m), c.want) << c.name;
  }
}

TEST(AgentConfMerge, Syscheck) {
  TAgentConfigs c{{Block("", "", " linux", "1"), Block("", "", "Linux", "2")}};
  TConfigSyscheck s;
  s.Frequency = "99";
  s.Database = "not copied";
  c.AgentConfig[1].Syscheck.Database = "disk";
  ASSERT_TRUE(c.SyscheckMerge("linux", s));
  EXPECT_EQ(Freqs(c), (std::vector<std::string>{"1", "99"}));
  EXPECT_EQ(c.AgentConfig[1].Syscheck.Database, "disk");
  ASSERT_TRUE(c.SyscheckMerge("windows", s));
  EXPECT_EQ(c.AgentConfig[2].OS, "windows");
  EXPECT_EQ(c.AgentConfig[2].Syscheck.Database, "not copied");

  TConfigSyscheckRuntimeTelemetry t;
  ASSERT_TRUE(c.SyscheckMergeRuntimeTelemetry("Linux", t));
  EXPECT_TRUE(c.AgentConfig[0].Syscheck.RuntimeTelemetry);  // " linux" trimmed
  ASSERT_TRUE(c.SyscheckMergeRuntimeTelemetry("linux", std::nullopt));
  EXPECT_FALSE(c.AgentConfig[0].Syscheck.RuntimeTelemetry);
  ASSERT_TRUE(c.SyscheckMergeRuntimeTelemetry("darwin", std::nullopt));
  EXPECT_EQ(c.AgentConfig.size(), 4u);
  EXPECT_EQ(c.AgentConfig[3].OS, "darwin");
}

TEST_F(AgentConf, VerifyTemplate) {
  sandbox::WriteFile("/tmp/template.conf",
                     "<agent_config><syscheck><frequency>t0</frequency></syscheck></agent_config>\n"
                     "<agent_config profile=\"web\"><syscheck><frequency>t1</frequency></syscheck></agent_config>\n"
                     "<agent_config name=\"fim\"><syscheck><frequency>t2</frequency></syscheck></agent_config>\n"
                     "<agent_config os=\"Linux\"><syscheck><frequency>t3</frequency></syscheck></agent_config>\n");
  std::vector<TAgentConfig> own{Block("", "", "", "o0"), Block("x", "web", "", "o1")};
  ASSERT_TRUE(VerifyTemplate(own, "/tmp/template.conf"));
  TAgentConfigs got{own};
  EXPECT_EQ(Freqs(got), (std::vector<std::string>{"o0", "o1", "t2", "t3"}));
  // The name-only block is now present by its own identity: a second call adds nothing.
  ASSERT_TRUE(VerifyTemplate(own, "/tmp/template.conf"));
  EXPECT_EQ(own.size(), 4u);
  EXPECT_FALSE(VerifyTemplate(own, "/tmp/none.conf"));
}

TEST_F(AgentConf, LocalFileLists) {
  const std::string entry =
      "<localfile><log_format>syslog</log_format><location>/var/log/a.log</location></localfile>"
      "<localfile><log_format>command</log_format><command>df -P</command></localfile>";
  struct Case {
    const char* name;
    std::string text;
    std::size_t want;
  } cases[] = {
      {"root", "<root>" + entry + "</root>", 2},
      {"other wrapper", "<templates><group>" + entry + "</group></templates>", 2},
      {"bare", entry, 2},
      {"empty", "", 0},
  };
  for (const auto& c : cases) {
    sandbox::WriteFile("/tmp/lf.xml", c.text);
    TConfigLocalFiles l;
    ASSERT_TRUE(LocalFilesFromFile(l, "/tmp/lf.xml")) << c.name;
    EXPECT_EQ(l.size(), c.want) << c.name;
  }
  sandbox::WriteFile("/tmp/lf.xml", entry + "<localfile><location>/x");
  TConfigLocalFiles keep(1);
  EXPECT_FALSE(LocalFilesFromFile(keep, "/tmp/lf.xml"));
  EXPECT_EQ(keep.size(), 1u);

  sandbox::WriteFile("/tmp/lf.xml", entry);
  TConfigLocalFiles l;
  ASSERT_TRUE(LocalFilesFromFile(l, "/tmp/lf.xml"));
  TConfigLocalFile a, b;
  a.Location = "/var/log/new.log";
  b.Location = "/var/log/excluded.log";
  TConfigLocalFile skipped;
  skipped.Command = " df -h ";
  EXPECT_EQ(LocalFilesMerge(l, {a, a, b, skipped, l[0]}, {"/var/log/excluded.log"}, {"df -h"}),
            (TLocalFileChange{true, {"/var/log/new.log,"}}));
  EXPECT_EQ(l.size(), 3u);
  EXPECT_EQ(LocalFilesRemoveByIdentity(l, {" ", ""}), TLocalFileChange{});
  EXPECT_EQ(LocalFilesRemoveByIdentity(l, {" df -P "}), (TLocalFileChange{true, {",df -P"}}));
  EXPECT_EQ(LocalFilesRemoveByLocation(l, {"/var/log/a.log"}), (TLocalFileChange{true, {"/var/log/a.log,"}}));
  ASSERT_EQ(l.size(), 1u);

  ASSERT_TRUE(LocalFilesToFile(l, "/tmp/out.xml"));
  l.push_back(l[0]);
  l[1].LogFormat = "syslog";
  ASSERT_TRUE(LocalFilesToFile(l, "/tmp/out.xml"));
  EXPECT_EQ(sandbox::ReadFile("/tmp/out.xml"),
            "<localfile>\n    <location>/var/log/new.log</location>\n</localfile>\n"
            "<localfile>\n    <log_format>syslog</log_format>\n    <location>/var/log/new.log</location>\n"
            "</localfile>");
  ASSERT_TRUE(LocalFilesToFile({}, "/tmp/empty.xml"));
  EXPECT_EQ(sandbox::ReadFile("/tmp/empty.xml"), "");
  l[0].Location = "a<b";
  EXPECT_FALSE(LocalFilesToFile(l, "/tmp/out.xml"));
}

}  // namespace
