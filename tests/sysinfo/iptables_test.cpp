#include "sysinfo/iptables.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/lines.h"
#include "fake_packages.h"
#include "support/sandbox.h"

namespace sysinfo::iptables {
namespace {

using Map = std::map<std::string, std::string>;
using sysinfo::testing::FakePackages;

// The smallest list that counts as an installed iptables; the probe itself still depends on what
// is found on PATH.
const FakePackages kWithIptables({{"iptables", "1.8.9", "iptables-1.8.9"}});

// --- Pure steps ---

TEST(IptablesParse, ModulesAreTrimmedLinesInOrder) {
  // Blank lines are kept as empty entries, so four lines in give four modules out.
  EXPECT_EQ(ParseModules("u32\n state \n\ncomment\n"),
            (std::vector<std::string>{"u32", "state", "", "comment"}));
  EXPECT_TRUE(ParseModules("").empty());
}

TEST(IptablesParse, OpenVZLimitIsTheFifthFieldOfTheFirstNumiptentLine) {
  // Each number in a numiptent row differs, so a wrong column would show: the fields are the name,
  // 20, 24, 200 and then 250. The second row's 350 shows that reading stops at the first match.
  const std::string table =
      "Version: 2.5\n"
      "       uid  resource           held    maxheld    barrier      limit    failcnt\n"
      "      101:  kmemsize        2752512    2818048   11055923   11377049          0\n"
      "            numiptent            20         24        200        250          0\n"
      "            numiptent            20         24        300        350          0\n";
  struct Case {
    std::string text;
    std::optional<std::string> want;
  } cases[] = {
      {table, "250"},
      {"      101:  kmemsize 1 2 3 4 0\n", std::nullopt},  // no row
      {"  numiptent 20 24\n", std::nullopt},             // too few fields
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseOpenVZLimit(c.text), c.want) << c.text;
}

TEST(IptablesParse, OpenVZLimitDecidesWhetherTheFirewallIsEnabled) {
  // The boundary lies between 99999 and 100000: the lower value turns the firewall off, the higher
  // one leaves it on and sets the flag. The reading is stored trimmed even when it is no number,
  // and "unlimited" then counts as too low.
  struct Case {
    std::optional<std::string> reading;
    std::string max, enable;
    bool limit;
  } cases[] = {
      {"100000", "100000", "yes", true},
      {"99999", "99999", "no", false},
      {" 250 ", "250", "no", false},
      {"unlimited", "unlimited", "no", false},
      {std::nullopt, "0", "yes", false},  // no reading: the defaults stay
  };
  for (const auto& c : cases) {
    // Starts with the defaults, because without a reading the function must leave both entries as
    // they are.
    Map cap{{"FW_OPENVZ_MAX", "0"}, {"FW_ENABLE", "yes"}};
    bool limit = false;
    ApplyOpenVZLimit(c.reading, cap, limit);
    EXPECT_EQ(cap["FW_OPENVZ_MAX"], c.max) << c.reading.value_or("(none)");
    EXPECT_EQ(cap["FW_ENABLE"], c.enable) << c.reading.value_or("(none)");
    EXPECT_EQ(limit, c.limit) << c.reading.value_or("(none)");
  }
  // A later reading that is not above the limit clears the flag again.
  Map cap;
  bool limit = true;
  ApplyOpenVZLimit("5", cap, limit);
  EXPECT_FALSE(limit);
}

TEST(IptablesParse, TableHasItsNineteenRowsInOrder) {
  std::vector<std::string> keys;
  // This is the order of the table, not fully that of the runs: FW_IPSET_SUPPORT stands before
  // FW_CHAIN_CREATE, yet kFullRun has its rule after both TEST-CREATE2 rows. FW_CHAIN_DELETE must
  // follow FW_CHAIN_CREATE, since it deletes the chain that row makes.
  for (const auto& row : CapabilityTests()) keys.emplace_back(row.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "FW_LIST", "FW_STATE_TRACKING", "FW_COMMENT_SUPPORT", "FW_GEOIP_SUPPORT",
                      "FW_PORTKNOCK_SUPPORT", "FW_PSD_SUPPORT", "FW_LSCAN_SUPPORT",
                      "FW_RECENT_SUPPORT", "FW_CONNLIMIT_SUPPORT", "FW_LIMIT_SUPPORT",
                      "FW_OWNER_SUPPORT", "FW_WAIT_SUPPORT", "FW_CONNTRACK_SUPPORT",
                      "FW_LOG_SUPPORT", "FW_U32_SUPPORT", "FW_IPSET_SUPPORT",
                      "FW_CONNTRACK_FLUSH", "FW_CHAIN_CREATE", "FW_CHAIN_DELETE"}));
}

