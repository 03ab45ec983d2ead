// The checks that work on the Apache configuration directory (HSTS, mod_ssl, reverse-proxy sites),
// on a Red Hat-style record whose directory the real Debian server is made to read.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.h"
#include "scan/apache_host.h"
#include "scan/hxscan_apache.h"
#include "scan/hxscan_vwaf.h"

namespace hxscan {
namespace {

constexpr const char* kConfs = "/srv/httpd/conf.d/";
constexpr const char* kHSTS = "/srv/httpd/conf.d/quv_hsts.conf";
constexpr const char* kSSL = "/srv/httpd/conf.d/ssl.conf";

class HttpdStyleScan : public testing::ApacheScanTest {
 protected:
  void SetUp() override {
    ApacheScanTest::SetUp();
    auto& a = Apache();
    a.IsApache2 = false;
    a.IsHttpd = true;
    a.PathConfs = kConfs;
    sysinfo::apache::Module ssl;
    ssl.Name = "mod_ssl";
    ssl.Installed = true;
    ssl.RPM = "mod_ssl-2.4.57-5.el9";
    a.Modules["mod_ssl"] = ssl;
    sandbox::WriteFile("/etc/apache2/conf-enabled/zz-quv-test.conf",
                       "<IfModule !headers_module>\n"
                       "  LoadModule headers_module /usr/lib/apache2/modules/mod_headers.so\n"
                       "</IfModule>\n"
                       "<IfModule !ssl_module>\n"
                       "  LoadModule ssl_module /usr/lib/apache2/modules/mod_ssl.so\n"
                       "</IfModule>\n"
                       "<IfModule !proxy_module>\n"
                       "  LoadModule proxy_module /usr/lib/apache2/modules/mod_proxy.so\n"
                       "  LoadModule proxy_http_module /usr/lib/apache2/modules/mod_proxy_http.so\n"
                       "</IfModule>\n"
                       "IncludeOptional /srv/httpd/conf.d/*.conf\n");
    sandbox::WriteFile(kSSL, "SSLProtocol all -SSLv3\nSSLCipherSuite HIGH:!aNULL\n");
  }
};

// --- HSTS ---

TEST(HSTS, HeaderValue) {
  struct Case {
    std::string max_age, sub, preload, want;
  };
  const std::vector<Case> cases = {
      {"", "", "", "max-age=63072000"},
      {"31536000", "yes", "", "max-age=31536000; includeSubDomains"},
      {"", "yes", "yes", "max-age=63072000; includeSubDomains; preload"},
      {"", "no", "yes", "max-age=63072000; preload"},
  };
  for (const auto& c : cases) {
    quv_config::ResetQUVConfig();
    quv_config::QUVConfig().Values["APACHE_HSTS_MAX_AGE"] = c.max_age;
    quv_config::QUVConfig().Values["APACHE_HSTS_INCLUDESUBDOMAINS"] = c.sub;
    quv_config::QUVConfig().Values["APACHE_HSTS_PRELOAD"] = c.preload;
    EXPECT_EQ(hstsHeaderValue(), c.want);
  }
  quv_config::ResetQUVConfig();
  EXPECT_EQ(buildApacheHSTSConf("max-age=1"),
            "# Managed by QUV - do not edit.\n# This file is generated from APACHE_HSTS* settings.\n\n"
            "Header always set Strict-Transport-Security \"max-age=1\"\n");
}

TEST_F(HttpdStyleScan, HSTSFileWrittenTestedAndRemoved) {
  const std::string line = "  [  pass  ] HSTS header                                : verified   ";
  Settings({{"APACHE_HSTS", "yes"}, {"APACHE_HSTS_PRELOAD", "yes"}});
  EXPECT_FALSE(ScanApache(*ctx_, "httpd"));
  EXPECT_NE(output_.find("  [moderate] HSTS header                                : not fixed  \n"),
            std::string::npos);

  NewRun();
  ctx_->Modes.Fix = true;
  EXPECT_TRUE(ScanApache(*ctx_, "httpd"));
  EXPECT_EQ(sandbox::ReadFile(kHSTS), buildApacheHSTSConf("max-age=63072000; preload"));
  EXPECT_NE(output_.find(line + "max-age=63072000; preload\n"), std::string::npos) << output_;
  EXPECT_TRUE(Apache().IsConfigOk()) << Apache().GetConfigError();
  EXPECT_EQ(ctx_->TasksDeferred, (std::vector<int>{11, 60, 61}));

  // Switched off: kept outside fix mode, removed in it.
  Settings({{"APACHE_HSTS", "no"}});
  NewRun();
  EXPECT_FALSE(ScanApache(*ctx_, "httpd"));
  EXPECT_NE(output_.find("  [moderate] HSTS header                                : not fixed  HSTS "
                         "conf present but APACHE_HSTS is off\n"),
            std::string::npos);
  NewRun();
  ctx_->Modes.Fix = true;
  EXPECT_TRUE(ScanApache(*ctx_, "httpd"));
  EXPECT_FALSE(Exists(kHSTS));
  EXPECT_NE(output_.find(line + "disabled\n"), std::string::npos);
}

TEST_F(HttpdStyleScan, HSTSMaxAgeMustBeDigits) {
  Settings({{"APACHE_HSTS", "yes"}, {"APACHE_HSTS_MAX_AGE", "1; includeSubDomains\""}});
  ctx_->Modes.Fix = true;
  ScanApache(*ctx_, "httpd");
  EXPECT_FALSE(Exists(kHSTS));
  EXPECT_NE(output_.find("  [moderate] HSTS header                                : not fixed  "
                         "invalid value for APACHE_HSTS_MAX_AGE\n"),
            std::string::npos)
      << output_;
}

TEST_F(HttpdStyleScan, HSTSWriteFailureIsReported) {
  sandbox::WriteFile(kHSTS + std::string("/x"), "");  // a directory where the file goes
  Settings({{"APACHE_HSTS", "yes"}});
  ctx_->Modes.Fix = true;
  bool changed = false;
  scanApacheHSTS(*ctx_, changed);
  EXPECT_FALSE(changed);
  EXPECT_NE(output_.find("  [moderate] HSTS header                                : not fixed  error "
                         "writing HSTS conf\n"),
            std::string::npos);
  bool logged = false;
  for (const auto& l : logger_->lines) logged = logged || l.starts_with("0 scanApacheHSTS:error:write:");
  EXPECT_TRUE(logged);
}

// --- mod_ssl ---

TEST_F(HttpdStyleScan, ModSSLDirectives) {
  ctx_->Modes.Fix = true;
  EXPECT_TRUE(ScanApache(*ctx_, "mod_ssl"));
  EXPECT_EQ(sandbox::ReadFile(kSSL),
            "SSLProtocol -ALL +TLSv1.2\nSSLCipherSuite " + SSLCipherSuitePreset("strong") +
                "\n\nSSLHonorCipherOrder On\n");
  EXPECT_TRUE(Apache().IsConfigOk()) << Apache().GetConfigError();
  EXPECT_NE(output_.find("  [  pass  ] SSL module                                 : verified   "
                         "mod_ssl-2.4.57-5.el9\n\nChecking mod_ssl Settings\n\n"
                         "  [  pass  ] Strong SSLProtocol                         : verified   \n"
                         "  [  pass  ] Strong SSLCipherSuite                      : verified   \n"
                         "  [  pass  ] SSLHonorCipherOrder                        : verified   \n"),
            std::string::npos)
      << output_;
}

TEST_F(HttpdStyleScan, ModSSLCustomPresetsAreLeftAlone) {
  Settings({{"APACHE_SSLPROTOCOL", "custom"}, {"APACHE_SSLCIPHERSUITE", "custom"}});
  ctx_->Modes.Fix = true;
  EXPECT_TRUE(ScanApache(*ctx_, "mod_ssl"));  // the honour order still changes
  EXPECT_EQ(sandbox::ReadFile(kSSL),
            "SSLProtocol all -SSLv3\nSSLCipherSuite HIGH:!aNULL\n\nSSLHonorCipherOrder On\n");
  EXPECT_NE(output_.find("  [moderate] Strong SSLProtocol                         : not fixed  \n"
                         "  [moderate] Strong SSLCipherSuite                      : not fixed  \n"),
            std::string::npos)
      << output_;
}

TEST(ModSSL, Presets) {
  EXPECT_EQ(SSLProtocolPreset("TLS+SSLv3"), "ALL -SSLv2");
  EXPECT_EQ(SSLProtocolPreset("TLS/SSLv3"), "ALL -SSLv2");
  EXPECT_EQ(SSLProtocolPreset("TLS 1.2 only"), "-ALL +TLSv1.2");
  for (const char* other : {"TLS only", "custom", "", "tls 1.2 only"}) {
    EXPECT_EQ(SSLProtocolPreset(other), "-ALL +TLSv1 +TLSv1.1 +TLSv1.2") << other;
  }
  EXPECT_EQ(SSLCipherSuitePreset("medium"), "ALL:!ADH:!LOW:!SSLv2:!EXP:+HIGH:+MEDIUM");
  EXPECT_EQ(SSLCipherSuitePreset("custom"), SSLCipherSuitePreset("strong"));
  EXPECT_TRUE(SSLCipherSuitePreset("").ends_with(":!3DES:!DSS:!SHA1"));
}

}  // namespace
}  // namespace hxscan
