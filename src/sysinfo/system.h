// The host area: distribution and version, kernel, identity (host name, addresses, adapters, the
// host identity token), virtualisation and container, hosting control panel, ACL support, run
// level, listening services, system users and cloud instance. The first area every program
// builds; the others read its fields directly.
//
// A record is built once and never changed afterwards, so it is shared freely; a rebuild makes a
// new one.
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/paths.h"
#include "sysinfo/paths.h"

namespace sysinfo::system {

// One listening socket.
struct Services {
  std::string Name;       // the program ("-" when netstat could not tell)
  std::string Port;
  std::string PortType;   // "tcp", "tcp6" or "udp"
  std::string LocalAddr;
};

struct OS {
  std::string Distro;  // key of the matching detection entry; "unknown" when none matched
  std::string Arch;    // set only for "redhat", "centos", "ubuntu" and "debian"
  std::string Name;
  std::string Codename;  // set only for "ubuntu" and "debian"
  std::string Version;
  std::string VersionMajor;
  bool IsSupported = false;  // a detection variant matched
  bool IsSystemd = false;
  std::string PathBin;  // systemctl on systemd hosts, else service
  std::vector<system::Services> Services;
};

// IsKestavon, IsKestavonInstalled, VersionKestavon and Installed are never filled here.
struct Kernel {
  std::string Version;
  std::string VersionMajor;
  bool IsKestavon = false;
  bool IsKestavonInstalled = false;
  std::string VersionKestavon;
  std::vector<std::string> Installed;
  bool Is32bit = false;
  bool Is64bit = false;
};

struct Virtualization {
  bool IsVirtual = false;
  std::string VirtType;
};

struct Containerization {
  bool IsContainer = false;
  std::string ContainerType;
};

struct Uname {
  std::string KernelName;
  std::string KernelRelease;
  std::string NodeName;
  std::string Machine;
};

struct ID {
  std::string Hostname;
  std::string Fernhollow;  // the host identity token
  std::vector<std::string> IPv4;  // in the order the address tool lists them
  std::vector<std::string> IPv6;
  std::vector<std::string> Adapters;
  std::vector<std::string> HWAddr;
  system::Uname Uname;
};

struct Panel {
  bool HasPanel = false;
  std::string PanelType;  // "Plesk", "CPanel", "DirectAdmin" or "Webmin"
  std::string Version;
  std::string VersionMajor;
  bool IsPlesk = false;
  bool IsCPanel = false;
  bool IsDirectAdmin = false;
};

struct General {
  std::int64_t UpdateCount = 0;  // not filled here
  bool CanSetFACL = false;
  int RunLevel = 0;
};

struct Cloud {
  bool IsAWS = false;
  std::string AWSIP;
};

// One line of the password file, fields as written there.
struct SystemUser {
  std::string Username;
  std::string HomeDirectory;
  std::string Uid;
  std::string Gid;
  std::string Shell;
};

struct System {
  system::OS OS;
  system::Kernel Kernel;
  system::Virtualization Virtualization;
  system::Containerization Containerization;
  system::ID ID;
  system::Panel Panel;
  system::General General;
  system::Cloud Cloud;
  std::vector<SystemUser> Users;
  std::string RunLevel;