// --- Played hosts: stand-ins for the three tools record their arguments, one run per line, and
// fail for the argument lines a test lists. ---

class PlayedFirewall : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    // Set before Install, because Log and Fails build their paths from it.
    dir_ = sandbox::ScratchDir();
    for (const char* tool : {"iptables", "ipset", "conntrack"}) Install(tool);
  }

  // The script logs its arguments before it looks for them in the fail list, so failed runs are
  // recorded too. The loop reads from a redirection and not a pipe, so it runs in the script's own
  // shell and "exit 1" ends the script. Paths are not quoted in it, so the scratch directory must
  // not contain spaces.
  void Install(const std::string& tool) {
    sandbox::WriteFile(Fails(tool), "");
    sandbox::InstallStandInOnPath(
        tool, "#!/bin/bash\n"
              "echo \"$*\" >> " + Log(tool) + "\n"
              "while IFS= read -r line; do [ \"$line\" = \"$*\" ] && exit 1; done < " +
                  Fails(tool) + "\n"
              "exit 0\n");
  }
  // Adds to the list, so several failures can be set up in one test. The text must equal the whole
  // argument line joined by single spaces; a part of it does not match.
  void Fail(const std::string& tool, const std::string& args) {
    sandbox::WriteFile(Fails(tool), sandbox::ReadFile(Fails(tool)) + args + "\n");
  }
  // Tests that expect no run rely on a log that was never written reading as an empty list.
  std::vector<std::string> Ran(const std::string& tool) {
    return core::ReadFileLines(Log(tool)).lines;
  }
  std::string Log(const std::string& tool) { return dir_ + "/" + tool + ".log"; }
  std::string Fails(const std::string& tool) { return dir_ + "/" + tool + ".fail"; }

  std::string dir_;
};

// The first three runs clear what an earlier probe may have left, the fourth makes the chain that
// the feature rules go into, and the last two remove it. The flush comes before the delete because
// iptables refuses to delete a chain that still has rules. No rule here jumps to TEST-CREATE1 from
// a built-in chain, so the rules being tried never see traffic.
const std::vector<std::string> kFullRun = {
    "-F TEST-CREATE1",
    "-X TEST-CREATE1",
    "-X TEST-CREATE2",
    "-N TEST-CREATE1",
    "-L -n",
    "-I TEST-CREATE1 -m state --state ESTABLISHED,RELATED -j ACCEPT",
    "-A TEST-CREATE1 -s 10.10.10.10 -m comment --comment test -j ACCEPT",
    "-A TEST-CREATE1 -m geoip ! --src-cc CA -j ACCEPT",
    "-A TEST-CREATE1 -p tcp -m pknock --knockports 10000,10001,10002 --time 30 --Name SSH -m tcp "
    "--dport 22 -j ACCEPT",
    "-A TEST-CREATE1 -m psd -j ACCEPT",
    "-A TEST-CREATE1 -p tcp -m lscan --stealth -j ACCEPT",
    "-A TEST-CREATE1 -m recent --set",
    "-A TEST-CREATE1 -p tcp --dport 12345 --syn -m connlimit --connlimit-above 1000 -j ACCEPT",
    "-A TEST-CREATE1 -p tcp --dport 12345 -m limit -j ACCEPT",
    "-A TEST-CREATE1 -p tcp --dport 25 -m owner --uid-owner 0 -j ACCEPT",
    "-w 2 -A TEST-CREATE1 -p tcp --dport 12345 -j ACCEPT",
    "-A TEST-CREATE1 -p tcp -m tcp --dport 21 -m conntrack --ctstate ESTABLISHED,NEW -j ACCEPT",
    "-A TEST-CREATE1 -p tcp --dport 12345 -j LOG",
    "-A TEST-CREATE1 -m u32 --u32 0&0xFFFF=0x100:0xFFFF",
    "-N TEST-CREATE2",
    "-X TEST-CREATE2",
    "-A TEST-CREATE1 -m set --set TEST-IPSET src -j LOG",
    "-F TEST-CREATE1",
    "-X TEST-CREATE1",
};

