/*
 * Collects the facts about the host by running system tools and reading files, and reduces their
 * text to one System record. New runs the gatherers in a fixed order; most of them fetch raw text
 * and pass it to a parser that touches neither files nor commands. The distribution step decides
 * whether the rest runs at all, and the kernel release it is followed by is handed on to the
 * identity step. Many parsers reduce text by replacing a whole match with its first group, so text
 * that does not match passes through unchanged.
 */
#include "sysinfo/system.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/encoding.h"
#include "core/exec.h"
#include "core/files.h"
#include "core/json.h"
#include "core/regex.h"
#include "core/text.h"
#include "core/wu_file.h"

namespace sysinfo::system {

namespace {

// The group cannot cross a point, so it stops at the first one: "5.14.0-362.el9.x86_64" becomes
// "5".
constinit const core::ConstRegex kMajorVersion(R"(^([0-9]*)\..*)");
constinit const core::ConstRegex kCodenameLine("^VERSION_CODENAME=(.*)$");
constinit const core::ConstRegex kKernel32(".*i386$");
constinit const core::ConstRegex kKernel64(".*x86_64$");
constinit const core::ConstRegex kIPv4Line(
    R"(^.*inet ([0-9]{1,3}.[0-9]{1,3}.[0-9]{1,3}.[0-9]{1,3})(/\d{1,2})?.*)");
constinit const core::ConstRegex kIPv6Line(R"(^.*inet6 ([0-9a-f:]*)(/\d{1,2})? .*)");
constinit const core::ConstRegex kHardwareLine(R"(^.*ether ([0-9a-f:]*) .*)");
constinit const core::ConstRegex kPleskVersion(R"(^([0-9\.]*).*)");
constinit const core::ConstRegex kPleskMajor(R"(([0-9]+)\..*)");
// The first group is greedy, so the split falls at the last colon before the port, which IPv6
// needs: ":::22" gives the address "::" and port "22".
constinit const core::ConstRegex kLocalAddress(R"((.*):(\d+))");

// Follows symbolic links and gives false on any stat failure, so a dangling link or an
// unsearchable directory counts as absent.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The output of a command, trimmed, when it ends with status 0.
bool RunTrimmed(const exec::Command& command, std::string& out) {
  // `out` is written only on success, so a caller may pass a field directly and keep its default
  // when the command fails.
  exec::CmdResult result = exec::Exec({command});
  if (result.ExitCode != 0) return false;
  out = result.StringTrim();
  return true;
}

// The path `which` prints for the program, else the fallback.
std::string WhichOr(const std::string& program, const std::string& fallback) {
  std::string path;
  if (RunTrimmed({"which", program}, path)) return path;
  return fallback;
}

// Keeps empty parts and returns at least one: "a::b" gives "a", "" and "b", and empty text gives
// one empty part. ParsePasswd relies on this when it counts fields.
std::vector<std::string> SplitAt(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// os-release values may stand in double or single quotes, or bare.
std::string Unquote(std::string_view value) {
  // The length check stops a lone quote from being taken as both the opening and the closing one.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return std::string(value.substr(1, value.size() - 2));
  }
  return std::string(value);
}

}  // namespace

// --- Parsers ---

core::Result<std::vector<OSDetection>> ParseDetection(std::string_view json) {
  // These local types mirror the JSON layout and carry its field names, which keeps the JSON
  // binding out of the public OSDetection types.
  struct VariantDoc {
    std::string name, key, version;
    static constexpr auto JsonFields() {
      using namespace core::json::fields;
      return std::tuple{Field("name", &VariantDoc::name), Field("key", &VariantDoc::key),
                        Field("version", &VariantDoc::version)};
    }
  };
  struct EntryDoc {
    std::string distro;
    std::vector<VariantDoc> variants;
    std::vector<std::string> supported_versions;
    static constexpr auto JsonFields() {
      using namespace core::json::fields;
      return std::tuple{Field("distro", &EntryDoc::distro),
                        Field("variants", &EntryDoc::variants),
                        Field("supported_versions", &EntryDoc::supported_versions)};
    }
  };
  auto docs = core::json::Parse<std::vector<EntryDoc>>(json);
  if (!docs) return std::unexpected(docs.error());
  std::vector<OSDetection> entries;
  entries.reserve(docs->size());
  for (auto& doc : *docs) {
    OSDetection entry{std::move(doc.distro), {}, std::move(doc.supported_versions)};
    for (auto& v : doc.variants) {
      entry.variants.push_back({std::move(v.name), std::move(v.key), std::move(v.version)});
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string VersionMajorOf(std::string_view version) {
  // Without a point the pattern could not match; "12" is returned whole, while "22.04" goes on and
  // becomes "22".
  if (version.find('.') == std::string_view::npos) return std::string(version);
  return kMajorVersion->ReplaceAll(version, "$1");
}

std::string ParseCodename(std::string_view release_text) {
  std::string codename;
  for (const std::string& raw : core::SplitLines(release_text).lines) {
    std::string_view line = core::TrimSpace(raw);
    auto match = kCodenameLine->FindSubmatch(line);
    if (match.empty()) continue;
    // The loop goes on after a match, so a later line replaces an earlier one.
    // VERSION_CODENAME="jammy" yields jammy without its quotes.
    codename = Unquote(match[1]);
  }
  return codename;
}

system::OS ParseRelease(std::string_view release_text, const std::vector<OSDetection>& detection) {
  system::OS os;
  os.Distro = "unknown";
  bool matched = false;
  for (const OSDetection& entry : detection) {
    for (const OSDetectionVariant& variant : entry.variants) {
      // Keys come from the detection document, so they are compiled here at run time, and one that
      // fails to compile is passed over rather than ending the search.
      auto key = core::Regex::Compile(variant.key);
      if (!key || !key->Match(release_text)) continue;
      os.Distro = entry.distro;
      os.Name = variant.name;
      os.Version = variant.version;
      os.VersionMajor = variant.version;
      os.IsSupported = true;
      matched = true;
      break;
    }
    // The inner break leaves only the variant loop; this one stops later entries from overriding
    // the first match.
    if (matched) break;
  }
  if (os.Distro == "redhat" || os.Distro == "centos") {
    // The release file names the full version ("CentOS Linux release 7.9.2009 (Core)").
    std::string_view text = core::TrimSpace(release_text);
    // With the name "CentOS Linux", the text "CentOS Linux release 7.9.2009 (Core)" is matched
    // from start to end and leaves "7.9.2009". This replaces the version given by the variant.
    auto pattern = core::Regex::Compile(fmt::format("{}.*release ([0-9.-]*).*$", os.Name));
    os.Version = pattern ? pattern->ReplaceAll(text, "$1") : std::string(text);
  }
  if (os.Distro == "ubuntu" || os.Distro == "debian") os.Codename = ParseCodename(release_text);
  // Has to follow the release-text step above, so that the major number comes from the final
  // version: "7.9.2009" gives "7".
  os.VersionMajor = VersionMajorOf(os.Version);
  return os;
}

// The word size is read from the end of the release text. "5.14.0-362.el9.x86_64" sets Is64bit,
// while "5.15.0-91-generic" names no architecture there and leaves both flags false.
system::Kernel ParseKernelRelease(std::string_view release) {
  system::Kernel kernel;
  kernel.Version = std::string(release);
  kernel.VersionMajor = kMajorVersion->ReplaceAll(release, "$1");
  if (kKernel32->Match(release)) {
    kernel.Is32bit = true;
  } else if (kKernel64->Match(release)) {
    kernel.Is64bit = true;
  }
  return kernel;
}

std::vector<std::string> ParseAddresses(const std::vector<std::string>& lines, AddressKind kind) {
  const core::Regex& pattern = kind == AddressKind::kIPv4   ? *kIPv4Line
                               : kind == AddressKind::kIPv6 ? *kIPv6Line
                                                            : *kHardwareLine;
  std::vector<std::string> addresses;
  // One result per input line, in the same order; nothing is dropped or merged, so duplicates
  // stay.
  addresses.reserve(lines.size());
  for (const std::string& line : lines) {
    std::string reduced = pattern.ReplaceAll(line, "$1");
    addresses.emplace_back(core::TrimSpace(reduced));
  }
  return addresses;
}

PleskVersion ParsePleskVersion(std::string_view content) {
  PleskVersion v;
  v.Version = kPleskVersion->ReplaceAll(content, "$1");
  // Works on the reduced Version, not the raw content: "18.0.52 Ubuntu" first becomes "18.0.52",
  // then "18".
  if (!v.Version.empty()) v.VersionMajor = kPleskMajor->ReplaceAll(v.Version, "$1");
  return v;
}

RunLevel ParseRunLevel(int exit_code, std::string_view output) {
  if (exit_code != 0) return {"3", 3};
  RunLevel level;
  level.text = std::string(core::TrimSpace(output));
  auto number = core::ParseInt64(level.text);
  // The range check keeps the narrowing to int from changing the value. A level such as "S" keeps
  // its text and leaves the number at 0.
  if (number && *number >= INT32_MIN && *number <= INT32_MAX) level.number = static_cast<int>(*number);
  return level;
}

std::vector<system::Services> ParseNetstat(std::string_view output) {
  std::vector<system::Services> services;
  for (const std::string& line : core::SplitLines(output).lines) {
    std::vector<std::string> fields = core::Fields(line);
    // Guards the read of fields[3] below.
    if (fields.size() < 4) continue;
    const std::string& type = fields[0];
    if (type != "tcp" && type != "tcp6" && type != "udp") continue;
    system::Services service;
    service.PortType = type;
    auto local = kLocalAddress->FindSubmatch(fields[3]);
    if (!local.empty()) {
      service.LocalAddr = std::string(local[1]);
      service.Port = std::string(local[2]);
    }
    const std::string& last = fields.back();
    if (last.find('/') != std::string::npos) {
      // The slash was just found, so SplitAt returns at least two parts and index 1 exists. The
      // process id before the slash is dropped; a bare "-" takes the other branch.
      service.Name = SplitAt(last, '/')[1];
    } else {
      service.Name = last;
    }
    services.push_back(std::move(service));
  }
  return services;
}

std::vector<SystemUser> ParsePasswd(std::string_view content) {
  std::vector<SystemUser> users;
  for (const std::string& line : core::SplitLines(content).lines) {
    std::vector<std::string> parts = SplitAt(line, ':');
    if (parts.size() != 7) continue;
    // The record's order differs from the file's, hence the indexes: name 0, home 5, uid 2, gid 3,
    // shell 6. The password and comment fields are not kept.
    users.push_back({parts[0], parts[5], parts[2], parts[3], parts[6]});
  }
  return users;
}

bool IsEC2HypervisorID(std::string_view content) { return content.starts_with("ec2"); }

// --- Gatherers ---

core::Result<system::OS> GatherDistribution(const std::vector<std::string>& release_files,
                                            const std::string& detection_path) {
  // Points into the caller's vector, which outlives the call. The first path that exists is final:
  // if reading it fails, the step fails and later paths are not tried.
  const std::string* release_path = nullptr;
  for (const std::string& path : release_files) {
    if (Exists(path)) {
      release_path = &path;
      break;
    }
  }
  if (release_path == nullptr) return core::Fail("no release file");
  auto release = core::ReadFile(*release_path);
  if (!release) return std::unexpected(release.error());
  auto detection_text = core::ReadFile(detection_path);
  if (!detection_text) return std::unexpected(detection_text.error());
  auto detection = ParseDetection(*detection_text);
  if (!detection) return core::WrapFail(detection.error(), detection_path);

  system::OS os = ParseRelease(*release, *detection);
  std::string arch;
  // The two tools spell the same machine differently: uname uses names like "x86_64", dpkg names
  // like "amd64". Code that compares Arch has to allow for the distribution.
  if (os.Distro == "redhat" || os.Distro == "centos") {
    if (RunTrimmed({"uname", "-p"}, arch)) os.Arch = arch;
  } else if (os.Distro == "ubuntu" || os.Distro == "debian") {
    if (RunTrimmed({"dpkg", "--print-architecture"}, arch)) os.Arch = arch;
  }
  // pidof exits with 0 when it finds a running process of that name. This must be settled before
  // PathBin, which picks the service tool by it.
  os.IsSystemd = exec::Exec({{"pidof", "systemd"}}).ExitCode == 0;
  os.PathBin = os.IsSystemd ? WhichOr("systemctl", "/usr/bin/systemctl")
                            : WhichOr("service", "/usr/sbin/service");
  return os;
}

system::Kernel GatherKernel() {
  std::string release;
  if (!RunTrimmed({"uname", "-r"}, release)) return {};
  return ParseKernelRelease(release);
}

std::string HostToken(const std::string& token_path) {
  // A readable file wins whatever it holds, and its content is returned untrimmed, even when
  // empty.
  if (auto token = core::ReadFile(token_path)) return *token;
  auto bytes = core::RandomBytes(128);
  // Without random bytes nothing is written, so a later call can still create the token.
  if (!bytes) return "";
  // 128 bytes become 172 Base64 characters: 43 groups of up to three bytes, four characters each.
  std::string token = core::Base64Encode(*bytes);
  (void)core::SafeWriteFile(token_path, token, 0700);
  return token;
}

system::ID GatherIdentity(const std::string& token_path, const std::string& kernel_release) {
  system::ID id;
  if (!RunTrimmed({"hostname"}, id.Hostname)) id.Hostname = "localhost.localdomain";
  id.Fernhollow = HostToken(token_path);

  // `ip addr` names an interface in its second column, ifconfig in its first.
  exec::Command tool;
  std::size_t name_column = 0;
  if (exec::Exec({{"command", "-v", "ip"}}).ExitCode == 0) {
    tool = {"ip", "addr"};
    name_column = 1;
  } else if (exec::Exec({{"command", "-v", "ifconfig"}}).ExitCode == 0) {
    tool = {"ifconfig"};
    name_column = 0;
  }
  // With neither tool found, the address and adapter lists stay empty and the uname fields below
  // are still filled.
  if (!tool.empty()) {
    // The listing runs once; each kind of address takes its lines from it as the filters
    // `grep inet | grep -v inet6`, `grep inet6`, `grep ether` and, for the adapters,
    // `grep -e "^.*: " | awk '{print $N}' | cut -d : -f 1` would.
    exec::CmdResult listing = exec::Exec({tool});
    if (listing.ExitCode == 0) {
      std::vector<std::string> ipv4, ipv6, ether, adapters;
      for (const std::string& line : listing.Lines()) {
        const std::string_view l = line;
        // "inet6" has to be tested first, because it also contains "inet" and would otherwise land
        // among the IPv4 lines.
        if (l.find("inet6") != std::string_view::npos) ipv6.push_back(line);
        else if (l.find("inet") != std::string_view::npos) ipv4.push_back(line);
        if (l.find("ether") != std::string_view::npos) ether.push_back(line);
        if (l.find(": ") != std::string_view::npos) {
          std::vector<std::string> fields = core::Fields(line);
          std::string name = name_column < fields.size() ? fields[name_column] : "";
          // Cuts the colon that ends the name. In "2: eth0: <UP> mtu 1500" column 1 is "eth0:",
          // and in ifconfig's "eth0: flags=4163" column 0 is; both give "eth0". A field without a
          // colon is kept whole.
          adapters.push_back(name.substr(0, name.find(':')));
        }
      }
      id.IPv4 = ParseAddresses(ipv4, AddressKind::kIPv4);
      id.IPv6 = ParseAddresses(ipv6, AddressKind::kIPv6);
      id.HWAddr = ParseAddresses(ether, AddressKind::kHardware);
      id.Adapters = std::move(adapters);
    }
  }

  std::string value;
  if (RunTrimmed({"uname", "-s"}, value)) id.Uname.KernelName = value;
  if (RunTrimmed({"uname", "-n"}, value)) id.Uname.NodeName = value;
  if (RunTrimmed({"uname", "-m"}, value)) id.Uname.Machine = value;
  id.Uname.KernelRelease = kernel_release;
  return id;
}

system::Virtualization GatherVirtualization() {
  system::Virtualization virt;
  exec::CmdResult result = exec::Exec({{"virt-what"}});
  if (result.ExitCode != 0) return virt;
  std::vector<std::string> lines = result.Lines();
  // virt-what succeeds but prints nothing on a physical machine, so empty output means not
  // virtual. It may print several facts, one per line, and only the first becomes the type.
  if (lines.empty()) return virt;
  virt.IsVirtual = true;
  virt.VirtType = lines.front();
  return virt;
}

system::Containerization GatherContainer(const std::string& marker_path) {
  if (!Exists(marker_path)) return {};
  return {true, "docker"};
}

// The directories are tried in a fixed order and the first hit wins, so a host with both psa and
// cpanel is reported as Plesk. HasPanel rests on the directory alone: an unreadable version file
// leaves just the version empty. Only Plesk gets a VersionMajor, and Webmin gets neither a version
// nor a flag of its own.
system::Panel GatherPanel(const std::string& panel_root) {
  system::Panel panel;
  const std::string psa = panel_root + "/psa";
  const std::string cpanel = panel_root + "/cpanel";
  const std::string directadmin = panel_root + "/directadmin";
  if (Exists(psa)) {
    panel.HasPanel = true;
    panel.PanelType = "Plesk";
    panel.IsPlesk = true;
    if (auto content = core::ReadFile(psa + "/version")) {
      PleskVersion v = ParsePleskVersion(*content);
      panel.Version = std::move(v.Version);
      panel.VersionMajor = std::move(v.VersionMajor);
    }
  } else if (Exists(cpanel)) {
    panel.HasPanel = true;
    panel.PanelType = "CPanel";
    panel.IsCPanel = true;
    if (auto content = core::ReadFile(cpanel + "/version")) {
      panel.Version = std::string(core::TrimSpace(*content));
    }
  } else if (Exists(directadmin)) {
    panel.HasPanel = true;
    panel.PanelType = "DirectAdmin";
    panel.IsDirectAdmin = true;
    // The result can be ignored because a failed command leaves Version empty.
    RunTrimmed({directadmin + "/directadmin", "v"}, panel.Version);
  } else if (Exists(panel_root + "/webmin")) {
    panel.HasPanel = true;
    panel.PanelType = "Webmin";
  }
  return panel;
}

bool ProbeACL(const std::string& probe_dir, const std::string& setfacl) {
  // A fresh name, created exclusively: nothing already in the directory (a link another user
  // placed there) is ever followed or changed.
  std::string path = probe_dir + "/posix-acl-test.XXXXXX";
  // mkostemp replaces the X characters inside `path` itself, so the string must be writable, and
  // afterwards it holds the real name that setfacl and unlink use. O_CLOEXEC keeps the descriptor
  // out of programs started meanwhile.
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  // The outcome is stored, not returned at once, so that the probe file is removed whether or not
  // setfacl succeeded.
  bool can = exec::Exec({{setfacl, "-m", "g:root:rw", path}}).ExitCode == 0;
  ::unlink(path.c_str());
  return can;
}

RunLevel GatherRunLevel(const std::string& runlevel_program) {
  // runlevel prints the previous and the current level, as in "N 5"; awk keeps the second, "5".
  exec::CmdResult result = exec::Exec({{runlevel_program}, {"awk", "{print $2}"}});
  return ParseRunLevel(result.ExitCode, result.Stdout);
}

std::vector<system::Services> GatherServices() {
  // The "n" option keeps ports numeric, which the address pattern needs: it accepts digits only
  // after the last colon.
  exec::CmdResult result = exec::Exec({{"netstat", "-luntp"}});
  if (result.ExitCode != 0) return {};
  return ParseNetstat(result.Stdout);
}

std::vector<SystemUser> GatherUsers(const std::string& passwd_path) {
  auto content = core::ReadFile(passwd_path);
  if (!content) return {};
  return ParsePasswd(*content);
}

system::Cloud GatherCloud(const std::string& hypervisor_uuid_path) {
  system::Cloud cloud;
  auto id = core::ReadFile(hypervisor_uuid_path);
  // Checked before curl runs, so a host without the "ec2" prefix makes no metadata request.
  if (!id || !IsEC2HypervisorID(*id)) return cloud;
  std::string address;
  // IsAWS is set together with the address: when curl fails, both stay at their defaults even
  // though the id matched.
  if (RunTrimmed({"curl", "-s", paths::kAWSMetadataLocalIPv4}, address)) {
    cloud.IsAWS = true;
    cloud.AWSIP = address;
  }
  return cloud;
}

// --- The build ---

std::shared_ptr<System> New() { return New(Sources{}); }

std::shared_ptr<System> New(const Sources& sources) {
  auto record = std::make_shared<System>();
  System& s = *record;
  auto os = GatherDistribution(sources.release_files, sources.detection);
  // Returns an empty record, not a null pointer, so the hub can still read System->OS.Distro,
  // which is then "".
  if (!os) return record;
  s.OS = std::move(*os);
  s.Kernel = GatherKernel();
  // Needs the kernel step done first, as its version becomes the KernelRelease of Uname.
  s.ID = GatherIdentity(sources.token, s.Kernel.Version);
  s.Virtualization = GatherVirtualization();
  s.Containerization = GatherContainer(sources.container_marker);
  s.Panel = GatherPanel(sources.panel_root);
  s.General.CanSetFACL = ProbeACL(sources.probe_dir, sources.setfacl);
  RunLevel level = GatherRunLevel(sources.runlevel);
  s.RunLevel = std::move(level.text);
  s.General.RunLevel = level.number;
  // Must come after the distribution record is moved into s.OS, since that assignment would
  // overwrite the services.
  s.OS.Services = GatherServices();
  s.Users = GatherUsers(sources.passwd);
  s.Cloud = GatherCloud(sources.hypervisor_uuid);
  return record;
}

}  // namespace sysinfo::system
