/*
 * Fills the process-wide HIDS state from the file system, the process list, the package manager
 * and the user database. StateUpdate drives it: the query steps run a command line, pass its
 * output to parsers that touch no shared state, and store the result in the one TState. Order
 * matters, because the installation test sets the paths the process step uses, and the version
 * query supplies the names and version behind the installation type and the database path. A
 * failed query is logged, leaves the stored package or daemon records as they were, and does not
 * stop the later steps.
 */
#include "hids/c_ossec_state.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/text.h"
#include "core/wu_common.h"
#include "core/wu_exec.h"
#include "hids/c_ossec.h"
#include "sysinfo/sysinfo.h"

namespace c_ossec {
namespace {

using c_ossec_typedef::TStateDaemon;
using c_ossec_typedef::TStatePackage;
using c_ossec_typedef::TStateRPM;

constinit const core::ConstRegex kPackageLine(R"((ossec-hids[^\d]*)-([\d\.-]+)\..*)");
// On "1234 ? 00:00:05 ossec-execd" the match spans the whole line, so replacing it with group 3
// leaves "ossec-execd".
constinit const core::ConstRegex kProcessLine(
    "([0-9]+)?.*([0-9][0-9]:[0-9][0-9]:[0-9][0-9]) ([a-z-]*)");
// "ossec-hids-server-4.3.5-1.x86_64" gives the name "ossec-hids-server" and the version "4.3.5-1":
// group 3 takes digits, points and dashes but must leave a point after it.
constinit const core::ConstRegex kRPMVersion(R"(^(ossec-hids(-[a-z]+)*)-([0-9\.-]*)\..*)");
constinit const core::ConstRegex kDPKGVersion(R"(^.*(ossec-hids(-[a-z]+)*)\s*([0-9\.-]*)\S*\s.*)");
constinit const core::ConstRegex kPlainVersion(R"(^[0-9]+(\.[0-9]+)?$)");

constexpr const char* kPackageQuery = "rpm -qa | grep ossec-hids";
constexpr const char* kProcessQuery = "ps -A | grep ossec";
// The sort makes the first line, which supplies Version, independent of rpm's listing order. It
// also ends the pipe with status 0 when grep finds nothing, so that case arrives as an empty list,
// while the queries ending in grep report it as a failure.
constexpr const char* kRPMQuery = "rpm -qa | grep ossec-hids | sort";
constexpr const char* kDPKGQuery = "dpkg -l | grep ossec-hids";

// The runner's failure text, or empty when the command line succeeded.
std::string Failure(const wu_exec::ExecResult& r) {
  if (r.ErrorText.empty() && r.ExitCode == 0) return {};
  return r.ErrorText.empty() ? fmt::format("exit status {}", r.ExitCode) : r.ErrorText;
}

}  // namespace

TState& State() {
  static TState state;
  return state;
}

void ResetState() { State() = TState{}; }

std::vector<TStatePackage> ParsePackageLines(const std::vector<std::string>& lines) {
  std::vector<TStatePackage> out;
  for (const auto& raw : lines) {
    std::string line(core::TrimSpace(raw));
    auto m = kPackageLine->FindSubmatch(line);
    if (m.size() != 3) continue;
    out.push_back(TStatePackage{std::string(m[1]), line, std::string(m[2])});
  }
  return out;
}

std::map<std::string, TStateDaemon> ParseProcessLines(const std::vector<std::string>& lines,
                                                      const std::string& bin_path) {
  std::map<std::string, TStateDaemon> daemons;
  // Each known daemon gets an entry first, so one absent from the process list reads as not
  // running instead of being missing from the map.
  for (const char* name : kDaemons) daemons[name] = TStateDaemon{};
  for (const auto& line : lines) {
    std::string name = kProcessLine->ReplaceAll(line, "$3");
    daemons[name] = TStateDaemon{true, bin_path + name};
  }
  return daemons;
}

VersionFound ParseRPMVersionLines(const std::vector<std::string>& lines) {
  VersionFound found;
  for (const auto& line : lines) {
    // The flag, not an empty Version, marks the first line, because group 3 may match nothing.
    if (!found.any) found.Version = kRPMVersion->ReplaceAll(line, "$3");
    found.any = true;
    std::string name = kRPMVersion->ReplaceAll(line, "$1");
    std::string version = kRPMVersion->ReplaceAll(line, "$3");
    found.RPM[name] = TStateRPM{line, version};
  }
  return found;
}

VersionFound ParseDPKGVersionLines(const std::vector<std::string>& lines) {
  VersionFound found;
  for (const auto& line : lines) {
    // dpkg -l also lists packages that are gone ("un") or left only as configuration ("rc").
    if (line.size() >= 2 && (line[1] == 'n' || line[1] == 'c')) continue;
    if (!found.any) found.Version = kDPKGVersion->ReplaceAll(line, "$3");
    found.any = true;
    found.Logs.push_back(fmt::format("c_ossec._set_rpm_ver:line:{}", line));
    auto m = kDPKGVersion->FindSubmatch(line);
    for (std::size_t i = 0; i < m.size(); ++i) {
      found.Logs.push_back(fmt::format("c_ossec._set_rpm_ver:{}:{}", i, m[i]));
    }
    // The whole match and three groups make four parts; otherwise the line is logged but adds no
    // package. "ii  ossec-hids-server  4.3.5-1  amd64" is stored under "ossec-hids-server" with
    // RPM "ossec-hids-server.4.3.5-1".
    if (m.size() == 4) {
      std::string name(m[1]);
      found.RPM[name] = TStateRPM{fmt::format("{}.{}", m[1], m[3]), std::string(m[3])};
    }
  }
  return found;
}

InstallationType InstallationTypeOf(const std::map<std::string, TStateRPM>& rpm) {
  bool server = rpm.contains("ossec-hids-server");
  bool agent = rpm.contains("ossec-hids-agent");
  bool hybrid = rpm.contains("ossec-hids-hybrid");
  InstallationType t;
  if (server) {
    t.Server = true;
  } else if (agent && !hybrid) {
    t.Agent = true;
  } else if (hybrid && !agent) {
    t.Hybrid = true;
  }
  return t;
}

std::string GlobalDBPath(const std::string& version) {
  // "4.2" is compared and gives var/db, "4.3" gives queue/db. A package version such as "4.2.5-1"
  // fails the pattern and goes by the text search below, giving var/db; an empty version ends at
  // queue/db.
  if (kPlainVersion->Match(version)) {
    return wu_common::VersionCompare(version, "4.3") ? kGlobalDBQueue : kGlobalDBVar;
  }
  return version.find("4.2") != std::string::npos ? kGlobalDBVar : kGlobalDBQueue;
}

std::string FormatRPMMap(const std::map<std::string, TStateRPM>& rpm) {
  std::string out = "map[string]c_ossec_typedef.TStateRPM{";
  bool first = true;
  // The map iterates in name order, so equal contents give equal text.
  for (const auto& [name, entry] : rpm) {
    if (!first) out += ", ";
    first = false;
    out += fmt::format("{}:c_ossec_typedef.TStateRPM{{RPM:{}, Version:{}}}", core::Quote(name),
                       core::Quote(entry.RPM), core::Quote(entry.Version));
  }
  out += "}";
  return out;
}

void stateIsInstalled() {
  if (::access(kExecdMarker, F_OK) != 0) {
    ErrorLog(0, "c_ossec:_set_is_installed - ossec is not installed");
    return;
  }
  TState& s = State();
  s.Installed = true;
  s.PathHome = kHomePath;
  // The closing slash is needed: ParseProcessLines appends the daemon name directly.
  s.PathBin = s.PathHome + "/bin/";
  s.PathConf = s.PathHome + "/etc/ossec.conf";
  s.PathEtc = s.PathHome + "/etc/";
  s.PathRulesD = s.PathHome + "/etc/rules.d/";
}

void statePackagesInstalled() {
  auto r = wu_exec::ExecRaw(kPackageQuery);
  if (auto failure = Failure(r); !failure.empty()) {
    DebugLog(2, fmt::format("c_ossec._set_packages_installed:error:{}", failure));
    return;
  }
  auto found = ParsePackageLines(r.StdoutLines);
  auto& list = State().Packages;
  list.insert(list.end(), found.begin(), found.end());
}

bool stateIsRunning() {
  auto r = wu_exec::ExecRaw(kProcessQuery);
  // grep exits with 1 when no line matches, so having no HIDS process takes this path too, and
  // Daemons keeps its earlier content.
  if (!Failure(r).empty()) {
    ErrorLog(0, "c_ossec:TestIsRunning - ossec is not running");
    return false;
  }
  State().Daemons = ParseProcessLines(r.StdoutLines, State().PathBin);
  // The threshold equals the number of names in kDaemons, but it counts output lines, not distinct
  // daemons.
  return r.StdoutLines.size() >= 7;
}

void stateRPMVersion() {
  auto& hub = sysinfo::Instance();
  auto pkgs = hub.Packages;
  if (!pkgs) return;
  const char* query = nullptr;
  // RPM is tested first, so a host with both package managers is queried through rpm.
  if (pkgs->RPM) {
    query = kRPMQuery;
  } else if (pkgs->DPKG) {
    query = kDPKGQuery;
  } else {
    return;
  }
  auto r = wu_exec::ExecRaw(query);
  if (auto failure = Failure(r); !failure.empty()) {
    ErrorLog(0, fmt::format("c_ossec:_set_rpm_ver - cmd: [{}], err: {}", query, failure));
    return;
  }
  VersionFound found =
      pkgs->RPM ? ParseRPMVersionLines(r.StdoutLines) : ParseDPKGVersionLines(r.StdoutLines);
  for (const auto& line : found.Logs) ErrorLog(0, line);
  // Leaves the stored Version alone when no line was used, instead of overwriting it with an empty
  // one.
  if (!found.any) return;
  TState& s = State();
  s.Version = found.Version;
  for (auto& [name, entry] : found.RPM) s.RPM[name] = entry;
}

void stateUidGid() {
  TState& s = State();
  struct passwd entry {};
  struct passwd* result = nullptr;
  std::vector<char> buffer(16384);
  int err;
  // ERANGE means the buffer is too small for the entry, so it is doubled and the lookup repeated.
  while ((err = ::getpwnam_r(kUser, &entry, buffer.data(), buffer.size(), &result)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  // For an unknown user getpwnam_r can return 0 with a null result, so the error code alone is not
  // enough.
  if (err != 0 || result == nullptr) {
    s.Uid = -1;
    s.Gid = -1;
    return;
  }
  s.Uid = static_cast<int>(result->pw_uid);
  s.Gid = static_cast<int>(result->pw_gid);
}

void stateInstallationType() {
  TState& s = State();
  DebugLog(1, fmt::format("c_ossec._set_installation_type:state.rpm:{}", FormatRPMMap(s.RPM)));
  InstallationType t = InstallationTypeOf(s.RPM);
  if (t.Server) s.Server = true;
  if (t.Agent) s.Agent = true;
  if (t.Hybrid) s.Hybrid = true;
}

void globalDBPathSet(const std::string& version) { State().GlobalDBPath = GlobalDBPath(version); }

void StateUpdate() {
  stateIsInstalled();
  TState& s = State();
  if (!s.Installed) return;
  statePackagesInstalled();
  s.Running = stateIsRunning();
  stateRPMVersion();
  stateUidGid();
  stateInstallationType();
  globalDBPathSet(s.Version);
}

}  // namespace c_ossec
