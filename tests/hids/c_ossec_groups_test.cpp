/*
 * Builds a small group tree on disk and checks what the group builder makes of it: names, paths,
 * permission flags, agents, FIM documents and policy copies. The fixture lays a product tree and a
 * shared tree, then fills the process-wide State() that the builder reads. Most tests hand over a
 * ready agent list; the last one leaves it out to count the calls to the database client. Several
 * calls also write files as a side effect, so the order of reads within a test matters.
 */
#include "hids/c_ossec_groups.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "hids/c_ossec.h"
#include "support/sandbox.h"
#include "support/stand_in.h"

using namespace c_ossec;

namespace {

const std::string R = "/var/quv/etc/agents";
const std::string S = "/var/ossec/etc/shared";

// Uses lstat, so a symlink reports its own inode and not its target's. A changed number shows that
// a file was replaced by a new one. 0 means the path could not be examined, so two missing files
// would compare equal.
ino_t Inode(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class Groups : public sandbox::Test {
 protected:
  // The base set-up comes first because everything after it writes to sandbox paths. ResetState
  // has to come before the assignments, or it would undo them.
  void SetUp() override {
    sandbox::Test::SetUp();
    ResetState();
    State().Version = "4.7.2";
    State().Uid = static_cast<int>(::getuid());
    State().Gid = static_cast<int>(::getgid());
    InitZIB([this](int, std::string_view m) { log.emplace_back(m); }, nullptr);
    std::filesystem::remove_all(R);
    std::filesystem::remove_all(S);
    std::filesystem::create_directories(S);
    // An empty file is enough: the builder needs the database to exist, as
    // MissingGlobalDatabaseGivesNoGroups shows by removing it.
    sandbox::WriteFile(State().GlobalDBPath, "");
    // The fallback FIM document, used for an operating system that has no document of its own in
    // the group.
    sandbox::WriteFile("/var/quv/etc/integrity-checks.json", R"({"os":"linux","global":{},"watch":[{"path":"/etc"}]})");
    // Subgroups are nested in the product tree but flat in the shared one: api is web/api here and
    // plain api in the next line.
    for (const char* g : {"default", "web", "web/api"}) std::filesystem::create_directories(R + "/" + g);
    for (const char* g : {"default", "web", "api"}) std::filesystem::create_directories(S + "/" + g);
    for (const char* id : {"000", "001", "002"}) {
      TAgent a;
      a.ID = id;
      list.agents.push_back(a);
    }
    // The numbers pick agents from the list above: web gets 001 and api gets 002. The default
    // group is left out, so it must come back without agents.
    list.groups = {{"web", {1}}, {"api", {2}}, {"Unassigned Agents", {0}}};
  }
  // The log callback holds a pointer to this fixture, so it has to be taken out before the fixture
  // is destroyed.
  void TearDown() override {
    InitZIB(nullptr, nullptr);
    ResetState();
  }
  std::vector<std::string> log;
  AgentList list;
};

// The permission flags of a group, with seven that are expected to move together folded into
// "others".
struct Flags {
  bool remove, rename, subgroup, others;
};
// Compares six flags with AllowFIM and reports a failure naming the group when one differs. It
// still returns AllowFIM's value, so the caller's checks go on.
Flags FlagsOf(const TAgentGroup& g) {
  bool others = g.AllowFIM;
  for (bool f : {g.AllowAV, g.AllowAppWhitelist, g.AllowLocalFile, g.AllowFW, g.AllowGroupConfig, g.AllowRetention})
    if (f != others) ADD_FAILURE() << g.Name << ": the seven flags differ";
  return {g.AllowRemove, g.AllowRename, g.AllowSubgroup, others};
}

TEST_F(Groups, TreeFlagsAgentsAndPaths) {
  TAgentGroup root = GroupGetRoot(&list);
  EXPECT_EQ(root.Name, "root");
  EXPECT_EQ(root.PathQuv, R);
  EXPECT_EQ(root.PathOssec, S + "/");
  std::vector<std::string> top;
  for (const auto& [name, g] : root.Groups) top.push_back(name);
  // Byte order puts the capital U before the lower-case names. api is missing although the shared
  // tree has it at the top, because the nesting follows the product tree.
  EXPECT_EQ(top, (std::vector<std::string>{"Unassigned Agents", "default", "web"}));

  struct Case {
    const TAgentGroup* g;
    std::string name;
    bool remove, subgroup, others;
  };
  // A name can be present with a null pointer behind it, so the pointers are tested before they
  // are dereferenced.
  ASSERT_TRUE(root.Groups.at("web") && root.Groups.at("default") && root.Groups.at("Unassigned Agents"));
  const TAgentGroup& web = *root.Groups.at("web");
  ASSERT_TRUE(web.Groups.contains("api") && web.Groups.at("api"));
  const TAgentGroup& api = *web.Groups.at("api");
  const TAgentGroup& unassigned = *root.Groups.at("Unassigned Agents");
  // The root can take subgroups but cannot be removed or edited, default can be edited but not
  // removed or split, and "Unassigned Agents" permits nothing.
  const Case cases[] = {{&root, "root", false, true, false},
                        {root.Groups.at("default").get(), "default", false, false, true},
                        {&unassigned, "Unassigned Agents", false, false, false},
                        {&web, "web", true, true, true},
                        {&api, "api", true, true, true}};
  for (const auto& c : cases) {
    Flags f = FlagsOf(*c.g);
    EXPECT_EQ(c.g->Name, c.name);
    EXPECT_EQ(f.remove, c.remove) << c.name;
    // Rename is held against the remove column because the two flags go together in each of these
    // groups.
    EXPECT_EQ(f.rename, c.remove) << c.name;
    EXPECT_EQ(f.subgroup, c.subgroup) << c.name;
    EXPECT_EQ(f.others, c.others) << c.name;
  }
  EXPECT_EQ(api.NameParent, "web");
  EXPECT_EQ(api.PathQuv, R + "/web/api");
  EXPECT_EQ(api.PathOssec, S + "/api");
  // This group has no directory of its own and points at the root's. Its subgroups must still be
  // empty, or each top-level group would show up a second time below it.
  EXPECT_EQ(unassigned.PathQuv, R);
  EXPECT_TRUE(unassigned.Groups.empty());
  EXPECT_TRUE(unassigned.AgentConf.AgentConfig.empty());
  ASSERT_EQ(web.Agents.size(), 1u);
  EXPECT_EQ(web.Agents[0].ID, "001");
  EXPECT_TRUE(root.Groups.at("default")->Agents.empty());

  std::vector<TAgent> all;
  // Appends the group's own agents first and then those of its subgroups: 001 from web, 002 from
  // api.
  web.getAllAgentsRecurse(all);
  std::vector<std::string> ids;
  for (const auto& a : all) ids.push_back(a.ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"001", "002"}));

