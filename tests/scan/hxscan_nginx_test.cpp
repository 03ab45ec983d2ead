/*
 * Runs ScanNginx against an nginx tree in a sandbox and compares what it leaves behind: the
 * printed report, the files, the queued task numbers and the log. The fixture lays the product's
 * copies and builds the nginx record; a test then arranges the host, calls Rebuild where the
 * record has to follow, sets Modes.Fix if files may be written, and scans. NewRun separates two
 * scans in one test. The last tests need no sandbox: they pass text straight to the functions that
 * edit or read nginx.conf.
 */
#include "scan/hxscan_nginx.h"

#include <sys/stat.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/text.h"
#include "scan/scan_fixture.h"
#include "support/sandbox.h"
#include "sysinfo/nginx.h"
#include "sysinfo/packages.h"
#include "sysinfo/system.h"

namespace hxscan {
namespace {

using testing::Line;
using testing::ScanTest;

constexpr const char* kConf = "/etc/nginx/nginx.conf";
constexpr const char* kSwitch = "/etc/nginx/conf.d/00_mod_security.conf";
constexpr const char* kWAF = "/etc/nginx/modsecurity.d/vorlex_waf.conf";
constexpr const char* kRules = "/etc/nginx/modsecurity.d/rules";

// The product's WAF settings and one rule, which the real connector reads.
constexpr const char* kProductWAF =
    "# Managed by QUV - ModSecurity for nginx\n"
    "SecRuleEngine DetectionOnly\n"
    "SecRequestBodyAccess On\n";
constexpr const char* kRule =
    "SecRule REQUEST_URI \"@contains /zib-probe\" \"id:1001,phase:1,deny,status:403\"\n";

// A hand-written nginx.conf with Windows line ends, without the conf.d include and without the
// distribution's module directory, so that the scan has both lines to add.
constexpr const char* kCrlfConf =
    "user www-data;\r\n"
    "worker_processes 1;\r\n"
    "pid /run/nginx.pid;\r\n"
    "events {\r\n"
    "\tworker_connections 64;\r\n"
    "}\r\n"
    "http {\r\n"
    "\tinclude /etc/nginx/mime.types;\r\n"
    "\tserver {\r\n"
    "\t\tlisten 127.0.0.1:8080;\r\n"
    "\t}\r\n"
    "}\r\n";

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

class NginxScan : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    // The product's nginx.conf is a copy of the host's own, read before a test touches it.
    // MissingConfigurationIsSuppliedByAPlainWrite relies on this when it expects the supplied file
    // to equal the stock one.
    sandbox::LayTree("/var/quv/data/rules/nginx-waf/conf",
                     {{"vorlex_waf.conf", kProductWAF},
                      {"nginx.conf", sandbox::ReadFile(kConf)}});
    auto& hub = sysinfo::Instance();
    // Built by the first test and shared by the rest of the suite through the static member. It
    // has to be set before Rebuild, which dereferences it.
    if (!packages_) packages_ = sysinfo::packages::New("debian");
    hub.Packages = packages_;
    hub.System = std::make_shared<sysinfo::system::System>();
    Rebuild();
  }
  static void TearDownTestSuite() { packages_.reset(); }

  // The nginx record as the host now is.
  void Rebuild() { sysinfo::Instance().Nginx = sysinfo::nginx::New(*packages_); }
  sysinfo::nginx::Nginx& Nginx() { return *sysinfo::Instance().Nginx; }

  // Writing the rule also creates the rules directory. The connector refuses an empty one, so
  // tests that expect the configuration test to pass in fix mode call this before the scan.
  static void LayRule() { sandbox::WriteFile(std::string(kRules) + "/10_probe.conf", kRule); }

  static inline std::shared_ptr<sysinfo::packages::Packages> packages_;
};

