// The checks that work on the Apache configuration directory (HSTS, mod_ssl, reverse-proxy sites),
// on a Red Hat-style record whose directory the real Debian server is made to read.
#include <sys/stat.h>

#include <cerrno>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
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


// --- Reverse-proxy sites ---

constexpr const char* kVWAF = "/srv/httpd/conf.d/xog_waf.conf";
constexpr const char* kSites = "/var/quv/etc/waf-config.json";

class VWAFScan : public HttpdStyleScan {
 protected:
  void SetUp() override {
    HttpdStyleScan::SetUp();
    sandbox::WriteFile(kSSL,
                       "<VirtualHost _default_:443>\n"
                       "  SSLProtocol -ALL +TLSv1.2\n"
                       "  #SSLCipherSuite HIGH\n"
                       "  SSLHonorCipherOrder On\n"
                       "</VirtualHost>\n"
                       "<IfDefine ZIB_NEVER>\n"
                       "SSLProtocol\n"  // too short to be a directive line
                       "</IfDefine>\n");
  }

  // A certificate and key made by openssl: "rsa" or "ec".
  static void MakeKeyPair(const std::string& kind, const std::string& dir) {
    std::vector<std::string> args = {"openssl", "req", "-x509", "-nodes", "-days", "2", "-subj",
                                     "/CN=site.test", "-keyout", dir + "/key.pem", "-out",
                                     dir + "/cert.pem", "-newkey"};
    if (kind == "rsa") {
      args.push_back("rsa:2048");
    } else {
      args.insert(args.end(), {"ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"});
    }
    sandbox::WriteFile(dir + "/.keep", "");
    std::string out;
    ASSERT_EQ(sandbox::Run(args, &out), 0) << out;
  }

  static std::string Site(const std::string& fields) {
    return "{\"base_type\":\"name based\",\"vwaf_type\":\"remote\",\"source\":\"shop.example.com\","
           "\"url\":\"/\",\"destination\":\"http://10.0.0.5\",\"use_ssl\":\"nossl\","
           "\"ports\":[\"80\",\"8080\"]" +
           fields + "}";
  }
};

TEST_F(VWAFScan, NameBasedPlainSite) {
  sandbox::WriteFile(kSites, "[" + Site("") + "]");
  bool changed = false;
  scanApacheVWAF(*ctx_, changed);  // in any mode
  EXPECT_TRUE(changed);
  EXPECT_EQ(sandbox::ReadFile(kVWAF),
            std::string(testing::kTemplateVWAF) +
                "<VirtualHost *:80 *:8080>\n"
                "\tServerName shop.example.com\n"
                "\tProxyPass / http://10.0.0.5\n"
                "\tProxyPassReverse / http://10.0.0.5\n"
                "\tSecDisableBackendCompression On\n"
                "</VirtualHost>\n\n");
  EXPECT_EQ(output_, "");
  EXPECT_TRUE(Apache().TestConfig().ok) << Apache().GetConfigError();
  // In line: nothing to do.
  changed = false;
  scanApacheVWAF(*ctx_, changed);
  EXPECT_FALSE(changed);
}

