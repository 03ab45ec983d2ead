#include "scan/c_apache_service.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scan/scan_fixture.h"
#include "scan/service_stand_ins.h"
#include "support/sandbox.h"
#include "sysinfo/apache.h"
#include "sysinfo/hx.h"
#include "sysinfo/packages.h"
#include "sysinfo/system.h"

namespace c_apache {
namespace {

using hxscan::testing::AllCalls;
using hxscan::testing::Answer;
using hxscan::testing::Call;
using hxscan::testing::Record;

constexpr const char* kCtl = "/usr/local/sbin/zib-apachectl";

// The real Debian apache2 and its real configuration test; the control script is a stand-in, so
// that nothing is really started.
class ApacheRestart : public hxscan::testing::ScanTest {
 protected:
  // The order matters: the Apache record needs the package list, and the path of the control
  // script can be replaced only once the record exists. The assertion ends the setup early on a
  // machine without Apache, where the tests would mean nothing.
  void SetUp() override {
    ScanTest::SetUp();
    auto& hub = sysinfo::Instance();
    if (!packages_) packages_ = sysinfo::packages::New("debian");
    hub.Packages = packages_;
    hub.System = std::make_shared<sysinfo::system::System>();
    hub.HX = std::make_shared<sysinfo::hx::HX>();
    hub.Apache = sysinfo::apache::New(*packages_);
    ASSERT_TRUE(hub.Apache->IsInstalled());
    hub.Apache->PathApachectl = kCtl;
    Record(kCtl);
  }
  static void TearDownTestSuite() { packages_.reset(); }
  sysinfo::apache::Apache& Apache() { return *sysinfo::Instance().Apache; }

  static inline std::shared_ptr<sysinfo::packages::Packages> packages_;
};

TEST_F(ApacheRestart, SettingAndInstallationGateEverything) {
  // An empty setting counts as switched off, just like "no" and "off".
  for (const char* setting : {"", "no", "off"}) {
    NewRun();
    Settings({{"RESTART_APACHE", setting}});
    EXPECT_FALSE(Restart(*ctx_));
    EXPECT_EQ(output_, "Apache restart disabled in config\n") << setting;
  }
  EXPECT_FALSE(Apache().IsConfigKnown());  // no configuration test ran

  Settings({{"RESTART_APACHE", "yes"}});
  // A record built by default counts as not installed. With the setting now "yes", the
  // installation is the one gate left to stop the restart.
  sysinfo::Instance().Apache = std::make_shared<sysinfo::apache::Apache>();
  NewRun();
  EXPECT_FALSE(Restart(*ctx_));
  EXPECT_EQ(output_, "Apache is not installed, nothing to restart\n");
  EXPECT_TRUE(AllCalls().empty());
}

TEST_F(ApacheRestart, VerbByStateAndSetting) {
  struct Case {
    const char* setting;
    bool running;
    std::string output;
    Call call;
  };
  // A stopped server is started whatever the wording of the setting. For a running one, "graceful"
  // gives "-k graceful", and "on" gives a plain "restart".
  const std::vector<Case> cases = {
      {"graceful", false, "Starting Apache ... OK\n", {kCtl, "start"}},
      {"yes", false, "Starting Apache ... OK\n", {kCtl, "start"}},
      {"graceful", true, "Restarting Apache ... OK\n", {kCtl, "-k", "graceful"}},
      {"on", true, "Restarting Apache ... OK\n", {kCtl, "restart"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + (c.running ? " running" : " stopped"));
    ::unlink(hxscan::testing::CallLog().c_str());
    // The call log was removed just before and the output starts afresh here, so the comparisons
    // below see this case alone.
    NewRun();
    Settings({{"RESTART_APACHE", c.setting}});
    std::unique_ptr<sandbox::NamedProcess> server;
    // A live process named apache2 is what makes the server count as running. It ends with the
    // loop pass, so the next case starts without it.
    if (c.running) server = std::make_unique<sandbox::NamedProcess>("apache2");
    // The recorded state is set to stopped even where a process runs. The "running" cases can pass
    // only if Restart looks at the processes itself and doesn't rely on this field.
    Apache().Running = false;
    EXPECT_TRUE(Restart(*ctx_));
    EXPECT_EQ(output_, c.output);
    EXPECT_EQ(AllCalls(), (std::vector<Call>{c.call}));
    EXPECT_TRUE(Apache().IsConfigOk()) << Apache().GetConfigError();
  }
}

TEST_F(ApacheRestart, FailuresPrintTheirCause) {
  Settings({{"RESTART_APACHE", "yes"}});
  Record(kCtl, {.exit = 1, .err = "AH00558: could not bind\n"});
  EXPECT_FALSE(Restart(*ctx_));
  // The exit code stands in brackets before the script's error text. That text keeps its own line
  // end and another follows, hence the empty line.
  EXPECT_EQ(output_, "Starting Apache ... FAILED\n(1) AH00558: could not bind\n\n");

  // A control script that cannot be started is a failure, never "OK".
  NewRun();
  Apache().PathApachectl = "/usr/local/sbin/no-such-apachectl";
  EXPECT_FALSE(Restart(*ctx_));
  // Code 0 marks a program that never started and so has no exit status. The reason follows in its
  // place.
  EXPECT_EQ(output_, "Starting Apache ... FAILED\n(0) exec: \"/usr/local/sbin/no-such-apachectl\": "
                     "no such file or directory\n");

  // A configuration the server refuses: no command at all.
  NewRun();
  ::unlink(hxscan::testing::CallLog().c_str());
  Apache().PathApachectl = kCtl;
  // Debian's main configuration includes conf-enabled, so the real configuration test reads this
  // file and refuses the unknown directive.
  sandbox::WriteFile("/etc/apache2/conf-enabled/zz-broken.conf", "NoSuchDirective on\n");
  EXPECT_FALSE(Restart(*ctx_));
  EXPECT_EQ(output_, "Apache configuration has errors, not restarting\n");
  EXPECT_TRUE(AllCalls().empty());
}

TEST_F(ApacheRestart, TimedOutConfigTestRestartsNothing) {
  Settings({{"RESTART_APACHE", "yes"}});
  // With exec the sleep takes the place of the shell, so the process started for the test is the
  // one that hangs and no child is left behind when it is ended. Its 30 s must stay longer than
  // the time limit of the configuration test.
  sandbox::InstallStandIn("/usr/local/sbin/zib-apache-hangs", "#!/bin/sh\nexec sleep 30\n");
  Apache().PathBin = "/usr/local/sbin/zib-apache-hangs";
  EXPECT_FALSE(Restart(*ctx_));
  EXPECT_EQ(output_, "Apache configuration test timed out (inconclusive; often "
                     "SecRemoteRules/network), not restarting\n");
  // A timeout says nothing about whether the configuration is good, so the control script is not
  // called, as with a failed test.
  EXPECT_TRUE(AllCalls().empty());
}

}  // namespace
}  // namespace c_apache