// The first run adds only the switch file and the WAF file; the second must find nothing to do.
// Both queue tasks, but only the first returns true, so the result follows the changes and not the
// queue.
TEST_F(NginxScan, StockDebianFixRunThenASecondRunChangesNothing) {
  const std::string stock = sandbox::ReadFile(kConf);
  LayRule();
  ASSERT_TRUE(Nginx().Modules.at("mod_security").IsInstalled());
  ctx_->Modes.Fix = true;
  EXPECT_TRUE(ScanNginx(*ctx_));
  EXPECT_EQ(output_,
            "\nNginx check\n\n" + Line("info", "Is running", "verified", "restart scheduled") +
                Line("pass", "Configuration directory", "verified") +
                Line("pass", "Rules directory", "verified") +
                Line("pass", "Configuration exists", "verified") +
                Line("pass", "Includes", "verified") +
                Line("pass", "ModSecurity module", "verified") +
                Line("pass", "ModSecurity configuration", "fixed") +
                Line("pass", "Vorlex config", "fixed") + Line("pass", "Config syntax", "verified"));
  EXPECT_EQ(ctx_->TasksDeferred, (std::vector<int>{51, 62}));
  // Only tasks with a mode appear in this map; 51 is queued without one.
  EXPECT_EQ(ctx_->TasksDeferredMode, (std::map<int, std::string>{{62, "f"}}));
  // Debian loads the module from modules-enabled and includes conf.d already: nginx.conf stays.
  EXPECT_EQ(sandbox::ReadFile(kConf), stock);
  EXPECT_EQ(sandbox::ReadFile(kSwitch), kNginxSwitchContent);
  EXPECT_EQ(sandbox::ReadFile(kWAF),
            std::string(kProductWAF) + "\nInclude /etc/nginx/modsecurity.d/rules/*.conf\n");
  struct stat st;
  ASSERT_EQ(::stat(kWAF, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_TRUE(LoggedLine("testNginxModsecConfig:updated:/etc/nginx/conf.d/00_mod_security.conf"));
  EXPECT_TRUE(LoggedLine("testNginxVorlexConfig:updated:/etc/nginx/modsecurity.d/vorlex_waf.conf"));
  EXPECT_TRUE(Nginx().IsConfigOk()) << Nginx().GetConfigError();

  NewRun();
  ctx_->Modes.Fix = true;
  EXPECT_FALSE(ScanNginx(*ctx_));
  EXPECT_TRUE(ctx_->RBCFilesChanged.empty());
  // The search also rules out "not fixed", which contains the same word.
  EXPECT_EQ(output_.find("fixed"), std::string::npos) << output_;
  EXPECT_EQ(ctx_->TasksDeferred, (std::vector<int>{51, 62}));  // 51: nginx is not running
}

// Both additions go into one file and take CRLF from it. The brace of the server block closes only
// the inner level, so the include lands before the last brace, which closes http; the module line
// goes before everything else.
TEST_F(NginxScan, CrlfFixtureGetsTheIncludeAndTheModuleLineInItsOwnLineEnds) {
  sandbox::WriteFile(kConf, kCrlfConf);
  LayRule();
  Rebuild();
  ctx_->Modes.Fix = true;
  EXPECT_TRUE(ScanNginx(*ctx_));
  EXPECT_NE(output_.find(Line("pass", "Includes", "fixed")), std::string::npos) << output_;
  EXPECT_NE(output_.find(Line("pass", "ModSecurity module", "fixed")), std::string::npos);
  EXPECT_NE(output_.find(Line("pass", "Config syntax", "verified")), std::string::npos)
      << Nginx().GetConfigError();
  // Every line of the file is still there, with its line end; the first becomes the second.
  EXPECT_EQ(sandbox::ReadFile(kConf),
            "load_module modules/ngx_http_modsecurity_module.so;\r\n"
            "user www-data;\r\n"
            "worker_processes 1;\r\n"
            "pid /run/nginx.pid;\r\n"
            "events {\r\n"
            "\tworker_connections 64;\r\n"
            "}\r\n"
            "http {\r\n"
            "\tinclude /etc/nginx/mime.types;\r\n"
            "\tserver {\r\n"
            "\t\tlisten 127.0.0.1:8080;\r\n"
            "\t}\r\n"
            "    include /etc/nginx/conf.d/*.conf;\r\n"
            "}\r\n");
  EXPECT_EQ(ctx_->TasksDeferred, (std::vector<int>{51, 62}));
  EXPECT_TRUE(LoggedLine("testNginxIncludes:updated:/etc/nginx/nginx.conf"));
  EXPECT_TRUE(LoggedLine("testNginxModsecModule:updated:/etc/nginx/nginx.conf"));
}

// The run edits nginx.conf twice and creates the switch and WAF files before the configuration
// test fails. Reverting restores the CRLF bytes of the edited file and removes the created ones,
// so the scan returns false.
TEST_F(NginxScan, FailingConfigTestBringsBackTheOriginalBytes) {
  // The rules directory is created empty, which the connector refuses.
  sandbox::WriteFile(kConf, kCrlfConf);
  Rebuild();
  ASSERT_FALSE(Exists(kRules));
  ctx_->Modes.Fix = true;
  EXPECT_FALSE(ScanNginx(*ctx_));
  EXPECT_NE(output_.find(Line("pass", "Rules directory", "fixed")), std::string::npos) << output_;
  EXPECT_NE(output_.find(Line("info", "Config syntax", "not fixed",
                              "error in config, reverting changes")),
            std::string::npos)
      << output_;
  EXPECT_EQ(sandbox::ReadFile(kConf), kCrlfConf);
  EXPECT_FALSE(Exists(kSwitch));
  EXPECT_FALSE(Exists(kWAF));
  EXPECT_FALSE(Nginx().IsConfigOk());
  EXPECT_TRUE(LoggedLine("testNginxConfigOk:error:" + Nginx().GetConfigError()));
  // Task 51 from the new directory stays: the restart task tests the configuration itself.
  EXPECT_EQ(ctx_->TasksDeferred, (std::vector<int>{51, 62}));
}

// The scan finds the files already as it wants them, yet the configuration test fails. Having
// changed nothing itself, it must leave alone a change that the same context recorded earlier,
// even though it prints the usual message about reverting.
TEST_F(NginxScan, FailedTestWithNothingChangedRevertsNothing) {
  LayRule();
  // Installed as the product has it, and refused by the connector.
  const std::string broken = "SecRuleEngine Sideways\n";
  sandbox::WriteFile("/var/quv/data/rules/nginx-waf/conf/vorlex_waf.conf", broken);
  // Both copies are broken alike and the installed one has the rules include appended, so the WAF
  // check sees no difference. A mismatch would make the scan rewrite the file and give it
  // something to revert.
  sandbox::WriteFile(kWAF, broken + std::string(kNginxRulesInclude));
  sandbox::WriteFile(kSwitch, kNginxSwitchContent);
  // A change earlier in the run stays.
  sandbox::WriteFile("/etc/nginx/elsewhere.conf", "before\n");
  ASSERT_TRUE(ctx_->RBC("/etc/nginx/elsewhere.conf", "changed\n", 0644));
  ctx_->Modes.Fix = true;
  EXPECT_FALSE(ScanNginx(*ctx_));
  EXPECT_NE(output_.find(Line("info", "Config syntax", "not fixed",
                              "error in config, reverting changes")),
            std::string::npos)
      << output_;
  EXPECT_EQ(sandbox::ReadFile("/etc/nginx/elsewhere.conf"), "changed\n");
  EXPECT_EQ(ctx_->TasksDeferred, (std::vector<int>{51, 62}));
}

// A timeout proves neither a good nor a bad configuration, so the files stay and the scan returns
// true, but no restart is queued.
TEST_F(NginxScan, TimedOutConfigTestKeepsTheChangesAndSkipsTheRestart) {
  LayRule();
  // While a process of this name lives, the running check has no cause to queue 51, so its absence
  // at the end speaks for the timeout. The record is rebuilt after the start to see the process.
  sandbox::NamedProcess server("nginx");
  ASSERT_TRUE(server.started());
  Rebuild();
  ASSERT_TRUE(Nginx().IsRunning());
  // A test that outlives its deadline (remote rules, say).
  sandbox::InstallStandIn("/usr/local/sbin/zib-nginx-hangs", "#!/bin/sh\nexec sleep 30\n");
  // Set after Rebuild, which would have replaced the record and lost the path. The script's exec
  // gives the sleep the shell's own process id, so ending that process leaves no child running.
  Nginx().PathBin = "/usr/local/sbin/zib-nginx-hangs";
  ctx_->Modes.Fix = true;
  EXPECT_TRUE(ScanNginx(*ctx_));
  EXPECT_NE(output_.find(Line("info", "Config syntax", "not fixed",
                              "config test timed out (inconclusive); changes kept, restart skipped") +
                         "Nginx config test timed out (inconclusive); skipping nginx restart.\n"),
            std::string::npos)
      << output_;
  EXPECT_EQ(sandbox::ReadFile(kSwitch), kNginxSwitchContent);
  EXPECT_EQ(ctx_->TasksDeferred, (std::vector<int>{62}));
}

// Modes.Fix stays unset, so the missing pieces are only reported and no task is queued, although
// nginx is not running. The configuration test passes on the untouched nginx.conf, which neither
// loads the module nor includes conf.d.
TEST_F(NginxScan, ReportModeChangesNothingAndStillTestsTheConfiguration) {
  sandbox::WriteFile(kConf, kCrlfConf);
  Rebuild();
  EXPECT_FALSE(ScanNginx(*ctx_));
  EXPECT_EQ(output_,
            "\nNginx check\n\n" + Line("info", "Is running", "not fixed") +
                Line("pass", "Configuration directory", "verified") +
                Line("fail", "Rules directory", "not fixed") +
                Line("pass", "Configuration exists", "verified") +
                Line("info", "Includes", "not fixed") +
                Line("info", "ModSecurity module", "not fixed") +
                Line("fail", "ModSecurity configuration", "not fixed") +
                Line("fail", "Vorlex config", "not fixed") +
                Line("pass", "Config syntax", "verified"));
  EXPECT_EQ(sandbox::ReadFile(kConf), kCrlfConf);
  EXPECT_FALSE(Exists(kRules));
  EXPECT_FALSE(Exists(kSwitch));
  EXPECT_TRUE(ctx_->TasksDeferred.empty());
  EXPECT_TRUE(ctx_->RBCFilesChanged.empty());
}

// A default-built record and a null pointer both mean that nginx is not installed, and the scan
// returns false for each. The next SetUp builds a new record.
TEST_F(NginxScan, NotInstalledPrintsAndQueuesNothing) {
  sysinfo::Instance().Nginx = std::make_shared<sysinfo::nginx::Nginx>();
  ctx_->Modes.Fix = true;
  EXPECT_FALSE(ScanNginx(*ctx_));
  EXPECT_EQ(output_, "");
  EXPECT_TRUE(ctx_->TasksDeferred.empty());
  sysinfo::Instance().Nginx.reset();
  EXPECT_FALSE(ScanNginx(*ctx_));
}

TEST_F(NginxScan, MissingConfigurationIsSuppliedByAPlainWrite) {
  const std::string stock = sandbox::ReadFile(kConf);
  LayRule();
  ASSERT_EQ(::unlink(kConf), 0);
  ctx_->Modes.Fix = true;
  EXPECT_TRUE(ScanNginx(*ctx_));
  EXPECT_NE(output_.find(Line("pass", "Configuration exists", "fixed")), std::string::npos)
      << output_;
  EXPECT_EQ(sandbox::ReadFile(kConf), stock);
  EXPECT_EQ(ctx_->RBCFilesChanged.count(kConf), 0u);  // no revert takes it away again

  // Without the product's copy the check fails with the read error and the later checks skip.
  NewRun();
  ASSERT_EQ(::unlink(kConf), 0);
  ASSERT_EQ(::unlink("/var/quv/data/rules/nginx-waf/conf/nginx.conf"), 0);
  ctx_->Modes.Fix = true;
  EXPECT_FALSE(ScanNginx(*ctx_));
  // Searching from here ties the error to this check and not to an earlier line. Of the two spaces
  // after "not fixed", one fills its nine characters up to the ten of the status column and one
  // separates the message.
  const auto at = output_.find("Configuration exists");
  ASSERT_NE(at, std::string::npos) << output_;
  EXPECT_NE(output_.find("not fixed  open /var/quv/data/rules/nginx-waf/conf/nginx.conf", at),
            std::string::npos)
      << output_;
  EXPECT_EQ(output_.find("Includes"), std::string::npos);
  EXPECT_EQ(output_.find("Config syntax"), std::string::npos);
}

// The result of the scan is not checked: the rules directory is created empty, which fails the
// configuration test. The directories have to survive that, since they are looked at after the
// scan.
TEST_F(NginxScan, DirectoriesAreCreatedInFixMode) {
  ASSERT_EQ(::rmdir("/etc/nginx/conf.d"), 0);
  ctx_->Modes.Fix = true;
  ScanNginx(*ctx_);
  EXPECT_NE(output_.find(Line("pass", "Configuration directory", "fixed")), std::string::npos);
  EXPECT_NE(output_.find(Line("pass", "Rules directory", "fixed")), std::string::npos);
  for (const char* dir : {"/etc/nginx/conf.d", kRules}) {
    struct stat st;
    ASSERT_EQ(::stat(dir, &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
  }
  // An existing rules directory is set to 0755 in fix mode.
  ASSERT_EQ(::chmod(kRules, 0700), 0);
  NewRun();
  ctx_->Modes.Fix = true;
  ScanNginx(*ctx_);
  struct stat st;
  ASSERT_EQ(::stat(kRules, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// The installed text differs from the product's, so a write by the scan would show. With the
// source gone, the check reports the open error and must not truncate or replace what is
// installed.
TEST_F(NginxScan, MissingProductWAFFailsAndLeavesTheInstalledOne) {
  LayRule();
  sandbox::WriteFile(kWAF, "SecRuleEngine On\n");
  ASSERT_EQ(::unlink("/var/quv/data/rules/nginx-waf/conf/vorlex_waf.conf"), 0);
  ctx_->Modes.Fix = true;
  ScanNginx(*ctx_);
  EXPECT_NE(output_.find(Line("fail", "Vorlex config", "not fixed",
                              "open /var/quv/data/rules/nginx-waf/conf/vorlex_waf.conf: no such "
                              "file or directory")),
            std::string::npos)
      << output_;
  EXPECT_EQ(sandbox::ReadFile(kWAF), "SecRuleEngine On\n");
}

// The mount turns read-only so that the WAF write fails after nginx.conf has been edited and the
// switch file made. Those changes are undone on the spot, and the configuration test then passes
// on the original files.
TEST_F(NginxScan, FailedWAFWriteRevertsTheRunAtOnce) {
  sandbox::WriteFile(kConf, kCrlfConf);
  Rebuild();
  LayRule();
  sandbox::WriteFile(kWAF, "old\n");
  sandbox::ScopedTmpfs readonly("/etc/nginx/modsecurity.d", "size=64k");
  ASSERT_TRUE(readonly.mounted());
  // The mount hides the files laid underneath, so they are laid again inside it, before it turns
  // read-only.
  LayRule();
  sandbox::WriteFile(kWAF, "old\n");
  ASSERT_TRUE(readonly.MakeReadOnly());
  ctx_->Modes.Fix = true;
  EXPECT_FALSE(ScanNginx(*ctx_));
  EXPECT_NE(output_.find(Line("pass", "Includes", "fixed")), std::string::npos) << output_;
  EXPECT_NE(output_.find("  [  fail  ] Vorlex config"), std::string::npos);
  // The run reverted holds no change: no restart for it.
  EXPECT_EQ(ctx_->TasksDeferred, (std::vector<int>{51, 62}));
  EXPECT_TRUE(Nginx().IsConfigOk());
  // The edits of nginx.conf and the new switch file went back before the configuration test.
  EXPECT_EQ(sandbox::ReadFile(kConf), kCrlfConf);
  EXPECT_FALSE(Exists(kSwitch));
  EXPECT_EQ(sandbox::ReadFile(kWAF), "old\n");
}

TEST_F(NginxScan, EditsWithNowhereToGoPrintFailAndWriteNothing) {
  struct Case {
    const char* name;
    std::string conf;
    std::string includes;
    // Empty means that the case says nothing about the module line; the comparison of the file's
    // bytes is then skipped as well.
    std::string module;
  };
  const std::string long_line = "# " + std::string(70000, 'x') + "\n";
  for (const auto& c : std::vector<Case>{
           {"no http block", "events {\n}\n",
            Line("fail", "Includes", "not fixed", "no http block to insert into"), ""},
           {"empty", "", Line("fail", "Includes", "not fixed", "no http block to insert into"),
            Line("fail", "ModSecurity module", "not fixed", "nginx.conf is empty")},
           {"a line of 64 KiB or more", long_line + "http {\n}\n",
            Line("fail", "Includes", "not fixed", "line longer than 64 KiB"),
            Line("fail", "ModSecurity module", "not fixed", "line longer than 64 KiB")},
       }) {
    SCOPED_TRACE(c.name);
    // Clears the output too, so a message from an earlier case cannot satisfy the searches below.
    NewRun();
    sandbox::WriteFile(kConf, c.conf);
    Rebuild();
    ctx_->Modes.Fix = true;
    ScanNginx(*ctx_);
    EXPECT_NE(output_.find(c.includes), std::string::npos) << output_;
    if (!c.module.empty()) {
      // Neither edit can be written: the file keeps every byte.
      EXPECT_NE(output_.find(c.module), std::string::npos) << output_;
      EXPECT_EQ(sandbox::ReadFile(kConf), c.conf);
    }
  }
}

// --- The line edits on their own ---

TEST(NginxEdits, ConfDInclude) {
  using O = NginxEdit::Outcome;
  struct Case {
    const char* name;
    std::string conf;
    O outcome;
    // Empty unless the outcome is kEdited: the other outcomes come with no text, so a caller has
    // to look at the outcome before writing it.
    std::string text;
  };
  const std::string inc = std::string(kNginxIncludeLine) + "\n";
  // An include already in an http block stops the edit, even in a later block, while an insertion
  // goes into the first. In "never closed" the one brace takes the depth only from 2 to 1, so http
  // has no end to insert before. Where the closing brace has no line end, the added line gets LF,
  // even after a CRLF line.
  const std::vector<Case> cases = {
      {"present, indented by a tab", "http {\n\tinclude /etc/nginx/conf.d/*.conf;\n}\n",
       O::kPresent, ""},
      {"another include does not count", "http {\n    include mime.types;\n}\n", O::kEdited,
       "http {\n    include mime.types;\n" + inc + "}\n"},
      {"the include outside http does not count",
       "include /etc/nginx/conf.d/*.conf;\nhttp {\n}\n", O::kEdited,
       "include /etc/nginx/conf.d/*.conf;\nhttp {\n" + inc + "}\n"},
      {"commented include does not count", "http {\n#include /etc/nginx/conf.d/*.conf;\n}\n",
       O::kEdited, "http {\n#include /etc/nginx/conf.d/*.conf;\n" + inc + "}\n"},
      {"only the first block gets it", "http {\n}\nhttp {\n}", O::kEdited,
       "http {\n" + inc + "}\nhttp {\n}"},
      {"a later block that has it: nothing", "http {\n}\nhttp {\ninclude /etc/nginx/conf.d/*.conf;\n}\n",
       O::kPresent, ""},
      {"no http block", "events {\n}\n", O::kNoHttpBlock, ""},
      {"an http block never closed", "http {\n  server {\n  }\n", O::kNoHttpBlock, ""},
      {"empty", "", O::kNoHttpBlock, ""},
      {"a closing brace without line end", "http {\r\n}", O::kEdited,
       "http {\r\n" + std::string(kNginxIncludeLine) + "\n}"},
      {"too long a line", "http {\n#" + std::string(70000, 'x') + "\n}\n", O::kLineTooLong, ""},
  };
  for (const auto& c : cases) {
    auto edit = InsertConfDInclude(c.conf);
    EXPECT_EQ(edit.outcome, c.outcome) << c.name;
    EXPECT_EQ(edit.text, c.text) << c.name;
  }
  EXPECT_EQ(NginxEditMessage(O::kNoHttpBlock), "no http block to insert into");
  EXPECT_EQ(NginxEditMessage(O::kEmpty), "nginx.conf is empty");
  EXPECT_EQ(NginxEditMessage(O::kLineTooLong), "line longer than 64 KiB");
}

// nginx refuses a load_module that comes after the events block, so the line goes to the very
// start. Text without a line end gets LF.
TEST(NginxEdits, ModuleLoad) {
  using O = NginxEdit::Outcome;
  EXPECT_EQ(PrependModuleLoad("").outcome, O::kEmpty);
  EXPECT_EQ(PrependModuleLoad("user nginx;").text,
            "load_module modules/ngx_http_modsecurity_module.so;\nuser nginx;");
  // With the leading # the two lines are 65537 and 65535 bytes long, one on each side of 64 KiB.
  EXPECT_EQ(PrependModuleLoad("#" + std::string(65536, 'x')).outcome, O::kLineTooLong);
  EXPECT_EQ(PrependModuleLoad("#" + std::string(65534, 'x')).outcome, O::kEdited);

  struct Case {
    const char* text;
    bool loads;
  };
  // The directory before the file name may vary or be missing, and blanks around the directive do
  // not matter. The name has to match as a whole, so ".so.bak" does not count.
  for (const Case& c : std::vector<Case>{
           {"load_module modules/ngx_http_modsecurity_module.so;", true},
           {"  load_module /usr/lib/nginx/modules/ngx_http_modsecurity_module.so ;\n", true},
           {"user x;\n\tload_module ngx_http_modsecurity_module.so;", true},
           {"#load_module modules/ngx_http_modsecurity_module.so;", false},
           {"load_module modules/ngx_http_modsecurity_module.so.bak;", false},
           {"load_module modules/ndk_http_module.so;", false},
       }) {
    EXPECT_EQ(NginxLoadsModSecurity(c.text), c.loads) << c.text;
  }
}

// Only includes outside all blocks are returned, relative ones joined to the given directory and
// wildcards left unexpanded. The quoted brace must not count: it would raise the depth to 3, the
// two closing braces would bring it back to 1, and last.conf would pass for a nested include.
TEST(NginxEdits, TopLevelIncludes) {
  EXPECT_EQ(NginxTopLevelIncludes("include /etc/nginx/modules-enabled/*.conf;\n"
                                  "include extra/*.conf; # note\n"
                                  "events { include inner.conf; }\n"
                                  "http {\n  include /etc/nginx/conf.d/*.conf;\n"
                                  "  location \"/{\" { }\n"
                                  "}\n"
                                  "# include commented.conf;\n"
                                  "include last.conf;\n",
                                  "/etc/nginx"),
            (std::vector<std::string>{"/etc/nginx/modules-enabled/*.conf",
                                      "/etc/nginx/extra/*.conf", "/etc/nginx/last.conf"}));
}

}  // namespace
}  // namespace hxscan
