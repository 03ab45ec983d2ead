// The binary is not named after the component: ps shows its name, and a name holding "ossec"
// would count as a HIDS daemon line.
#include "hids/c_ossec.h"

#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/hids_kit.h"
#include "support/sandbox.h"
#include "sysinfo/sysinfo.h"

namespace c_ossec {
namespace {

using c_ossec_typedef::TStateRPM;

// The choice is not a plain "newer than" test: "3", 4.1 and the 4.2 rows take kGlobalDBVar, while
// 4.3, 4.4 and 5 take kGlobalDBQueue, and so does 3.7.0-1234. "4.25" must not be read as 4.2,
// which a bare prefix comparison would do.
TEST(GlobalDBPath, ByVersion) {
  struct Case {
    const char* version;
    const char* path;
  } cases[] = {
      {"4.3", kGlobalDBQueue},     {"4.25", kGlobalDBQueue},   {"5", kGlobalDBQueue},
      {"4.4", kGlobalDBQueue},     {"4.1", kGlobalDBVar},      {"3", kGlobalDBVar},
      {"4.2", kGlobalDBVar},       {"4.2.5-1", kGlobalDBVar},  {"4.2.7", kGlobalDBVar},
      {"3.7.0-1234", kGlobalDBQueue}, {"", kGlobalDBQueue},    {"4.3.1", kGlobalDBQueue},
  };
  for (const auto& c : cases) EXPECT_EQ(GlobalDBPath(c.version), c.path) << c.version;
}

// Of the three states here only "ii" counts: "rc" is a removed package whose configuration is left
// and "un" one that is not installed, so neither may supply the version. The RPM field is put
// together as name, dot, version.
TEST(VersionQuery, DpkgSkipsPackagesNotInstalled) {
  std::vector<std::string> lines = {
      "rc  ossec-hids-agent   3.6.0-1   amd64  HIDS agent (removed)",
      "un  ossec-hids-hybrid  <none>    <none> (no description available)",
      "ii  ossec-hids-server  3.7.0-1   amd64  HIDS server",
  };
  VersionFound f = ParseDPKGVersionLines(lines);
  EXPECT_TRUE(f.any);
  EXPECT_EQ(f.Version, "3.7.0-1");
  ASSERT_EQ(f.RPM.size(), 1u);
  EXPECT_EQ(f.RPM.at("ossec-hids-server"), (TStateRPM{"ossec-hids-server.3.7.0-1", "3.7.0-1"}));
  EXPECT_EQ(f.Logs.front(), "c_ossec._set_rpm_ver:line:" + lines[2]);
  EXPECT_EQ(f.Logs.size(), 5u);  // the line, then the whole match and three groups
  // Index 0 is the line and index 1 the whole match, group 0, so the first group, the package
  // name, sits at index 2.
  EXPECT_EQ(f.Logs[2], "c_ossec._set_rpm_ver:1:ossec-hids-server");

  EXPECT_FALSE(ParseDPKGVersionLines({lines[0], lines[1]}).any);
}

// The version is cut from the first line with its release number, 3.7.0-1234, but without the
// ".el7.x86_64" tail. The RPM field keeps the full line, unlike the dotted form built for dpkg.
TEST(VersionQuery, RpmTakesTheFirstLineAndEveryPackage) {
  VersionFound f = ParseRPMVersionLines(
      {"ossec-hids-3.7.0-1234.el7.x86_64", "ossec-hids-server-3.7.0-1234.el7.x86_64"});
  EXPECT_EQ(f.Version, "3.7.0-1234");
  ASSERT_EQ(f.RPM.size(), 2u);
  EXPECT_EQ(f.RPM.at("ossec-hids").Version, "3.7.0-1234");
  EXPECT_EQ(f.RPM.at("ossec-hids-server").RPM, "ossec-hids-server-3.7.0-1234.el7.x86_64");
  EXPECT_TRUE(InstallationTypeOf(f.RPM).Server);
  EXPECT_EQ(GlobalDBPath(f.Version), kGlobalDBQueue);
}

// The package name holds hyphens itself, so the split falls before 3.7.0 and not at the first
// hyphen. Blanks around the line are dropped, and the bash line and the empty one give no entry.
TEST(PackageQuery, NameAndVersion) {
  auto p = ParsePackageLines({"  ossec-hids-server-3.7.0-1234.el7.x86_64 ", "bash-5.1", ""});
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].Name, "ossec-hids-server");
  EXPECT_EQ(p[0].Version, "3.7.0-1234");
  EXPECT_EQ(p[0].RPM, "ossec-hids-server-3.7.0-1234.el7.x86_64");
}