// The first two runs clear an old set and the last two remove the new one. The listing tells
// whether a set of that name exists, which matters when the creation after it fails.
const std::vector<std::string> kFullSetRun = {
    "flush TEST-IPSET", "destroy TEST-IPSET", "list -n TEST-IPSET", "-N TEST-IPSET hash:ip",
    "-A TEST-IPSET 127.0.0.127", "flush TEST-IPSET", "destroy TEST-IPSET",
};

TEST_F(PlayedFirewall, WithoutThePackageNothingRuns) {
  auto fw = New(false, "", FakePackages({{"nftables", "1.0.6", "nftables-1.0.6"}}));
  EXPECT_FALSE(fw->IsInstalled());
  EXPECT_TRUE(fw->Interrogator.empty());
  EXPECT_TRUE(fw->PathBin.empty());
  EXPECT_TRUE(Ran("iptables").empty());
  EXPECT_TRUE(Ran("ipset").empty());
  EXPECT_TRUE(Ran("conntrack").empty());
}

TEST_F(PlayedFirewall, TheNftPackageCountsAsInstalled) {
  // The version and package text are taken from the entry that matched, and the probe runs as it
  // does for the plain package.
  auto fw = New(false, "", FakePackages({{"iptables-nft", "1.8.10", "iptables-nft-1.8.10"}}));
  EXPECT_TRUE(fw->Installed);
  EXPECT_EQ(fw->Version, "1.8.10");
  EXPECT_EQ(fw->RPM, "iptables-nft-1.8.10");
  EXPECT_EQ(fw->GetCapability("FW_CHAIN_CREATE"), "yes");
}

TEST_F(PlayedFirewall, EveryFeatureWorkingRunsTheWholeProbeInOrder) {
  auto fw = New(false, "KVM", kWithIptables);
  EXPECT_EQ(fw->PathBin.substr(fw->PathBin.rfind('/')), "/iptables");
  EXPECT_NE(fw->PathBin, "/usr/sbin/iptables");  // the stand-in comes first on PATH
  EXPECT_EQ(Ran("iptables"), kFullRun);
  EXPECT_EQ(Ran("ipset"), kFullSetRun);
  // FW_CONNTRACK_FLUSH is judged by listing the table, so a probe does not throw away the host's
  // tracked connections.
  EXPECT_EQ(Ran("conntrack"), (std::vector<std::string>{"-L conntrack"}));

  Map want;
  // Built from the table itself, so a new row is expected to be "yes" here without a change; the
  // three keys after it are not rows of the table.
  for (const auto& row : CapabilityTests()) want[std::string(row.Key)] = "yes";
  want["FW_CHAIN_FLUSH"] = "yes";
  want["FW_OPENVZ_MAX"] = "no";  // not an OpenVZ container
  want["FW_ENABLE"] = "yes";
  EXPECT_EQ(fw->Interrogator, want);
  EXPECT_FALSE(fw->OpenVZLimit);
}

TEST_F(PlayedFirewall, FailedTestsAreNotAvailable) {
  // One failed rule must not end the probe: the psd row comes after this one and is still expected
  // to be "yes".
  Fail("iptables", "-A TEST-CREATE1 -m geoip ! --src-cc CA -j ACCEPT");
  Fail("iptables", "-X TEST-CREATE2");  // the table row; the final delete of TEST-CREATE1 works
  Fail("iptables", "-F TEST-CREATE1");  // the clean-up's flush fails too, and is ignored
  Fail("conntrack", "-L conntrack");
  auto fw = New(false, "", kWithIptables);
  EXPECT_EQ(fw->GetCapability("FW_GEOIP_SUPPORT"), "not available");
  EXPECT_EQ(fw->GetCapability("FW_PSD_SUPPORT"), "yes");
  EXPECT_EQ(fw->GetCapability("FW_CHAIN_DELETE"), "yes");
  EXPECT_EQ(fw->GetCapability("FW_CHAIN_FLUSH"), "not available");
  EXPECT_EQ(fw->GetCapability("FW_CONNTRACK_FLUSH"), "not available");
  // The failures change only the answers; the commands and their order stay those of a full run.
  EXPECT_EQ(Ran("iptables"), kFullRun);
}

