// The HIDS manager's main configuration document: one record per section in a fixed member
// order, read from every "ossec_config" block of the file (repeated sections merged, as the
// manager applies them all) and written back by patching the file: only what a check changed is
// touched, so comments, unknown elements and attributes and the layout stay byte for byte. A file
// that was missing, or could not be read, is rendered whole by the writer's layout.
//
// Values are held and written raw (the file's bytes, never decoded or escaped); every value the
// writer sets passes the dialect check first.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/xml_patch.h"
#include "hids/c_ossec_typedef_client.h"
#include "hids/c_ossec_typedef_manager.h"
#include "hids/c_ossec_typedef_monitoring.h"
#include "hids/c_ossec_typedef_syscheck.h"
#include "hids/c_ossec_typedef_wodle.h"

namespace c_ossec_typedef {

using TConfigLocalFiles = std::vector<TConfigLocalFile>;

// "ossec_config"
struct TConfig {
  TConfigGlobal Global;
  std::optional<TConfigDatabaseOutput> DatabaseOutput;
  TConfigSyscheck Syscheck;
  std::vector<TConfigCommand> Command;
  std::vector<TConfigActiveResponse> ActiveResponse;
  std::vector<TConfigAgentlessXml> Agentless;
  TConfigAlerts Alerts;
  std::optional<TConfigAuth> Auth;
  std::optional<TConfigClient> Client;
  std::optional<TConfigCluster> Cluster;
  std::vector<TConfigEmailAlerts> Email_Alerts;
  std::vector<TConfigIntegration> Integrations;
  std::optional<TConfigLabels> Labels;
  TConfigLocalFiles LocalFile;
  TConfigLogging Logging;
  std::vector<TConfigRemote> Remote;
  std::optional<TConfigReports> Reports;
  std::optional<TConfigRootcheck> Rootcheck;
  TConfigRules Rules;
  std::optional<TConfigRuleset> Ruleset;
  std::optional<TConfigSocket> Socket;
  std::vector<TConfigSyslogOutput> SysLogOutput;
  std::optional<TConfigSca> Sca;
  std::optional<TConfigVulnerabilityDetector> VulnerabilityDetector;
  TConfigWodle Wodle;

  // The file as read and the record as read from it; comparisons ignore it.
  core::xml_patch::Origin<TConfig> Origin;

  bool operator==(const TConfig&) const = default;

  // Reads the file. On success the receiver is replaced by the document read (bytes, element
  // spans and the record as read kept for the writer); on failure it is left as it was and the
  // read or parse error is returned unchanged.
  core::Status FromFile(const std::string& path);
  // The file's new bytes: the read file patched with every change since, or, without one, the
  // whole document rendered. A value the dialect refuses fails naming section and field.
  core::Result<std::string> Render() const;
  // Whether `bytes` are what was read (a patch that changed nothing).
  bool SameAsRead(std::string_view bytes) const;
  // Render, then the safe write (a new file 0640); nothing is written when the bytes are those
  // read. The record is not changed.
  core::Status ToFile(const std::string& path) const;
  // Whether the document holds a secret (a database password, an integration key, cloud keys).
  bool HoldsSecret() const;
};

// The core raw layer's dialect check for one value the writer sets, by its path ("global.email_to")
// and attribute. A refused value gives "value not allowed in ossec.conf: <section>.<field>"; the
// value itself is never shown.
core::Status CheckDialect(std::string_view path, std::string_view attribute, std::string_view value,
                          core::xml_patch::ValueKind kind);

// The writer's options: the dialect check, and the layout's dropped lines for rendered content
// (an empty element of the sections that are left out when empty).
const core::xml_patch::Options& ConfigPatchOptions();

}  // namespace c_ossec_typedef

template <>
struct core::xml::Fields<c_ossec_typedef::TConfig> {
  using T = c_ossec_typedef::TConfig;
  static constexpr auto list = std::tuple{
      xml::Child("global", &T::Global),
      xml::Child("database_output", &T::DatabaseOutput),
      xml::Child("syscheck", &T::Syscheck),
      xml::Child("command", &T::Command),
      xml::Child("active-response", &T::ActiveResponse),
      xml::Child("agentless", &T::Agentless),
      xml::Child("alerts", &T::Alerts),
      xml::Child("auth", &T::Auth),
      xml::Child("client", &T::Client),
      xml::Child("wu_cluster", &T::Cluster),
      xml::Child("email_alerts", &T::Email_Alerts),
      xml::Child("integration", &T::Integrations),
      xml::Child("labels", &T::Labels),
      xml::Child("localfile", &T::LocalFile),
      xml::Child("logging", &T::Logging),
      xml::Child("remote", &T::Remote),
      xml::Child("reports", &T::Reports),
      xml::Child("rootcheck", &T::Rootcheck),
      xml::Child("rules", &T::Rules),
      xml::Child("ruleset", &T::Ruleset),
      xml::Child("socket", &T::Socket),
      xml::Child("syslog_output", &T::SysLogOutput),
      xml::Child("sca", &T::Sca),
      xml::Child("vulnerability-detector", &T::VulnerabilityDetector),
      xml::Child("wodle", &T::Wodle)};
};