TEST_F(VWAFScan, TLSSitesWithRSAAndECKeys) {
  MakeKeyPair("rsa", "/srv/tls/rsa");
  MakeKeyPair("ec", "/srv/tls/ec");
  sandbox::WriteFile("/srv/tls/chain.pem", sandbox::ReadFile("/srv/tls/rsa/cert.pem"));
  sandbox::WriteFile(kSites,
                     "[" +
                         Site(",\"use_ssl\":\"ssl\",\"ports\":[\"443\"],\"destination\":\"https://10.0.0.5\","
                              "\"path_cert\":\"/srv/tls/rsa/cert.pem\",\"path_key\":\"/srv/tls/rsa/key.pem\","
                              "\"path_chain\":\"/srv/tls/chain.pem\"") +
                         "," +
                         Site(",\"use_ssl\":\"ssl\",\"ports\":[\"8443\"],\"base_type\":\"ip\",\"source\":\"127.0.0.1\","
                              "\"url\":\"/app\",\"PATH_CERT\":\"/srv/tls/ec/cert.pem\",\"path_key\":\"/srv/tls/ec/key.pem\"") +
                         "]");
  ctx_->Modes.Fix = true;
  EXPECT_TRUE(ScanApache(*ctx_, "vwaf"));
  EXPECT_TRUE(Apache().IsConfigOk()) << Apache().GetConfigError();
  const std::string tls = "SSLProtocol -ALL +TLSv1.2\nSSLHonorCipherOrder On\n";
  EXPECT_EQ(sandbox::ReadFile(kVWAF),
            std::string(testing::kTemplateVWAF) +
                "<VirtualHost *:443>\n"
                "\tServerName shop.example.com\n"
                "\tSSLEngine on\n"
                "\tSSLProxyEngine on\n"
                "\tSSLVerifyClient none\n"
                "\tSSLCertificateFile /srv/tls/rsa/cert.pem\n"
                "\tSSLCertificateKeyFile /srv/tls/rsa/key.pem\n"
                "\tSSLCertificateChainFile /srv/tls/chain.pem\n"
                "\tSSLProxyEngine on\n"
                "\tProxyPass / https://10.0.0.5/\n"
                "\tProxyPassReverse / https://10.0.0.5/\n"
                "\tSecDisableBackendCompression On\n" +
                tls +
                "</VirtualHost>\n\n"
                "<VirtualHost 127.0.0.1:8443>\n"
                "\t\n"
                "\tSSLEngine on\n"
                "\tSSLVerifyClient none\n"
                "\tSSLCertificateFile /srv/tls/ec/cert.pem\n"
                "\tSSLCertificateKeyFile /srv/tls/ec/key.pem\n"
                "\tSSLProxyEngine on\n"
                "\tProxyPass /app http://10.0.0.5/\n"
                "\tProxyPassReverse /app http://10.0.0.5/\n"
                "\tSecDisableBackendCompression On\n" +
                tls + "</VirtualHost>\n\n");
  EXPECT_EQ(ctx_->TasksDeferred, (std::vector<int>{11, 60, 61}));
}