TEST_F(PlayedFirewall, FailedChainCreationTestsNothingElse) {
  Fail("iptables", "-N TEST-CREATE1");
  auto fw = New(false, "", kWithIptables);
  // Without the scratch chain there is nowhere to put a rule, so neither the table's rules nor the
  // ipset test run, and their keys are absent rather than "not available". Conntrack needs no
  // chain and is still tested, and FW_ENABLE stays "yes".
  EXPECT_EQ(fw->Interrogator, (Map{{"FW_CHAIN_CREATE", "not available"},
                                   {"FW_CONNTRACK_FLUSH", "yes"},
                                   {"FW_OPENVZ_MAX", "no"},
                                   {"FW_ENABLE", "yes"}}));
  // There is no flush or delete at the end, as no chain was made.
  EXPECT_EQ(Ran("iptables"), (std::vector<std::string>{"-F TEST-CREATE1", "-X TEST-CREATE1",
                                                       "-X TEST-CREATE2", "-N TEST-CREATE1"}));
  EXPECT_TRUE(Ran("ipset").empty());
}

TEST_F(PlayedFirewall, IPSetOutcomes) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> fails;
    std::string want;
  } cases[] = {
      {"works", {}, "yes"},
      // Creation fails because the set is already there: still tested.
      {"exists", {{"ipset", "-N TEST-IPSET hash:ip"}}, "yes"},
      {"cannot create",
       {{"ipset", "-N TEST-IPSET hash:ip"}, {"ipset", "list -n TEST-IPSET"}},
       "could not create ipset"},
      {"cannot add", {{"ipset", "-A TEST-IPSET 127.0.0.127"}}, "could not add to ipset"},
      {"no rule",
       {{"iptables", "-A TEST-CREATE1 -m set --set TEST-IPSET src -j LOG"}},
       "could not create rule for ipset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties both fail lists, so that a failure set up for one case does not reach the next.
    sandbox::WriteFile(Fails("ipset"), "");
    sandbox::WriteFile(Fails("iptables"), "");
    for (const auto& [tool, args] : c.fails) Fail(tool, args);
    auto fw = New(false, "", kWithIptables);
    EXPECT_EQ(fw->GetCapability("FW_IPSET_SUPPORT"), c.want);
    // Whatever went wrong with the set, the scratch chain must still be removed afterwards.
    EXPECT_EQ(fw->GetCapability("FW_CHAIN_DELETE"), "yes");
  }
}

TEST_F(PlayedFirewall, WithoutIPSetOrConntrackTheirFeaturesAreNotAvailable) {
  // Shadow the stand-ins and the real tools alike with a PATH that has only iptables and which.
  std::string bin = dir_ + "/only";
  sandbox::InstallStandIn(bin + "/iptables", "#!/bin/sh\nexit 0\n");
  // The programs are looked up with which, so it has to be reachable in the narrowed PATH as well.
  ASSERT_EQ(::symlink("/usr/bin/which", (bin + "/which").c_str()), 0);
  // Copied to a string, because setenv may invalidate the pointer that getenv returns. PATH
  // belongs to the whole test process, so it is put back right after New() and before the checks.
  std::string saved = getenv("PATH");
  setenv("PATH", bin.c_str(), 1);
  auto fw = New(false, "", kWithIptables);
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(fw->PathBin, bin + "/iptables");
  EXPECT_TRUE(fw->PathBinIPSet.empty());
  EXPECT_TRUE(fw->PathBinConntrack.empty());
  EXPECT_TRUE(fw->PathBinSave.empty());
  EXPECT_EQ(fw->GetCapability("FW_IPSET_SUPPORT"), "not available");
  EXPECT_EQ(fw->GetCapability("FW_CONNTRACK_FLUSH"), "not available");
  // The answers for the two absent tools do not hold back the iptables rows, which run as usual.
  EXPECT_EQ(fw->GetCapability("FW_CHAIN_DELETE"), "yes");
}

