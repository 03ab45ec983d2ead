// The user's rule overrides ("rules.json"): per-rule changes for the web-application firewall and
// the HIDS, switched-off rule files and decoders, firewall engines per virtual host, RBL lists,
// active responses, remote syslog, alert forwarding and archive upload settings. Only read here.
//
// The archive upload entries hold the user's cloud credentials: errors of this package never
// quote the document's text.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "documents/document.h"

namespace documents::rulesuser {

struct WAF_HIDS {
  std::string SettingType;  // "G" global, "V" one virtual host
  std::string RuleType;
  std::string RuleId;
  std::string Vhost;
  std::string Disable;
  std::string Email;
  std::string Level;
  std::string ActiveResponse;
  std::string Log;
  std::string Agent;
  std::string Description;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("setting_type", &WAF_HIDS::SettingType),
                      Field("rule_type", &WAF_HIDS::RuleType),
                      Field("rule_id", &WAF_HIDS::RuleId),
                      Field("vhost", &WAF_HIDS::Vhost, OmitEmpty),
                      Field("disable", &WAF_HIDS::Disable),
                      Field("email", &WAF_HIDS::Email),
                      Field("level", &WAF_HIDS::Level),
                      Field("active_response", &WAF_HIDS::ActiveResponse),
                      Field("log", &WAF_HIDS::Log),
                      Field("agent", &WAF_HIDS::Agent),
                      Field("description", &WAF_HIDS::Description)};
  }
  bool operator==(const WAF_HIDS&) const = default;
};

struct ModByFile {
  std::string Filename;
  bool Enabled = false;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("Filename", &ModByFile::Filename), Field("Enabled", &ModByFile::Enabled)};
  }
  bool operator==(const ModByFile&) const = default;
};

struct ModByDecoder {
  std::string Decoder;
  bool Enabled = false;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("Decoder", &ModByDecoder::Decoder),
                      Field("Enabled", &ModByDecoder::Enabled)};
  }
  bool operator==(const ModByDecoder&) const = default;
};

struct Engine {
  std::string SettingType;
  std::string RuleType;
  std::string Vhost;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("setting_type", &Engine::SettingType),
                      Field("rule_type", &Engine::RuleType), Field("vhost", &Engine::Vhost)};
  }
  bool operator==(const Engine&) const = default;
};

struct RBL {
  std::string SettingType;
  std::string RuleType;
  std::string RBLName;
  std::string AccesslistType;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("setting_type", &RBL::SettingType), Field("rule_type", &RBL::RuleType),
                      Field("rbl_name", &RBL::RBLName),
                      Field("accesslist_type", &RBL::AccesslistType)};
  }
  bool operator==(const RBL&) const = default;
};

struct ActiveResponse {
  std::string Disabled;
  std::string SettingType;
  std::string Key;
  std::string Name;
  std::string Executable;
  std::string Expect;
  std::string TimeoutAllowed;
  std::string Timeout;
  std::string Multiplier;
  std::string Location;
  std::string Level;
  std::vector<std::string> RuleIDs;
  std::string IsTemplateRule;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    using A = ActiveResponse;
    return std::tuple{Field("disabled", &A::Disabled),
                      Field("setting_type", &A::SettingType),
                      Field("key", &A::Key),
                      Field("name", &A::Name),
                      Field("executable", &A::Executable),
                      Field("expect", &A::Expect),
                      Field("timeout_allowed", &A::TimeoutAllowed),
                      Field("timeout", &A::Timeout),
                      Field("multiplier", &A::Multiplier, OmitEmpty),
                      Field("location", &A::Location),
                      Field("level", &A::Level),
                      Field("rules_id", &A::RuleIDs),
                      Field("is_templateRule", &A::IsTemplateRule)};
  }
  bool operator==(const ActiveResponse&) const = default;
};

struct Syslog {
  std::string SettingType;
  std::string RuleType;
  std::string Port;
  std::string Protocol;
  std::vector<std::string> IpsAllowed;
  std::vector<std::string> IpsDenied;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("setting_type", &Syslog::SettingType),
                      Field("rule_type", &Syslog::RuleType), Field("port", &Syslog::Port),
                      Field("protocol", &Syslog::Protocol),
                      Field("ips_allowed", &Syslog::IpsAllowed),
                      Field("ips_denied", &Syslog::IpsDenied)};
  }
  bool operator==(const Syslog&) const = default;
};

