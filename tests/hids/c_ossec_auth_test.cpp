/*
 * Checks how the auth section of ossec.conf is brought in line with the product's settings and a
 * template. The fixture writes the template, fills the global settings, loads a configuration and
 * runs scanAuth, which edits the loaded document in memory and raises a change flag. The tests
 * then compare the rendered text or single fields, together with the collected log. A second run
 * over the written result must change nothing. One test calls ApplyAuth directly to try
 * certificate names without loading a file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/quv_config.h"
#include "hids/c_ossec_auth.h"
#include "hids/c_ossec_steps.h"
#include "support/sandbox.h"

using namespace c_ossec;

namespace {

const std::string kConf = "/var/ossec/etc/ossec.conf";

std::string Data(const std::string& name) {
  return sandbox::ReadFile(sandbox::SourceDir() + "/tests/hids/data/sections/" + name);
}

// `text` with each (old, new) line replaced; an empty new line drops the line.
std::string Edited(std::string text, const std::vector<std::pair<std::string, std::string>>& edits) {
  // The edits apply one after another, and each takes the first match in the text as changed so
  // far. The newline is part of what is replaced, which is why an empty replacement removes the
  // line without leaving a blank one. A line that is not found fails the test but lets the rest go
  // on; ASSERT is not possible in a function that returns a value.
  for (const auto& [from, to] : edits) {
    auto at = text.find(from + "\n");
    EXPECT_NE(at, std::string::npos) << from;
    if (at == std::string::npos) continue;
    text.replace(at, from.size() + 1, to.empty() ? "" : to + "\n");
  }
  return text;
}

// The baseline that SetUp loads. Tests override single keys on top of it, and the empty rate limit
// is deliberate: it means the element should not exist.
const std::map<std::string, std::string> kSettings = {
    {"OSSEC_AUTHD_DISABLED", "no"},        {"OSSEC_AUTHD_PORT", "1515"},
    {"OSSEC_AUTHD_USE_SOURCE_IP", "no"},   {"OSSEC_AUTHD_FORCE_INSERT", "yes"},
    {"OSSEC_AUTHD_FORCE_TIME", "0"},       {"OSSEC_AUTHD_KEY_MISMATCH", "yes"},
    {"OSSEC_AUTHD_PURGE", "yes"},          {"OSSEC_AUTHD_USE_PASSWORD", "no"},
    {"OSSEC_AUTHD_ENROLLMENT_RATE_LIMIT", ""}, {"QUVWEB_CERTIFICATE", "web01"},
};

class AuthScan : public sandbox::Test {
 protected:
  c_ossec_typedef::TConfig config;
  bool changes = false;
  std::unique_ptr<protocol::Interaction> ctx;
  std::vector<std::string> log;

  // The settings live in a process-wide object, so they are reset before the baseline goes in;
  // otherwise a key overridden by one test would still hold in the next.
  void SetUp() override {
    sandbox::Test::SetUp();
    quv_config::ResetQUVConfig();
    Settings(kSettings);
    ctx = protocol::NewInteractionInternal(false, nullptr, nullptr);
    ctx->Modes.Fix = true;
    sandbox::WriteFile(kAuthTemplate, Data("template.ossec.auth.xml"));
  }
  void Settings(const std::map<std::string, std::string>& values) {
    for (const auto& [k, v] : values) quv_config::QUVConfig().Values[k] = v;
  }
  // The ASSERT returns from this helper only, so after a failed load the test carries on with
  // whatever config holds.
  void Load(const std::string& text) {
    sandbox::WriteFile(kConf, text);
    ASSERT_TRUE(config.FromFile(kConf));
  }
  void Scan() {
    changes = false;
    log.clear();
    // The run works on the fixture's own flag and document, which is how the tests see the outcome
    // after scanAuth returns. Log lines are stored as a letter and level in front of the text, so
    // "E0:" is an error at level 0.
    TScanRun run{*ctx, changes, config};
    run.error_log = [this](int l, std::string_view m) { log.push_back("E" + std::to_string(l) + ":" + std::string(m)); };
    run.debug_log = [this](int l, std::string_view m) { log.push_back("D" + std::to_string(l) + ":" + std::string(m)); };
    scanAuth(run);
  }
  std::string Rendered() const {
    auto bytes = config.Render();
    EXPECT_TRUE(bytes) << bytes.error().text();
    return bytes ? *bytes : std::string();
  }
};

// Traces one settings change into the file: FORCE_TIME "0" lands in both time elements, with the
// enabled attribute of disconnected_time kept, and the certificate name "web01" becomes two paths.
// The empty rate limit drops its element, and limit_maxagents, which no setting names, is added.
TEST_F(AuthScan, FixRunSetsTheSectionThenChangesNothing) {
  const std::string before = Data("auth-ossec.conf");
  Load(before);
  Scan();
  EXPECT_TRUE(changes);
  EXPECT_TRUE(log.empty()) << log.front();
  const std::string want = Edited(before, {
      {"    <use_source_ip>yes</use_source_ip>", "    <use_source_ip>no</use_source_ip>"},
      {"      <disconnected_time enabled=\"yes\">1h</disconnected_time>",
       "      <disconnected_time enabled=\"yes\">0</disconnected_time>"},
      {"      <after_registration_time>1h</after_registration_time>",
       "      <after_registration_time>0</after_registration_time>"},
      {"    <ssl_manager_cert>etc/sslmanager.cert</ssl_manager_cert>",
       "    <ssl_manager_cert>/var/quv/etc/.ssl/web01.crt</ssl_manager_cert>"},
      {"    <ssl_manager_key>etc/sslmanager.key</ssl_manager_key>",
       "    <ssl_manager_key>/var/quv/etc/.ssl/web01.key</ssl_manager_key>"},
      {"    <enrollment_rate_limit>10</enrollment_rate_limit>", "    <limit_maxagents>yes</limit_maxagents>"},
  });
  // The whole text is compared, so a lost comment, a moved element or changed indentation
  // elsewhere in the file fails as well.
  EXPECT_EQ(Rendered(), want);

  // The next run starts from the file as written.
  sandbox::WriteFile(kConf, want);
  // A fresh config makes the second run depend only on the written text, not on anything left over
  // from the first.
  config = {};
  ASSERT_TRUE(config.FromFile(kConf));
  Scan();
  EXPECT_FALSE(changes);
  EXPECT_TRUE(config.SameAsRead(Rendered()));
}

// With no auth section to start from, values come from two places: the force time from the
// settings, and the ciphers, for which there is no setting, from the template.
TEST_F(AuthScan, MissingSectionIsAddedFromTemplateAndSettings) {
  Load("<ossec_config>\n</ossec_config>\n");
  Scan();
  EXPECT_TRUE(changes);
  ASSERT_TRUE(config.Auth);
  EXPECT_EQ(config.Auth->Port, "1515");
  EXPECT_EQ(config.Auth->Force.Enabled, "yes");
  EXPECT_EQ(config.Auth->Force.DisconnectedTime.Enabled, "yes");
  EXPECT_EQ(config.Auth->Force.DisconnectedTime.Duration, "0");
  EXPECT_EQ(config.Auth->Ciphers, "HIGH:!ADH:!EXP:!MD5:!RC4:!3DES:!CAMELLIA:@STRENGTH");
  EXPECT_EQ(config.Auth->EnrollmentRateLimit, "");
}

// A template that cannot be had leaves the document as read: no empty section is added.
TEST_F(AuthScan, TemplateFailuresLeaveTheDocument) {
  // "other root" is well-formed XML whose root is not auth; it must fail like broken XML, or a
  // template for another section would quietly yield an auth section without values.
  struct Case {
    const char* name;
    std::string tmpl;  // empty: no file
    std::string log;
  } cases[] = {
      {"missing", "", "E0:c_ossec.scan_auth template read err: "},
      {"broken", "<auth><port>1</auth>", "E0:c_ossec.scan_auth template unmarshal err: "},
      {"other root", "<cluster></cluster>", "E0:c_ossec.scan_auth template unmarshal err: "},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(kAuthTemplate);
    if (!c.tmpl.empty()) sandbox::WriteFile(kAuthTemplate, c.tmpl);
    config = {};
    Load("<ossec_config>\n</ossec_config>\n");
    Scan();
    EXPECT_FALSE(changes) << c.name;
    EXPECT_FALSE(config.Auth) << c.name;
    ASSERT_EQ(log.size(), 1u) << c.name;
    // rfind with position 0 can match only at the very start, so this is a starts-with test. The
    // text after the prefix comes from the file system or the parser.
    EXPECT_EQ(log[0].rfind(c.log, 0), 0u) << c.name << ": " << log[0];
  }
}

// The certificate's name becomes a path below the product's directory; anything that would make
// it another path leaves both elements as they are.
TEST_F(AuthScan, CertificateNames) {
  struct Case {
    std::string name;
    std::string cert, key;  // empty: refused, elements kept
  } cases[] = {
      {"web01", "/var/quv/etc/.ssl/web01.crt", "/var/quv/etc/.ssl/web01.key"},
      {"", "/var/quv/etc/.ssl/.crt", "/var/quv/etc/.ssl/.key"},
      {"a.b-c", "/var/quv/etc/.ssl/a.b-c.crt", "/var/quv/etc/.ssl/a.b-c.key"},
      {"../../../etc/shadow", "", ""},
      {"sub/web", "", ""},
      {".", "", ""},
      {"..", "", ""},
      {"we<b", "", ""},
      {"web\n01", "", ""},
  };
  // Both elements are judged together: a refused name leaves the certificate and the key as they
  // were, so the pair never gets out of step, and one entry is reported for the two. An empty name
  // is accepted and yields ".crt" and ".key".
  for (const Case& c : cases) {
    Settings({{"QUVWEB_CERTIFICATE", c.name}});
    c_ossec_typedef::TConfigAuth auth;
    auth.SSLManagerCert = "old.crt";
    auth.SSLManagerKey = "old.key";
    std::vector<std::string> refused;
    // The template argument is an empty section, so the paths checked below can come only from the
    // setting. Refusals are collected in the vector, not logged here.
    ApplyAuth(auth, {}, [](std::string_view k) { return quv_config::QUVConfig().Get(k); }, refused);
    if (c.cert.empty()) {
      EXPECT_EQ(auth.SSLManagerCert, "old.crt") << c.name;
      EXPECT_EQ(auth.SSLManagerKey, "old.key") << c.name;
      EXPECT_EQ(refused, std::vector<std::string>{"value not allowed in ossec.conf: auth.ssl_manager_cert"}) << c.name;
    } else {
      EXPECT_EQ(auth.SSLManagerCert, c.cert) << c.name;
      EXPECT_EQ(auth.SSLManagerKey, c.key) << c.name;
      EXPECT_TRUE(refused.empty()) << c.name;
    }
  }
}

TEST_F(AuthScan, EmptyRateLimitRemovesOnlyWhatIsThere) {
  // Everything else already as the settings and the template say.
  const std::string settled =
      "<ossec_config>\n  <auth>\n    <disabled>no</disabled>\n    <port>1515</port>\n"
      "    <use_source_ip>no</use_source_ip>\n    <force>\n      <enabled>yes</enabled>\n"
      "      <disconnected_time enabled=\"yes\">0</disconnected_time>\n"
      "      <after_registration_time>0</after_registration_time>\n      <key_mismatch>yes</key_mismatch>\n"
      "    </force>\n    <purge>yes</purge>\n    <use_password>no</use_password>\n"
      "    <ciphers>HIGH:!ADH:!EXP:!MD5:!RC4:!3DES:!CAMELLIA:@STRENGTH</ciphers>\n"
      "    <ssl_verify_host>no</ssl_verify_host>\n"
      "    <ssl_manager_cert>/var/quv/etc/.ssl/web01.crt</ssl_manager_cert>\n"
      "    <ssl_manager_key>/var/quv/etc/.ssl/web01.key</ssl_manager_key>\n"
      "    <ssl_auto_negotiate>no</ssl_auto_negotiate>\n    <limit_maxagents>yes</limit_maxagents>\n";
  // The first document lacks the rate limit element and the setting is empty, so there is nothing
  // to remove and no change may be reported. The second differs only by that element, placed last
  // in the section, and after the scan must render exactly like the first.
  Load(settled + "  </auth>\n</ossec_config>\n");
  Scan();
  EXPECT_FALSE(changes);

  config = {};
  Load(settled + "    <enrollment_rate_limit>5</enrollment_rate_limit>\n  </auth>\n</ossec_config>\n");
  Scan();
  EXPECT_TRUE(changes);
  EXPECT_EQ(Rendered(), settled + "  </auth>\n</ossec_config>\n");
}

// A setting that may not enter ossec.conf keeps its element and is logged by field, never by
// value; the other settings still apply, and the document still renders.
TEST_F(AuthScan, RefusedSettingKeepsItsElement) {
  // One value would close the port element early and the other holds a line break. The remaining
  // settings keep their baseline values.
  Settings({{"OSSEC_AUTHD_PORT", "1515</port><x>"}, {"OSSEC_AUTHD_FORCE_TIME", "1\n2"}});
  Load(Data("auth-ossec.conf"));
  Scan();
  EXPECT_TRUE(changes);
  EXPECT_EQ(config.Auth->Port, "1515");
  EXPECT_EQ(config.Auth->Force.DisconnectedTime.Duration, "1h");
  EXPECT_EQ(config.Auth->Force.AfterRegistrationTime, "1h");
  EXPECT_EQ(config.Auth->UseSourceIP, "no");
  // The force time feeds two elements but is reported once, under after_registration_time. The
  // exact list also shows that neither the values nor any further lines are logged.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "E0:c_ossec.scan_auth:error:value not allowed in ossec.conf: auth.port",
                     "E0:c_ossec.scan_auth:error:value not allowed in ossec.conf: auth.force.after_registration_time"}));
  EXPECT_TRUE(config.Render());
}

}  // namespace
