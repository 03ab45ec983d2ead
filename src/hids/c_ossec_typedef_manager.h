// Manager and output sections of the HIDS configuration files: one record per section, its
// members bound to XML elements, attributes and text by fixed names (see core/xml.h). Members are
// held exactly as read, in declaration order, which is also the order they are written in.
//
// The database output section has a custom form: it is written only when its host name is set.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "core/xml.h"
#include "core/xml_patch.h"

namespace c_ossec_typedef {

// "global"
struct TConfigGlobal {
  // A default-constructed record has empty strings and a white list without entries, which is the
  // state of a section where nothing has been set.
  std::string EmailNotification;
  std::string EmailTo;
  std::string SMTPServer;
  std::string HELOServer;
  std::string EmailFrom;
  std::string EmailMaxPerHour;
  // A vector, since this element may occur several times in one section; the other members hold
  // one value each.
  std::vector<std::string> WhiteList;
  std::string EmailIdsName;
  std::string CustomAlertOutput;
  std::string Stats;
  std::string LogAll;
  std::string MemorySize;
  std::string HostInformation;
  std::string JsonoutOutput;
  std::string PreludeOutput;
  std::string PicvizOutput;
  std::string PicvizSocket;
  std::string ZeromqOutput;
  std::string ZeromqURI;
  std::string GeoipDbPath;
  // Compares member by member without parsing: an EmailMaxPerHour of "12" and one of "012" make
  // two records differ. WhiteList entries count in their order, so "a", "b" is not equal to "b",
  // "a".
  bool operator==(const TConfigGlobal&) const = default;
};

// "alerts"
struct TConfigAlerts {
  // Both levels are text, so no range is enforced at this point. Convert them before ordering
  // them: as strings, "3" sorts after "12".
  std::string LogAlertLevel;
  std::string EmailAlertLevel;
  std::string UseGeoip;
  bool operator==(const TConfigAlerts&) const = default;
};

// "disconnected_time"
struct TTime {
  // Enabled comes from an attribute and Duration from the text of the same element. An element
  // whose enabled attribute is "yes" and whose text is "1h" gives Enabled "yes" and Duration "1h".
  std::string Enabled;
  std::string Duration;
  bool operator==(const TTime&) const = default;
};

// "force"
struct TForce {
  std::string Enabled;
  // Held by value, so a force record always contains this part, with both strings empty when
  // nothing was set; there is no separate mark for an absent element.
  TTime DisconnectedTime;
  std::string AfterRegistrationTime;
  std::string KeyMismatch;
  bool operator==(const TForce&) const = default;
};

// "auth"
struct TConfigAuth {
  std::string Disabled;
  std::string Port;
  std::string UseSourceIP;
  // Comparing two auth records also compares Force and, through it, DisconnectedTime, so a change
  // of that duration alone makes the whole auth section unequal.
  TForce Force;
  std::string Purge;
  std::string UsePassword;
  std::string SSLAgentCA;
  std::string SSLVerifyHost;
  std::string SSLManagerCert;
  std::string SSLManagerKey;
  std::string SSLAutoNegotiate;
  std::string Ciphers;
  std::string LimitMaxAgents;
  std::string EnrollmentRateLimit;
  bool operator==(const TConfigAuth&) const = default;
};

// "wu_cluster"
struct TConfigCluster {
  std::string NodeType;
  std::string ClientDestPort;
  std::string MasterIP;
  std::string Disabled;
  bool operator==(const TConfigCluster&) const = default;
};

// "command"
struct TConfigCommand {
  std::string Name;
  std::string Executable;
  std::string Expect;
  std::string TimeoutAllowed;
  bool operator==(const TConfigCommand&) const = default;