// A server package decides alone, whatever stands beside it. Agent and hybrid each count only
// without the other, so the pair sets no flag, and neither does "ossec-hids" by itself.
TEST(InstallationType, DecisionTable) {
  struct Case {
    std::vector<std::string> names;
    bool server, agent, hybrid;
  } cases[] = {
      {{"ossec-hids-server"}, true, false, false},
      {{"ossec-hids-server", "ossec-hids-agent", "ossec-hids-hybrid"}, true, false, false},
      {{"ossec-hids-agent"}, false, true, false},
      {{"ossec-hids-hybrid"}, false, false, true},
      {{"ossec-hids-agent", "ossec-hids-hybrid"}, false, false, false},
      {{"ossec-hids"}, false, false, false},
  };
  for (const auto& c : cases) {
    std::map<std::string, TStateRPM> rpm;
    for (const auto& n : c.names) rpm[n] = {};
    auto t = InstallationTypeOf(rpm);
    EXPECT_EQ(t.Server, c.server) << c.names.size();
    EXPECT_EQ(t.Agent, c.agent) << c.names.size();
    EXPECT_EQ(t.Hybrid, c.hybrid) << c.names.size();
  }
}

// Two ps lines give eight entries, because daemons without a line are listed too, as not running
// and with no path. PathBin is the directory joined straight to the name, so the directory needs
// its final slash.
TEST(ProcessQuery, NamesFromPsLines) {
  auto d = ParseProcessLines({"   812 ?        00:00:01 ossec-analysisd", "913 ? 01:02:03 ossec-newd"},
                             "/var/ossec/bin/");
  EXPECT_EQ(d.size(), 8u);
  EXPECT_TRUE(d.at("ossec-analysisd").IsRunning);
  EXPECT_EQ(d.at("ossec-analysisd").PathBin, "/var/ossec/bin/ossec-analysisd");
  EXPECT_TRUE(d.at("ossec-newd").IsRunning);
  EXPECT_FALSE(d.at("ossec-maild").IsRunning);
  EXPECT_EQ(d.at("ossec-maild").PathBin, "");
}

TEST(FormatRPMMap, SourceForm) {
  EXPECT_EQ(FormatRPMMap({{"ossec-hids", {"ossec-hids.3.7", "3.7"}}}),
            R"(map[string]c_ossec_typedef.TStateRPM{"ossec-hids":c_ossec_typedef.TStateRPM{RPM:"ossec-hids.3.7", Version:"3.7"}})");
}

// --- On the sandbox's Debian host ---

class HidsHost : public sandbox::Test {
 protected:
  // State, inventory and log callbacks outlive a single test, so they are set anew before a host
  // is laid. The callbacks store "level:message" in this fixture, hence the "0:" in the expected
  // error. Colour is off so that output can be compared as exact text.
  void SetUp() override {
    sandbox::Test::SetUp();
    ResetState();
    sysinfo::ResetForTests();
    sandbox::LayOSDetection();
    InitZIB([this](int level, std::string_view m) { errors.push_back(fmt::format("{}:{}", level, m)); },
            [this](int level, std::string_view m) { debug.push_back(fmt::format("{}:{}", level, m)); });
    context = protocol::NewInteractionInternal(false, nullptr, nullptr);
    context->HandlerOutput = [this](protocol::Interaction&, std::string_view t) { out += t; };
    context->Modes.NoColor = true;
  }
  std::vector<std::string> errors, debug;
  std::string out;
  std::unique_ptr<protocol::Interaction> context;
};

// No kit is laid, so the update ends with the installed check: Uid stays at -1, while GlobalDBPath
// still holds the queue path.
TEST_F(HidsHost, NotInstalledLogsOnceAndStops) {
  StateUpdate();
  EXPECT_EQ(errors, (std::vector<std::string>{"0:c_ossec:_set_is_installed - ossec is not installed"}));
  EXPECT_TRUE(debug.empty());
  EXPECT_FALSE(State().Installed);
  EXPECT_EQ(State().Uid, -1);
  EXPECT_EQ(State().GlobalDBPath, kGlobalDBQueue);
}

TEST_F(HidsHost, ServerInstallation) {
  sandbox::HidsKit kit;
  kit.InstallPackage(sandbox::HidsFlavour::kServer, "4.2.5-1");
  kit.StartDaemons(7);
  // The inventory is refreshed after the package is installed and before StateUpdate, so that the
  // state is not built while the inventory still lacks the package.
  sysinfo::Instance().Update("packages");
  StateUpdate();
  const TState& s = State();
  EXPECT_TRUE(s.Installed);
  EXPECT_EQ(s.PathBin, "/var/ossec/bin/");
  EXPECT_EQ(s.PathRulesD, "/var/ossec/etc/rules.d/");
  EXPECT_TRUE(s.Running);
  // Linux keeps at most 15 characters of a process name, so the key is the cut form that ps
  // prints.
  EXPECT_TRUE(s.Daemons.at("ossec-logcollec").IsRunning);
  EXPECT_EQ(s.Version, "4.2.5-1");
  EXPECT_TRUE(s.Server);
  EXPECT_FALSE(s.Agent);
  EXPECT_EQ(s.Uid, static_cast<int>(kit.uid()));
  EXPECT_EQ(s.Gid, static_cast<int>(kit.gid()));
  EXPECT_EQ(s.GlobalDBPath, kGlobalDBVar);
  EXPECT_EQ(s.RPM.at("ossec-hids-server").RPM, "ossec-hids-server.4.2.5-1");
}

