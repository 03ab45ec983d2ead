/*
 * Brings the auth section of the configuration in memory into line with the product's template and
 * settings. scanAuth reads the template, creates the section if there is none and passes both to
 * ApplyAuth, which sets the members one by one and returns whether one of them differed. Refused
 * values come back as messages to be logged, and their members keep what they had. No file is
 * written here; a difference only raises the run's changes_made flag.
 */
#include "hids/c_ossec_auth.h"

#include <fmt/format.h>

#include "core/quv_config.h"
#include "hids/c_ossec_steps.h"

namespace c_ossec {

namespace {

using c_ossec_typedef::TConfigAuth;

// Reports whether the value differed. Callers gather this with |=, which always evaluates the
// call; a short-circuiting || would skip the assignments after the first change.
bool Set(std::string& member, const std::string& value) {
  if (member == value) return false;
  member = value;
  return true;
}

// A setting and the members it feeds, by their names in ossec.conf.
struct Row {
  const char* setting;
  std::vector<std::pair<const char*, std::string TConfigAuth::*>> plain;
  std::vector<std::pair<const char*, std::string c_ossec_typedef::TForce::*>> force;
  // Null for a setting that has no counterpart under the disconnected time.
  std::string c_ossec_typedef::TTime::* disconnected = nullptr;
};

// Each row needs an entry in plain or force, because ApplyAuth takes the first one's name for its
// messages. Pointers to members let one static table serve any TConfigAuth object.
const std::vector<Row>& Rows() {
  using c_ossec_typedef::TForce;
  using c_ossec_typedef::TTime;
  static const std::vector<Row> rows = {
      {"OSSEC_AUTHD_DISABLED", {{"disabled", &TConfigAuth::Disabled}}, {}},
      {"OSSEC_AUTHD_PORT", {{"port", &TConfigAuth::Port}}, {}},
      {"OSSEC_AUTHD_USE_SOURCE_IP", {{"use_source_ip", &TConfigAuth::UseSourceIP}}, {}},
      {"OSSEC_AUTHD_FORCE_INSERT", {}, {{"enabled", &TForce::Enabled}}, &TTime::Enabled},
      {"OSSEC_AUTHD_FORCE_TIME", {}, {{"after_registration_time", &TForce::AfterRegistrationTime}},
       &TTime::Duration},
      {"OSSEC_AUTHD_KEY_MISMATCH", {}, {{"key_mismatch", &TForce::KeyMismatch}}},
      {"OSSEC_AUTHD_PURGE", {{"purge", &TConfigAuth::Purge}}, {}},
      {"OSSEC_AUTHD_USE_PASSWORD", {{"use_password", &TConfigAuth::UsePassword}}, {}},
      {"OSSEC_AUTHD_ENROLLMENT_RATE_LIMIT", {{"enrollment_rate_limit", &TConfigAuth::EnrollmentRateLimit}}, {}},
  };
  return rows;
}

// The certificate's base name goes into a path below the product's directory: a name, never a
// path of its own.
core::Status CertificateAllowed(std::string_view name) {
  // With the slash excluded, "web" can only become web.crt and web.key directly inside the
  // certificate directory.
  if (name.find('/') != std::string_view::npos || name == "." || name == "..")
    return core::Fail("value not allowed in ossec.conf: auth.ssl_manager_cert");
  return ValueAllowed("auth.ssl_manager_cert", name);
}

}  // namespace

// Template values and settings feed separate members, so neither overwrites the other. A refused
// value does not stop the rest from being applied.
bool ApplyAuth(TConfigAuth& auth, const TConfigAuth& tmpl, const SettingFunc& setting,
               std::vector<std::string>& refused) {
  bool changed = false;
  changed |= Set(auth.SSLAgentCA, tmpl.SSLAgentCA);
  changed |= Set(auth.SSLVerifyHost, tmpl.SSLVerifyHost);
  std::string certificate = setting("QUVWEB_CERTIFICATE");
  if (auto s = CertificateAllowed(certificate); !s) {
    refused.push_back(s.error().text());
  } else {
    // Certificate and key come from the same name and are set together, so a refused name leaves
    // the old pair intact.
    std::string base = fmt::format("{}/{}", kWebCertificateDir, certificate);
    changed |= Set(auth.SSLManagerCert, base + ".crt");
    changed |= Set(auth.SSLManagerKey, base + ".key");
  }
  changed |= Set(auth.SSLAutoNegotiate, tmpl.SSLAutoNegotiate);
  changed |= Set(auth.Ciphers, tmpl.Ciphers);
  changed |= Set(auth.LimitMaxAgents, tmpl.LimitMaxAgents);
  for (const Row& row : Rows()) {
    std::string value = setting(row.setting);
    std::string field = row.plain.empty() ? fmt::format("auth.force.{}", row.force.front().first)
                                          : fmt::format("auth.{}", row.plain.front().first);
    // Checked before the row's first assignment: a row can feed several members, and a refusal
    // must leave them all unchanged. OSSEC_AUTHD_FORCE_TIME, for one, sets both
    // after_registration_time and the disconnected duration.
    if (auto s = ValueAllowed(field, value); !s) {
      refused.push_back(s.error().text());
      continue;
    }
    for (const auto& [name, member] : row.plain) changed |= Set(auth.*member, value);
    for (const auto& [name, member] : row.force) changed |= Set(auth.Force.*member, value);
    if (row.disconnected) changed |= Set(auth.Force.DisconnectedTime.*row.disconnected, value);
  }
  return changed;
}

void scanAuth(TScanRun& run) {
  TConfigAuth tmpl;
  if (auto e = ReadSectionTemplate(kAuthTemplate, "auth", tmpl)) {
    // The format is picked at run time, so fmt needs the runtime wrapper; the read flag tells a
    // file that could not be read from one that could not be parsed.
    run.Error(fmt::format(fmt::runtime(e->read ? "c_ossec.scan_auth template read err: {}" : "c_ossec.scan_auth template unmarshal err: {}"),
                          e->error.text()));
    return;
  }
  // Only now: a template that could not be had leaves the document as read.
  if (!run.config.Auth) run.config.Auth.emplace();
  std::vector<std::string> refused;
  bool changed = ApplyAuth(*run.config.Auth, tmpl, [](std::string_view k) { return quv_config::QUVConfig().Get(k); },
                           refused);
  for (const std::string& why : refused) run.Error(fmt::format("c_ossec.scan_auth:error:{}", why));
  // Only ever raised, never cleared, since the flag belongs to the whole run and another step may
  // have set it.
  if (changed) run.changes_made = true;
}

}  // namespace c_ossec
