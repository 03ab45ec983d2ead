#include "scan/hxscan_apache.h"

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.h"
#include "scan/apache_host.h"

namespace hxscan {
namespace {

using testing::ApacheScanTest;

constexpr const char* kApacheConf = "/etc/apache2/apache2.conf";
constexpr const char* kMainConf = "/etc/apache2/conf-enabled/security2.conf";
constexpr const char* kWAFConf = "/etc/modsecurity/modsecurity.conf";

// The files a Debian fix run writes, with what they held before (nullopt: absent).
std::map<std::string, std::optional<std::string>> Snapshot(const std::vector<std::string>& paths) {
  std::map<std::string, std::optional<std::string>> out;
  for (const auto& p : paths) {
    auto read = core::ReadFile(p);
    out[p] = read ? std::optional<std::string>(*read) : std::nullopt;
  }
  return out;
}

const std::vector<std::string> kRunFiles = {kApacheConf, kMainConf, kWAFConf,
                                            "/etc/apache2/mods-available/mod_evasive.conf"};

class DebianScan : public ApacheScanTest {};

TEST_F(DebianScan, FixRunRepairsAndASecondRunChangesNothing) {
  const std::string before = sandbox::ReadFile(kApacheConf);
  ctx_->Modes.Fix = true;
  EXPECT_TRUE(ScanApache(*ctx_, "all"));
  EXPECT_EQ(ctx_->TasksDeferred, (std::vector<int>{11, 60, 61}));
  EXPECT_EQ(ctx_->TasksDeferredMode, (std::map<int, std::string>{{60, "f"}, {61, "f"}}));
  // The real configuration test ran and passed.
  EXPECT_TRUE(Apache().IsConfigKnown());
  EXPECT_TRUE(Apache().IsConfigOk()) << Apache().GetConfigError();

  // Debian keeps these directives in conf-available/security.conf; the main file gets its own.
  EXPECT_EQ(sandbox::ReadFile(kApacheConf),
            before + "\nTraceEnable Off\n\nServerSignature Off\n\nServerTokens Prod\n");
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
  for (const char* line :
       {"\nSecRuleEngine On\n", "\nSecTmpDir /tmp\n", "\nSecComponentSignature 6.1.12\n",
        "\nSecConnReadStateLimit 8096 \"!@ipMatchFromFile /var/quv/etc/accesslist\"\n",
        "\nSecConnWriteStateLimit 8096 \"!@ipMatchFromFile /var/quv/etc/accesslist\"\n",
        "\nSecAuditLog /var/log/apache2/modsec_audit.log\n"}) {
    EXPECT_NE(waf.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(waf.find("#SecTmpDir"), std::string::npos);
  EXPECT_TRUE(LoggedLine("scanApacheHttpd:updated:/etc/apache2/apache2.conf"));
  EXPECT_TRUE(LoggedLine("scanApacheModSecurity:updated:/etc/apache2/conf-enabled/security2.conf"));
  EXPECT_TRUE(LoggedLine("scanApacheModSecurity:updated:/etc/modsecurity/modsecurity.conf"));

  auto after_first = Snapshot(kRunFiles);
  NewRun();
  ctx_->Modes.Fix = true;
  EXPECT_FALSE(ScanApache(*ctx_, "all"));
  EXPECT_EQ(ctx_->TasksDeferred, (std::vector<int>{60, 61}));
  EXPECT_TRUE(ctx_->RBCFilesChanged.empty());
  EXPECT_EQ(Snapshot(kRunFiles), after_first);
  EXPECT_EQ(output_.find("not fixed  \n"), std::string::npos);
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

TEST_F(DebianScan, FailedTestPutsEveryFileBack) {
  // A value ModSecurity refuses reaches a file Apache reads.
  Settings({{"MODSEC_LOGTYPE", "Sideways"}});
  sandbox::WriteFile(kWAFConf, "# the host's own\r\nSecRuleEngine Off\r\n");
  auto before = Snapshot(kRunFiles);
  ASSERT_TRUE(before[kWAFConf].has_value());
  ASSERT_FALSE(before[kMainConf].has_value());
  ctx_->Modes.Fix = true;
  EXPECT_FALSE(ScanApache(*ctx_, "all"));
  EXPECT_EQ(Snapshot(kRunFiles), before);  // byte for byte; the created main file is gone
  EXPECT_FALSE(Exists(kMainConf));
  EXPECT_TRUE(ctx_->TasksDeferred.empty());
  const std::string error = Apache().GetConfigError();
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
  for (const auto& l : logger_->lines) logged = logged || l.starts_with("0 scanApache:error:revert:");
  EXPECT_TRUE(logged) << Logged();
  EXPECT_NE(output_.find("Configuration test failed, all changes will be reverted."), std::string::npos);
}

TEST_F(DebianScan, TimedOutTestKeepsChangesAndSkipsTheRestart) {
  sandbox::InstallStandIn("/usr/local/sbin/zib-apache-hangs", "#!/bin/sh\nexec sleep 60\n");
  Apache().PathBin = "/usr/local/sbin/zib-apache-hangs";
  ctx_->Modes.Fix = true;
  ctx_->TasksDeferredAdd(11);  // queued by another component: stays
  EXPECT_TRUE(ScanApache(*ctx_, "httpd"));
  EXPECT_TRUE(Apache().IsConfigTimedOut());
  EXPECT_EQ(ctx_->TasksDeferred, (std::vector<int>{11, 60, 61}));
  EXPECT_EQ(ctx_->TasksDeferredMode, (std::map<int, std::string>{{60, "f"}, {61, "f"}}));
  EXPECT_NE(sandbox::ReadFile(kApacheConf).find("\nTraceEnable Off\n"), std::string::npos);
  const std::string error = Apache().GetConfigError();
  EXPECT_NE(output_.find("\nConfiguration test timed out (inconclusive). Changes were kept but Apache "
                         "will not be restarted.\n\n" +
                         error + "\n"),
            std::string::npos)
      << output_;
  EXPECT_TRUE(LoggedLine("scanApache:warning:httpd -t timed out (inconclusive, often "
                         "SecRemoteRules/network); skipping Apache restart: " +
                         error));
}

}  // namespace
}  // namespace hxscan
