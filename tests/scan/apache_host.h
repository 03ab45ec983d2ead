// The real Debian apache2 of this machine, with mod_security2 and mod_evasive, as the Apache
// scan sees it: the real package list and Apache record, the product's templates as fixtures, and
// the settings a protected host has.
#pragma once

#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>

#include "scan/scan_fixture.h"
#include "support/sandbox.h"
#include "sysinfo/apache.h"
#include "sysinfo/hx.h"
#include "sysinfo/packages.h"
#include "sysinfo/system.h"
#include "sysinfo/versions.h"

namespace hxscan::testing {

// Templates shaped like the product's: the placeholders and directives the checks fill, and a
// commented-out directive where the WAF template ships one.
inline const char* kTemplateModSecurity =
    "# Managed by QUV - ModSecurity main configuration\n"
    "<IfModule !security2_module>\n"
    "\tLoadModule security2_module @@WAF_MODULES@@/mod_security2.so\n"
    "</IfModule>\n"
    "<IfModule security2_module>\n"
    "\tIncludeOptional @@WAF_RULEPATH@@/rules/*.conf\n"
    "\tIncludeOptional @@WAF_RULEPATH@@/99_xog_exclude.conf\n"
    "</IfModule>\n";

// Against HostSettings() these rows differ: SecRuleEngine (DetectionOnly here, On wanted), the
// commented SecTmpDir, SecComponentSignature (0.0 against the recorded version) and the two
// connection state limits, which gain an access list operator. The other values agree with the
// settings already, so a new difference in either place changes what a fix run writes and what the
// tests must expect.
inline const char* kTemplateWAF =
    "# Managed by QUV - ModSecurity engine settings\n"
    "SecRuleEngine DetectionOnly\n"
    "SecRequestBodyAccess On\n"
    "SecRequestBodyLimit 13107200\n"
    "SecRequestBodyNoFilesLimit 131072\n"
    "SecRequestBodyInMemoryLimit 131072\n"
    "SecResponseBodyAccess Off\n"
    "SecResponseBodyLimit 524288\n"
    "SecResponseBodyLimitAction ProcessPartial\n"
    "#SecTmpDir /var/tmp/old\n"
    "SecUploadDir /tmp\n"
    "SecUploadKeepFiles Off\n"
    "SecDataDir /var/cache/modsecurity\n"
    "SecAuditEngine RelevantOnly\n"
    "SecAuditLog /var/log/apache2/modsec_audit.log\n"
    "SecAuditLogParts ABIJDEFHZ\n"
    "SecAuditLogType Serial\n"
    "SecAuditLogStorageDir /var/log/apache2\n"
    "SecInterceptOnError Off\n"
    "SecServerSignature Apache\n"
    "SecComponentSignature 0.0\n"
    "SecConnReadStateLimit 8096\n"
    "SecConnWriteStateLimit 8096\n";

// DOSPageCount 2, DOSSiteCount 50 and DOSBlockingPeriod 10 differ from the 5, 100 and 60 in
// HostSettings(), while the other three rows match. Report mode therefore has both passing and
// failing rows to show. The placeholder stands on a line of its own because a block of several
// lines takes its place.
inline const char* kTemplateEvasive =
    "<IfModule mod_evasive20.c>\n"
    "    DOSHashTableSize 3097\n"
    "    DOSPageCount 2\n"
    "    DOSSiteCount 50\n"
    "    DOSPageInterval 1\n"
    "    DOSSiteInterval 1\n"
    "    DOSBlockingPeriod 10\n"
    "@@ACCESSLIST@@\n"
    "</IfModule>\n";

inline const char* kTemplateVWAF = "# Managed by QUV - reverse-proxy WAF sites\n";

// The settings of a protected host whose configuration the scan can bring in line.
inline std::map<std::string, std::string> HostSettings() {
  // Tests lay single keys over this map with Settings(), and the keys they don't name keep the
  // values given here. AIR_GAPPED is "yes" so that a missing module, such as mod_qos on this host,
  // is reported and not installed. A test that wants the package manager to run must set it to
  // "no".
  return {
      {"APACHE_SERVERSIG", "Off"},
      {"APACHE_SERVERTOK", "Prod"},
      {"APACHE_HSTS", "no"},
      {"APACHE_SSLPROTOCOL", "TLS 1.2 only"},
      {"APACHE_SSLCIPHERSUITE", "strong"},
      {"MODEV_ENABLED", "yes"},
      {"MODEV_DOSHashTableSize", "3097"},
      {"MODEV_DOSPageCount", "5"},
      {"MODEV_DOSSiteCount", "100"},
      {"MODEV_DOSPageInterval", "1"},
      {"MODEV_DOSSiteInterval", "1"},
      {"MODEV_DOSBlockingPeriod", "60"},
      {"MOD_QOS_ENABLED", "no"},
      {"AIR_GAPPED", "yes"},
      {"WAF_ENGINE", "On"},
      {"MODSEC_ENABLED", "yes"},
      {"FEED_SOURCE", "commercial"},
      {"MODSEC_RULES_PATH", "/etc/apache2/modsecurity.d"},
      {"MODSEC_LOGFILE", "modsec_audit.log"},
      {"MODSEC_LOGELEMENT", "ABIJDEFHZ"},
      {"MODSEC_AUDITDIR", "/var/log/apache2"},
      {"MODSEC_LOGTYPE", "Serial"},
      {"MODSEC_DATADIR", "/var/cache/modsecurity"},
      {"WAF_SECINTERCEPTONERROR", "Off"},
      {"WAF_SECREQUESTBODYINMEMORYLIMIT", "131072"},
      {"MODSEC_REQUESTBODYLIMIT", "13107200"},
      {"WAF_SECREQUESTBODYNOFILESLIMIT", "131072"},
      {"WAF_SECRESPONSEBODYACCESS", "Off"},
      {"MODSEC_RESPONSEBODYLIMIT", "524288"},
      {"MODSEC_RESPONSEBODYLIMITACTION", "ProcessPartial"},
      {"MODSEC_SERVERSIG", "Apache"},
      {"MODSEC_TMPDIR", "/tmp"},
      {"MODSEC_UPLOADDIR", "/tmp"},
      {"MODSEC_KEEPFILES", "Off"},
      {"WAF_READSTATELIMIT", "8096"},
      {"WAF_WRITESTATELIMIT", "8096"},
      {"WAF_CHROOTDIR", "no"},
      {"MODSEC_00_SEARCHENGINE", "no"},
      {"MODSEC_01_DOMAIN_BLOCKS", "no"},
  };
}

// Gives a scan a full set of product files, settings and host records, then lets a test bend
// single parts of them. The records hang on the shared sysinfo instance, where the scan finds
// them, so a change made through Apache() is seen by the next call. The Apache record is built
// anew in each SetUp, but the package list is kept for the suite.
class ApacheScanTest : public ScanTest {
 protected:
  // May be called again inside a test to get a fresh host for the next case, as the table tests
  // do. It replaces the templates, access lists, settings and records, so changes made to them
  // before the call are lost.
  void SetUp() override {
    ScanTest::SetUp();
    sandbox::LayTree("/var/quv/data/templates",
                     {{"template.mod_security.conf", kTemplateModSecurity},
                      {"template.vorlex_waf.conf", kTemplateWAF},
                      {"template.mod_evasive24.conf", kTemplateEvasive},
                      {"template.xog_waf.conf", kTemplateVWAF}});
    // Both access lists start without entries, so a whitelist written from them holds just the
    // built-in addresses until a test adds its own.
    sandbox::WriteFile("/var/quv/etc/accesslist", "");
    sandbox::WriteFile("/var/quv/etc/accesslist.json", "[]");
    Settings(HostSettings());
    auto& hub = sysinfo::Instance();
    if (!packages_) packages_ = sysinfo::packages::New("debian");
    hub.Packages = packages_;
    hub.System = std::make_shared<sysinfo::system::System>();
    hub.HX = std::make_shared<sysinfo::hx::HX>();
    hub.Vers = std::make_shared<sysinfo::Versions>();
    // This version ends up in the WAF file as SecComponentSignature 6.1.12, in place of the
    // template's 0.0.
    hub.Vers->Set("local", "MODSEC", "6.1.12", false);
    // Built from the package list, so packages_ must be filled first.
    hub.Apache = sysinfo::apache::New(*packages_);
  }

  // The list is a static member and would otherwise live until the program ends.
  static void TearDownTestSuite() { packages_.reset(); }

  // The reference belongs to the current record. SetUp puts a new record in its place, so fetch it
  // again after calling SetUp.
  sysinfo::apache::Apache& Apache() { return *sysinfo::Instance().Apache; }

  // Uses lstat, so a symbolic link counts as present even when its target is gone. A path that
  // cannot be examined counts as absent.
  static bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
  }

  // The package list is the same for every test; reading it once keeps the suite fast.
  static inline std::shared_ptr<sysinfo::packages::Packages> packages_;
};

}  // namespace hxscan::testing
