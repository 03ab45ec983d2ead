// Fixed paths of the host that the inventory areas look at. A function that works on a file takes
// its path; these are the callers' arguments.
#pragma once

namespace sysinfo::paths {

// --- Apache ---

// cPanel's EasyApache script; its help text tells the EasyApache generation.
inline constexpr const char* kEasyApacheScript = "/usr/local/cpanel/scripts/easyapache";
// The Debian server's environment file, read for the variables its programs expect.
inline constexpr const char* kApacheEnvvars = "/etc/apache2/envvars";
// The Debian server root, and the module and log directories the Debian layout always has.
inline constexpr const char* kApacheDebianRoot = "/etc/apache2";
inline constexpr const char* kApacheDebianModules = "/usr/lib/apache2/modules";
inline constexpr const char* kApacheDebianLogs = "/var/log/apache2";
// The product's list files and data directories the web server's user must be able to use.
inline constexpr const char* kAccessList = "/var/quv/etc/accesslist";
inline constexpr const char* kDenyList = "/var/quv/etc/denylist";
inline constexpr const char* kAuditDir = "/var/quv/data/audit";
inline constexpr const char* kSuspiciousDir = "/var/quv/data/suspicious";
inline constexpr const char* kMsaDir = "/var/quv/data/msa";

// --- Version registry ---

// The local version file: one KEY_VERSION=version line per component.
inline constexpr const char* kVersionFile = "/var/quv/etc/VERSION";

// --- ClamAV ---

// The daemon's and the updater's configuration files: the Ubuntu layout, and the one every other
// distribution gets (Debian included).
inline constexpr const char* kClamdConfigUbuntu = "/etc/clamav/clamd.conf";
inline constexpr const char* kFreshclamConfigUbuntu = "/etc/clamav/freshclam.conf";
inline constexpr const char* kClamdConfig = "/etc/clamd.d/scan.conf";
inline constexpr const char* kFreshclamConfig = "/etc/freshclam.conf";

// --- HIDS ---

// The HIDS installation: its root, programs, main configuration, configuration and rule
// directories.
inline constexpr const char* kOssecRoot = "/var/ossec";
inline constexpr const char* kOssecBin = "/var/ossec/bin";
inline constexpr const char* kOssecConf = "/var/ossec/etc/ossec.conf";
inline constexpr const char* kOssecConfs = "/var/ossec/etc";
inline constexpr const char* kOssecRules = "/var/ossec/etc/rules.d";
// The global database: where releases up to 4.3 keep it, and where later ones do.
inline constexpr const char* kOssecGlobalDBUpTo43 = "/var/ossec/queue/db/global.db";
inline constexpr const char* kOssecGlobalDB = "/var/ossec/var/db/global.db";

// --- Database server ---

// The Debian layout's main file; the RHEL layout's main file and the MariaDB server file it
// includes.
inline constexpr const char* kMysqlDebianConf = "/etc/mysql/my.cnf";
inline constexpr const char* kMysqlConf = "/etc/my.cnf";
inline constexpr const char* kMariadbServerConf = "/etc/my.cnf.d/mariadb-server.cnf";

// --- Firewall ---

// The kernel's list of loaded iptables match modules, one per line.
inline constexpr const char* kIptablesMatches = "/proc/net/ip_tables_matches";
// An OpenVZ container's resource counters and limits; its numiptent row limits firewall rules.
inline constexpr const char* kUserBeancounters = "/proc/user_beancounters";

// --- Resources ---

// The processor list (one "processor" line each) and the load averages.
inline constexpr const char* kCPUInfo = "/proc/cpuinfo";
inline constexpr const char* kLoadavg = "/proc/loadavg";

// --- Product installation ---

// The product's root, program directory and settings file, as the installation facts give them
// (with the trailing slash callers join names to).
inline constexpr const char* kProductRoot = "/var/quv/";
inline constexpr const char* kProductBin = "/var/quv/bin/";
inline constexpr const char* kProductConfig = "/var/quv/etc/config";

// --- Host ---

// The release files, in the order the first one that exists is taken.
inline constexpr const char* kReleaseFiles[] = {
    "/etc/centos-release", "/etc/openvz-release", "/etc/redhat-release", "/etc/SuSE-release",
    "/etc/os-release",     "/etc/lsb-release",    "/etc/debian_version"};
// The product's distribution detection document (shipped data, only read).
inline constexpr const char* kOSDetection = "/var/quv/etc/os_detection.json";
// The host identity token.
inline constexpr const char* kHostToken = "/var/quv/etc/fernhollow";
// The product's scratch directory, where the ACL probe file is made.
inline constexpr const char* kProductTmp = "/var/quv/tmp";
// Holds the control panels' directories: psa, cpanel, directadmin, webmin.
inline constexpr const char* kPanelRoot = "/usr/local";
inline constexpr const char* kSetfacl = "/usr/bin/setfacl";
inline constexpr const char* kRunlevel = "/sbin/runlevel";
inline constexpr const char* kPasswd = "/etc/passwd";
// The hypervisor's id of this guest; an EC2 instance's begins with "ec2".
inline constexpr const char* kHypervisorUUID = "/sys/hypervisor/uuid";
// The AWS instance metadata service, and the path that gives the instance's local IPv4 address.
inline constexpr const char* kAWSMetadataLocalIPv4 =
    "http://169.254.169.254/latest/meta-data/local-ipv4";

// --- PHP ---

// The RHEL layout's FPM main file and pool directory.
inline constexpr const char* kPHPFPMConf = "/etc/php-fpm.conf";
inline constexpr const char* kPHPFPMDir = "/etc/php-fpm.d";
// A build installed under /usr/local, and its configuration tool.
inline constexpr const char* kPHPLocalBin = "/usr/local/bin/php";
inline constexpr const char* kPHPLocalConfig = "/usr/local/bin/php-config";
// Where the maker's, Plesk's and cPanel's PHP builds live, one directory per build.
inline constexpr const char* kMorvanePHPRoot = "/opt/morvane";
inline constexpr const char* kPleskPHPRoot = "/opt/plesk/php";
inline constexpr const char* kCpanelRoot = "/opt/cpanel";

}  // namespace sysinfo::paths