  // The form of the active-response templates.
  static constexpr auto JsonFields() {
    using core::json::fields::Field;
    // Pairs each JSON key with a pointer to member, so one constant table describes the type
    // without needing an object. The keys are the same four names the XML list uses, but the
    // tables are separate: a member added to one does not appear in the other.
    return std::tuple{Field("name", &TConfigCommand::Name),
                      Field("executable", &TConfigCommand::Executable),
                      Field("expect", &TConfigCommand::Expect),
                      Field("timeout_allowed", &TConfigCommand::TimeoutAllowed)};
  }
};

// "active-response"
struct TConfigActiveResponse {
  std::string Command;
  std::string Location;
  std::string Timeout;
  std::string RepeatedOffenders;
  // RulesID and RulesGroup can hold several values; the other members of this record hold one
  // string each.
  std::vector<std::string> RulesID;
  std::string Disabled;
  std::string AgentID;
  std::vector<std::string> RulesGroup;
  std::string Level;
  std::string MatchKey;  // the template key an entry is replaced by; never in the XML file
  // MatchKey takes part in the comparison although the XML list does not carry it. Two entries
  // with the same command, location and level are therefore unequal if one has the key "a" and the
  // other an empty key.
  bool operator==(const TConfigActiveResponse&) const = default;

  // The form of the active-response templates.
  static constexpr auto JsonFields() {
    using core::json::fields::Field;
    using T = TConfigActiveResponse;
    // Nine keys equal the XML element names of the same members. The tenth, "key", fills MatchKey,
    // so JSON is the form in which that member can be carried.
    return std::tuple{Field("command", &T::Command),     Field("location", &T::Location),
                      Field("timeout", &T::Timeout),     Field("repeated_offenders", &T::RepeatedOffenders),
                      Field("rules_id", &T::RulesID),    Field("disabled", &T::Disabled),
                      Field("agent_id", &T::AgentID),    Field("rules_group", &T::RulesGroup),
                      Field("level", &T::Level),         Field("key", &T::MatchKey)};
  }
};

// "agentless"
struct TConfigAgentlessXml {
  std::string Type;
  std::string Frequency;
  std::string Host;
  std::string State;
  std::string Arguments;
  // From here to Password the members have no entry in the XML list of this type, so a value
  // placed in them does not travel through the file. They still count in operator==.
  std::string NetworkOs;
  std::string AwsGroup;
  std::string SSHKeyName;
  std::string Password;
  bool operator==(const TConfigAgentlessXml&) const = default;
};

// "email_alerts"
struct TConfigEmailAlerts {
  std::string EmailTo;
  std::string Level;
  std::vector<std::string> Group;
  std::vector<std::string> EventLocation;
  std::string Format;
  std::string RuleID;
  // The initializers matter for both flags: a bool without one would be indeterminate in a
  // default-initialized record, and operator== would then read that value. The strings and vectors
  // need none, as they start out empty.
  bool DoNotDelay = false;
  bool DoNotGroup = false;
  bool operator==(const TConfigEmailAlerts&) const = default;
};

// "integration"
struct TConfigIntegration {
  std::string Name;
  std::string HookURL;
  std::string APIKey;
  // Level, RuleID, Group and EventLocation are single strings here, whereas TConfigEmailAlerts
  // holds its Group and EventLocation as vectors. Code that copies between the two types has to
  // join or split the values.
  std::string Level;
  std::string RuleID;
  std::string Group;
  std::string EventLocation;
  std::string AlertFormat;
  std::string MaxLog;
  bool operator==(const TConfigIntegration&) const = default;
};

// "label"
struct TConfigLabelsLabel {
  // Key and Hidden are attributes and Value is the element's text. A label with the key attribute
  // "env" and the text "prod" gives Key "env" and Value "prod", and Hidden has nothing to take.
  std::string Key;
  std::string Hidden;
  std::string Value;
  bool operator==(const TConfigLabelsLabel&) const = default;
};

// "labels"
struct TConfigLabels {
  // Entries keep their order and their duplicates: the type does not merge two labels with the
  // same Key, and a different order makes two records unequal.
  std::vector<TConfigLabelsLabel> Label;
  bool operator==(const TConfigLabels&) const = default;
};

// "log_format"
struct TConfigLoggingLogFormat {
  std::string LogFormat;
  bool operator==(const TConfigLoggingLogFormat&) const = default;
};

// "logging"
struct TConfigLogging {
  // The same name occurs at both levels, as the vector here and as the string inside each entry,
  // so the second format is reached as LogFormat[1].LogFormat.
  std::vector<TConfigLoggingLogFormat> LogFormat;
  bool operator==(const TConfigLogging&) const = default;
};

// "remote"
struct TConfigRemote {
  std::string Connection;
  std::string Port;
  std::string Protocol;
  // The two address lists are independent vectors of plain text. An entry is not parsed by the
  // type, and the same text may stand in both lists.
  std::vector<std::string> AllowedIPs;
  std::vector<std::string> DenyIPs;
  std::string LocalIP;
  std::string IPV6Address;
  bool operator==(const TConfigRemote&) const = default;
};

// "reports"
struct TConfigReports {
  std::string Group;
  std::string Categories;
  std::string Rule;
  std::string Level;
  std::string Location;
  std::string Srcip;
  std::string User;
  std::string Title;
  std::string EmailTo;
  std::string ShowLogs;
  bool operator==(const TConfigReports&) const = default;
};

// "decoder_dir"
struct TConfigRulesDecoderDir {
  // Value is the text of the element and Pattern an attribute on it. An element with the pattern
  // "*.xml" and the text "etc/decoders" gives Pattern "*.xml" and Value "etc/decoders".
  std::string Value;
  std::string Pattern;
  bool operator==(const TConfigRulesDecoderDir&) const = default;
};

// "rule_dir"
struct TConfigRulesRuleDir {
  // The same shape as TConfigRulesDecoderDir but a separate type, so one cannot be assigned to the
  // other and each needs its own Fields list.
  std::string Value;
  std::string Pattern;
  bool operator==(const TConfigRulesRuleDir&) const = default;
};

// "rules"
struct TConfigRules {
  // The two directory records are held by value and exist even when unset, so look at their Value
  // to see whether a directory was given.
  TConfigRulesDecoderDir DecoderDir;
  TConfigRulesRuleDir RuleDir;
  std::string Include;
  std::string Rule;
  std::string Decoder;
  std::vector<std::string> List;
  bool operator==(const TConfigRules&) const = default;
};

// "ruleset"
struct TConfigRuleset {
  // Member for member the same as TConfigRules, yet a distinct type for another section name. The
  // two do not convert to or compare with each other, and a member added to one has to be added to
  // the other by hand if both sections are to accept it.
  TConfigRulesDecoderDir DecoderDir;
  TConfigRulesRuleDir RuleDir;
  std::string Include;
  std::string Rule;
  std::string Decoder;
  std::vector<std::string> List;
  bool operator==(const TConfigRuleset&) const = default;
};

// "socket"
struct TConfigSocket {
  std::string Name;
  std::string Location;
  std::string Mode;
  std::string Prefix;
  bool operator==(const TConfigSocket&) const = default;
};

// "syslog_output"
struct TConfigSyslogOutput {
  std::string Server;
  std::string Port;
  std::string Level;
  std::string Group;
  std::string RuleID;
  std::string Location;
  std::string UseFqdn;
  std::string Format;
  bool operator==(const TConfigSyslogOutput&) const = default;
};

// "database_output"
struct TConfigDatabaseOutput {
  // Hostname decides whether the section appears in the output: while it is empty, the other four
  // members are not written even when they are set. Clearing it is how a patch comes to remove an
  // existing section.
  std::string Hostname;
  std::string Username;
  std::string Password;
  std::string Database;
  std::string DBType;
  bool operator==(const TConfigDatabaseOutput&) const = default;
};

}  // namespace c_ossec_typedef

