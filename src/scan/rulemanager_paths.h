// Fixed paths of the rule installers; the operations take them from here.
#pragma once

namespace rulemanager::paths {

// The unpacked feeds.
inline constexpr const char* kModsecFeed = "/var/quv/data/rules/modsec";
inline constexpr const char* kModsecAdvancedFeed = "/var/quv/data/rules/modsec/advanced";
inline constexpr const char* kNginxFeed = "/var/quv/data/rules/nginx-waf";
inline constexpr const char* kClamavFeed = "/var/quv/data/rules/clamav";
inline constexpr const char* kOssecFeed = "/var/quv/data/rules/ossec";

// The web-firewall rule list of a feed directory.
inline constexpr const char* kRuleList = "waf_rule_config";

// Per-RBL list files: this prefix, a hyphen and the list's name.
inline constexpr const char* kAccesslistPrefix = "/var/quv/etc/accesslist";

// The settings file, which the signature test scans as a harmless sample.
inline constexpr const char* kSettingsFile = "/var/quv/etc/config";

// HIDS.
inline constexpr const char* kOssecDecodersD = "/var/ossec/etc/decoders.d";
inline constexpr const char* kOssecRulesD = "/var/ossec/etc/rules.d";
inline constexpr const char* kOssecShared = "/var/ossec/etc/shared";
inline constexpr const char* kOssecThreatLists = "/var/ossec/etc/lists/threat";
inline constexpr const char* kOssecLogtest = "/var/ossec/bin/ossec-logtest";
inline constexpr const char* kOssecBackup = "/var/quv/data/backup/ossec";
inline constexpr const char* kTemplates = "/var/quv/data/templates";
inline constexpr const char* kActiveResponseBin = "/var/ossec/active-response/bin";
inline constexpr const char* kQuvLib = "/var/quv/lib";
inline constexpr const char* kCp = "/usr/bin/cp";
inline constexpr const char* kChown = "/bin/chown";

}  // namespace rulemanager::paths