struct AlertsOutput {
  std::string SettingType;
  std::string RuleType;
  std::string Server;
  std::string Port;
  std::string Level;
  std::string RuleId;
  std::string Location;
  std::string UseFqdn;
  std::string Format;
  std::vector<std::string> Groups;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    using A = AlertsOutput;
    return std::tuple{Field("setting_type", &A::SettingType), Field("rule_type", &A::RuleType),
                      Field("server", &A::Server),            Field("port", &A::Port),
                      Field("level", &A::Level),              Field("rule_id", &A::RuleId),
                      Field("location", &A::Location),        Field("use_fqdn", &A::UseFqdn),
                      Field("format", &A::Format),            Field("groups", &A::Groups)};
  }
  bool operator==(const AlertsOutput&) const = default;
};

// Archive upload; AccessKey and SecretKey are the user's cloud credentials, never logged.
struct Glacier {
  bool Enabled = false;
  std::string SettingType;
  std::string RuleType;
  std::string ValueName;
  std::string AccessKey;
  std::string SecretKey;
  std::string Region;
  std::string Retention;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("enabled", &Glacier::Enabled),
                      Field("setting_type", &Glacier::SettingType),
                      Field("rule_type", &Glacier::RuleType),
                      Field("value_name", &Glacier::ValueName),
                      Field("access_key", &Glacier::AccessKey),
                      Field("secret_key", &Glacier::SecretKey),
                      Field("region", &Glacier::Region),
                      Field("retention", &Glacier::Retention)};
  }
  bool operator==(const Glacier&) const = default;
};

struct Found {
  bool enabled = false;
  bool exists = false;
  bool operator==(const Found&) const = default;
};

// The document. The lookup maps point into the lists; a copy gets maps of its own.
struct Rules {
  std::vector<rulesuser::Syslog> Syslog;
  std::vector<rulesuser::Glacier> Glacier;
  std::vector<rulesuser::Engine> Engine;
  std::vector<rulesuser::RBL> RBL;
  std::vector<rulesuser::ActiveResponse> AR;
  std::vector<rulesuser::AlertsOutput> AlertsOutput;
  std::vector<ModByFile> ByFile;
  std::vector<ModByDecoder> ByDecoder;
  std::vector<WAF_HIDS> ByRule;
  std::vector<std::string> ByRuleFile;

  // Built by BuildMaps, never stored.
  std::map<std::string, ModByFile*> mFile;
  std::map<std::string, ModByDecoder*> mDecoder;
  std::map<std::string, std::map<std::string, WAF_HIDS*>> mRule;  // host key, then rule id

  Rules() = default;
  Rules(Rules&&) = default;
  Rules& operator=(Rules&&) = default;
  Rules(const Rules& other);
  Rules& operator=(const Rules& other);

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("syslog", &Rules::Syslog, OmitEmpty),
                      Field("glacier", &Rules::Glacier, OmitEmpty),
                      Field("engine", &Rules::Engine, OmitEmpty),
                      Field("rbl", &Rules::RBL, OmitEmpty),
                      Field("active-response", &Rules::AR, OmitEmpty),
                      Field("alerts_output", &Rules::AlertsOutput, OmitEmpty),
                      Field("by_file", &Rules::ByFile, OmitEmpty),
                      Field("by_decoder", &Rules::ByDecoder, OmitEmpty),
                      Field("waf_hids", &Rules::ByRule, OmitEmpty),
                      Field("by_rule_file", &Rules::ByRuleFile, OmitEmpty)};
  }

  // Reads and parses the document, then sets the level of every active response with rule ids
  // to "0". After a type error the other members are filled; the error names no input.
  core::Status FromFile(const std::string& path);
  // mFile, mDecoder and mRule anew from the lists; a later entry of the same key wins.
  void BuildMaps();
  // The Enabled flag of the file's by_file entry, and whether there is one.
  Found IsFileEnabled(std::string_view name) const;
  Found IsDecoderEnabled(std::string_view name) const;
};

// The waf_hids entries of that rule id whose setting type is exactly "G", in document order.
std::vector<WAF_HIDS> GetById(const std::vector<WAF_HIDS>& list, std::string_view rule_id);

// The document with its lookup maps in every case, with the read or parse error: a missing or
// unreadable document gives an empty, usable record.
WithError<Rules> New(const std::string& path);

}  // namespace documents::rulesuser