TEST_F(PlayedFirewall, WithoutAnIptablesProgramNothingIsYes) {
  std::string bin = dir_ + "/none";
  // This conntrack would work and log its run, so the empty log at the end shows that it is not
  // tried when iptables itself is not found.
  sandbox::InstallStandIn(bin + "/conntrack", "#!/bin/sh\necho \"$*\" >> " + Log("conntrack") + "\n");
  ASSERT_EQ(::symlink("/usr/bin/which", (bin + "/which").c_str()), 0);
  std::string saved = getenv("PATH");
  setenv("PATH", bin.c_str(), 1);
  auto fw = New(false, "", kWithIptables);
  setenv("PATH", saved.c_str(), 1);
  EXPECT_TRUE(fw->Installed);
  EXPECT_TRUE(fw->PathBin.empty());
  // FW_ENABLE is "no" here, unlike after a failed chain creation, where a program was found and it
  // stays "yes".
  EXPECT_EQ(fw->Interrogator, (Map{{"FW_CHAIN_CREATE", "not available"},
                                   {"FW_CONNTRACK_FLUSH", "not available"},
                                   {"FW_OPENVZ_MAX", "no"},
                                   {"FW_ENABLE", "no"}}));
  EXPECT_TRUE(Ran("conntrack").empty());
}

