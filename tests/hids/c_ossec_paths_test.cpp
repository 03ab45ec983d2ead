/*
 * Checks how agent groups are mapped from two directory trees, the product tree R and the shared
 * tree S, and how a group's directory is filled from templates. Each test starts from the same
 * templates in R and an empty S, adds its own groups, then calls groupPathsGet or
 * agentGroupPathPrep and checks the map, the files or the log. groupPathsGet also writes: a group
 * found only in S gets a directory in R, so a second call can return more than the first.
 */
#include "hids/c_ossec_paths.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hids/c_ossec.h"
#include "support/sandbox.h"

using namespace c_ossec;

namespace {

// R nests group directories, while S has one flat directory per group: R + "/web/db" pairs with S
// + "/db".
const std::string R = "/var/quv/etc/agents";
const std::string S = "/var/ossec/etc/shared";

class Paths : public sandbox::Test {
 protected:
  // ResetState runs before the version is set, so the reset cannot undo it. Both trees sit at
  // fixed absolute paths and are cleared first, because a leftover directory in R would add a key
  // to the map and upset the counts.
  void SetUp() override {
    sandbox::Test::SetUp();
    ResetState();
    State().Version = "4.7.2";
    InitZIB([this](int, std::string_view m) { log.emplace_back(m); }, nullptr);
    std::filesystem::remove_all(R);
    std::filesystem::remove_all(S);
    std::filesystem::create_directories(S);
    sandbox::LayTree(R, {{"template-agent.4.2.conf", "<agent_config>42</agent_config>"},
                         {"template-agent.4.0.conf", "<agent_config>40</agent_config>"},
                         {"template-linux.json", "{\"os\":\"linux\"}"},
                         {"template-windows.json", "{}"},
                         {"template-aix.json", "{}"},
                         {"template-malware-detection.json", "{}"},
                         {"template-appwhitelist.json", "{}"},
                         {"template.ossec.agent-linux.localfile.xml", ""},
                         {"template.ossec.agent-windows.localfile.xml", ""},
                         {"template.ossec.agent-aix.localfile.xml", ""},
                         {"template.vulnconf.json", "{}"}});
  }
  void TearDown() override {
    // The sink captures this fixture, so it is taken out before the fixture and its log are
    // destroyed.
    InitZIB(nullptr, nullptr);
    ResetState();
  }
  std::vector<std::string> log;
};

TEST_F(Paths, MapOfTheTree) {
  sandbox::LayTree(R, {{"default/", ""}, {"a/x/", ""}, {"b/x/", ""}, {"web/db/", ""}, {"file", ""}});
  std::filesystem::create_directory_symlink(R + "/web", R + "/link");
  TGroupPaths m = groupPathsGet();
  EXPECT_EQ(m.at("Unassigned Agents"), (TGroupPath{"", R, S + "/"}));
  EXPECT_EQ(m.at("x"), (TGroupPath{"b", R + "/b/x", S + "/x"}));  // the later directory wins
  EXPECT_EQ(m.at("db"), (TGroupPath{"web", R + "/web/db", S + "/db"}));
  EXPECT_EQ(m.at("web"), (TGroupPath{"", R + "/web", S + "/web"}));
  EXPECT_FALSE(m.contains("link"));
  EXPECT_FALSE(m.contains("file"));
  // The seven keys are Unassigned Agents, default, a, b, web, db and one x shared by a/x and b/x.
  // The template files in R add none.
  EXPECT_EQ(m.size(), 7u);

  // parentFromPath gives a full path, whereas the first field of TGroupPath holds just the
  // parent's name. The root and its direct children both give an empty string.
  EXPECT_EQ(parentFromPath(R), "");
  EXPECT_EQ(parentFromPath(R + "/web"), "");
  EXPECT_EQ(parentFromPath(R + "/web/db"), R + "/web");
}

TEST_F(Paths, SharedOnlyGroupsAndDefault) {
  std::filesystem::create_directories(S + "/web");
  std::filesystem::create_directory_symlink("/etc", S + "/planted");
  TGroupPaths m = groupPathsGet();
  EXPECT_EQ(m.at("web"), (TGroupPath{"", R + "/web", S + "/web"}));
  EXPECT_FALSE(m.contains("planted"));
  EXPECT_FALSE(m.contains("default"));  // prepared for the next call
  // template-linux.json lands twice, under its own name and as web-linux.json. The copy under its
  // own name is what a subgroup of web would later copy from.
  for (const char* f : {"agent.conf", "template-linux.json", "web-linux.json", "web-windows.json", "web-aix.json",
                        "malware-detection.json", "appwhitelist.json", "template.vulnconf.json",
                        "template.ossec.agent-aix.localfile.xml"})
    EXPECT_TRUE(std::filesystem::exists(R + "/web/" + f)) << f;
  // Version 4.7.2 selects the 4.2 template, not the 4.0 one.
  EXPECT_EQ(sandbox::ReadFile(R + "/web/agent.conf"), "<agent_config>42</agent_config>");
  struct stat st{};
  ::stat((R + "/web").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(groupPathsGet().at("default"), (TGroupPath{"", R + "/default", S + "/default"}));
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "agentGroupPathPrep:copied:" + R + "/template-linux.json -> " + R + "/web/web-linux.json"),
            log.end());
}

