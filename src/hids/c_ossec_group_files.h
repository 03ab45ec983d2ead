// A group's side files: firewall backend, active-response white list, auditd logging, retention,
// nightly update scope, and the agent firewall document (the only one written here, created with
// two default policies when missing).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace c_ossec {

inline constexpr const char* kAgentsRoot = "/var/quv/etc/agents";
inline constexpr const char* kSharedRoot = "/var/ossec/etc/shared";

struct TRetentionPolicy {
  std::string Enabled;
  std::string Value;
  std::string Unit;
  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("enabled", &TRetentionPolicy::Enabled), Field("value", &TRetentionPolicy::Value),
                      Field("unit", &TRetentionPolicy::Unit)};
  }
  bool operator==(const TRetentionPolicy&) const = default;
};

struct TGroupNightlyUpdateConfig {
  bool OSSECEnabled = false;
  bool SystemAntivirusEnabled = false;
  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("ossec_enabled", &TGroupNightlyUpdateConfig::OSSECEnabled),
                      Field("system_antivirus_enabled", &TGroupNightlyUpdateConfig::SystemAntivirusEnabled)};
  }
  bool operator==(const TGroupNightlyUpdateConfig&) const = default;
};

struct TAuditdGroupPolicy {
  std::string AuthoritativeLogging;
  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("authoritative_logging", &TAuditdGroupPolicy::AuthoritativeLogging)};
  }
  bool operator==(const TAuditdGroupPolicy&) const = default;
};

struct AgentFirewallPolicy {
  std::string ID, Chain, Policy;
  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    using T = AgentFirewallPolicy;
    return std::tuple{Field("id", &T::ID), Field("chain", &T::Chain), Field("policy", &T::Policy)};
  }
  bool operator==(const AgentFirewallPolicy&) const = default;
};
struct AgentFirewallRule {
  std::string ID, Action, Protocol, Port, Direction;
  std::vector<std::string> Source, Destination;
  std::string Log;
  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    using T = AgentFirewallRule;
    return std::tuple{Field("id", &T::ID),         Field("action", &T::Action),
                      Field("protocol", &T::Protocol), Field("port", &T::Port),
                      Field("direction", &T::Direction), Field("source", &T::Source),
                      Field("destination", &T::Destination), Field("log", &T::Log)};
  }
  bool operator==(const AgentFirewallRule&) const = default;
};
struct AgentFirewallAccess {
  std::string IP;
  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("ip", &AgentFirewallAccess::IP)};
  }
  bool operator==(const AgentFirewallAccess&) const = default;
};

struct AgentFirewall {
  std::vector<AgentFirewallPolicy> Policies;
  std::vector<AgentFirewallRule> Rules;
  std::vector<AgentFirewallAccess> Access;
  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("Policies", &AgentFirewall::Policies), Field("Rules", &AgentFirewall::Rules),
                      Field("Access", &AgentFirewall::Access)};
  }
  bool operator==(const AgentFirewall&) const = default;

  core::Status PolicyAdd(const std::string& id, const std::string& chain, const std::string& policy);
  // Compact JSON, mode 0600.
  core::Status WriteJSON(const std::string& path) const;
};

// "ipset", "windows" or "iptables".
std::string LoadGroupFirewallMapping(const std::string& group);
// Mode ("on" or "off") and addresses.
std::pair<std::string, std::vector<std::string>> LoadGroupActiveResponseWhiteList(const std::string& group);
std::pair<std::string, std::vector<std::string>> readBypassListFile(const std::string& path);
// "on", "off" or empty.
std::string groupAuditdPolicyGet(const std::string& shared_dir);
std::pair<TRetentionPolicy, core::Status> NewRPFromFile(const std::string& path);
std::pair<TGroupNightlyUpdateConfig, core::Status> NewNUCFromFile(const std::string& path);
// The document, created with an INPUT and an OUTPUT policy ("accept") when nothing is at the path.
std::pair<AgentFirewall, core::Status> NewAgentFirewallFromJSON(const std::string& path);
bool fwvalidate(std::string_view field, std::string_view value);

// The shared root is writable by the HIDS user: nothing there is read, written or chowned through
// a symbolic link, at the file or at the group's directory.
// Reads a regular file opened no-follow and non-blocking (a link or FIFO is refused, never waited on).
core::Result<std::string> ReadSharedFile(const std::string& path);
// Writes through the group directory opened without following links: a temporary file there,
// chowned and chmodded through its descriptor, synced and renamed into place. A link at the file
// is refused. Nothing is written when the file already holds these bytes.
core::Status WriteSharedFile(const std::string& path, std::string_view bytes, mode_t mode, uid_t uid, gid_t gid);

// The same for a file that keeps what it has: an existing regular file keeps its mode and owner,
// a new one gets `new_mode` and the process's owner.
core::Status WriteSharedFileKeep(const std::string& path, std::string_view bytes, mode_t new_mode);
// Removes the entry itself (a link, not what it points to) through the group directory opened
// without following links. Nothing there is no error.
core::Status RemoveSharedFile(const std::string& path);

// A random version-4 UUID in uuidgen's lower-case form.
std::string RandomUUID();

}  // namespace c_ossec