TEST_F(PlayedFirewall, OpenVZContainerReadsItsRuleLimit) {
  struct Case {
    std::string limit;  // empty: no counter file
    std::string max, enable;
    bool flag;
  } cases[] = {
      {"100000", "100000", "yes", true},
      {"99999", "99999", "no", false},
      {"", "0", "yes", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    // Each case has its own file name. With an empty limit nothing is written under that name, so
    // the probe meets a file that does not exist.
    std::string counters = dir_ + "/beancounters-" + c.limit;
    if (!c.limit.empty()) {
      sandbox::WriteFile(counters,
                         "       uid  resource   held  maxheld  barrier  limit  failcnt\n"
                         "      101:  kmemsize   1     2        3        4      0\n"
                         "            numiptent  20    24       " + c.limit + "   " + c.limit +
                             "   0\n");
    }
    auto fw = New(true, "OpenVZ", kWithIptables, Paths{.Beancounters = counters});
    // An OpenVZ container without a reading keeps "0", while a host that is no such container has
    // "no"; the two must stay distinct. With a reading of 99999 the maximum is stored as read and
    // the firewall is turned off.
    EXPECT_EQ(fw->GetCapability("FW_OPENVZ_MAX"), c.max);
    EXPECT_EQ(fw->GetCapability("FW_ENABLE"), c.enable);
    EXPECT_EQ(fw->OpenVZLimit, c.flag);
  }
  // Another kind of virtual host does not look at the counters at all.
  auto kvm = New(true, "KVM", kWithIptables, Paths{.Beancounters = "/nonexistent"});
  EXPECT_EQ(kvm->GetCapability("FW_OPENVZ_MAX"), "no");
  EXPECT_EQ(kvm->GetCapability("FW_ENABLE"), "yes");
}

TEST_F(PlayedFirewall, ModulesComeFromTheMatchList) {
  sandbox::WriteFile(dir_ + "/matches", "u32\nstate\nconntrack\n");
  auto fw = New(false, "", kWithIptables, Paths{.Matches = dir_ + "/matches"});
  EXPECT_EQ(fw->Modules, (std::vector<std::string>{"u32", "state", "conntrack"}));
  // A match list that cannot be read gives no modules and does not stop New().
  auto none = New(false, "", kWithIptables, Paths{.Matches = dir_ + "/missing"});
  EXPECT_TRUE(none->Modules.empty());
}

TEST_F(PlayedFirewall, ProbingAgainStartsFromAnEmptyMap) {
  auto fw = New(false, "", kWithIptables);
  ASSERT_EQ(fw->GetCapability("FW_LIST"), "yes");
  Fail("iptables", "-N TEST-CREATE1");
  // Had the map been kept, the earlier "yes" for FW_LIST would survive, because a probe that
  // cannot create its chain does not write that key. An absent key reads as an empty string.
  fw->SetInterrogator();
  EXPECT_EQ(fw->GetCapability("FW_LIST"), "");
  EXPECT_EQ(fw->GetCapability("FW_CHAIN_CREATE"), "not available");
}

// --- The real iptables, ipset and conntrack, in the sandbox's own network namespace ---

class RealFirewall : public sandbox::Test {};

TEST_F(RealFirewall, ProbesTheKernelAndLeavesNothingBehind) {
  // What an interrupted probe might have left.
  ASSERT_EQ(sandbox::Run({"iptables", "-N", "TEST-CREATE2"}), 0);
  ASSERT_EQ(sandbox::Run({"iptables", "-N", "TEST-CREATE1"}), 0);
  // With a rule in it the chain cannot be deleted until it is flushed, so this shows why the probe
  // begins with a flush. TEST-CREATE2 is left empty, since the probe only deletes that one.
  ASSERT_EQ(sandbox::Run({"iptables", "-A", "TEST-CREATE1", "-j", "ACCEPT"}), 0);

  auto fw = New(false, "", kWithIptables);
  EXPECT_TRUE(fw->Installed);
  EXPECT_EQ(fw->PathBin, "/usr/sbin/iptables");
  EXPECT_EQ(fw->PathBinRestore, "/usr/sbin/iptables-restore");
  EXPECT_EQ(fw->PathBinSave, "/usr/sbin/iptables-save");
  EXPECT_EQ(fw->PathBinIPSet, "/usr/sbin/ipset");
  EXPECT_EQ(fw->PathBinConntrack, "/usr/sbin/conntrack");

  // These need nothing beyond the usual matches and targets, so a "yes" is required of them;
  // features that vary between kernels are left out or checked more loosely below.
  for (const char* key : {"FW_LIST", "FW_CHAIN_CREATE", "FW_STATE_TRACKING", "FW_COMMENT_SUPPORT",
                          "FW_LOG_SUPPORT", "FW_WAIT_SUPPORT", "FW_CHAIN_FLUSH",
                          "FW_CHAIN_DELETE", "FW_ENABLE"}) {
    EXPECT_EQ(fw->GetCapability(key), "yes") << key;
  }
  // Matches that stock kernels lack come out as not available.
  EXPECT_EQ(fw->GetCapability("FW_GEOIP_SUPPORT"), "not available");
  EXPECT_EQ(fw->GetCapability("FW_PSD_SUPPORT"), "not available");
  EXPECT_EQ(fw->GetCapability("FW_OPENVZ_MAX"), "no");
  // The kernel may lack sets or the set match, so each outcome after finding the ipset program is
  // accepted. "not available" is not among them, as the program's path was checked above.
  const std::string ipset = fw->GetCapability("FW_IPSET_SUPPORT");
  EXPECT_TRUE(ipset == "yes" || ipset == "could not create ipset" ||
              ipset == "could not add to ipset" || ipset == "could not create rule for ipset")
      << ipset;
  // The nineteen table rows plus FW_CHAIN_FLUSH, FW_OPENVZ_MAX and FW_ENABLE make 22.
  EXPECT_EQ(fw->Interrogator.size(), 22u);

  // Listing a chain or set that does not exist fails, so a status other than 0 means that it was
  // removed.
  EXPECT_NE(sandbox::Run({"iptables", "-n", "-L", "TEST-CREATE1"}), 0);
  EXPECT_NE(sandbox::Run({"iptables", "-n", "-L", "TEST-CREATE2"}), 0);
  EXPECT_NE(sandbox::Run({"ipset", "list", "-n", "TEST-IPSET"}), 0);

  // A second probe on the clean host gives the same map.
  auto first = fw->Interrogator;
  // The first probe met leftovers and this one does not, so equal maps show that they had no
  // effect on the answers.
  fw->SetInterrogator();
  EXPECT_EQ(fw->Interrogator, first);
}

TEST_F(RealFirewall, MatchModulesAreReadFromTheKernel) {
  auto fw = New(false, "", kWithIptables);
  // The probe's own rules load matches; whatever the kernel lists is kept in order, trimmed.
  auto text = core::ReadFileLines(paths::kIptablesMatches);
  // Without a readable list Modules would rightly be empty, and the check below would fail for no
  // fault of the reader.
  if (!text.status) GTEST_SKIP() << "no match list on this kernel";
  EXPECT_FALSE(fw->Modules.empty());
  for (const auto& m : fw->Modules) EXPECT_EQ(m.find(' '), std::string::npos) << m;
}

}  // namespace
}  // namespace sysinfo::iptables