  EXPECT_EQ(GroupGet("nosuch", &list), nullptr);
  // A subgroup is found by its bare name, without its parent.
  auto single = GroupGet("api", &list);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->Agents.size(), 1u);
}

TEST_F(Groups, MissingGlobalDatabaseGivesNoGroups) {
  std::filesystem::remove(State().GlobalDBPath);
  EXPECT_EQ(GroupGet("web", &list), nullptr);
  TAgentGroup root = GroupGetRoot(&list);
  ASSERT_FALSE(root.Groups.empty());
  // The names are still listed but nothing stands behind them, so code that walks the tree has to
  // check the pointer and not just the key.
  for (const auto& [name, g] : root.Groups) EXPECT_EQ(g, nullptr) << name;
}

TEST_F(Groups, ADescentThatMeetsItsOwnAncestorEnds) {
  // a inside b inside a: the later a makes b its parent, so a and b are each other's parent.
  std::filesystem::create_directories(R + "/a/b/a");
  auto a = GroupGet("a", &list);
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->Groups.contains("b") && a->Groups.at("b"));
  // Building b meets a again and stops there, which leaves b without children. Without that stop
  // the descent would never end.
  EXPECT_TRUE(a->Groups.at("b")->Groups.empty());
}

TEST_F(Groups, FIMDocumentsTakeTheOSTheyWereLoadedFor) {
  // Only windows gets a document of its own, so the other three entries below come from the
  // fallback.
  sandbox::WriteFile(R + "/web/web-windows.json", R"({"os":"Windows","global":{},"watch":[{"path":"C:\\Data\\Logs"}]})");
  auto fims = groupFIMGet("web", R + "/web");
  std::vector<std::string> oses;
  for (const auto& f : fims) oses.push_back(f.OS);
  // The fallback document names linux; each keeps the OS it stands for.
  EXPECT_EQ(oses, (std::vector<std::string>{"linux", "windows", "aix", "sunos"}));
  // The name is asked for in capitals and comes back in lower case.
  auto one = agentGroupFIMGet("web", R + "/web", "AIX");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->OS, "aix");
  // With neither an own document nor the fallback there is nothing to return.
  std::filesystem::remove("/var/quv/etc/integrity-checks.json");
  EXPECT_FALSE(agentGroupFIMGet("web", R + "/web", "aix"));
}