// Each entry ties an element name to a member pointer, and the lists further down work the same
// way. The specialization is defined outside the namespace by its qualified name; inside its body,
// lookup goes through core::xml and then core, which is why the short xml:: prefix resolves.
template <>
struct core::xml::Fields<c_ossec_typedef::TConfigGlobal> {
  // Several element names do not follow from the member name: EmailMaxPerHour is
  // "email_maxperhour", EmailIdsName "email_idsname", LogAll "logall" and GeoipDbPath "geoipdb".
  // These strings are the file format, so a changed one no longer matches existing files. Only
  // white_list, the vector, is bound without OmitEmpty.
  static constexpr auto list = std::tuple{
      xml::Child("email_notification", &c_ossec_typedef::TConfigGlobal::EmailNotification, xml::OmitEmpty),
      xml::Child("email_to", &c_ossec_typedef::TConfigGlobal::EmailTo, xml::OmitEmpty),
      xml::Child("smtp_server", &c_ossec_typedef::TConfigGlobal::SMTPServer, xml::OmitEmpty),
      xml::Child("helo_server", &c_ossec_typedef::TConfigGlobal::HELOServer, xml::OmitEmpty),
      xml::Child("email_from", &c_ossec_typedef::TConfigGlobal::EmailFrom, xml::OmitEmpty),
      xml::Child("email_maxperhour", &c_ossec_typedef::TConfigGlobal::EmailMaxPerHour, xml::OmitEmpty),
      xml::Child("white_list", &c_ossec_typedef::TConfigGlobal::WhiteList),
      xml::Child("email_idsname", &c_ossec_typedef::TConfigGlobal::EmailIdsName, xml::OmitEmpty),
      xml::Child("custom_alert_output", &c_ossec_typedef::TConfigGlobal::CustomAlertOutput, xml::OmitEmpty),
      xml::Child("stats", &c_ossec_typedef::TConfigGlobal::Stats, xml::OmitEmpty),
      xml::Child("logall", &c_ossec_typedef::TConfigGlobal::LogAll, xml::OmitEmpty),
      xml::Child("memory_size", &c_ossec_typedef::TConfigGlobal::MemorySize, xml::OmitEmpty),
      xml::Child("host_information", &c_ossec_typedef::TConfigGlobal::HostInformation, xml::OmitEmpty),
      xml::Child("jsonout_output", &c_ossec_typedef::TConfigGlobal::JsonoutOutput, xml::OmitEmpty),
      xml::Child("prelude_output", &c_ossec_typedef::TConfigGlobal::PreludeOutput, xml::OmitEmpty),
      xml::Child("picviz_output", &c_ossec_typedef::TConfigGlobal::PicvizOutput, xml::OmitEmpty),
      xml::Child("picviz_socket", &c_ossec_typedef::TConfigGlobal::PicvizSocket, xml::OmitEmpty),
      xml::Child("zeromq_output", &c_ossec_typedef::TConfigGlobal::ZeromqOutput, xml::OmitEmpty),
      xml::Child("zeromq_uri", &c_ossec_typedef::TConfigGlobal::ZeromqURI, xml::OmitEmpty),
      xml::Child("geoipdb", &c_ossec_typedef::TConfigGlobal::GeoipDbPath, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigAlerts> {
  // Empty members are left out, so a record with just LogAlertLevel "3" needs a single child
  // element.
  static constexpr auto list = std::tuple{
      xml::Child("log_alert_level", &c_ossec_typedef::TConfigAlerts::LogAlertLevel, xml::OmitEmpty),
      xml::Child("email_alert_level", &c_ossec_typedef::TConfigAlerts::EmailAlertLevel, xml::OmitEmpty),
      xml::Child("use_geoip", &c_ossec_typedef::TConfigAlerts::UseGeoip, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TTime> {
  // CharData takes no name because it stands for the element's own text. The attribute has no
  // OmitEmpty, unlike the attributes of the label and directory records, so an empty Enabled is
  // not a reason to drop it.
  static constexpr auto list = std::tuple{
      xml::Attr("enabled", &c_ossec_typedef::TTime::Enabled),
      xml::CharData(&c_ossec_typedef::TTime::Duration)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TForce> {
  // disconnected_time is a record and is described by its own list, the one above; C++ requires
  // that specialization to be declared before its first use, so keep the inner type ahead of the
  // outer one. It carries no OmitEmpty, in contrast to the three string children.
  static constexpr auto list = std::tuple{
      xml::Child("enabled", &c_ossec_typedef::TForce::Enabled, xml::OmitEmpty),
      xml::Child("disconnected_time", &c_ossec_typedef::TForce::DisconnectedTime),
      xml::Child("after_registration_time", &c_ossec_typedef::TForce::AfterRegistrationTime, xml::OmitEmpty),
      xml::Child("key_mismatch", &c_ossec_typedef::TForce::KeyMismatch, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigAuth> {
  // force is the one record among the fourteen entries and the one without OmitEmpty. With only
  // Port set, the other twelve strings are left out, while the contents of force follow the TForce
  // list.
  static constexpr auto list = std::tuple{
      xml::Child("disabled", &c_ossec_typedef::TConfigAuth::Disabled, xml::OmitEmpty),
      xml::Child("port", &c_ossec_typedef::TConfigAuth::Port, xml::OmitEmpty),
      xml::Child("use_source_ip", &c_ossec_typedef::TConfigAuth::UseSourceIP, xml::OmitEmpty),
      xml::Child("force", &c_ossec_typedef::TConfigAuth::Force),
      xml::Child("purge", &c_ossec_typedef::TConfigAuth::Purge, xml::OmitEmpty),
      xml::Child("use_password", &c_ossec_typedef::TConfigAuth::UsePassword, xml::OmitEmpty),
      xml::Child("ssl_agent_ca", &c_ossec_typedef::TConfigAuth::SSLAgentCA, xml::OmitEmpty),
      xml::Child("ssl_verify_host", &c_ossec_typedef::TConfigAuth::SSLVerifyHost, xml::OmitEmpty),
      xml::Child("ssl_manager_cert", &c_ossec_typedef::TConfigAuth::SSLManagerCert, xml::OmitEmpty),
      xml::Child("ssl_manager_key", &c_ossec_typedef::TConfigAuth::SSLManagerKey, xml::OmitEmpty),
      xml::Child("ssl_auto_negotiate", &c_ossec_typedef::TConfigAuth::SSLAutoNegotiate, xml::OmitEmpty),
      xml::Child("ciphers", &c_ossec_typedef::TConfigAuth::Ciphers, xml::OmitEmpty),
      xml::Child("limit_maxagents", &c_ossec_typedef::TConfigAuth::LimitMaxAgents, xml::OmitEmpty),
      xml::Child("enrollment_rate_limit", &c_ossec_typedef::TConfigAuth::EnrollmentRateLimit, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigCluster> {
  // ClientDestPort is stored as "client_dst_port". This entry is the only link between the two
  // names, so the member can be renamed freely as long as the string stays.
  static constexpr auto list = std::tuple{
      xml::Child("node_type", &c_ossec_typedef::TConfigCluster::NodeType, xml::OmitEmpty),
      xml::Child("client_dst_port", &c_ossec_typedef::TConfigCluster::ClientDestPort, xml::OmitEmpty),
      xml::Child("master_ip", &c_ossec_typedef::TConfigCluster::MasterIP, xml::OmitEmpty),
      xml::Child("disabled", &c_ossec_typedef::TConfigCluster::Disabled, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigCommand> {
  // expect lacks OmitEmpty, so a command with an empty Expect keeps that element, while an empty
  // name, executable or timeout_allowed is left out.
  static constexpr auto list = std::tuple{
      xml::Child("name", &c_ossec_typedef::TConfigCommand::Name, xml::OmitEmpty),
      xml::Child("executable", &c_ossec_typedef::TConfigCommand::Executable, xml::OmitEmpty),
      xml::Child("expect", &c_ossec_typedef::TConfigCommand::Expect),
      xml::Child("timeout_allowed", &c_ossec_typedef::TConfigCommand::TimeoutAllowed, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigActiveResponse> {
  // Nine entries serve ten members, since MatchKey is not listed. An entry filled from JSON with a
  // key therefore comes back without it after a trip through the XML file. The two vectors are
  // bound without OmitEmpty.
  static constexpr auto list = std::tuple{
      xml::Child("command", &c_ossec_typedef::TConfigActiveResponse::Command, xml::OmitEmpty),
      xml::Child("location", &c_ossec_typedef::TConfigActiveResponse::Location, xml::OmitEmpty),
      xml::Child("timeout", &c_ossec_typedef::TConfigActiveResponse::Timeout, xml::OmitEmpty),
      xml::Child("repeated_offenders", &c_ossec_typedef::TConfigActiveResponse::RepeatedOffenders, xml::OmitEmpty),
      xml::Child("rules_id", &c_ossec_typedef::TConfigActiveResponse::RulesID),
      xml::Child("disabled", &c_ossec_typedef::TConfigActiveResponse::Disabled, xml::OmitEmpty),
      xml::Child("agent_id", &c_ossec_typedef::TConfigActiveResponse::AgentID, xml::OmitEmpty),
      xml::Child("rules_group", &c_ossec_typedef::TConfigActiveResponse::RulesGroup),
      xml::Child("level", &c_ossec_typedef::TConfigActiveResponse::Level, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigAgentlessXml> {
  // type, frequency, host and state have no OmitEmpty and keep their elements even when empty;
  // arguments is the one that may drop out.
  static constexpr auto list = std::tuple{
      xml::Child("type", &c_ossec_typedef::TConfigAgentlessXml::Type),
      xml::Child("frequency", &c_ossec_typedef::TConfigAgentlessXml::Frequency),
      xml::Child("host", &c_ossec_typedef::TConfigAgentlessXml::Host),
      xml::Child("state", &c_ossec_typedef::TConfigAgentlessXml::State),
      xml::Child("arguments", &c_ossec_typedef::TConfigAgentlessXml::Arguments, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigEmailAlerts> {
  // The last two members are bool, so they are bound with Flag and not Child, and SelfClose
  // selects the self-closing form for their elements. The vectors group and event_location carry
  // no OmitEmpty; the remaining strings do.
  static constexpr auto list = std::tuple{
      xml::Child("email_to", &c_ossec_typedef::TConfigEmailAlerts::EmailTo, xml::OmitEmpty),
      xml::Child("level", &c_ossec_typedef::TConfigEmailAlerts::Level, xml::OmitEmpty),
      xml::Child("group", &c_ossec_typedef::TConfigEmailAlerts::Group),
      xml::Child("event_location", &c_ossec_typedef::TConfigEmailAlerts::EventLocation),
      xml::Child("format", &c_ossec_typedef::TConfigEmailAlerts::Format, xml::OmitEmpty),
      xml::Child("rule_id", &c_ossec_typedef::TConfigEmailAlerts::RuleID, xml::OmitEmpty),
      xml::Flag("do_not_delay", &c_ossec_typedef::TConfigEmailAlerts::DoNotDelay, xml::SelfClose),
      xml::Flag("do_not_group", &c_ossec_typedef::TConfigEmailAlerts::DoNotGroup, xml::SelfClose)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigIntegration> {
  // All nine entries are left out when empty, so a default-constructed integration has no child
  // element to write.
  static constexpr auto list = std::tuple{
      xml::Child("name", &c_ossec_typedef::TConfigIntegration::Name, xml::OmitEmpty),
      xml::Child("hook_url", &c_ossec_typedef::TConfigIntegration::HookURL, xml::OmitEmpty),
      xml::Child("api_key", &c_ossec_typedef::TConfigIntegration::APIKey, xml::OmitEmpty),
      xml::Child("level", &c_ossec_typedef::TConfigIntegration::Level, xml::OmitEmpty),
      xml::Child("rule_id", &c_ossec_typedef::TConfigIntegration::RuleID, xml::OmitEmpty),
      xml::Child("group", &c_ossec_typedef::TConfigIntegration::Group, xml::OmitEmpty),
      xml::Child("event_location", &c_ossec_typedef::TConfigIntegration::EventLocation, xml::OmitEmpty),
      xml::Child("alert_format", &c_ossec_typedef::TConfigIntegration::AlertFormat, xml::OmitEmpty),
      xml::Child("max_log", &c_ossec_typedef::TConfigIntegration::MaxLog, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigLabelsLabel> {
  // Both attributes disappear when empty, so a label with Key "env", an empty Hidden and Value
  // "prod" carries the key attribute alone next to its text.
  static constexpr auto list = std::tuple{
      xml::Attr("key", &c_ossec_typedef::TConfigLabelsLabel::Key, xml::OmitEmpty),
      xml::Attr("hidden", &c_ossec_typedef::TConfigLabelsLabel::Hidden, xml::OmitEmpty),
      xml::CharData(&c_ossec_typedef::TConfigLabelsLabel::Value)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigLabels> {
  // The vector holds records, so each entry is described by the TConfigLabelsLabel list above,
  // which must stay declared before this one is used.
  static constexpr auto list = std::tuple{
      xml::Child("label", &c_ossec_typedef::TConfigLabels::Label)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigLoggingLogFormat> {
  // The only content is the element's text, so there is no name to give; the name "log_format"
  // comes from the list of the enclosing record.
  static constexpr auto list = std::tuple{
      xml::CharData(&c_ossec_typedef::TConfigLoggingLogFormat::LogFormat)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigLogging> {
  // The element name given here applies to each entry of the vector, and the text of that element
  // lands in the entry's own LogFormat.
  static constexpr auto list = std::tuple{
      xml::Child("log_format", &c_ossec_typedef::TConfigLogging::LogFormat)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigRemote> {
  // The address lists use hyphens, "allowed-ips" and "denied-ips", where the other names here use
  // underscores or a single word. DenyIPs maps to "denied-ips" and IPV6Address to "ipv6", so
  // neither can be derived from its member name.
  static constexpr auto list = std::tuple{
      xml::Child("connection", &c_ossec_typedef::TConfigRemote::Connection, xml::OmitEmpty),
      xml::Child("port", &c_ossec_typedef::TConfigRemote::Port, xml::OmitEmpty),
      xml::Child("protocol", &c_ossec_typedef::TConfigRemote::Protocol, xml::OmitEmpty),
      xml::Child("allowed-ips", &c_ossec_typedef::TConfigRemote::AllowedIPs),
      xml::Child("denied-ips", &c_ossec_typedef::TConfigRemote::DenyIPs),
      xml::Child("local_ip", &c_ossec_typedef::TConfigRemote::LocalIP, xml::OmitEmpty),
      xml::Child("ipv6", &c_ossec_typedef::TConfigRemote::IPV6Address, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigReports> {
  // The rule filter is called "rule" in this section, while the alert, integration and syslog
  // sections use "rule_id". ShowLogs is written as one word, "showlogs".
  static constexpr auto list = std::tuple{
      xml::Child("group", &c_ossec_typedef::TConfigReports::Group, xml::OmitEmpty),
      xml::Child("categories", &c_ossec_typedef::TConfigReports::Categories, xml::OmitEmpty),
      xml::Child("rule", &c_ossec_typedef::TConfigReports::Rule, xml::OmitEmpty),
      xml::Child("level", &c_ossec_typedef::TConfigReports::Level, xml::OmitEmpty),
      xml::Child("location", &c_ossec_typedef::TConfigReports::Location, xml::OmitEmpty),
      xml::Child("srcip", &c_ossec_typedef::TConfigReports::Srcip, xml::OmitEmpty),
      xml::Child("user", &c_ossec_typedef::TConfigReports::User, xml::OmitEmpty),
      xml::Child("title", &c_ossec_typedef::TConfigReports::Title, xml::OmitEmpty),
      xml::Child("email_to", &c_ossec_typedef::TConfigReports::EmailTo, xml::OmitEmpty),
      xml::Child("showlogs", &c_ossec_typedef::TConfigReports::ShowLogs, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigRulesDecoderDir> {
  // The text comes first in this tuple and the attribute second, following the declaration order
  // of the struct; TTime has them the other way round. An empty Pattern leaves the attribute out.
  static constexpr auto list = std::tuple{
      xml::CharData(&c_ossec_typedef::TConfigRulesDecoderDir::Value),
      xml::Attr("pattern", &c_ossec_typedef::TConfigRulesDecoderDir::Pattern, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigRulesRuleDir> {
  static constexpr auto list = std::tuple{
      xml::CharData(&c_ossec_typedef::TConfigRulesRuleDir::Value),
      xml::Attr("pattern", &c_ossec_typedef::TConfigRulesRuleDir::Pattern, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigRules> {
  // The directory records have lists of their own above and carry no OmitEmpty, and neither does
  // the vector behind "list". Only the three plain strings are dropped when empty.
  static constexpr auto list = std::tuple{
      xml::Child("decoder_dir", &c_ossec_typedef::TConfigRules::DecoderDir),
      xml::Child("rule_dir", &c_ossec_typedef::TConfigRules::RuleDir),
      xml::Child("include", &c_ossec_typedef::TConfigRules::Include, xml::OmitEmpty),
      xml::Child("rule", &c_ossec_typedef::TConfigRules::Rule, xml::OmitEmpty),
      xml::Child("decoder", &c_ossec_typedef::TConfigRules::Decoder, xml::OmitEmpty),
      xml::Child("list", &c_ossec_typedef::TConfigRules::List)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigRuleset> {
  // Repeats the entries of the TConfigRules list with pointers into TConfigRuleset. A pointer to a
  // member of one type cannot be used with the other, so the list cannot be shared.
  static constexpr auto list = std::tuple{
      xml::Child("decoder_dir", &c_ossec_typedef::TConfigRuleset::DecoderDir),
      xml::Child("rule_dir", &c_ossec_typedef::TConfigRuleset::RuleDir),
      xml::Child("include", &c_ossec_typedef::TConfigRuleset::Include, xml::OmitEmpty),
      xml::Child("rule", &c_ossec_typedef::TConfigRuleset::Rule, xml::OmitEmpty),
      xml::Child("decoder", &c_ossec_typedef::TConfigRuleset::Decoder, xml::OmitEmpty),
      xml::Child("list", &c_ossec_typedef::TConfigRuleset::List)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigSocket> {
  static constexpr auto list = std::tuple{
      xml::Child("name", &c_ossec_typedef::TConfigSocket::Name, xml::OmitEmpty),
      xml::Child("location", &c_ossec_typedef::TConfigSocket::Location, xml::OmitEmpty),
      xml::Child("mode", &c_ossec_typedef::TConfigSocket::Mode, xml::OmitEmpty),
      xml::Child("prefix", &c_ossec_typedef::TConfigSocket::Prefix, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigSyslogOutput> {
  // The section holds one server per record; several servers need several TConfigSyslogOutput
  // values. Each of the eight entries is left out when empty.
  static constexpr auto list = std::tuple{
      xml::Child("server", &c_ossec_typedef::TConfigSyslogOutput::Server, xml::OmitEmpty),
      xml::Child("port", &c_ossec_typedef::TConfigSyslogOutput::Port, xml::OmitEmpty),
      xml::Child("level", &c_ossec_typedef::TConfigSyslogOutput::Level, xml::OmitEmpty),
      xml::Child("group", &c_ossec_typedef::TConfigSyslogOutput::Group, xml::OmitEmpty),
      xml::Child("rule_id", &c_ossec_typedef::TConfigSyslogOutput::RuleID, xml::OmitEmpty),
      xml::Child("location", &c_ossec_typedef::TConfigSyslogOutput::Location, xml::OmitEmpty),
      xml::Child("use_fqdn", &c_ossec_typedef::TConfigSyslogOutput::UseFqdn, xml::OmitEmpty),
      xml::Child("format", &c_ossec_typedef::TConfigSyslogOutput::Format, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<c_ossec_typedef::TConfigDatabaseOutput> {
  // In a full write the OmitEmpty on hostname never comes into play, because Codec::Write returns
  // before it reaches the fields when that member is empty. DBType is stored as "type".
  static constexpr auto list = std::tuple{
      xml::Child("hostname", &c_ossec_typedef::TConfigDatabaseOutput::Hostname, xml::OmitEmpty),
      xml::Child("username", &c_ossec_typedef::TConfigDatabaseOutput::Username, xml::OmitEmpty),
      xml::Child("password", &c_ossec_typedef::TConfigDatabaseOutput::Password, xml::OmitEmpty),
      xml::Child("database", &c_ossec_typedef::TConfigDatabaseOutput::Database, xml::OmitEmpty),
      xml::Child("type", &c_ossec_typedef::TConfigDatabaseOutput::DBType, xml::OmitEmpty)};
};

// The database output section is written only when its host name is set; it is read by the
// ordinary rules.
template <>
struct core::xml::Codec<c_ossec_typedef::TConfigDatabaseOutput> {
  // Fills the value from the field list without testing Hostname. A section that has a username
  // but no host name is thus read normally, yet writing the same value back produces nothing.
  static Status Read(const Node& element, c_ossec_typedef::TConfigDatabaseOutput& value);
  // An empty Hostname returns a default Status with the writer untouched. The specialization is
  // declared in this header because C++ requires it to be visible before the first use that would
  // otherwise instantiate the general template.
  static Status Write(Writer& w, std::string_view name,
                      const c_ossec_typedef::TConfigDatabaseOutput& value);
};

template <>
struct core::xml_patch::PatchForm<c_ossec_typedef::TConfigDatabaseOutput> {
  using T = c_ossec_typedef::TConfigDatabaseOutput;
  // Chooses between three cases: insert when the parents have no child of this name, remove all
  // such children when the new host name is empty, and otherwise patch field by field from old to
  // now. Changing Hostname from "db1" to empty with two sections present removes both.
  static Status Apply(Patch& p, const Occurrences& parents, const Element* place,
                      std::string_view name, std::string_view path, const T& old, const T& now);
  // Follows the rule of Write: an empty Hostname succeeds at once, and otherwise the outcome is
  // that of the general value check over the record.
  static Status Check(const Options& options, std::string_view path, const T& value);
};