  // A control panel was found and it is Plesk.
  bool IsPlesk() const { return Panel.HasPanel && Panel.IsPlesk; }
};

// Where a build looks. The defaults are the host's fixed paths; tests point them elsewhere.
struct Sources {
  // The first of these that exists is the release file.
  std::vector<std::string> release_files{std::begin(paths::kReleaseFiles),
                                         std::end(paths::kReleaseFiles)};
  std::string detection = paths::kOSDetection;
  std::string token = paths::kHostToken;
  std::string container_marker = core::paths::kContainerMarker;
  std::string panel_root = paths::kPanelRoot;  // holds psa, cpanel, directadmin, webmin
  std::string probe_dir = paths::kProductTmp;
  std::string setfacl = paths::kSetfacl;
  std::string runlevel = paths::kRunlevel;
  std::string passwd = paths::kPasswd;
  std::string hypervisor_uuid = paths::kHypervisorUUID;
};

// Builds the record, running these steps in order: distribution, kernel, identity,
// virtualisation, container, control panel, ACL probe, run level, listening services, system
// users, cloud. When the distribution cannot be found (no release file, or the detection document
// cannot be read or parsed) the record stays entirely empty and no other step runs. Any other step
// that cannot run its command or read its file leaves its own fields at their defaults. Never
// fails. Runs commands without deadlines; writes only the token file (when it cannot be read) and
// a probe file of a unique name in the probe directory, which it removes again.
std::shared_ptr<System> New();
std::shared_ptr<System> New(const Sources& sources);

// --- Parsers: pure functions over the text a file or command gave ---

// One entry of the detection document: a distribution key and the variants that identify it.
struct OSDetectionVariant {
  std::string name;
  std::string key;  // a pattern searched for anywhere in the release file
  std::string version;
};
struct OSDetection {
  std::string distro;
  std::vector<OSDetectionVariant> variants;
  std::vector<std::string> supported_versions;  // not consulted
};

// The detection document: a JSON array of entries.
core::Result<std::vector<OSDetection>> ParseDetection(std::string_view json);

// The distribution facts the release file's text gives: Distro ("unknown" without a matching
// variant), Name, Version, VersionMajor, IsSupported and, for "ubuntu" and "debian", Codename.
// The first variant, in document order, whose key matches sets them; a key that does not compile
// matches nothing. For "redhat" and "centos" the version is then read from the text itself, with
// the pattern "<Name>.*release ([0-9.-]*).*$" (Name taken as pattern text); the whole trimmed text
// when that does not match.
system::OS ParseRelease(std::string_view release_text, const std::vector<OSDetection>& detection);

// The value of the last VERSION_CODENAME line of an os-release text, quoted or not; "" when none.
std::string ParseCodename(std::string_view release_text);

// The leading number of a version: "7.9.2009" gives "7"; a version without a point stays whole.
std::string VersionMajorOf(std::string_view version);

// The kernel facts of a kernel release text (`uname -r`, trimmed).
system::Kernel ParseKernelRelease(std::string_view release);

// Address lines of the address tool, each reduced to its address and trimmed; a line that does
// not match stays whole (trimmed).
enum class AddressKind { kIPv4, kIPv6, kHardware };
std::vector<std::string> ParseAddresses(const std::vector<std::string>& lines, AddressKind kind);

// Plesk's version file: Version is the leading run of digits and points of the first line, with
// every later line kept as it is; VersionMajor its leading number (empty Version: both empty).
struct PleskVersion {
  std::string Version;
  std::string VersionMajor;
};
PleskVersion ParsePleskVersion(std::string_view content);

// The run level from the exit code and output of `runlevel | awk '{print $2}'`: "3" and 3 when
// the pipeline failed; else the trimmed output and its decimal value (0 when it is none).
struct RunLevel {
  std::string text;
  int number = 0;
};
RunLevel ParseRunLevel(int exit_code, std::string_view output);

// The listening sockets of `netstat -luntp` output; headers and other lines are skipped.
std::vector<system::Services> ParseNetstat(std::string_view output);

// The users of a password file; a line that is not exactly seven ":"-separated fields is skipped.
std::vector<SystemUser> ParsePasswd(std::string_view content);

// True when the hypervisor id file's content marks an EC2 instance (it begins with "ec2").
bool IsEC2HypervisorID(std::string_view content);

// --- Gatherers: each runs its commands or reads its files and calls the parser ---

// The distribution step; an error when no release file exists or can be read, or the detection
// document cannot be read or parsed (nothing is filled then). Also fills Arch, IsSystemd, PathBin.
core::Result<system::OS> GatherDistribution(const std::vector<std::string>& release_files,
                                            const std::string& detection_path);
system::Kernel GatherKernel();
// Identity; KernelRelease of Uname is the given kernel release (the kernel step ran `uname -r`
// already), empty when that command failed. Creates the token file when it cannot be read.
system::ID GatherIdentity(const std::string& token_path, const std::string& kernel_release);
// The host identity token: the token file's whole content, or a new token of 128 random bytes in
// Base64, written to the file with mode 0700 (a failed write is ignored).
std::string HostToken(const std::string& token_path);
system::Virtualization GatherVirtualization();
system::Containerization GatherContainer(const std::string& marker_path);
system::Panel GatherPanel(const std::string& panel_root);
// Whether setfacl can set an ACL on a new file in the directory; the probe file gets a unique
// name and is removed.
bool ProbeACL(const std::string& probe_dir, const std::string& setfacl);
RunLevel GatherRunLevel(const std::string& runlevel_program);
std::vector<system::Services> GatherServices();
std::vector<SystemUser> GatherUsers(const std::string& passwd_path);
system::Cloud GatherCloud(const std::string& hypervisor_uuid_path);

}  // namespace sysinfo::system