TEST_F(Groups, AgentConfigsSyncIntoFIMDocuments) {
  sandbox::WriteFile(R + "/web/web-windows.json", R"({"os":"Windows","global":{},"watch":[{"path":"C:\\Data\\Logs"}]})");
  sandbox::WriteFile(R + "/web/agent.conf", R"(<agent_config os="windows">
  <syscheck>
    <directories realtime="yes">c:/data/logs</directories>
    <directories check_all="yes">C:\New</directories>
    <directories> </directories>
  </syscheck>
</agent_config>
<agent_config os="sunos">
  <syscheck>
    <directories>/opt</directories>
    <ignore type="sregex">\.log$</ignore>
  </syscheck>
</agent_config>
)");
  // Without the fallback, a document exists only where the group has one or agent.conf calls for
  // one. That gives the two expected below: windows from its file, sunos from the configuration.
  std::filesystem::remove("/var/quv/etc/integrity-checks.json");
  auto web = GroupGet("web", &list);
  ASSERT_TRUE(web);
  ASSERT_EQ(web->FIMs.size(), 2u);
  const FIM& win = web->FIMs[0];
  ASSERT_TRUE(win.Watch);
  // The document starts with C:\Data\Logs. The entry c:/data/logs is the same path apart from case
  // and slashes and adds nothing, C:\New is added, and the blank entry is skipped, which makes
  // two.
  ASSERT_EQ(win.Watch->size(), 2u);
  EXPECT_EQ((*win.Watch)[1].Path, "C:\\New");
  EXPECT_EQ((*win.Watch)[1].CheckAll, "yes");
  const FIM& sun = web->FIMs[1];
  EXPECT_EQ(sun.OS, "sunos");
  ASSERT_TRUE(sun.Watch && sun.Ignore);
  EXPECT_EQ((*sun.Watch)[0].Path, "/opt");
  ASSERT_EQ(sun.Ignore->size(), 1u);
  // The pattern is carried over as written, backslash included, with its type beside it.
  EXPECT_EQ((*sun.Ignore)[0].Path, "\\.log$");
  EXPECT_EQ((*sun.Ignore)[0].Type, "sregex");
  EXPECT_FALSE(web->AgentConfError);
}

TEST_F(Groups, AnUnreadableAgentConfIsRecorded) {
  // The syscheck element is never closed, so the parse fails. The group is still built, with an
  // empty configuration and the error flag set.
  sandbox::WriteFile(R + "/web/agent.conf", "<agent_config><syscheck></agent_config>");
  auto web = GroupGet("web", &list);
  ASSERT_TRUE(web);
  EXPECT_TRUE(web->AgentConf.AgentConfig.empty());
  EXPECT_TRUE(web->AgentConfError);
  EXPECT_FALSE(GroupGet("default", &list)->AgentConfError);  // no file: nothing to protect
}

