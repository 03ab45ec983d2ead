/*
 * Runs the Apache scan against the real server of this machine and compares the files, printed
 * rows, log lines and queued tasks it leaves. ScanApache runs the checks chosen by its kind
 * argument. In fix mode they change files and keep backups, and then the server's configuration
 * test decides whether the changes stay or are reverted. Many tests call a single check directly
 * to look at its rows without that final step. Settings, records and files come from the shared
 * fixture, and NewRun begins another scan on the same host. Most checks are run twice, since a
 * second run must find nothing left to change.
 */
#include "scan/hxscan_apache.h"

#include <sys/stat.h>

#include <cerrno>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/error.h"
#include "core/files.h"
#include "core/lines.h"
#include "documents/iplist.h"
#include "scan/apache_host.h"

namespace hxscan {
namespace {

using testing::ApacheScanTest;

constexpr const char* kApacheConf = "/etc/apache2/apache2.conf";
// Not part of the plain host: a fix run creates it. The revert test relies on that, as it needs a
// file that must vanish again.
constexpr const char* kMainConf = "/etc/apache2/conf-enabled/security2.conf";
constexpr const char* kWAFConf = "/etc/modsecurity/modsecurity.conf";

// The files a Debian fix run writes, with what they held before (nullopt: absent).
std::map<std::string, std::optional<std::string>> Snapshot(const std::vector<std::string>& paths) {
  // Comparing two of these maps shows changed bytes as well as files that were created or removed.
  // A file that cannot be read is recorded like an absent one.
  std::map<std::string, std::optional<std::string>> out;
  for (const auto& p : paths) {
    auto read = core::ReadFile(p);
    out[p] = read ? std::optional<std::string>(*read) : std::nullopt;
  }
  return out;
}

// The files that a full fix run writes with the default settings. A check that begins to write
// another file needs its path here, or the revert and report tests won't notice it.
const std::vector<std::string> kRunFiles = {kApacheConf, kMainConf, kWAFConf,
                                            "/etc/apache2/mods-available/mod_evasive.conf"};

class DebianScan : public ApacheScanTest {};

TEST_F(DebianScan, FixRunRepairsAndASecondRunChangesNothing) {
  const std::string before = sandbox::ReadFile(kApacheConf);
  ctx_->Modes.Fix = true;
  EXPECT_TRUE(ScanApache(*ctx_, "all"));
  // Here 11 is queued because files changed and the test passed. The second run below changes
  // nothing and queues just 60 and 61.
  EXPECT_EQ(ctx_->TasksDeferred, (std::vector<int>{11, 60, 61}));
  EXPECT_EQ(ctx_->TasksDeferredMode, (std::map<int, std::string>{{60, "f"}, {61, "f"}}));
  // The real configuration test ran and passed.
  EXPECT_TRUE(Apache().IsConfigKnown());
  EXPECT_TRUE(Apache().IsConfigOk()) << Apache().GetConfigError();

  // Debian keeps these directives in conf-available/security.conf; the main file gets its own.
  EXPECT_EQ(sandbox::ReadFile(kApacheConf),
            before + "\nTraceEnable Off\n\nServerSignature Off\n\nServerTokens Prod\n");
  // The LoadModule path need not exist: the line stands inside a block that applies only when the
  // module is not loaded, and on this host it is. The two rule paths come from MODSEC_RULES_PATH.
  EXPECT_EQ(sandbox::ReadFile(kMainConf),
            "# Managed by QUV - ModSecurity main configuration\n"
            "<IfModule !security2_module>\n"
            "\tLoadModule security2_module /etc/httpd/modules/mod_security2.so\n"
            "</IfModule>\n"
            "<IfModule security2_module>\n"
            "\tIncludeOptional /etc/apache2/modsecurity.d/rules/*.conf\n"
            "\tIncludeOptional /etc/apache2/modsecurity.d/99_xog_exclude.conf\n"
            "</IfModule>\n");
  const std::string waf = sandbox::ReadFile(kWAFConf);
  // The line break before each directive makes the match begin at the start of a line, so a
  // commented directive would not count. Both state limits get an operator that exempts the
  // addresses of the access list.
  for (const char* line :
       {"\nSecRuleEngine On\n", "\nSecTmpDir /tmp\n", "\nSecComponentSignature 6.1.12\n",
        "\nSecConnReadStateLimit 8096 \"!@ipMatchFromFile /var/quv/etc/accesslist\"\n",
        "\nSecConnWriteStateLimit 8096 \"!@ipMatchFromFile /var/quv/etc/accesslist\"\n",
        "\nSecAuditLog /var/log/apache2/modsec_audit.log\n"}) {
    EXPECT_NE(waf.find(line), std::string::npos) << line;
  }
  // In the WAF file the active directive replaces the commented one. In the main Apache file
  // commented lines stay, as a later test shows.
  EXPECT_EQ(waf.find("#SecTmpDir"), std::string::npos);
  // One write for the three directives.
  EXPECT_EQ(std::count(logger_->lines.begin(), logger_->lines.end(),
                       "0 scanApacheHttpd:updated:/etc/apache2/apache2.conf"),
            1);
  EXPECT_TRUE(LoggedLine("scanApacheModSecurity:updated:/etc/apache2/conf-enabled/security2.conf"));
  EXPECT_TRUE(LoggedLine("scanApacheModSecurity:updated:/etc/modsecurity/modsecurity.conf"));

  // The state after the first run is the reference. The second run must return false, list no
  // changed file and leave these bytes as they are.
  auto after_first = Snapshot(kRunFiles);
  NewRun();
  ctx_->Modes.Fix = true;
  EXPECT_FALSE(ScanApache(*ctx_, "all"));
  EXPECT_EQ(ctx_->TasksDeferred, (std::vector<int>{60, 61}));
  EXPECT_TRUE(ctx_->RBCFilesChanged.empty());
  EXPECT_EQ(Snapshot(kRunFiles), after_first);
  EXPECT_EQ(output_.find("not fixed  \n"), std::string::npos);
  // Compared up to the HSTS header, as the later rows are not the subject here. ServerTokens was
  // written too, but a correct value gives no row of its own.
  EXPECT_EQ(output_.substr(0, output_.find("Checking Apache HSTS")),
            "\nChecking Apache Installation\n\n"
            "  [  pass  ] Apache web server                          : verified   " +
                Apache().RPM +
                "\n"
                "\nChecking Apache Settings\n\n"
                "  [  pass  ] TraceEnable setting                        : verified   \n"
                "  [  pass  ] ServerSignature setting                    : verified   \n"
                "\n");
}

TEST_F(DebianScan, ReportModeWritesNothingAndQueuesNothing) {
  // A report must leave the host alone, so the files are compared before and after. No
  // configuration test runs either, because nothing changed.
  auto before = Snapshot(kRunFiles);
  EXPECT_FALSE(ScanApache(*ctx_, "all"));
  EXPECT_EQ(Snapshot(kRunFiles), before);
  EXPECT_TRUE(ctx_->TasksDeferred.empty());
  EXPECT_FALSE(Apache().IsConfigKnown());
  EXPECT_NE(output_.find("  [moderate] TraceEnable setting                        : not fixed  \n"),
            std::string::npos)
      << output_;
  EXPECT_NE(output_.find("  [critical] Main configuration                         : not fixed  \n"),
            std::string::npos);
}

// The revert has two sides, and the setup provides both: a file that existed must get its old
// content back, and a file the scan created must be removed.
TEST_F(DebianScan, FailedTestPutsEveryFileBack) {
  // A value ModSecurity refuses reaches a file Apache reads.
  Settings({{"MODSEC_LOGTYPE", "Sideways"}});
  // The Windows line ends are there on purpose. A revert that rebuilt the text line by line could
  // lose them, and the comparison below would fail.
  sandbox::WriteFile(kWAFConf, "# the host's own\r\nSecRuleEngine Off\r\n");
  auto before = Snapshot(kRunFiles);
  // These two checks guard the setup: without one present and one absent file the comparison would
  // prove less than it seems to.
  ASSERT_TRUE(before[kWAFConf].has_value());
  ASSERT_FALSE(before[kMainConf].has_value());
  ctx_->Modes.Fix = true;
  EXPECT_FALSE(ScanApache(*ctx_, "all"));
  EXPECT_EQ(Snapshot(kRunFiles), before);  // byte for byte; the created main file is gone
  EXPECT_FALSE(Exists(kMainConf));
  EXPECT_TRUE(ctx_->TasksDeferred.empty());
  const std::string error = Apache().GetConfigError();
  // Shows that the test failed because of the value planted above and not for some other reason.
  EXPECT_NE(error.find("SecAuditLogType"), std::string::npos) << error;
  EXPECT_NE(output_.find("\nConfiguration test failed, all changes will be reverted.\n\n" + error + "\n"),
            std::string::npos)
      << output_;
  EXPECT_TRUE(LoggedLine("scanApache:error:all changes reverted:" + error));
  // The reverted host passes its test again.
  EXPECT_TRUE(Apache().TestConfig().ok);
}

TEST_F(DebianScan, FailedRevertIsReported) {
  // The test fails and, meanwhile, the backups go: the changed file cannot be restored.
  sandbox::InstallStandIn("/usr/local/sbin/zib-apache-fails",
                          "#!/bin/sh\nrm -rf /var/quv/rbc\necho 'Syntax error' >&2\nexit 1\n");
  Apache().PathBin = "/usr/local/sbin/zib-apache-fails";
  ctx_->Modes.Fix = true;
  EXPECT_FALSE(ScanApache(*ctx_, "httpd"));
  EXPECT_NE(output_.find("Revert failed: /etc/apache2/apache2.conf:"), std::string::npos) << output_;
  bool logged = false;
  // Only the start of the line is compared, because the rest depends on the file error.
  for (const auto& l : logger_->lines) logged = logged || l.starts_with("0 scanApache:error:revert:");
  EXPECT_TRUE(logged) << Logged();
  // The failed revert is printed in addition to the usual message, not in place of it.
  EXPECT_NE(output_.find("Configuration test failed, all changes will be reverted."), std::string::npos);
}

TEST_F(DebianScan, TimedOutTestKeepsChangesAndSkipsTheRestart) {
  // Must sleep longer than the time limit of the configuration test. With exec, the waiting
  // process is the sleep itself.
  sandbox::InstallStandIn("/usr/local/sbin/zib-apache-hangs", "#!/bin/sh\nexec sleep 60\n");
  Apache().PathBin = "/usr/local/sbin/zib-apache-hangs";
  ctx_->Modes.Fix = true;
  ctx_->TasksDeferredAdd(11);  // queued by another component: stays
  // The result is true because the changes stay on disk. A timeout neither proves nor disproves
  // the configuration, so it doesn't lead to a revert as a failed test does.
  EXPECT_TRUE(ScanApache(*ctx_, "httpd"));
  EXPECT_TRUE(Apache().IsConfigTimedOut());
  EXPECT_EQ(ctx_->TasksDeferred, (std::vector<int>{11, 60, 61}));
  EXPECT_EQ(ctx_->TasksDeferredMode, (std::map<int, std::string>{{60, "f"}, {61, "f"}}));
  EXPECT_NE(sandbox::ReadFile(kApacheConf).find("\nTraceEnable Off\n"), std::string::npos);
  const std::string error = Apache().GetConfigError();
  // The user sees the outcome together with the error text, and the log gets a warning with the
  // same text.
  EXPECT_NE(output_.find("\nConfiguration test timed out (inconclusive). Changes were kept but Apache "
                         "will not be restarted.\n\n" +
                         error + "\n"),
            std::string::npos)
      << output_;
  EXPECT_TRUE(LoggedLine("scanApache:warning:httpd -t timed out (inconclusive, often "
                         "SecRemoteRules/network); skipping Apache restart: " +
                         error));
}


// --- Mended faults and value rules ---

TEST_F(DebianScan, CommentedDirectivesStayAndTheActiveOnesAreAdded) {
  // Commented directives in different spellings, with and without a space after the sign, at the
  // end of the real file. None of them may be taken for an active setting or be overwritten.
  sandbox::WriteFile(kApacheConf, sandbox::ReadFile(kApacheConf) +
                                      "#TraceEnable On\n# ServerSignature On\n#ServerTokens Full\n");
  ctx_->Modes.Fix = true;
  EXPECT_TRUE(ScanApache(*ctx_, "httpd"));
  const std::string conf = sandbox::ReadFile(kApacheConf);
  // The old comments come first, unchanged, and the three active directives follow, each after an
  // empty line.
  EXPECT_NE(conf.find("#TraceEnable On\n# ServerSignature On\n#ServerTokens Full\n"
                      "\nTraceEnable Off\n\nServerSignature Off\n\nServerTokens Prod\n"),
            std::string::npos)
      << conf;
  EXPECT_TRUE(Apache().IsConfigOk());
}

// One row of the table below: the settings laid over the defaults, the kind of scan to run, the
// row it must print, and text that must or must not be in one file afterwards.
struct ValueCase {
  const char* what;
  std::map<std::string, std::string> settings;
  std::string kind;
  std::string line;                 // printed
  std::string file, present, absent;  // in `file` afterwards
};

TEST_F(DebianScan, ValuesAreValidatedAndWrittenLiterally) {
  // A refused value leaves the template's or the host's text alone: the engine stays DetectionOnly
  // when "maybe" is set. An accepted value is written as given, so "email" keeps its small
  // letters, but "yes" for the engine becomes On. The line break in MODSEC_TMPDIR would add a
  // second directive, so the value is refused. The "$1" in a path must come out literally and not
  // as a reference to a matched group.
  const std::vector<ValueCase> cases = {
      {"ServerSignature outside its words", {{"APACHE_SERVERSIG", "Maybe"}}, "httpd",
       "  [moderate] ServerSignature setting                    : not fixed  invalid value for "
       "APACHE_SERVERSIG\n",
       kApacheConf, "\nTraceEnable Off\n", "ServerSignature Maybe"},
      {"ServerSignature in another case, written as given", {{"APACHE_SERVERSIG", "email"}}, "httpd",
       "  [  pass  ] ServerSignature setting                    : verified   email\n", kApacheConf,
       "\nServerSignature email\n", ""},
      {"ServerTokens outside its words", {{"APACHE_SERVERTOK", "Everything"}}, "httpd",
       "  [moderate] ServerTokens setting                       : not fixed  invalid value for "
       "APACHE_SERVERTOK\n",
       kApacheConf, "", "ServerTokens Everything"},
      {"an empty value", {{"MODSEC_AUDITDIR", ""}}, "mod_security",
       "  [critical] SecAuditLogStorageDir                      : not fixed  invalid value for "
       "MODSEC_AUDITDIR\n",
       kWAFConf, "\nSecAuditLogStorageDir /var/log/apache2\n", "SecAuditLogStorageDir \n"},
      {"a second line", {{"MODSEC_TMPDIR", "/tmp\nInclude /etc/shadow"}}, "mod_security",
       "  [critical] SecTmpDir                                  : not fixed  invalid value for "
       "MODSEC_TMPDIR\n",
       kWAFConf, "", "/etc/shadow"},
      {"engine yes", {{"WAF_ENGINE", "yes"}}, "mod_security",
       "  [  pass  ] SecRuleEngine                              : verified   \n", kWAFConf,
       "\nSecRuleEngine On\n", "SecRuleEngine yes"},
      {"engine outside its words", {{"WAF_ENGINE", "maybe"}}, "mod_security",
       "  [critical] SecRuleEngine                              : not fixed  invalid value for "
       "WAF_ENGINE\n",
       kWAFConf, "\nSecRuleEngine DetectionOnly\n", "maybe"},
      {"a dollar in a rule path", {{"MODSEC_RULES_PATH", "/etc/apache2/r$1"}}, "mod_security",
       "  [  pass  ] Main configuration                         : verified   \n", kMainConf,
       "\tIncludeOptional /etc/apache2/r$1/rules/*.conf\n", ""},
      {"no rule path", {{"MODSEC_RULES_PATH", ""}}, "mod_security",
       "  [critical] Main configuration                         : not fixed  invalid value for "
       "MODSEC_RULES_PATH\n",
       kMainConf, "", ""},
      {"no ServerSignature wanted", {{"APACHE_SERVERSIG", ""}}, "httpd",
       "  [moderate] ServerSignature setting                    : not fixed  no ServerSignature "
       "configured\n",
       kApacheConf, "\nTraceEnable Off\n", "\nServerSignature "},
      {"no component version", {}, "mod_security",
       "  [critical] SecComponentSignature                      : not fixed  invalid value for "
       "MODSEC_VERSION\n",
       kWAFConf, "\nSecComponentSignature 0.0\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();  // a fresh host for each case
    // Must follow SetUp, which records the version again. Without a version, the template's 0.0
    // stays.
    if (std::string(c.what) == "no component version") sysinfo::Instance().Vers->Local.clear();
    // Comes after SetUp for the same reason: SetUp loads the default settings and would overwrite
    // these.
    Settings(c.settings);
    ctx_->Modes.Fix = true;
    ScanApache(*ctx_, c.kind);
    EXPECT_NE(output_.find(c.line), std::string::npos) << output_;
    auto file = core::ReadFile(c.file);
    // A file that doesn't exist is treated as empty text, so an "absent" check passes and a
    // "present" check fails.
    std::string text = file ? *file : "";
    // An empty string means that this case has nothing to check here. Searching for it would
    // succeed in any text.
    if (!c.present.empty()) {
      EXPECT_NE(text.find(c.present), std::string::npos) << text;
    }
    if (!c.absent.empty()) {
      EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
    }
    // Refused values must not reach a file that the server reads, so the configuration test has no
    // reason to fail in any of these cases.
    EXPECT_EQ(output_.find("Configuration test failed"), std::string::npos) << output_;
  }
}

TEST_F(DebianScan, FailedWriteIsReportedAfterItAndChangesNothing) {
  // A file system mounted read-only makes the write fail even for root, for whom file modes would
  // be no obstacle.
  sandbox::ScopedTmpfs ro("/srv/ro", "size=64k");
  ASSERT_TRUE(ro.mounted());
  sandbox::WriteFile("/srv/ro/httpd.conf", "ServerName localhost\nTraceEnable On\n");
  ASSERT_TRUE(ro.MakeReadOnly());
  Apache().PathConf = "/srv/ro/httpd.conf";
  ctx_->Modes.Fix = true;
  EXPECT_FALSE(ScanApache(*ctx_, "httpd"));
  EXPECT_FALSE(Apache().IsConfigKnown());  // no change, no test
  // 60 and 61 are queued even though nothing could be written, but 11 is missing because there was
  // no change.
  EXPECT_EQ(ctx_->TasksDeferred, (std::vector<int>{60, 61}));
  std::string error;
  for (const auto& l : logger_->lines) {
    // The error text comes from the log, so the test doesn't depend on its exact words. It
    // requires that the rows carry the same text.
    if (l.starts_with("0 scanApacheHttpd:error:")) error = l.substr(std::string("0 scanApacheHttpd:error:").size());
  }
  ASSERT_FALSE(error.empty()) << Logged();
  // The single failed write covers several directives, so its error appears in each of their rows.
  // This works only because the rows are printed after the write.
  EXPECT_NE(output_.find("\nChecking Apache Settings\n\n"
                         "  [moderate] TraceEnable setting                        : not fixed  " +
                         error + "\n"
                         "  [moderate] ServerSignature setting                    : not fixed  " +
                         error + "\n"),
            std::string::npos)
      << output_;
  EXPECT_EQ(sandbox::ReadFile("/srv/ro/httpd.conf"), "ServerName localhost\nTraceEnable On\n");
}

TEST_F(DebianScan, UnreadableMainConfigurationSkipsTheSettings) {
  // The settings check needs the text of this file. When it cannot be opened, the check logs the
  // error and prints neither header nor rows.
  Apache().PathConf = "/etc/apache2/missing.conf";
  EXPECT_FALSE(ScanApache(*ctx_, "httpd"));
  EXPECT_EQ(output_.find("Checking Apache Settings"), std::string::npos);
  EXPECT_TRUE(LoggedLine("scanApacheHttpd:error:open /etc/apache2/missing.conf: " + core::ErrnoText(ENOENT)))
      << Logged();
}

// --- ModSecurity ---

TEST_F(DebianScan, WAFFileFollowsTheTemplateEvenWhenNoRowChangesIt) {
  ctx_->Modes.Fix = true;
  ASSERT_TRUE(ScanApache(*ctx_, "mod_security"));
  // The result of a normal fix run serves as the expected content for the steps that follow.
  const std::string filled = sandbox::ReadFile(kWAFConf);
  // A template that already holds every value, and a stale file.
  sandbox::WriteFile("/var/quv/data/templates/template.vorlex_waf.conf", filled);
  // The template needs no replacement now, so a check that wrote only after changing a row would
  // leave this stale file as it is.
  sandbox::WriteFile(kWAFConf, "SecRuleEngine Off\n");
  NewRun();
  ctx_->Modes.Fix = true;
  // True shows that the finished text is compared with the file on disk, not with the template.
  EXPECT_TRUE(ScanApache(*ctx_, "mod_security"));
  EXPECT_EQ(sandbox::ReadFile(kWAFConf), filled);
  // Missing: written anew.
  ASSERT_EQ(::unlink(kWAFConf), 0);
  NewRun();
  ctx_->Modes.Fix = true;
  EXPECT_TRUE(ScanApache(*ctx_, "mod_security"));
  EXPECT_EQ(sandbox::ReadFile(kWAFConf), filled);
  // In line: nothing written.
  NewRun();
  ctx_->Modes.Fix = true;
  EXPECT_FALSE(ScanApache(*ctx_, "mod_security"));
  EXPECT_TRUE(ctx_->RBCFilesChanged.empty());
}

TEST_F(DebianScan, SwitchedOffModSecurityLosesItsWAFFileRevertibly) {
  // A switched-off ModSecurity must not leave its settings behind. The removal happens in report
  // mode too, and counts as a change.
  Settings({{"MODSEC_ENABLED", "no"}});
  sandbox::WriteFile(kWAFConf, "SecRuleEngine On\n");
  EXPECT_TRUE(ScanApache(*ctx_, "mod_security"));  // in any mode
  EXPECT_FALSE(Exists(kWAFConf));
  // The map leads from the removed path to its backup copy, which a revert would need to bring the
  // file back.
  ASSERT_EQ(ctx_->RBCFilesRemoved.count(kWAFConf), 1u);
  EXPECT_EQ(sandbox::ReadFile(ctx_->RBCFilesRemoved.at(kWAFConf)), "SecRuleEngine On\n");
  // The settings rows are left out, as there is no configuration to judge any more.
  EXPECT_EQ(output_.find("Main configuration"), std::string::npos);
  EXPECT_EQ(output_.find("SecRuleEngine"), std::string::npos);
  EXPECT_TRUE(Apache().IsConfigOk());
}

TEST_F(DebianScan, StateLimitRowsFollowTheModuleVersionAndChroot) {
  auto& entry = Apache().Modules.at("mod_security");
  // This module version gets the directives named SecReadStateLimit and SecWriteStateLimit,
  // without the access list operator. The default tests show the newer names with it.
  entry.Version = "2.7.7-1";
  // The file is there so that the chroot directory exists.
  sandbox::WriteFile("/srv/jail/.keep", "");
  // The limit of 50 lies below the smallest value used for Apache 2.4, so 8096 is written instead.
  Settings({{"WAF_CHROOTDIR", "/srv/jail"}, {"WAF_READSTATELIMIT", "50"}});
  sandbox::WriteFile("/var/quv/data/templates/template.vorlex_waf.conf",
                     "SecReadStateLimit 1\nSecWriteStateLimit 1\n");
  ctx_->Modes.Fix = true;
  bool changed = false;
  // Called directly, so no configuration test follows. The installed module is in truth another
  // version, and the test looks only at the text written.
  scanApacheModSecurity(*ctx_, changed);
  const std::string waf = sandbox::ReadFile(kWAFConf);
  EXPECT_NE(waf.find("SecReadStateLimit 8096\nSecWriteStateLimit 8096\n"), std::string::npos) << waf;
  // The template has no such directive, so it is added at the end after an empty line.
  EXPECT_NE(waf.find("\nSecChrootDir /srv/jail\n"), std::string::npos);
  EXPECT_EQ(waf.find("ipMatchFromFile"), std::string::npos);
  EXPECT_NE(output_.find("  [  pass  ] SecChrootDir "), std::string::npos);
}

TEST(StateLimits, Table) {
  struct Case {
    std::string version, setting, want;
  };
  // The lowest limit depends on the Apache version: 8096 for 2.4 and 100 for 2.2. A smaller number
  // is raised, so 50 gives 8096 or 100 and 99 gives 100, while 20000 stays. Text, an empty value
  // and a negative number end at the lowest limit as well.
  const std::vector<Case> cases = {
      {"2.4.57", "50", "8096"},   {"2.4.57", "20000", "20000"}, {"2.4.57", "lots", "8096"},
      {"2.4.57", "", "8096"},     {"2.2.15", "50", "100"},      {"2.2.15", "100", "100"},
      {"2.2.15", "99", "100"},    {"2.4.57", "8096", "8096"},   {"2.4.57", "-9000", "8096"},
  };
  for (const auto& c : cases) {
    // The settings are global, so each case starts from an empty set. The reset after the loop
    // keeps the last case from reaching other tests.
    quv_config::ResetQUVConfig();
    quv_config::QUVConfig().Values["WAF_READSTATELIMIT"] = c.setting;
    quv_config::QUVConfig().Values["WAF_WRITESTATELIMIT"] = c.setting;
    auto limits = apacheGetStateLimits(c.version);
    EXPECT_EQ(limits.read, c.want) << c.version << " " << c.setting;
    EXPECT_EQ(limits.write, c.want) << c.version << " " << c.setting;
  }
  quv_config::ResetQUVConfig();
}

TEST_F(DebianScan, FeedSourceShapesTheMainConfiguration) {
  const std::string alt = "/etc/httpd/conf.d/mod_security.conf";
  // Both feeds drop the include for the exclusion file, which leaves an empty line in the
  // template's place. They differ in what happens to the alternate configuration.
  for (const char* feed : {"plesk", "free-waf"}) {
    // Starts each feed from a fresh host. The files are also laid again, so the result for one
    // feed doesn't depend on the other.
    SetUp();
    Settings({{"FEED_SOURCE", feed}});
    sandbox::WriteFile(alt, "# old\n");
    ctx_->Modes.Fix = true;
    EXPECT_TRUE(ScanApache(*ctx_, "mod_security")) << feed;
    const std::string main = sandbox::ReadFile(kMainConf);
    EXPECT_NE(main.find("/rules/*.conf\n\n</IfModule>\n"), std::string::npos) << feed << main;
    EXPECT_EQ(main.find("99_xog_exclude"), std::string::npos) << feed;
    // Only the free feed sets the alternate configuration aside.
    EXPECT_EQ(Exists(alt), std::string(feed) == "plesk") << feed;
    EXPECT_EQ(Exists(alt + ".disabled"), std::string(feed) == "free-waf") << feed;
  }
}

TEST_F(DebianScan, FailedMainConfigurationWriteIsReported) {
  // Writing a file below this path turns the path itself into a directory, so the later write of
  // the main configuration must fail.
  sandbox::WriteFile(std::string(kMainConf) + "/x", "");  // a directory where the file goes
  ctx_->Modes.Fix = true;
  bool changed = false;
  scanApacheModSecurity(*ctx_, changed);
  std::string error;
  for (const auto& l : logger_->lines) {
    // The check also logs that it could not read the old file, in a line with "open ". That line
    // is skipped, because the printed row carries the error of the write.
    if (l.starts_with("0 testApacheModSecurityConf:error:") && l.find("open ") == std::string::npos) {
      error = l.substr(std::string("0 testApacheModSecurityConf:error:").size());
    }
  }
  ASSERT_FALSE(error.empty()) << Logged();
  EXPECT_NE(output_.find("  [critical] Main configuration                         : not fixed  " + error + "\n"),
            std::string::npos)
      << output_;
  // One failed file doesn't stop the check: the WAF settings are still written and reported as a
  // change.
  EXPECT_TRUE(changed);  // the WAF file was written
  // A file that could not be written must not be listed as changed, or a revert would try to
  // restore it.
  EXPECT_EQ(ctx_->RBCFilesChanged.count(kMainConf), 0u);
}

TEST_F(DebianScan, ModSecurityPackageByPanel) {
  // Takes the place of the package manager. It notes its arguments and fails with status 3, so the
  // module stays missing and no real package is touched.
  sandbox::InstallStandIn(packages_->PathBin2.empty() ? "/usr/bin/apt" : packages_->PathBin2,
                          "#!/bin/sh\necho \"$@\" >> /var/quv/apt.log\nexit 3\n");
  Apache().Modules.at("mod_security").Installed = false;
  // An install is tried only if the host is not air-gapped, the full product is installed and fix
  // mode is on. These lines meet the three conditions.
  Settings({{"AIR_GAPPED", "no"}});
  sysinfo::Instance().HX->Installed = true;
  ctx_->Modes.Fix = true;
  bool changed = false;
  scanApacheModSecurity(*ctx_, changed);
  EXPECT_EQ(output_, "  [critical] Security module                            : not fixed  Security module not installed\n");
  auto& panel = sysinfo::Instance().System->Panel;
  panel.HasPanel = true;
  panel.IsPlesk = true;
  // The same check again, now as a host with Plesk, which has its own package for the module.
  scanApacheModSecurity(*ctx_, changed);
  // The log collects both runs in order: first Debian's package, then the one for Plesk.
  EXPECT_EQ(sandbox::ReadFile("/var/quv/apt.log"),
            "-y install libapache2-mod-security2\n-y install libapache2-modsecurity-plesk\n");
  EXPECT_FALSE(changed);
}

// --- WAF settings ---

TEST_F(DebianScan, WAFEngineLine) {
  struct Case {
    std::string engine, line;
  };
  // The engine value is compared without regard to case, so "ON" passes. Detection only, off and
  // empty still say "verified" but at a moderate level, and the text names the state.
  const std::vector<Case> cases = {
      {"ON", "  [  pass  ] WAF Engine                                 : verified   \n"},
      {"DetectionOnly",
       "  [moderate] WAF Engine                                 : verified   configured for detection only\n"},
      {"Off", "  [moderate] WAF Engine                                 : verified   disabled in configuration\n"},
      {"", "  [moderate] WAF Engine                                 : verified   disabled in configuration\n"},
  };
  for (const auto& c : cases) {
    Settings({{"WAF_ENGINE", c.engine}});
    // Settings() doesn't clear the output, so each case empties it to compare its own text alone.
    output_.clear();
    bool changed = false;
    scanApacheWAF(*ctx_, changed);
    EXPECT_EQ(output_, "\nChecking WAF Settings\n\n" + c.line) << c.engine;
    EXPECT_FALSE(changed);
  }
}

TEST_F(DebianScan, AutomaticAccessListFiles) {
  // The .keep files make sure that both target directories exist before the check looks for them.
  sandbox::WriteFile("/etc/apache2/modsecurity.d/.keep", "");
  sandbox::WriteFile("/var/quv/etc/httpd/conf.d/.keep", "");
  const std::string own = "/etc/apache2/modsecurity.d/50_vorlex_waf.conf";
  const std::string product = "/var/quv/etc/httpd/conf.d/50_vorlex_waf.conf";
  Settings({{"MODSEC_01_DOMAIN_BLOCKS", "yes"}});
  // One of the two files exists already. The check must create the missing one and leave this
  // one's content alone.
  sandbox::WriteFile(product, "kept\n");
  bool changed = false;
  scanApacheWAF(*ctx_, changed);
  EXPECT_TRUE(changed);
  // The new file is empty. It is there so that something else can fill it later or include it now.
  EXPECT_EQ(sandbox::ReadFile(own), "");
  EXPECT_EQ(sandbox::ReadFile(product), "kept\n");
  EXPECT_TRUE(LoggedLine("scanApacheWAF:updated:" + own));
  EXPECT_TRUE(Exists("/etc/httpd/modules") || !Exists("/etc/httpd"));

  Settings({{"MODSEC_01_DOMAIN_BLOCKS", "no"}});
  changed = false;
  scanApacheWAF(*ctx_, changed);
  EXPECT_TRUE(changed);
  // Switching the setting off removes both files, the one with content too. The run after that
  // finds nothing to remove and reports no change.
  EXPECT_FALSE(Exists(own));
  EXPECT_FALSE(Exists(product));
  changed = false;
  scanApacheWAF(*ctx_, changed);
  EXPECT_FALSE(changed);
}

// --- Modules ---

TEST_F(DebianScan, MissingModulesAreInstalledOnlyWhenAllowed) {
  sandbox::InstallStandIn(packages_->PathBin2.empty() ? "/usr/bin/apt" : packages_->PathBin2,
                          "#!/bin/sh\necho \"$@\" >> /var/quv/apt.log\n");
  auto& qos = Apache().Modules.at("mod_qos");
  // The test makes sense only on a host without the module, since an installed one would pass in
  // each case.
  ASSERT_FALSE(qos.Installed);
  struct Case {
    const char* what;
    std::string air_gapped;
    bool hx, zib, fix;
    std::string line;
    bool ran;
  };
  // Each of the first four rows breaks one condition and must not reach the package manager. The
  // row that installs comes last, because a success may mark the module as installed for later
  // calls.
  const std::vector<Case> cases = {
      {"air-gapped", "yes", true, false, true,
       "  [critical] QOS module                                 : not fixed  QOS module not installed\n", false},
      {"report mode", "no", true, false, false,
       "  [critical] QOS module                                 : not fixed  QOS module not installed\n", false},
      {"no full product", "no", false, false, true,
       "  [critical] QOS module                                 : not fixed  QOS module not installed\n", false},
      {"rules-only updater", "no", false, true, true,
       "  [critical] QOS module                                 : not fixed  QOS module not installed\n", false},
      {"installed", "no", true, false, true,
       "  [  pass  ] QOS module                                 : verified   \n", true},
  };
  for (const auto& c : cases) {
    ::unlink("/var/quv/apt.log");
    Settings({{"AIR_GAPPED", c.air_gapped}});
    sysinfo::Instance().HX->Installed = c.hx;
    sysinfo::Instance().HX->InstalledZIB = c.zib;
    ctx_->Modes.Fix = c.fix;
    output_.clear();
    bool changed = false;
    scanApacheModQOS(*ctx_, changed);
    // Only the first line is compared, as an installed module may be followed by rows about its
    // settings.
    EXPECT_EQ(output_.substr(0, output_.find('\n') + 1), c.line) << c.what;
    EXPECT_EQ(Exists("/var/quv/apt.log"), c.ran) << c.what;
    if (c.ran) {
      EXPECT_EQ(sandbox::ReadFile("/var/quv/apt.log"), "-y install libapache2-mod-qos\n");
    }
  }
}

// --- mod_evasive ---

constexpr const char* kEvasiveConf = "/etc/apache2/mods-available/mod_evasive.conf";

// The whitelist lines of the given addresses and the access list's built-in entries, in the
// list's order (by address text).
std::string Whitelisted(std::vector<std::string> addresses) {
  // The built-in entries are taken from the product's own list, so the expected text follows when
  // that list changes.
  for (const auto& builtin : documents::iplist::BuiltinAccesslist()) addresses.push_back(builtin.IP);
  std::sort(addresses.begin(), addresses.end());
  std::string out;
  for (const auto& a : addresses) out += "    DOSWhitelist " + a + "\n";
  return out;
}

TEST_F(DebianScan, ModEvasiveFromTemplateSettingsAndAccessList) {
  // A fixed time makes the expiry dates below stable: 2030 lies ahead and 2020 has passed,
  // whenever the test runs.
  core::FixedClock clock(core::TimePoint(std::chrono::seconds(1800000000)));  // 2027-01-15
  // Five entries, of which two survive. The one without expiry and the one until 2030 are written.
  // The one from 2020 has expired, "soon" is not a date, and "bad host" with its line break is not
  // an address and would break the configuration line.
  sandbox::WriteFile("/var/quv/etc/accesslist.json",
                     R"([{"ip":"203.0.113.7"},{"ip":"198.51.100.0/24","expiration":"2030-01-01T00:00:00Z"},)"
                     R"({"ip":"192.0.2.1","expiration":"2020-01-01T00:00:00Z"},{"ip":"1.2.3.4","expiration":"soon"},)"
                     R"({"ip":"bad host\n"}])");
  ctx_->Modes.Fix = true;
  bool changed = false;
  scanApacheModEvasive(*ctx_, changed);
  EXPECT_TRUE(changed);
  // The counts come from the settings: 2 became 5, 50 became 100 and 10 became 60. The whitelist
  // block takes the place of the placeholder line, with an empty line before and after it.
  EXPECT_EQ(sandbox::ReadFile(kEvasiveConf),
            "<IfModule mod_evasive20.c>\n"
            "    DOSHashTableSize 3097\n"
            "    DOSPageCount 5\n"
            "    DOSSiteCount 100\n"
            "    DOSPageInterval 1\n"
            "    DOSSiteInterval 1\n"
            "    DOSBlockingPeriod 60\n"
            "\n    # User configured whitelist\n" +
                Whitelisted({"198.51.100.0/24", "203.0.113.7"}) +
            "\n</IfModule>\n");
  EXPECT_EQ(output_,
            "  [  pass  ] Evasive module                             : verified   " +
                Apache().Modules.at("mod_evasive").RPM + "\n"
            "\nChecking mod_evasive Settings\n\n"
            "  [  pass  ] DOSHashTableSize                           : verified   3097\n"
            "  [  pass  ] DOSPageCount                               : verified   5\n"
            "  [  pass  ] DOSSiteCount                               : verified   100\n"
            "  [  pass  ] DOSPageInterval                            : verified   1\n"
            "  [  pass  ] DOSSiteInterval                            : verified   1\n"
            "  [  pass  ] DOSBlockingPeriod                          : verified   60\n");
  EXPECT_TRUE(LoggedLine("scanApacheModEvasive:updated:/etc/apache2/mods-available/mod_evasive.conf"));
  EXPECT_NE(Logged().find("scanApacheModEvasive:accesslist:error:invalid value for \"bad host\\n\"\n"), std::string::npos);

  // The same again: nothing written.
  changed = false;
  scanApacheModEvasive(*ctx_, changed);
  EXPECT_FALSE(changed);

  // Report mode judges the template as it stands.
  output_.clear();
  // The file on disk is correct by now, yet DOSPageCount is shown as not fixed: the template says
  // 2 and the setting 5. Only a fix run puts the settings into the text before judging it.
  ctx_->Modes.Fix = false;
  scanApacheModEvasive(*ctx_, changed);
  EXPECT_NE(output_.find("  [  pass  ] DOSHashTableSize                           : verified   3097\n"
                         "  [  low   ] DOSPageCount                               : not fixed  \n"),
            std::string::npos)
      << output_;
}

TEST_F(DebianScan, ModEvasiveEdges) {
  // Clears the output and log before each step, so a search can't find lines left over from an
  // earlier one. Returns whether the check reported a change.
  auto run = [&](bool fix) {
    output_.clear();
    logger_->lines.clear();
    ctx_->Modes.Fix = fix;
    bool changed = false;
    scanApacheModEvasive(*ctx_, changed);
    return changed;
  };
  // A template without the placeholder gets the whitelist at its end; an empty value is refused.
  sandbox::WriteFile("/var/quv/data/templates/template.mod_evasive24.conf", "DOSPageCount 2\n");
  Settings({{"MODEV_DOSPageCount", ""}});
  EXPECT_TRUE(run(true));
  // The template's DOSPageCount 2 stays because the empty setting is refused. The five directives
  // it lacks are added one by one, each after an empty line.
  EXPECT_EQ(sandbox::ReadFile(kEvasiveConf),
            "DOSPageCount 2\n\nDOSHashTableSize 3097\n\nDOSSiteCount 100\n\nDOSPageInterval 1\n\n"
            "DOSSiteInterval 1\n\nDOSBlockingPeriod 60\n\n\n    # User configured whitelist\n" +
                Whitelisted({}) + "\n");
  EXPECT_NE(output_.find("  [  low   ] DOSPageCount                               : not fixed  invalid "
                         "value for MODEV_DOSPageCount\n"),
            std::string::npos)
      << output_;

  // Apache before 2.4 reads the older template.
  Apache().Version = "2.2.15";
  sandbox::WriteFile("/var/quv/data/templates/template.mod_evasive.conf", "# 2.2\n@@ACCESSLIST@@\n");
  run(true);
  EXPECT_EQ(sandbox::ReadFile(kEvasiveConf).substr(0, 5), "# 2.2");

  // An unreadable access list ends the check before its header.
  sandbox::WriteFile("/var/quv/etc/accesslist.json", "{");
  EXPECT_FALSE(run(true));
  EXPECT_EQ(output_.find("Checking mod_evasive Settings"), std::string::npos);
  EXPECT_NE(Logged().find("0 scanApacheModEvasive:accesslist:error:"), std::string::npos);

  // Switched off: the file goes in any mode, without lines or a change.
  Settings({{"MODEV_ENABLED", "no"}});
  // The removal is not reported as a change, unlike that of the WAF file.
  EXPECT_FALSE(run(false));
  EXPECT_FALSE(Exists(kEvasiveConf));
  EXPECT_EQ(output_,
            "  [  pass  ] Evasive module                             : verified   " +
                Apache().Modules.at("mod_evasive").RPM + "\n");
  // Running again with the file already gone must work just the same.
  EXPECT_FALSE(run(false));
}

// --- mod_qos ---

TEST_F(DebianScan, ModQOSFollowsItsTemplate) {
  const std::string conf = "/etc/apache2/mods-available/qos.conf";
  // This host doesn't have the module, so the record is filled in by hand. The check then goes on
  // to the settings without looking for the package.
  auto& qos = Apache().Modules.at("mod_qos");
  qos.Installed = true;
  qos.RPM = "libapache2-mod-qos-11.74-1";
  qos.PathConf = conf;
  // Holds no placeholder, so the written file must equal the template byte for byte.
  const std::string tmpl = "<IfModule qos_module>\n  QS_SrvMaxConnPerIP 50\n</IfModule>\n";
  sandbox::WriteFile("/var/quv/data/templates/template.mod_qos.conf", tmpl);
  const std::string head =
      "  [  pass  ] QOS module                                 : verified   libapache2-mod-qos-11.74-1\n"
      "\nChecking mod_qos Settings\n\n";
  const std::string line = "  [critical] QOS rules enabled                          : ";
  auto run = [&](bool fix) {
    output_.clear();
    ctx_->Modes.Fix = fix;
    bool changed = false;
    scanApacheModQOS(*ctx_, changed);
    return changed;
  };

  Settings({{"MOD_QOS_ENABLED", "yes"}});
  sandbox::WriteFile(conf, "# the host's own\n");
  // Report mode sees that the file differs from the template, but doesn't write it.
  EXPECT_FALSE(run(false));
  EXPECT_EQ(output_, head + line + "not fixed  \n");
  // Fix mode replaces the host's own content with the template and reports the change.
  EXPECT_TRUE(run(true));
  EXPECT_EQ(output_, "  [  pass  ] QOS module                                 : verified   libapache2-mod-qos-11.74-1\n"
                     "\nChecking mod_qos Settings\n\n  [  pass  ] QOS rules enabled                          : verified   \n");
  EXPECT_EQ(sandbox::ReadFile(conf), tmpl);
  EXPECT_TRUE(LoggedLine("scanApacheModQOS:updated:" + conf));
  EXPECT_FALSE(run(true));
  EXPECT_EQ(output_, head + "  [  pass  ] QOS rules enabled                          : verified   locally modified\n");

  // A write that fails.
  ASSERT_EQ(::unlink(conf.c_str()), 0);
  // A directory now stands where the file should go, so the template cannot be written. The row
  // names the failure, and the details go to the log.
  sandbox::WriteFile(conf + "/x", "");
  EXPECT_FALSE(run(true));
  EXPECT_EQ(output_, head + line + "not fixed  error writing template\n");
  bool logged = false;
  for (const auto& l : logger_->lines) logged = logged || l.starts_with("0 ScanApacheModQOS:error:write:");
  EXPECT_TRUE(logged);
  // The directory has to go before the next step can write a plain file at the same path.
  ASSERT_EQ(sandbox::Run({"rm", "-rf", conf}), 0);

  // Switched off: the file goes in any mode, without a line or a change.
  sandbox::WriteFile(conf, tmpl);
  Settings({{"MOD_QOS_ENABLED", "no"}});
  EXPECT_FALSE(run(false));
  EXPECT_FALSE(Exists(conf));
  // The module row and the header still appear, but the row for the rules does not.
  EXPECT_EQ(output_, head);
  EXPECT_FALSE(run(false));

  // No template: logged, no line.
  Settings({{"MOD_QOS_ENABLED", "yes"}});
  // Without a template there is nothing to compare with, so the missing file is logged and no row
  // is printed.
  ASSERT_EQ(::unlink("/var/quv/data/templates/template.mod_qos.conf"), 0);
  EXPECT_FALSE(run(true));
  EXPECT_EQ(output_, head);
  EXPECT_TRUE(LoggedLine("scanApacheModQOS:template:error:open /var/quv/data/templates/template.mod_qos.conf: " +
                         core::ErrnoText(ENOENT)));
}

// --- The frame ---

TEST_F(DebianScan, NothingForIgnoredMissingOrOldServers) {
  Settings({{"APACHE_IGNORE", "on"}});
  EXPECT_FALSE(ScanApache(*ctx_, "all"));
  Settings({{"APACHE_IGNORE", "off"}});
  // Each condition is tested alone: the earlier one is put right before the next is broken. The
  // output is checked once at the end, as none of these calls may print.
  Apache().Version = "2.0.64";
  EXPECT_FALSE(ScanApache(*ctx_, "all"));
  Apache().Version = "2.4.72";
  Apache().Installed = false;
  EXPECT_FALSE(ScanApache(*ctx_, "all"));
  EXPECT_EQ(output_, "");
  // A null record of the host must end the scan quietly instead of being followed.
  ctx_->Sysinfo = nullptr;
  EXPECT_FALSE(ScanApache(*ctx_, "all"));
}

TEST_F(DebianScan, EasyApache3EndsTheScanAndReleasesTheLock) {
  Apache().IsEasyApache3 = true;
  // Two runs in a row show that the early return gives the lock back. If the first kept it, the
  // second would wait without end.
  for (int run = 0; run < 2; ++run) {
    output_.clear();
    ctx_->Modes.Fix = true;
    EXPECT_FALSE(ScanApache(*ctx_, "all"));
    EXPECT_EQ(output_,
              "\nChecking Apache Installation\n\n"
              "  [critical] Apache web server                          : not fixed  EasyApache 3 is "
              "not supported\n");
  }
  // The scan ended before its checks, so even fix mode queues nothing.
  EXPECT_TRUE(ctx_->TasksDeferred.empty());
}

TEST_F(DebianScan, KindsSelectTheChecks) {
  // Boils the output down to its headers and rows, cut at the first colon and joined with "|". The
  // results after the colon thus don't matter, but the level in brackets does.
  auto headers = [this](std::string_view kind) {
    output_.clear();
    ScanApache(*ctx_, kind);
    std::string out;
    for (auto& line : core::SplitLines(output_).lines) {
      if (line.starts_with("Checking ") || line.starts_with("  [")) {
        out += line.substr(0, line.find(':')) + "|";
      }
    }
    return out;
  };
  const std::string all = headers("all");
  // An empty kind means the same as "all".
  EXPECT_EQ(headers(""), all);
  EXPECT_NE(all.find("QOS module"), std::string::npos);
  const std::string install = "Checking Apache Installation|  [  pass  ] Apache web server                          |";
  EXPECT_EQ(headers("mod_ssl"), install + "  [critical] SSL module                                 |");
  // The installation check runs whatever the kind is. An unknown kind is no error, it just selects
  // nothing more.
  EXPECT_EQ(headers("nothing"), install);
  EXPECT_EQ(headers("httpd"), install +
                                  "Checking Apache Settings|  [moderate] TraceEnable setting                        |"
                                  "  [moderate] ServerSignature setting                    |"
                                  "Checking Apache HSTS Settings|  [  pass  ] HSTS header                                |");
  // "waf" runs ModSecurity and the WAF settings.
  const std::string waf = headers("waf");
  EXPECT_NE(waf.find("Security module"), std::string::npos);
  EXPECT_NE(waf.find("Checking WAF Settings"), std::string::npos);
  EXPECT_EQ(waf.find("Evasive"), std::string::npos);
}

TEST_F(DebianScan, ASecondScanWaitsForTheFirst) {
  std::mutex mu;
  std::string order;
  // The second scan gets an interaction of its own but shares the host records, so only the lock
  // inside the scan can keep the two apart.
  auto second = protocol::NewInteractionInternal(false, nullptr, nullptr);
  second->Sysinfo = &sysinfo::Instance();
  bool slowed = false;
  ctx_->HandlerOutput = [&](protocol::Interaction&, std::string_view) {
    // The pause comes before the mutex is taken. A second scan that didn't wait could therefore
    // write its letters in the meantime, and the order would show it.
    if (!slowed) {
      slowed = true;  // the first scan dawdles while it holds the lock
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    std::lock_guard lock(mu);
    order += 'a';
  };
  second->HandlerOutput = [&](protocol::Interaction&, std::string_view) {
    std::lock_guard lock(mu);
    order += 'b';
  };
  std::thread first([&] { ScanApache(*ctx_, "httpd"); });
  // 100 ms lets the first scan start and reach its pause of 300 ms before the second one begins.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::thread later([&] { ScanApache(*second, "httpd"); });
  first.join();
  later.join();
  ASSERT_FALSE(order.empty());
  // The position of the first other letter is also the number of leading a's. If the scans ran one
  // after the other, the rest is made of b's alone, and the two parts are equally long, as in
  // "aaabbb".
  const auto as = order.find_first_not_of('a');
  ASSERT_NE(as, std::string::npos);
  EXPECT_EQ(order.substr(as), std::string(order.size() - as, 'b')) << order;
  EXPECT_EQ(as, order.size() - as);  // the same lines each
}

// --- Control panels ---

TEST_F(DebianScan, PleskLosesItsPoweredByHeaderInFixMode) {
  auto& panel = sysinfo::Instance().System->Panel;
  panel.HasPanel = true;
  panel.IsPlesk = true;
  const std::string server = "/etc/apache2/conf/plesk.conf.d/server.conf";
  const std::string text = "<IfModule mod_headers.c>\nHeader add X-Powered-By PleskLin\n</IfModule>\n";
  sandbox::WriteFile(server, text);
  // This kind selects no further check, so the change seen below comes from the step for the panel
  // alone.
  EXPECT_FALSE(ScanApache(*ctx_, "nothing"));  // report mode: untouched
  EXPECT_EQ(sandbox::ReadFile(server), text);
  ctx_->Modes.Fix = true;
  EXPECT_TRUE(ScanApache(*ctx_, "nothing"));
  // The directive is cut out but its line end stays, which leaves an empty line.
  EXPECT_EQ(sandbox::ReadFile(server), "<IfModule mod_headers.c>\n\n</IfModule>\n");
  NewRun();
  ctx_->Modes.Fix = true;
  // With the header gone there is nothing more to remove, so a second fix run reports no change.
  EXPECT_FALSE(ScanApache(*ctx_, "nothing"));
}

TEST_F(DebianScan, DirectAdminIncludeAndLinks) {
  auto& panel = sysinfo::Instance().System->Panel;
  panel.HasPanel = true;
  panel.IsDirectAdmin = true;
  // The file gives the directory something for the new include to match, and being empty it cannot
  // disturb the configuration test.
  sandbox::WriteFile("/etc/httpd/conf.d/empty.conf", "");
  // Makes sure the directory exists that the modules link must point to.
  sandbox::WriteFile("/usr/lib/apache/.keep", "");
  const std::string before = sandbox::ReadFile(kApacheConf);
  // The include and the links are made in report mode as well, and they count as a change.
  EXPECT_TRUE(ScanApache(*ctx_, "nothing"));  // in any mode
  EXPECT_TRUE(sandbox::ReadFile(kApacheConf) == before + "\nInclude /etc/httpd/conf.d/*.conf\n");
  EXPECT_TRUE(Apache().IsConfigOk()) << Apache().GetConfigError();
  char target[256] = {};
  // readlink doesn't end the text with a zero. The buffer is zeroed first and one byte is held
  // back, so the result is a proper string.
  ASSERT_GT(::readlink("/var/log/httpd", target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "/etc/httpd/logs");
  // Cleared again, because a shorter second target would otherwise keep the tail of the first.
  std::fill(std::begin(target), std::end(target), 0);
  ASSERT_GT(::readlink("/etc/httpd/modules", target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "/usr/lib/apache");
  NewRun();
  // The second run must see the include that is already there. Adding it again would make the file
  // grow with each scan.
  EXPECT_FALSE(ScanApache(*ctx_, "nothing"));
  EXPECT_TRUE(sandbox::ReadFile(kApacheConf) == before + "\nInclude /etc/httpd/conf.d/*.conf\n");
}

}  // namespace
}  // namespace hxscan
