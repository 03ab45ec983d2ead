// Fixed paths of the product's policy and rule documents; the operations take a path, and these
// are the callers' arguments.
#pragma once

namespace documents::paths {

inline constexpr const char* kAccesslist = "/var/quv/etc/accesslist.json";
inline constexpr const char* kMalwareDetection = "/var/quv/etc/malware-detection.json";
inline constexpr const char* kIntegrityChecks = "/var/quv/etc/integrity-checks.json";
inline constexpr const char* kAgentsDir = "/var/quv/etc/agents";
inline constexpr const char* kGlobalFimMaintenance = "/var/quv/etc/fim_maintenance.json";
inline constexpr const char* kHidsListsDir = "/var/ossec/etc/lists";
inline constexpr const char* kFimMaintenanceList = "/var/ossec/etc/lists/fim-maintenance";
inline constexpr const char* kIsolate = "/var/quv/etc/isolate.json";
inline constexpr const char* kAgentIgnoreList = "/var/quv/etc/agent_ignore_list.json";
inline constexpr const char* kAgentDatabaseMap = "/var/quv/data/agent_db_map.json";
inline constexpr const char* kUserRules = "/var/quv/etc/rules.json";
inline constexpr const char* kRuleManifest = "/var/quv/data/rdmanifest.json";
inline constexpr const char* kDecoderConfig = "/var/quv/data/rdconfig.json";
inline constexpr const char* kShippedHidsRules = "/var/quv/data/rules/ossec/rules/";
inline constexpr const char* kHidsRulesD = "/var/ossec/etc/rules.d";
// The product daemon's log, which takes one line per rule file that fails to parse.
inline constexpr const char* kDaemonLog = "/var/quv/log/quvd.log";

// The vendor's own address, which every accesslist keeps; a deployment sets it when building.
#ifdef ZIB_VENDOR_ACCESSLIST_ADDRESS
inline constexpr const char* kVendorAccesslistAddress = ZIB_VENDOR_ACCESSLIST_ADDRESS;
#else
inline constexpr const char* kVendorAccesslistAddress = "203.0.113.10";
#endif

}  // namespace documents::paths