TEST_F(Groups, PolicyCopiesAreWrittenOnce) {
  // The first read creates the product file and both agent-side copies. Despite its name, err is
  // true on success.
  auto [policy, err] = groupAppWhitelistGet("web", R + "/web");
  ASSERT_TRUE(err) << err.error().text();
  for (const char* f : {"/web/appwhitelist.json"}) EXPECT_TRUE(std::filesystem::exists(R + f));
  const std::string F = S + "/web/fapolicyd-policy", A = S + "/web/applocker-policy";
  EXPECT_NE(sandbox::ReadFile(A).find("enforcement_mode"), std::string::npos);
  EXPECT_FALSE(sandbox::ReadFile(F).empty());
  auto [av, av_err] = groupAVGet("web", R + "/web");
  ASSERT_TRUE(av_err);
  const std::string H = S + "/web/malware-detection";
  EXPECT_NE(sandbox::ReadFile(H).find("setting,"), std::string::npos);

  // The malware reader drops the legacy user names of its own default on the next read.
  (void)groupAVGet("web", R + "/web");
  // The inodes are taken only now because the second read above may still replace a file. From
  // here on, further reads must leave all five in place.
  const std::vector<std::string> files = {R + "/web/appwhitelist.json", F, A, R + "/web/malware-detection.json", H};
  std::vector<ino_t> before;
  for (const auto& f : files) before.push_back(Inode(f));
  (void)groupAppWhitelistGet("web", R + "/web");
  (void)groupAVGet("web", R + "/web");
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(Inode(files[i]), before[i]) << files[i];

  // "Unassigned Agents" has no shared directory: the agent-side copies fail every run, the
  // product copies are written once.
  auto first = groupAppWhitelistGet("Unassigned Agents", R);
  EXPECT_FALSE(first.second);
  (void)groupAVGet("Unassigned Agents", R);
  (void)groupAVGet("Unassigned Agents", R);
  ino_t g = Inode(R + "/appwhitelist.json"), m = Inode(R + "/malware-detection.json");
  // Without this check two missing files would both give 0 and pass the comparisons below.
  ASSERT_NE(g, 0u);
  ASSERT_NE(m, 0u);
  (void)groupAppWhitelistGet("Unassigned Agents", R);
  (void)groupAVGet("Unassigned Agents", R);
  EXPECT_EQ(Inode(R + "/appwhitelist.json"), g);
  EXPECT_EQ(Inode(R + "/malware-detection.json"), m);
}

TEST_F(Groups, PlantedLinksAndFIFOsInTheSharedRootAreNotFollowed) {
  sandbox::WriteFile("/root/target", "keep");
  std::filesystem::create_symlink("/root/target", S + "/web/applocker-policy");
  // A plain open of a FIFO could block, so this also checks that the copy does not wait on one.
  ASSERT_EQ(::mkfifo((S + "/web/fapolicyd-policy").c_str(), 0600), 0);
  std::filesystem::create_symlink("/root/target", S + "/web/malware-detection");
  auto [policy, err] = groupAppWhitelistGet("web", R + "/web");
  EXPECT_FALSE(err);
  (void)groupAVGet("web", R + "/web");
  // Both links point at this file, so a write through either of them would have changed the text.
  EXPECT_EQ(sandbox::ReadFile("/root/target"), "keep");
}

}  // namespace

namespace {

TEST_F(Groups, DocumentsOnlyListsNoAgentsAndBuildsNoSubgroups) {
  // Stands in for the database client, records each call and exits with 1, so a listing that is
  // attempted is both counted and failed.
  sandbox::RecordingStandIn wdbclient(kWdbClientProgram, {.exit = 1});
  auto web = GroupGet("web", nullptr, GroupDepth::kDocuments);
  ASSERT_TRUE(web);
  EXPECT_TRUE(web->Groups.empty());
  EXPECT_TRUE(web->Agents.empty());
  // No listing was tried, so none has failed. An empty agent list alone does not mean an error.
  EXPECT_FALSE(web->AgentsListingFailed);
  EXPECT_FALSE(web->FIMs.empty());
  EXPECT_TRUE(wdbclient.Calls().empty());
  // The full build lists web's agents and api's.
  auto tree = GroupGet("web");
  ASSERT_TRUE(tree && tree->Groups.contains("api"));
  EXPECT_TRUE(tree->AgentsListingFailed);
  // One call for web and one for api. The failed listings set the flag but do not stop the groups
  // from being built.
  EXPECT_EQ(wdbclient.Calls().size(), 2u);
}

}  // namespace