TEST_F(VWAFScan, UnusableKeysDropTheSite) {
  MakeKeyPair("rsa", "/srv/tls/rsa");
  MakeKeyPair("ec", "/srv/tls/ec");
  std::string out;
  ASSERT_EQ(sandbox::Run({"openssl", "pkey", "-in", "/srv/tls/rsa/key.pem", "-aes256", "-passout",
                          "pass:secret", "-out", "/srv/tls/encrypted.pem"},
                         &out),
            0)
      << out;
  sandbox::WriteFile("/srv/tls/garbage.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  struct Case {
    const char* what;
    std::string key, chain, logged;
  };
  const std::vector<Case> cases = {
      {"another certificate's key", "/srv/tls/ec/key.pem", "", "does not belong to key"},
      {"an encrypted key", "/srv/tls/encrypted.pem", "", "scanApacheVWAFCertChecks:error:"},
      {"a broken key", "/srv/tls/garbage.pem", "", "scanApacheVWAFCertChecks:error:"},
      {"a missing key", "/srv/tls/none.pem", "", "stat /srv/tls/none.pem: " + core::ErrnoText(ENOENT)},
      {"a missing chain", "/srv/tls/rsa/key.pem", "/srv/tls/none.pem", "stat /srv/tls/none.pem"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sandbox::WriteFile(kVWAF, "old\n");
    sandbox::WriteFile(kSites, "[" +
                                   Site(",\"use_ssl\":\"ssl\",\"path_cert\":\"/srv/tls/rsa/cert.pem\","
                                        "\"path_key\":\"" +
                                        c.key + "\",\"path_chain\":\"" + c.chain + "\"") +
                                   "]");
    logger_->lines.clear();
    bool changed = false;
    scanApacheVWAF(*ctx_, changed);
    EXPECT_TRUE(changed);
    EXPECT_FALSE(Exists(kVWAF));  // the only site gone, so the file goes
    EXPECT_NE(Logged().find(c.logged), std::string::npos) << Logged();
    EXPECT_EQ(Logged().find("PRIVATE KEY"), std::string::npos);
  }
}

TEST_F(VWAFScan, SiteFieldsAreValidated) {
  struct Case {
    const char* what;
    std::string fields, field;
  };
  const std::vector<Case> cases = {
      {"blank in the source", ",\"source\":\"shop example\"", "source"},
      {"directive in the source", ",\"source\":\"a.test>\\n</VirtualHost\"", "source"},
      {"address source", ",\"base_type\":\"ip based\",\"source\":\"shop.test\"", "source"},
      {"port zero", ",\"ports\":[\"0\"]", "ports"},
      {"port too big", ",\"ports\":[\"70000\"]", "ports"},
      {"no port", ",\"ports\":[]", "ports"},
      {"relative url", ",\"url\":\"app\"", "url"},
      {"quote in the url", ",\"url\":\"/a\\\"b\"", "url"},
      {"other scheme", ",\"destination\":\"ftp://10.0.0.5\"", "destination"},
      {"no host", ",\"destination\":\"http://\"", "destination"},
      {"relative certificate", ",\"use_ssl\":\"ssl\",\"path_cert\":\"cert.pem\",\"path_key\":\"/k\"", "path_cert"},
      {"tab in the key", ",\"use_ssl\":\"ssl\",\"path_cert\":\"/c\",\"path_key\":\"/k\\tx\"", "path_key"},
  };
  for (const auto& c : cases) {
    sandbox::WriteFile(kSites, "[" + Site(c.fields) + "]");
    logger_->lines.clear();
    bool changed = false;
    scanApacheVWAF(*ctx_, changed);
    EXPECT_FALSE(changed) << c.what;
    EXPECT_FALSE(Exists(kVWAF)) << c.what;
    EXPECT_NE(Logged().find("invalid value for " + c.field), std::string::npos) << c.what << Logged();
  }
  // IPv6 listen addresses are bracketed.
  sandbox::WriteFile(kSites, "[" + Site(",\"base_type\":\"ip\",\"source\":\"::1\",\"ports\":[\"81\"]") + "]");
  bool changed = false;
  scanApacheVWAF(*ctx_, changed);
  EXPECT_NE(sandbox::ReadFile(kVWAF).find("<VirtualHost [::1]:81>\n\t\n"), std::string::npos);
}

TEST_F(VWAFScan, CountedSitesAndBrokenLists) {
  // Skipped: Plesk and local sites. Counted without a block: another use_ssl.
  sandbox::WriteFile(kSites, "[" + Site(",\"base_type\":\"plesk\"") + "," + Site(",\"vwaf_type\":\"local\"") +
                                 "," + Site(",\"use_ssl\":\"maybe\"") + "," +
                                 Site(",\"destination\":\"https://10.0.0.9\"") + "]");
  bool changed = false;
  scanApacheVWAF(*ctx_, changed);
  EXPECT_TRUE(changed);
  const std::string text = sandbox::ReadFile(kVWAF);
  EXPECT_EQ(text, std::string(testing::kTemplateVWAF) +
                      "<VirtualHost *:80 *:8080>\n\tServerName shop.example.com\n\tSSLProxyEngine on\n"
                      "\tProxyPass / https://10.0.0.9\n\tProxyPassReverse / https://10.0.0.9\n"
                      "\tSecDisableBackendCompression On\n</VirtualHost>\n\n");
  EXPECT_TRUE(Apache().TestConfig().ok) << Apache().GetConfigError();

  for (const char* broken : {"{\"source\":\"a\"}", "[{\"ports\":[80]}]", "not json"}) {
    sandbox::WriteFile(kVWAF, text);
    sandbox::WriteFile(kSites, broken);
    changed = false;
    scanApacheVWAF(*ctx_, changed);
    EXPECT_TRUE(changed) << broken;
    EXPECT_FALSE(Exists(kVWAF)) << broken;
  }
  // Nothing listed and no file: no change.
  changed = false;
  scanApacheVWAF(*ctx_, changed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(vwaf::New("/var/quv/etc/none.json").value_or(vwaf::VWAFs{{}}).size(), 1u);
}

TEST_F(VWAFScan, MissingTemplateGivesTheBlocksAlone) {
  ASSERT_EQ(::unlink("/var/quv/data/templates/template.xog_waf.conf"), 0);
  sandbox::WriteFile(kSites, "[" + Site(",\"use_ssl\":\"other\"") + "]");
  bool changed = false;
  scanApacheVWAF(*ctx_, changed);
  EXPECT_EQ(sandbox::ReadFile(kVWAF), "");
  EXPECT_TRUE(LoggedLine("scanApacheVWAF:error:open /var/quv/data/templates/template.xog_waf.conf: " +
                         core::ErrnoText(ENOENT)));
}

TEST_F(VWAFScan, TLSLinesOfSSLConf) {
  auto lines = scanApacheVWAFSSLLines(*ctx_);
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, "SSLProtocol -ALL +TLSv1.2\nSSLHonorCipherOrder On\n");
  ASSERT_EQ(::unlink(kSSL), 0);
  EXPECT_FALSE(scanApacheVWAFSSLLines(*ctx_));
}

}  // namespace
}  // namespace hxscan
