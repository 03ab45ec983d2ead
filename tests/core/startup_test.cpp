#include "core/startup.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/lines.h"
#include "core/webcache.h"
#include "core/wu_authenticator.h"
#include "core/wu_exec.h"
#include "core/wu_iptables.h"
#include "support/sandbox.h"

namespace {

using ::testing::ElementsAre;
using ::testing::Not;
using ::testing::StartsWith;

class StartupTest : public sandbox::Test {
 protected:
  void SetUp() override {
    // The base set-up goes first, before the scratch directory is asked for.
    sandbox::Test::SetUp();
    Forget();
    Paths();
  }
  void TearDown() override { Forget(); }

  // Both live in the scratch directory, which each overlay reset makes anew.
  void Paths() {
    record_ = sandbox::ScratchDir() + "/which.calls";
    marker_ = sandbox::ScratchDir() + "/dockerenv";
  }

  static void Forget() {
    wu_exec::ResetShell();
    wu_iptables::Reset();
  }

  // A `which` first on PATH that records its arguments, answers for the firewall tools itself
  // (failing for iptables-save when asked to) and hands everything else to the real one.
  void InstallWhich(bool save_fails) {
    // For iptables the script prints two paths, so the lookup has to pick the first line. Other
    // names go to /usr/bin/which by absolute path, because a plain `which` would find this script
    // again.
    sandbox::InstallStandInOnPath(
        "which", fmt::format("#!/bin/sh\n"
                             "echo \"$*\" >> {}\n"
                             "case \"$1\" in\n"
                             "  iptables) echo /usr/sbin/iptables; echo /sbin/iptables ;;\n"
                             "  iptables-save) {} ;;\n"
                             "  *) exec /usr/bin/which \"$@\" ;;\n"
                             "esac\n",
                             record_,
                             save_fails ? "exit 1" : "echo /usr/sbin/iptables-save"));
  }

  std::vector<std::string> Calls() const {
    return core::ReadFileLines(record_).lines;
  }

  std::string record_;
  std::string marker_;
};

TEST_F(StartupTest, FirewallToolLookup) {
  struct Case {
    const char* name;
    bool in_container;
    bool save_fails;
    std::vector<std::string> calls;
    wu_iptables::Lookup found;
  };
  const Case cases[] = {
      {"both found: first line of each", false, false, {"iptables", "iptables-save"},
       {"/usr/sbin/iptables", "/usr/sbin/iptables-save", true}},
      {"iptables-save missing", false, true, {"iptables", "iptables-save"},
       {"/usr/sbin/iptables", "", false}},
      {"inside a container nothing runs", true, false, {}, {"", "", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(sandbox::ResetOverlay(), "");
    Paths();
    InstallWhich(c.save_fails);
    // The file is empty: its presence alone is the signal.
    if (c.in_container) sandbox::WriteFile(marker_, "");
    // Forget is not called between cases, so Init has to replace the earlier result itself; the
    // container case expects empty paths after a case that found iptables.
    wu_iptables::Init(marker_);
    EXPECT_EQ(Calls(), c.calls);
    const wu_iptables::Lookup& found = wu_iptables::Found();
    EXPECT_EQ(found.IptablesPath, c.found.IptablesPath);
    EXPECT_EQ(found.IptablesSavePath, c.found.IptablesSavePath);
    EXPECT_EQ(found.Available, c.found.Available);
  }
}

TEST_F(StartupTest, InitCommonChoosesTheShellThenLooksUpTheFirewallTools) {
  InstallWhich(false);
  core::InitCommon(marker_);

  std::vector<std::string> calls = Calls();
  // Must stop the test when it fails, since the code below takes front() and steps back two from
  // the end.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.front(), "sh");  // the shell choice comes first
  // Only the first and the last two calls are fixed; the shell choice may make further lookups in
  // between.
  EXPECT_THAT(std::vector<std::string>(calls.end() - 2, calls.end()),
              ElementsAre("iptables", "iptables-save"));
  EXPECT_FALSE(wu_exec::Shell().empty()) << "this machine has bash";
  EXPECT_TRUE(wu_iptables::Found().Available);
  EXPECT_TRUE(webcache::Shared().Items.empty());
  EXPECT_EQ(webcache::Shared().Counter, 0);
  EXPECT_TRUE(wu_authenticator::kWhitespaceRun->Match("a \t b"));
}

TEST_F(StartupTest, InitCommonInAContainerSkipsTheLookup) {
  InstallWhich(false);
  sandbox::WriteFile(marker_, "");
  core::InitCommon(marker_);
  // The prefix covers both iptables and iptables-save, while lookups made for the shell remain
  // allowed.
  for (const auto& call : Calls()) EXPECT_THAT(call, Not(StartsWith("ipt")));
  EXPECT_EQ(wu_iptables::Found().IptablesPath, "");
}

}  // namespace