TEST_F(Paths, PrepNeverOverwritesAndFollowsNoLink) {
  // 4.1.9 is below 4.2, so the 4.0 template is the one to expect in the logged paths.
  State().Version = "4.1.9";
  sandbox::WriteFile(R + "/g/agent.conf", "mine");
  std::filesystem::create_symlink("/etc/passwd", R + "/g/g-linux.json");
  // An empty parent path makes R itself the source of the templates.
  agentGroupPathPrep("g", R + "/g", "");
  EXPECT_EQ(sandbox::ReadFile(R + "/g/agent.conf"), "mine");
  EXPECT_TRUE(std::filesystem::is_symlink(R + "/g/g-linux.json"));
  EXPECT_NE(std::find(log.begin(), log.end(), "agentGroupPathPrep: already exists: " + R + "/g/agent.conf"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "agentGroupPathPrep: already exists: " + R + "/g/g-linux.json"),
            log.end());
  EXPECT_TRUE(log[1].starts_with("agentGroupPathPrep:paths:[[\"" + R + "/template-agent.4.0.conf\" \"" + R +
                                  "/g/agent.conf\"] [\""))
      << log[1];

  // A subgroup takes its parent's configuration; a missing template is logged.
  std::filesystem::remove(R + "/g/template.vulnconf.json");
  // Clearing the log leaves only the messages of the subgroup run, whose sources lie in R + "/g"
  // and no longer in R.
  log.clear();
  agentGroupPathPrep("sub", R + "/g/sub", R + "/g");
  EXPECT_EQ(sandbox::ReadFile(R + "/g/sub/agent.conf"), "mine");
  bool logged = false;
  for (const auto& l : log) logged |= l.starts_with("agentGroupPathPrep: error:src:" + R + "/g/template.vulnconf.json:");
  EXPECT_TRUE(logged) << testing::PrintToString(log);
}

// The group sub exists in S and, nested, as z/sub in R. If the walk of R breaks off, sub looks
// like a shared-only group, and preparing it would make a second, top-level sub. So after an early
// end groupPathsGet prepares nothing.
TEST_F(Paths, EarlyWalkEndPreparesNoSharedOnlyGroup) {
  sandbox::LayTree(R, {{"default/", ""}, {"a/", ""}, {"z/sub/", ""}});
  std::filesystem::create_directories(S + "/sub");
  ASSERT_EQ(::chmod((R + "/a").c_str(), 0), 0);
  // Root reads through mode 0; a directory that vanishes is what a walk meets as an error here.
  std::filesystem::remove_all(R + "/a");
  ASSERT_EQ(::symlink("/nonexistent", (R + "/a").c_str()), 0);
  auto [walked, status] = groupTreeWalk();
  EXPECT_TRUE(status);  // a link is passed over, not an error
  // A product root that cannot be listed ends the walk at once.
  std::filesystem::rename(R, R + ".real");
  sandbox::WriteFile(R, "not a directory");
  TGroupPaths m = groupPathsGet();
  EXPECT_FALSE(m.contains("sub"));
  EXPECT_FALSE(std::filesystem::exists(R + ".real/sub/agent.conf"));
  bool logged = false;
  for (const auto& l : log) logged |= l.starts_with("groupPathsGet:error:walk ended early");
  EXPECT_TRUE(logged);
}

}  // namespace
