/*
 * Assembles the HIDS record from the package list, the user database and the process list, each
 * step filling its own fields. New stops at once when the base package is missing. SetPackages has
 * to run before SetRunningFrom, because the role it finds selects the table of required daemons,
 * and PathBin must be set by then to form the daemon paths. SetRunning repeats just that last step
 * on an existing record.
 */
#include "sysinfo/ossec.h"

#include <pwd.h>
#include <unistd.h>

#include <limits>

#include "core/path.h"
#include "core/text.h"
#include "sysinfo/paths.h"

namespace sysinfo::ossec {
namespace {

// The package texts of the HIDS packages: "name-version-release.arch" on RPM systems; the DPKG
// form expects white space after the version, which a DPKG package text never holds.
constexpr std::string_view kRPMPackages = R"(^(ossec-hids(-[a-z]+)*)-([0-9\.-]*)\..*)";
constexpr std::string_view kDPKGPackages = R"(^.*(ossec-hids(-[a-z]+)*)\s*([0-9\.-]*)\S*\s.*)";

const std::vector<daemonCheck>& ServerChecks() {
  // Built on the first call and shared afterwards. An entry with two names is met by either:
  // "ossec-logcollector" has 18 characters and shows up as "ossec-logcollec", whereas
  // "ossec-analysisd" has exactly 15 and needs one name. The order here is the order of the labels
  // in StoppedRequired.
  static const std::vector<daemonCheck> checks = {
      {{"ossec-remoted"}, "remoted"},
      {{"ossec-analysisd"}, "analysisd"},
      // Process names are cut to 15 characters in the process list.
      {{"ossec-logcollec", "ossec-logcollector"}, "logcollector"},
      {{"ossec-monitord"}, "monitord"},
      {{"ossec-syscheckd"}, "syscheckd"},
      {{"ossec-db", "ossec-dbd"}, "agent database"},
  };
  return checks;
}

const std::vector<daemonCheck>& AgentChecks() {
  static const std::vector<daemonCheck> checks = {
      {{"ossec-agentd"}, "agentd"},
      {{"ossec-logcollec", "ossec-logcollector"}, "logcollector"},
      {{"ossec-syscheckd"}, "syscheckd"},
  };
  return checks;
}

std::optional<int> ParseId(std::string_view text) {
  auto value = core::ParseInt64(text);
  // Checked before the cast, which would otherwise change the value: "4294967294" exceeds the int
  // maximum of 2147483647 and gives nullopt.
  if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(*value);
}

std::optional<UserIds> LookupUser(const char* name) {
  struct passwd entry{};
  struct passwd* result = nullptr;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may answer -1 when the system sets no limit, hence the fixed starting size. It is only
  // a hint in either case, so the loop below doubles the buffer for as long as the entry does not
  // fit.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  while (getpwnam_r(name, &entry, buffer.data(), buffer.size(), &result) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  // A null result covers both an unknown user and a failed lookup, and SetIds then stores -1 for
  // both ids.
  if (result == nullptr) return std::nullopt;
  return UserIds{std::to_string(result->pw_uid), std::to_string(result->pw_gid)};
}

}  // namespace

std::vector<daemonCheck> Ossec::requiredDaemonChecks() const {
  if (Agent && !Server && !Hybrid) return AgentChecks();
  return ServerChecks();
}

void SetPackages(Ossec& o, const packages::Lookup& pkgs) {
  std::string_view pattern;
  if (pkgs.IsRPM()) {
    // In "ossec-hids-server-4.3.0-1.el8.noarch" the name group takes "ossec-hids-server" and the
    // version group "4.3.0-1", stopping before the dot that precedes "el8".
    pattern = kRPMPackages;
  } else if (pkgs.IsDPKG()) {
    pattern = kDPKGPackages;
  }
  if (!pattern.empty()) {
    auto all = pkgs.GetAllRE(pattern);
    for (auto& match : all.matches) {
      // Keyed by name, so a second match with the same name replaces the first.
      o.RPMs[match["name"]] = ossec::RPM{match["rpm"], match["version"]};
    }
  }
  // The chain sets one role at most. "ossec-hids" on its own sets none.
  if (o.RPMs.contains("ossec-hids-server")) {
    o.Server = true;
  } else if (o.RPMs.contains("ossec-hids-agent")) {
    o.Agent = true;
  } else if (o.RPMs.contains("ossec-hids-hybrid")) {
    o.Hybrid = true;
  }
}

void SetIds(Ossec& o, const std::optional<UserIds>& user) {
  if (!user) {
    o.Uid = -1;
    o.Gid = -1;
    return;
  }
  auto uid = ParseId(user->Uid);
  if (!uid) return;
  o.Uid = *uid;
  if (auto gid = ParseId(user->Gid)) o.Gid = *gid;
}

void SetPathDB(Ossec& o, const packages::Lookup& pkgs) {
  auto cmp = pkgs.VersionCompare("ossec-hids", "4.3");
  if (!cmp.found) return;
  o.PathDB = cmp.at_most ? paths::kOssecGlobalDBUpTo43 : paths::kOssecGlobalDB;
}

bool SetRunningFrom(Ossec& o, const exec::CmdResult& ps_grep) {
  // Cleared first so that a repeated call does not keep daemons or labels from the previous
  // listing.
  o.Running = false;
  o.StoppedRequired.clear();
  o.Daemons.clear();
  auto checks = o.requiredDaemonChecks();
  // grep also ends non-zero when no line matches, so a host without any HIDS process gets every
  // label listed as stopped.
  if (ps_grep.ExitCode != 0) {
    for (const auto& check : checks) o.StoppedRequired.push_back(check.label);
    return false;
  }
  for (const auto& line : ps_grep.Lines()) {
    auto fields = core::Fields(line);
    if (fields.empty()) continue;
    const auto& name = fields.back();
    // Processes sharing a name share one entry, and names outside the required table are recorded
    // too.
    o.Daemons[name] = Daemon{true, core::Join({o.PathBin, name})};
  }
  for (const auto& check : checks) {
    bool running = false;
    for (const auto& name : check.psNames) running = running || o.Daemons.contains(name);
    if (!running) o.StoppedRequired.push_back(check.label);
  }
  // An agent running only "ossec-agentd" and "ossec-syscheckd" ends with "logcollector" in
  // StoppedRequired, and so Running is false.
  o.Running = o.StoppedRequired.empty();
  return o.Running;
}

bool Ossec::SetRunning() { return SetRunningFrom(*this, processes::Grep(processes::List(), "ossec")); }

std::shared_ptr<Ossec> New(const packages::Lookup& pkgs, const processes::Source& ps) {
  auto o = std::make_shared<Ossec>();
  if (!pkgs.Get("ossec-hids").found) return o;
  o->Installed = true;
  o->PathRoot = paths::kOssecRoot;
  o->PathBin = paths::kOssecBin;
  o->PathConf = paths::kOssecConf;
  o->PathConfs = paths::kOssecConfs;
  o->PathRules = paths::kOssecRules;
  SetPackages(*o, pkgs);
  SetIds(*o, LookupUser("ossec"));
  SetPathDB(*o, pkgs);
  SetRunningFrom(*o, processes::Grep(ps(), "ossec"));
  return o;
}

}  // namespace sysinfo::ossec
