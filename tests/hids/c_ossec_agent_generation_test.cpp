#include "hids/c_ossec_agent_generation.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/quv_config.h"
#include "hids/c_ossec.h"
#include "hids/c_ossec_state.h"
#include "support/hids_kit.h"
#include "support/sandbox.h"

using namespace c_ossec;
using namespace c_ossec_typedef;

namespace {

const std::string R = "/var/quv/etc/agents";
const std::string S = "/var/ossec/etc/shared";
const std::string kWebP = R + "/web/agent.conf";
const std::string kWebS = S + "/web/agent.conf";
// In the product's tree a subgroup lies inside its parent's directory, while the shared directory
// is flat: web/api is published as api.
const std::string kApiP = R + "/web/api/agent.conf";
const std::string kApiS = S + "/api/agent.conf";

// Tells whether a file was touched even when its content is the same: replacing it changes the
// inode, and writing in place changes the modification time.
struct Ident {
  ino_t ino = 0;
  timespec mtime{};
  bool operator==(const Ident& o) const {
    return ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};
// Uses lstat, so a link is identified by itself and not by its target. A missing path gives the
// all-zero value, which equals that of another missing path and differs from that of a file
// created later.
Ident IdentOf(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_mtim};
}
// Because of lstat, a link whose target is gone still counts as existing.
bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// A failed read is recorded as a test failure but does not stop the test, so callers that go on to
// use front() rely on the file having blocks.
std::vector<TAgentConfig> BlocksOf(const std::string& path) {
  TAgentConfigs c;
  EXPECT_TRUE(c.FromFile(path)) << path;
  return c.AgentConfig;
}
// Keeps the order of the labels, which matters: an inherited label comes before the group's own.
std::vector<std::string> GroupLabels(const TAgentConfig& b) {
  std::vector<std::string> out;
  for (const auto& l : b.Labels.Label)
    if (l.Key == "group") out.push_back(l.Value);
  return out;
}
// Compares the OS text exactly, case included. The pointer refers into the caller's vector and is
// void once that vector is reassigned or destroyed; null means no such block.
const TAgentConfig* BlockOfOS(const std::vector<TAgentConfig>& blocks, std::string_view os) {
  for (const auto& b : blocks)
    if (b.OS == os) return &b;
  return nullptr;
}

class Generation : public sandbox::Test {
 protected:
  // State is reset before the version and ids are set, as a reset afterwards would discard them.
  // The group directories are made anew, giving the tree its two groups, web and api below it.
  void SetUp() override {
    sandbox::Test::SetUp();
    ResetState();
    State().Version = "4.7.2";
    State().Uid = static_cast<int>(::getuid());
    State().Gid = static_cast<int>(::getgid());
    // Both callbacks capture the fixture, so they must be taken out before it goes away. Of the
    // second callback's messages only those of level 2 are kept.
    InitZIB([this](int, std::string_view m) { errors.emplace_back(m); },
            [this](int level, std::string_view m) {
              if (level == 2) debug.emplace_back(m);
            });
    quv_config::QUVConfig().Values.erase("HIDS_AGENT_FIM_NOLOG");
    kit = std::make_unique<sandbox::HidsKit>();
    verifier = &kit->VerifyAgentConf();
    std::filesystem::remove_all(R);
    std::filesystem::create_directories(R + "/web/api");
    std::filesystem::create_directories(S + "/web");
    std::filesystem::create_directories(S + "/api");
    sandbox::WriteFile(State().GlobalDBPath, "");
    // Two of the ignores concern logs and one does not, which lets the log setting be tested for
    // dropping too much as well as too little.
    sandbox::WriteFile("/var/quv/etc/integrity-checks.json",
                       R"({"os":"linux","global":{},"watch":[{"path":"/etc"}],)"
                       R"("ignore":[{"path":"/opt/*/logs"},{"path":"*.log"},{"path":"/etc/mtab"}]})");
    // The two templates carry different block names, so a generated file shows which of them was
    // used.
    sandbox::WriteFile(kAgentTemplate42, "<agent_config name=\"t42\">\n    <labels></labels>\n</agent_config>\n");
    sandbox::WriteFile(kAgentTemplate40, "<agent_config name=\"t40\">\n</agent_config>\n");
  }
  void TearDown() override {
    // Removes the callbacks that point at this fixture, so nothing logged later can reach a
    // destroyed object.
    InitZIB(nullptr, nullptr);
    ResetState();
  }
  // Starts at the root with nothing inherited, as a complete generation does. The tree is fetched
  // anew on each call.
  void Walk() {
    TAgentGroup root = GroupGetRoot(&list);
    scanAgentsRecurse({}, &root);
  }
  // Matches by prefix because many messages end in error text from the parser or the system, which
  // the tests do not fix.
  bool Logged(std::string_view prefix) const {
    return std::any_of(errors.begin(), errors.end(), [&](const std::string& m) { return m.starts_with(prefix); });
  }
  std::vector<std::string> errors, debug;
  AgentList list;
  std::unique_ptr<sandbox::HidsKit> kit;
  // Not owned here: it is taken from the kit in SetUp and used only while the kit exists.
  sandbox::RecordingStandIn* verifier = nullptr;
};

TEST_F(Generation, RootAndUnassignedGetNothingTheirSubgroupsEverything) {
  Walk();
  EXPECT_FALSE(Exists(R + "/agent.conf"));
  EXPECT_FALSE(Exists(S + "/agent.conf"));
  EXPECT_FALSE(Exists(S + "/Unassigned Agents/agent.conf"));
  // Only the two real groups were verified, each with its own product copy.
  auto calls = verifier->Calls();
  ASSERT_EQ(calls.size(), 2u);
  std::vector<std::string> given;
  for (const auto& c : calls) {
    ASSERT_EQ(c.argv.size(), 3u);
    EXPECT_EQ(c.argv[1], "-f");
    given.push_back(c.argv[2]);
  }
  // The parent comes first. The order is needed because a subgroup starts from its parent's
  // finished blocks.
  EXPECT_EQ(given, (std::vector<std::string>{kWebP, kApiP}));
  EXPECT_TRUE(std::find(debug.begin(), debug.end(), "c_ossec.scanAgentsRecurse:group:root  parent:") != debug.end());
  EXPECT_TRUE(std::find(debug.begin(), debug.end(), "c_ossec.scanAgentsRecurse:group:api  parent:web") != debug.end());
  EXPECT_TRUE(std::find(debug.begin(), debug.end(), "c_ossec.scanAgentsRecurse:ok:write " + kApiS) != debug.end());
}

TEST_F(Generation, NestedGroupStartsFromItsParentsFinishedBlocks) {
  // The parent's first block is one the subgroup lacks, so the subgroup keeps it, label and all.
  sandbox::WriteFile(kWebP, "<agent_config profile=\"web-only\">\n</agent_config>\n");
  // An inherited block handed to a top-level group is dropped: it inherits nothing.
  TAgentGroup root = GroupGetRoot(&list);
  TAgentConfigs stray;
  stray.AgentConfig.emplace_back().Name = "stray";
  // Enters the walk at web and not at the root, so the stray block arrives as if a parent had
  // handed it down.
  scanAgentsRecurse(stray, root.Groups.at("web").get());

  auto web = BlocksOf(kWebP);
  ASSERT_FALSE(web.empty());
  EXPECT_EQ(web.front().Profile, "web-only");
  EXPECT_TRUE(std::any_of(web.begin(), web.end(), [](const auto& b) { return b.Name == "t42"; }));
  EXPECT_EQ(GroupLabels(web.front()), (std::vector<std::string>{"web"}));
  EXPECT_TRUE(std::none_of(web.begin(), web.end(), [](const auto& b) { return b.Name == "stray"; }));
  auto api = BlocksOf(kApiP);
  ASSERT_FALSE(api.empty());
  // The web label came along with the inherited first block, and api then added its own behind it.
  EXPECT_EQ(GroupLabels(api.front()), (std::vector<std::string>{"web", "api"}));
  EXPECT_EQ(sandbox::ReadFile(kApiS), sandbox::ReadFile(kApiP));

  // A second walk finds its own label and adds none.
  Walk();
  EXPECT_EQ(GroupLabels(BlocksOf(kApiP).front()), (std::vector<std::string>{"web", "api"}));
  EXPECT_EQ(GroupLabels(BlocksOf(kWebP).front()), (std::vector<std::string>{"web"}));
}

TEST_F(Generation, TemplateByVersion) {
  // The change of template is at 4.2.0. A package suffix such as "-1234" does not disturb the
  // comparison, and an empty version gets the older template.
  const struct {
    std::string version, path;
  } cases[] = {{"4.1.9", kAgentTemplate40}, {"", kAgentTemplate40}, {"4.2.0", kAgentTemplate42},
               {"4.3.10", kAgentTemplate42}, {"4.2.0-1234", kAgentTemplate42}, {"3.13.1", kAgentTemplate40}};
  for (const auto& c : cases) EXPECT_EQ(AgentTemplatePath(c.version), c.path) << c.version;

  // The same choice seen through a whole walk: blocks of the older template appear and none of the
  // newer.
  State().Version = "4.1.9";
  Walk();
  auto web = BlocksOf(kWebP);
  EXPECT_EQ(web.front().Name, "t40");
  EXPECT_EQ(std::count_if(web.begin(), web.end(), [](const auto& b) { return b.Name == "t42"; }), 0);
}

TEST_F(Generation, FimNoLogDropsTheLogIgnores) {
  // Only the exact text "no" drops the log ignores; with a leading blank it has no effect. The
  // order of the rows matters too: "yes" follows "no" on the same files, so ignores that were
  // dropped have to come back.
  const struct {
    const char* setting;  // null: unset
    bool dropped;
  } cases[] = {{"no", true}, {"yes", false}, {nullptr, false}, {" no", false}};
  for (const auto& c : cases) {
    if (c.setting)
      quv_config::QUVConfig().Values["HIDS_AGENT_FIM_NOLOG"] = c.setting;
    else
      quv_config::QUVConfig().Values.erase("HIDS_AGENT_FIM_NOLOG");
    Walk();
    const auto blocks = BlocksOf(kWebP);
    // The document names linux alone, yet the windows block is expected to follow the same
    // setting.
    for (const char* os : {"linux", "windows"}) {
      const TAgentConfig* b = BlockOfOS(blocks, os);
      ASSERT_TRUE(b) << os;
      std::vector<std::string> ignores;
      for (const auto& i : b->Syscheck.Ignore) ignores.push_back(i.Value);
      // Each must occur exactly once, which also shows that repeated walks over the same file do
      // not pile up entries.
      const bool has_logs = std::count(ignores.begin(), ignores.end(), "*.log") == 1 &&
                            std::count(ignores.begin(), ignores.end(), "/opt/*/logs") == 1;
      EXPECT_EQ(has_logs, !c.dropped) << (c.setting ? c.setting : "unset") << " " << os;
      EXPECT_EQ(std::count(ignores.begin(), ignores.end(), "/etc/mtab"), 1) << os;
    }
  }
}

// The first document says " YES ", so blanks and capitals around the exec value are tolerated.
// Three walks follow one another on the same group: switched on, switched off, and with a broken
// document.
TEST_F(Generation, ExecAuditing) {
  // A group rule equal to a shipped one but for its conditions comes once, at the shipped place.
  sandbox::WriteFile(R + "/web/exec-auditing.json",
                     R"({"exec":" YES ","rules":[{"kind":"ignore","field":"comm","value":"mine"},)"
                     R"({"kind":"ignore","field":"comm","value":"ossec-",)"
                     R"("conditions":[{"field":"uid","match_type":"eq","value":"0"}]}]})");
  Walk();
  auto blocks = BlocksOf(kWebP);
  const TAgentConfig* linux = BlockOfOS(blocks, "linux");
  ASSERT_TRUE(linux && linux->Syscheck.RuntimeTelemetry);
  const auto& ignores = linux->Syscheck.RuntimeTelemetry->Ignores;
  auto ossec = std::count_if(ignores.begin(), ignores.end(),
                             [](const auto& i) { return i.Field == "comm" && i.Value == "ossec-"; });
  EXPECT_EQ(ossec, 1);
  ASSERT_FALSE(ignores.empty());
  // The group's file lists "mine" before "ossec-", but the shipped rules lead and the group's
  // additional rule is placed last.
  EXPECT_EQ(ignores.front().Value, "ossec-");
  EXPECT_EQ(ignores.back().Value, "mine");

  // Exec "no" takes the element away again.
  sandbox::WriteFile(R + "/web/exec-auditing.json", R"({"exec":"no"})");
  Walk();
  blocks = BlocksOf(kWebP);
  // Has to be looked up again, because the assignment to blocks invalidated the earlier pointer.
  linux = BlockOfOS(blocks, "linux");
  ASSERT_TRUE(linux);
  EXPECT_FALSE(linux->Syscheck.RuntimeTelemetry);

  // A document that cannot be loaded is logged and the generation goes on.
  sandbox::WriteFile(R + "/web/exec-auditing.json", "{not json");
  errors.clear();
  Walk();
  EXPECT_TRUE(Logged("c_ossec.scanAgentsRecurse:error:exec-auditing:web:")) << testing::PrintToString(errors);
  auto calls = verifier->Calls();
  // Calls add up over the test: one for each of the three walks, so the broken document did not
  // keep web from being verified.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.argv.back() == kWebP; }), 3);
}

TEST_F(Generation, SyscollectorPlacement) {
  // A null name makes a block without any wodle. The interval carries the OS, for example
  // "1h-Windows", so an entry that has been moved still shows which block it came from.
  auto scoped = [](const char* os, const char* wodle_name) {
    TAgentConfig b;
    b.OS = os;
    if (wodle_name) {
      b.Wodle.emplace();
      auto& w = b.Wodle->WodleSysCollector.emplace_back();
      w.Name = wodle_name;
      w.Interval = std::string("1h-") + os;
      w.Ports.emplace();
      w.Ports->All = "yes";
    }
    return b;
  };
  // Reduces each block to one string in block order, so that a whole placement can be compared at
  // once; an empty string means the block has no syscollector entry.
  auto syscollectors = [](const TAgentConfigs& c) {
    std::vector<std::string> out;
    for (const auto& b : c.AgentConfig) {
      std::string s;
      if (b.Wodle)
        for (const auto& w : b.Wodle->WodleSysCollector)
          s += w.Name + "/" + w.Interval + (w.Ports ? "/ports=" + w.Ports->All : "") + ";";
      out.push_back(s);
    }
    return out;
  };
  {  // two scoped blocks, none unscoped: the first keeps its own, the second loses it
    TAgentConfigs c;
    c.AgentConfig = {scoped("Linux", "syscollector"), scoped("Windows", "syscollector")};
    HealSyscollectorWodlePlacement(&c);
    EXPECT_EQ(syscollectors(c), (std::vector<std::string>{"syscollector/1h-Linux/ports=yes;", ""}));
  }
  {  // an unscoped block without one takes the first other block's, renamed; scoped ones lose theirs
    TAgentConfigs c;
    TAgentConfig unscoped;
    // A name of blanks alone still counts as unscoped, which makes this block, at index 2, the one
    // to receive the entry.
    unscoped.Name = "  ";
    c.AgentConfig = {scoped("Linux", nullptr), scoped("Windows", "other"), unscoped, scoped("aix", "syscollector")};
    EXPECT_EQ(unscopedAgentConfigIndex(&c), 2);
    HealSyscollectorWodlePlacement(&c);
    // The entry comes from the Windows block, the first one that has any, even though it was named
    // "other". Interval and ports move with it, and the aix entry is removed without being merged.
    EXPECT_EQ(syscollectors(c), (std::vector<std::string>{"", "", "syscollector/1h-Windows/ports=yes;", ""}));
  }
  {  // nothing to do
    TAgentConfigs empty;
    HealSyscollectorWodlePlacement(&empty);
    HealSyscollectorWodlePlacement(nullptr);
    EXPECT_EQ(unscopedAgentConfigIndex(&empty), -1);
    EXPECT_EQ(unscopedAgentConfigIndex(nullptr), -1);
  }
  {  // an unnamed entry is named; none at all gets one appended
    TAgentConfig b = scoped("Linux", "");
    // The addresses are compared because the function must return the entry inside the block;
    // changes made to a copy would be lost.
    EXPECT_EQ(&ensureSyscollectorWodle(b), &b.Wodle->WodleSysCollector[0]);
    EXPECT_EQ(b.Wodle->WodleSysCollector[0].Name, "syscollector");
    TAgentConfig none;
    EXPECT_EQ(ensureSyscollectorWodle(none).Name, "syscollector");
    EXPECT_EQ(none.Wodle->WodleSysCollector.size(), 1u);
  }
}

TEST_F(Generation, SideFiles) {
  const std::string src = R + "/web/firewall_mapping", dst = S + "/web/firewall_mapping";
  const std::string written = "c_ossec.configAgentApplyFirewallMapping:ok:written " + dst;
  const std::string updated = "c_ossec.configAgentApplyFirewallMapping:ok:updated " + dst;
  // The state of the target before the call: absent, equal to the source, different from it, or
  // present but empty.
  enum Target { kNone, kSame, kOther, kEmpty };
  const struct {
    const char* name;
    const char* source;  // null: none
    Target target;
    std::string want;  // the target afterwards ("" for none)
    std::string debug;
    bool rewritten;
  } cases[] = {
      {"no source keeps the target", nullptr, kOther, "old\n", "", false},
      {"an empty source copies nothing", "", kOther, "old\n", "", false},
      {"no target", "ipset\n", kNone, "ipset\n", written, true},
      {"an equal target is left alone", "ipset\n", kSame, "ipset\n", "", false},
      {"another target is updated", "ipset\n", kOther, "ipset\n", updated, true},
      {"an empty target is overwritten silently", "ipset\n", kEmpty, "ipset\n", "", true},
      {"no source, no target", nullptr, kNone, "", "", false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(src);
    std::filesystem::remove(dst);
    // The source gets mode 0640 and an existing target 0600, so the mode afterwards tells whether
    // the file was created or kept its own bits.
    if (c.source) sandbox::WriteFile(src, c.source, 0640);
    if (c.target == kSame) sandbox::WriteFile(dst, "ipset\n", 0600);
    if (c.target == kOther) sandbox::WriteFile(dst, "old\n", 0600);
    if (c.target == kEmpty) sandbox::WriteFile(dst, "", 0600);
    // Taken after the target is laid and before the copy. For a missing target it is all zero, so
    // creating the file counts as rewritten, while a target that stays absent compares equal.
    Ident before = IdentOf(dst);
    debug.clear();
    TAgentGroup g;
    g.PathQuv = R + "/web";
    g.PathOssec = S + "/web";
    // Having nothing to copy is a success as well, so true does not mean that a file was written.
    EXPECT_TRUE(configAgentApplyFirewallMapping(g)) << c.name;
    if (c.want.empty()) {
      EXPECT_FALSE(Exists(dst)) << c.name;
    } else {
      EXPECT_EQ(sandbox::ReadFile(dst), c.want) << c.name;
      // A new copy takes the source's bits, an existing one keeps its own.
      EXPECT_EQ(sandbox::StatOf(dst).mode & 0777, c.target == kNone ? 0640u : 0600u) << c.name;
    }
    EXPECT_EQ(!(IdentOf(dst) == before), c.rewritten) << c.name;
    // The complete list is compared, so an unexpected extra message fails too. An empty
    // expectation means silence, even for the empty target that does get overwritten.
    EXPECT_EQ(debug, c.debug.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.debug}) << c.name;
  }

  // The white list takes the same road under its own texts.
  sandbox::WriteFile(R + "/web/active_response_white_list", "on\n10.0.0.1\n");
  debug.clear();
  TAgentGroup g;
  g.PathQuv = R + "/web";
  g.PathOssec = S + "/web";
  EXPECT_TRUE(configAgentApplyActiveResponseWhiteList(g));
  EXPECT_EQ(debug, (std::vector<std::string>{"c_ossec.configAgentApplyActiveResponseWhiteList:ok:written " + S +
                                             "/web/active_response_white_list"}));
}

TEST_F(Generation, PlantedLinksAndFifosAreNeitherFollowedNorWaitedOn) {
  // If a link were followed anywhere during the walk, this file's content would change.
  sandbox::WriteFile("/root/victim", "secret\n", 0600);
  sandbox::WriteFile(R + "/web/firewall_mapping", "ipset\n");
  sandbox::WriteFile(R + "/web/active_response_white_list", "on\n");
  ASSERT_EQ(::symlink("/root/victim", kWebS.c_str()), 0);
  ASSERT_EQ(::symlink("/root/victim", (S + "/web/firewall_mapping").c_str()), 0);
  // Opening a FIFO normally blocks until the other end is opened, and nobody opens it here, so a
  // walk that waited would hang the test.
  ASSERT_EQ(::mkfifo((S + "/web/active_response_white_list").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(kApiS.c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/root/victim", (kApiS + ".1").c_str()), 0);
  // Gives the api group an older product copy, whose bytes are looked for in the backup at the
  // end.
  sandbox::WriteFile(kApiP, "<agent_config>\n</agent_config>\n");
  Walk();
  EXPECT_EQ(sandbox::ReadFile("/root/victim"), "secret\n");
  EXPECT_TRUE(std::filesystem::is_symlink(kWebS));
  EXPECT_TRUE(std::filesystem::is_symlink(S + "/web/firewall_mapping"));
  EXPECT_TRUE(std::filesystem::is_fifo(S + "/web/active_response_white_list"));
  EXPECT_TRUE(std::filesystem::is_fifo(kApiS));
  // Both refusals are logged under the same prefix with the published path, so the reason behind
  // it tells a link from a FIFO.
  EXPECT_TRUE(Logged("c_ossec.scanAgentsRecurse:error:write ossec:write " + kWebS + ": is a symbolic link"))
      << testing::PrintToString(errors);
  EXPECT_TRUE(Logged("c_ossec.scanAgentsRecurse:error:write ossec:write " + kApiS + ": not a regular file"));
  EXPECT_TRUE(Logged("firewall_mapping copy: write " + S + "/web/firewall_mapping: is a symbolic link"));
  EXPECT_TRUE(Logged("active_response_white_list copy: "));
  // The link at B is taken away, not written through; B then holds the old product copy.
  EXPECT_FALSE(std::filesystem::is_symlink(kApiS + ".1"));
  EXPECT_EQ(sandbox::ReadFile(kApiS + ".1"), "<agent_config>\n</agent_config>\n");
}

TEST_F(Generation, VerifierVerdicts) {
  const std::string comment = "<!-- kept by hand -->\n";
  // Only a normal exit with 0 publishes. A non-zero exit, death by a signal and a verifier that
  // does not start all leave the published file as it was. The logged output is trimmed: " out \n"
  // appears as "out".
  const struct {
    const char* name;
    sandbox::StandInAnswer answer;
    bool start;
    bool published;
    std::string logged;
  } cases[] = {
      {"passed", {.exit = 0}, true, true, ""},
      {"refused",
       {.stdout_text = " out \n", .stderr_text = "bad block\n", .exit = 1},
       true,
       false,
       "c_ossec.scanAgentsRecurse:error:verification failed:" + kWebP + " stderr=bad block stdout=out"},
      {"killed", {.stderr_text = "dying", .signal = SIGKILL}, true, false,
       "c_ossec.scanAgentsRecurse:error:verification failed:" + kWebP + " stderr=dying stdout="},
      {"cannot start", {}, false, false,
       "c_ossec.scanAgentsRecurse:error:verification failed:" + kWebP + " stderr=Execution failed: "},
  };
  for (const auto& c : cases) {
    // S holds the last verified bytes and a comment the generator never wrote.
    sandbox::WriteFile(kWebS, comment + "<agent_config name=\"old\">\n</agent_config>\n");
    // Removes the product copy of the previous row, so each verdict is reached on a newly
    // generated file.
    std::filesystem::remove(kWebP);
    verifier->Answer(c.answer);
    if (c.start)
      verifier->Restore();
    else
      verifier->CannotStart();
    const std::string last = sandbox::ReadFile(kWebS);
    // The recorder keeps calls from earlier rows, so the count is compared relative to this point.
    const auto calls_before = verifier->Calls().size();
    errors.clear();
    TAgentGroup root = GroupGetRoot(&list);
    TAgentGroup& web = *root.Groups.at("web");
    // Without its subgroup the walk verifies one file, which makes the expected number of new
    // calls exactly one.
    web.Groups.clear();
    scanAgentsRecurse({}, &web);

    const std::string p = sandbox::ReadFile(kWebP);
    // Holds for the failing rows too: the product copy is written before verification, and the
    // verdict decides only about the published file.
    EXPECT_EQ(p.find("kept by hand"), std::string::npos) << c.name;
    if (c.published)
      EXPECT_EQ(sandbox::ReadFile(kWebS), p) << c.name;  // exactly the verified bytes, comment gone
    else
      EXPECT_EQ(sandbox::ReadFile(kWebS), last) << c.name;
    if (!c.logged.empty()) {
      EXPECT_TRUE(Logged(c.logged)) << c.name << testing::PrintToString(errors);
    }
    auto calls = verifier->Calls();
    if (c.start) {
      ASSERT_EQ(calls.size(), calls_before + 1) << c.name;
      EXPECT_EQ(calls.back().argv, (std::vector<std::string>{kVerifyAgentConf, "-f", kWebP})) << c.name;
      // The recorder saved the file as the verifier saw it. Equality with the final product copy
      // shows that nothing was altered after the check.
      EXPECT_EQ(calls.back().files.at(kWebP), p) << c.name;
    }
  }
  verifier->Restore();
}

TEST_F(Generation, SecondWalkRewritesNothing) {
  sandbox::WriteFile(R + "/web/firewall_mapping", "ipset\n");
  sandbox::WriteFile(R + "/web/active_response_white_list", "on\n");
  Walk();
  Walk();  // the first walk made B; from now on everything is as it will stay
  // Product copies, published files, their backups and both side files: all have to exist by now,
  // otherwise two missing files would compare as unchanged.
  const std::string files[] = {kWebP,   kWebS, kWebS + ".1", kApiP, kApiS, kApiS + ".1", S + "/web/firewall_mapping",
                               S + "/web/active_response_white_list"};
  std::vector<Ident> before;
  for (const auto& f : files) {
    ASSERT_TRUE(Exists(f)) << f;
    before.push_back(IdentOf(f));
  }
  // Once settled, the backup holds the same bytes as the product copy.
  EXPECT_EQ(sandbox::ReadFile(kWebS + ".1"), sandbox::ReadFile(kWebP));
  Walk();
  // Inode and modification time must both be the same, so even a rewrite with equal content would
  // fail here.
  for (std::size_t i = 0; i < std::size(files); ++i) EXPECT_TRUE(IdentOf(files[i]) == before[i]) << files[i];
}

TEST_F(Generation, AGroupWhoseAgentConfCannotBeReadIsLeftAlone) {
  // The label element is never closed, so the document is not well-formed and its blocks cannot be
  // read.
  const std::string broken = "<agent_config>\n  <labels><label key=\"x\">1</labels>\n</agent_config>\n";
  sandbox::WriteFile(kWebP, broken);
  sandbox::WriteFile(kWebS, "published\n");
  sandbox::WriteFile(kWebS + ".1", "backup\n");
  sandbox::WriteFile(R + "/web/firewall_mapping", "ipset\n");
  // Content alone would not reveal a rewrite with the same bytes, so the identities of all three
  // files are kept.
  const std::vector<Ident> before = {IdentOf(kWebP), IdentOf(kWebS), IdentOf(kWebS + ".1")};
  Walk();
  EXPECT_EQ(sandbox::ReadFile(kWebP), broken);
  EXPECT_TRUE((std::vector<Ident>{IdentOf(kWebP), IdentOf(kWebS), IdentOf(kWebS + ".1")}) == before);
  // The side file had a source ready to copy, so its absence shows that the whole group is
  // skipped, not just its agent.conf.
  EXPECT_FALSE(Exists(S + "/web/firewall_mapping"));
  // Its subgroup would lose the blocks it cannot read: it waits too.
  EXPECT_FALSE(Exists(kApiP));
  EXPECT_TRUE(verifier->Calls().empty());
  EXPECT_TRUE(Logged("c_ossec.scanAgentsRecurse:error:agent.conf:web:")) << testing::PrintToString(errors);
}

TEST_F(Generation, NoBlockAtAllIsAFailedWrite) {
  // Built by hand and not taken from the list, so the function is entered directly with a group
  // that has no subgroups.
  TAgentGroup g;
  g.Name = "bare";
  g.NameParent = "root";
  g.PathQuv = R + "/bare";
  g.PathOssec = S + "/bare";
  std::filesystem::create_directories(g.PathQuv);
  std::filesystem::remove(kAgentTemplate42);
  std::filesystem::remove("/var/quv/etc/integrity-checks.json");
  // With the template and the integrity document removed and this one unparsable, nothing is left
  // that could contribute a block.
  sandbox::WriteFile(g.PathQuv + "/exec-auditing.json", "{bad");
  scanAgentsRecurse({}, &g);
  EXPECT_FALSE(Exists(g.PathQuv + "/agent.conf"));
  // An empty result is reported as a write error and not stored as an empty file, and the verifier
  // is never asked about it.
  EXPECT_TRUE(Logged("c_ossec.scanAgentsRecurse:error:write quv:" + g.PathQuv + "/agent.conf:nothing to write"))
      << testing::PrintToString(errors);
  EXPECT_TRUE(verifier->Calls().empty());
}

TEST_F(Generation, CloneIsIndependentAndCarriesTheXmlForm) {
  TAgentConfigs w;
  auto& b = w.AgentConfig.emplace_back();
  b.OS = "Linux";
  b.Labels.Label.push_back({.Key = "group", .Hidden = "", .Value = "web"});
  TAgentConfigs copy = cloneAgentConfigs(w);
  ASSERT_EQ(copy.AgentConfig.size(), 1u);
  EXPECT_EQ(copy.AgentConfig[0].Labels.Label, w.AgentConfig[0].Labels.Label);
  // Clearing the copy's labels must leave the original's single label in place; otherwise a
  // subgroup's changes would show up in its parent's blocks.
  copy.AgentConfig[0].Labels.Label.clear();
  EXPECT_EQ(w.AgentConfig[0].Labels.Label.size(), 1u);
  EXPECT_TRUE(cloneAgentConfigs({}).AgentConfig.empty());
}

TEST_F(Generation, ScanAgentsRunsOnlyOnAnInstalledManager) {
  bool changes = false;
  TConfig config;
  protocol::Interaction context;
  TScanRun run{context, changes, config};
  // The flag is read when ScanAgents is called: the same run object does nothing now and generates
  // once the flag is set.
  run.state.Installed = false;
  ScanAgents(run);
  EXPECT_FALSE(Exists(kWebP));
  run.state.Installed = true;
  ScanAgents(run);
  EXPECT_TRUE(Exists(kWebP));
  EXPECT_TRUE(Exists(kApiS));
  // Writing the group files does not raise the change flag handed to the run, although both groups
  // were just generated.
  EXPECT_FALSE(changes);
}

}  // namespace