TEST_F(HidsHost, PlayedRedHatHostWithRpmPackages) {
  auto yum = sandbox::PlayRedHat("8");
  sandbox::HidsKit kit;
  kit.InstallPackage(sandbox::HidsFlavour::kHybrid, "3.7.0-1234", /*rpm=*/true);
  sandbox::InstallRpmPackage("ossec-hids", "3.7.0", "1234");
  sysinfo::Instance().Update("packages");
  // Without this stop, a host taken for a dpkg one would make the checks below fail for a
  // misleading reason.
  ASSERT_TRUE(sysinfo::Instance().Packages->RPM);
  StateUpdate();
  const TState& s = State();
  EXPECT_EQ(s.Version, "3.7.0-1234");  // the first line of the sorted list: ossec-hids
  EXPECT_EQ(s.RPM.size(), 2u);
  EXPECT_EQ(s.RPM.at("ossec-hids-hybrid").RPM, "ossec-hids-hybrid-3.7.0-1234.noarch");
  EXPECT_TRUE(s.Hybrid);
  EXPECT_EQ(s.Packages.size(), 2u);  // the package query runs on every host
  EXPECT_EQ(s.GlobalDBPath, kGlobalDBQueue);
  EXPECT_TRUE(yum->Calls().empty());
}

// Six lines are one short of the seven that count as running in ServerInstallation. The flag for
// the whole and the flags of single daemons are separate, so a daemon can be up while Running is
// false.
TEST_F(HidsHost, SixDaemonLinesAreNotRunning) {
  sandbox::HidsKit kit;
  kit.InstallPackage(sandbox::HidsFlavour::kAgent, "3.7.0-1");
  kit.StartDaemons(6);
  sysinfo::Instance().Update("packages");
  StateUpdate();
  EXPECT_FALSE(State().Running);
  EXPECT_TRUE(State().Agent);
  EXPECT_TRUE(State().Daemons.at("ossec-syscheckd").IsRunning);
}

// Exit 1, a signal and a failed start are failures; exit 2 still prints OK. The number in brackets
// is the exit status, -1 for a signal and 0 when nothing started. One newline is added after the
// captured text, so "partial" ends in one and the exit 1 text in two.
TEST_F(HidsHost, RestartAndReloadByExitStatus) {
  sandbox::HidsKit kit;
  struct Case {
    const char* name;
    sandbox::StandInAnswer answer;
    bool cannot_start;
    const char* result;  // after the action's own line
    bool running;
  } cases[] = {
      {"exit 0", {.stdout_text = "done\n"}, false, "OK\n", true},
      {"exit 1", {.stdout_text = "ossec-analysisd: bad rule\n", .exit = 1}, false,
       "FAILED\n(1) ossec-analysisd: bad rule\n\n", false},
      {"exit 2", {.exit = 2}, false, "OK\n", true},
      {"signal", {.stdout_text = "partial", .signal = SIGKILL}, false, "FAILED\n(-1) partial\n", false},
      {"missing", {}, true, nullptr, false},
  };
  for (const auto& c : cases) {
    kit.Control().Answer(c.answer);
    if (c.cannot_start) kit.Control().CannotStart();
    for (bool reload : {false, true}) {
      State().Running = false;
      out.clear();
      errors.clear();
      reload ? Reload(*context) : Restart(*context);
      std::string head = reload ? "\nOssec\n\nReloading Ossec Rules ... " : "\nOssec\n\nRestarting Ossec ... ";
      if (c.result) {
        EXPECT_EQ(out, head + c.result) << c.name << (reload ? " reload" : " restart");
      } else {
        // The reason for a failed start is worded by the system, so just the fixed beginning is
        // compared.
        EXPECT_TRUE(out.starts_with(head + "FAILED\n(0) ")) << out;
      }
      // Running was cleared before the action, so a true value can come from the action alone: a
      // restart that succeeded sets it, and a reload leaves it untouched.
      EXPECT_EQ(State().Running, !reload && c.running) << c.name;
      // A restart sends one line to the error callback even when it succeeds.
      EXPECT_EQ(errors.size(), reload ? 0u : 1u) << c.name;
    }
    if (c.cannot_start) kit.Control().Restore();
  }
  auto calls = kit.Control().Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{kControl, "restart"}));
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{kControl, "reload"}));
}

TEST_F(HidsHost, RestartInWebModePrintsNothingButRuns) {
  sandbox::HidsKit kit;
  context->Modes.Web = true;
  Restart(*context);
  EXPECT_EQ(out, "");
  EXPECT_EQ(kit.Control().Calls().size(), 1u);
  EXPECT_TRUE(State().Running);
}

}  // namespace
}  // namespace c_ossec
