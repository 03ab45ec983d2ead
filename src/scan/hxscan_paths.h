// Fixed paths of the host that the configuration scans read and write. A function that works on a
// file takes its path or the record that gives it; these are the callers' arguments.
#pragma once

namespace hxscan::paths {

// The product's templates of the files the scans generate.
inline constexpr const char* kTemplates = "/var/quv/data/templates";
inline constexpr const char* kTemplateModEvasive = "/var/quv/data/templates/template.mod_evasive.conf";
inline constexpr const char* kTemplateModEvasive24 =
    "/var/quv/data/templates/template.mod_evasive24.conf";
inline constexpr const char* kTemplateModQOS = "/var/quv/data/templates/template.mod_qos.conf";
inline constexpr const char* kTemplateModSecurity = "/var/quv/data/templates/template.mod_security.conf";
inline constexpr const char* kTemplateModSecurityCpanel =
    "/var/quv/data/templates/template.mod_security.conf.cpanel";
inline constexpr const char* kTemplateModSecurityDirectAdmin =
    "/var/quv/data/templates/template.mod_security.conf.directadmin";
inline constexpr const char* kTemplateWAF = "/var/quv/data/templates/template.vorlex_waf.conf";
inline constexpr const char* kTemplateVWAF = "/var/quv/data/templates/template.xog_waf.conf";

// The product's documents the Apache scan reads.
inline constexpr const char* kAccessListDocument = "/var/quv/etc/accesslist.json";
inline constexpr const char* kVWAFDocument = "/var/quv/etc/waf-config.json";
// The second automatic access-list file, beside the one in the rule directory.
inline constexpr const char* kAutoAccessListProduct = "/var/quv/etc/httpd/conf.d/50_vorlex_waf.conf";
inline constexpr const char* kAutoAccessListName = "50_vorlex_waf.conf";

// File names joined to the Apache record's configuration directory.
inline constexpr const char* kHSTSName = "quv_hsts.conf";
inline constexpr const char* kModSSLName = "ssl.conf";
inline constexpr const char* kModEvasiveName = "mod_evasive.conf";
inline constexpr const char* kVWAFName = "xog_waf.conf";
inline constexpr const char* kWAFName = "vorlex_waf.conf";
// Joined to the Apache record's server root.
inline constexpr const char* kPleskServerConf = "conf/plesk.conf.d/server.conf";

// ModSecurity on a Debian-style server.
inline constexpr const char* kModSecurityDebianWAF = "/etc/modsecurity/modsecurity.conf";
inline constexpr const char* kModSecurityDebianMain = "/etc/apache2/conf-enabled/security2.conf";

// The Red Hat layout's directories that the module and rule paths of the templates name.
inline constexpr const char* kHttpdRoot = "/etc/httpd";
inline constexpr const char* kHttpdModSecurityDir = "/etc/httpd/modsecurity.d";
inline constexpr const char* kHttpdModules = "/etc/httpd/modules";
inline constexpr const char* kHttpdLogs = "/etc/httpd/logs";
inline constexpr const char* kHttpdConfDInclude = "Include /etc/httpd/conf.d/*.conf";
inline constexpr const char* kHttpdAltModSecurity = "/etc/httpd/conf.d/mod_security.conf";
inline constexpr const char* kHttpdAltModSecurityDisabled = "/etc/httpd/conf.d/mod_security.conf.disabled";
inline constexpr const char* kDebianModules = "/usr/lib/apache2/modules";
// DirectAdmin's log and module directories.
inline constexpr const char* kVarLogHttpd = "/var/log/httpd";
inline constexpr const char* kLib64Apache = "/usr/lib64/apache";
inline constexpr const char* kLibApache = "/usr/lib/apache";

// The list the connection state limits exempt.
inline constexpr const char* kAccessList = "/var/quv/etc/accesslist";

}  // namespace hxscan::paths
