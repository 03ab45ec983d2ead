/*
 * Finds the firewall tools and tries out what they can do. New takes the package facts, locates
 * the programs, reads the module list and then calls SetInterrogator, which holds the mutex while
 * Probe runs real commands and writes their outcome into Interrogator. Probe needs the paths New
 * stored before it, and its own steps depend on order: leftovers go first, the scratch chain must
 * exist before rules are tried, and rules go before the set they refer to.
 */
#include "sysinfo/iptables.h"

#include <utility>

#include "core/exec.h"
#include "core/files.h"
#include "core/lines.h"
#include "core/text.h"

namespace sysinfo::iptables {

namespace {

constexpr std::string_view kChain1 = "TEST-CREATE1";
constexpr std::string_view kChain2 = "TEST-CREATE2";
constexpr std::string_view kSet = "TEST-IPSET";

// A run that was started and ended with status 0. A program that could not be started has exit
// status 0 in the runner's result but an error, and must not count as a working feature.
bool Succeeds(const exec::CmdResult& r) { return !r.Err.has_value() && r.ExitCode == 0; }

exec::CmdResult Run(const std::string& program, const std::vector<std::string_view>& args) {
  exec::Command cmd{program};
  for (auto a : args) cmd.emplace_back(a);
  return exec::Exec({cmd});
}

// `which NAME`: its trimmed output, empty when it fails.
std::string Which(std::string_view name) {
  auto r = exec::Exec({{"which", std::string(name)}});
  return Succeeds(r) ? r.StringTrim() : std::string();
}

}  // namespace

// Order matters at the end: the FW_CHAIN_CREATE row makes the second scratch chain and the
// FW_CHAIN_DELETE row removes it. The test rules go into the first chain, which Probe must have
// created. The table is built on the first call and shared after that.
const std::vector<CapabilityTest>& CapabilityTests() {
  static const std::vector<CapabilityTest> table = {
      {"FW_LIST", "", 0, "moderate", {"-L", "-n"}},
      {"FW_STATE_TRACKING", "State tracking supported", 1, "moderate",
       {"-I", kChain1, "-m", "state", "--state", "ESTABLISHED,RELATED", "-j", "ACCEPT"}},
      {"FW_COMMENT_SUPPORT", "Comments supported", 1, "moderate",
       {"-A", kChain1, "-s", "10.10.10.10", "-m", "comment", "--comment", "test", "-j", "ACCEPT"}},
      {"FW_GEOIP_SUPPORT", "GeoIP supported", 1, "moderate",
       {"-A", kChain1, "-m", "geoip", "!", "--src-cc", "CA", "-j", "ACCEPT"}},
      {"FW_PORTKNOCK_SUPPORT", "Port knocking supported", 1, "moderate",
       {"-A", kChain1, "-p", "tcp", "-m", "pknock", "--knockports", "10000,10001,10002", "--time",
        "30", "--Name", "SSH", "-m", "tcp", "--dport", "22", "-j", "ACCEPT"}},
      {"FW_PSD_SUPPORT", "PSD supported", 1, "moderate", {"-A", kChain1, "-m", "psd", "-j", "ACCEPT"}},
      {"FW_LSCAN_SUPPORT", "LScan supported", 1, "moderate",
       {"-A", kChain1, "-p", "tcp", "-m", "lscan", "--stealth", "-j", "ACCEPT"}},
      {"FW_RECENT_SUPPORT", "Recent supported", 1, "moderate", {"-A", kChain1, "-m", "recent", "--set"}},
      {"FW_CONNLIMIT_SUPPORT", "Connection limit supported", 1, "moderate",
       {"-A", kChain1, "-p", "tcp", "--dport", "12345", "--syn", "-m", "connlimit",
        "--connlimit-above", "1000", "-j", "ACCEPT"}},
      {"FW_LIMIT_SUPPORT", "Limit supported", 1, "moderate",
       {"-A", kChain1, "-p", "tcp", "--dport", "12345", "-m", "limit", "-j", "ACCEPT"}},
      {"FW_OWNER_SUPPORT", "Owner supported", 1, "moderate",
       {"-A", kChain1, "-p", "tcp", "--dport", "25", "-m", "owner", "--uid-owner", "0", "-j",
        "ACCEPT"}},
      {"FW_WAIT_SUPPORT", "Wait supported", 1, "moderate",
       {"-w", "2", "-A", kChain1, "-p", "tcp", "--dport", "12345", "-j", "ACCEPT"}},
      {"FW_CONNTRACK_SUPPORT", "Connection track supported", 1, "moderate",
       {"-A", kChain1, "-p", "tcp", "-m", "tcp", "--dport", "21", "-m", "conntrack", "--ctstate",
        "ESTABLISHED,NEW", "-j", "ACCEPT"}},
      {"FW_LOG_SUPPORT", "Log supported", 1, "moderate",
       {"-A", kChain1, "-p", "tcp", "--dport", "12345", "-j", "LOG"}},
      {"FW_U32_SUPPORT", "U32 supported", 1, "moderate",
       {"-A", kChain1, "-m", "u32", "--u32", "0&0xFFFF=0x100:0xFFFF"}},
      {"FW_IPSET_SUPPORT", "IPSet supported", 1, "moderate", {}},
      {"FW_CONNTRACK_FLUSH", "conntrack flush", 1, "moderate", {}},
      {"FW_CHAIN_CREATE", "Chain create supported", 1, "critical", {"-N", kChain2}},
      {"FW_CHAIN_DELETE", "Chain delete supported", 1, "critical", {"-X", kChain2}},
  };
  return table;
}

std::vector<std::string> ParseModules(std::string_view text) {
  std::vector<std::string> modules;
  for (auto& line : core::SplitLines(text).lines) modules.emplace_back(core::TrimSpace(line));
  return modules;
}

std::optional<std::string> ParseOpenVZLimit(std::string_view beancounters) {
  for (auto& line : core::SplitLines(beancounters).lines) {
    if (line.find("numiptent") == std::string::npos) continue;
    auto fields = core::Fields(line);
    // Fields count from the resource name: "numiptent 14 14 400 512 0" gives "512", the field at
    // index 4. A shorter line ends the search; later lines are not tried.
    if (fields.size() < 5) return std::nullopt;
    return fields[4];
  }
  return std::nullopt;
}

void ApplyOpenVZLimit(const std::optional<std::string>& reading,
                      std::map<std::string, std::string>& interrogator, bool& openvz_limit) {
  if (!reading) return;
  std::string limit(core::TrimSpace(*reading));
  interrogator["FW_OPENVZ_MAX"] = limit;
  auto n = core::ParseInt64(limit);
  // Example: "512" gives FW_ENABLE "no", and so does "99999"; "100000" gives "yes". Text that is
  // no integer leaves openvz_limit as the caller had it.
  if (!n) {
    interrogator["FW_ENABLE"] = "no";
  } else if (*n > 99999) {
    interrogator["FW_ENABLE"] = std::string(kYes);
    openvz_limit = true;
  } else {
    interrogator["FW_ENABLE"] = "no";
    openvz_limit = false;
  }
}

std::string Iptables::GetCapability(std::string_view name) const {
  auto it = Interrogator.find(std::string(name));
  return it == Interrogator.end() ? std::string() : it->second;
}

void Iptables::SetInterrogator() {
  std::lock_guard lock(mu_);
  Probe();
}

void Iptables::Probe() {
  // Cleared first so that no result of an earlier probe survives. If the scratch chain cannot be
  // created, the keys of the features tried in it are absent, and GetCapability gives an empty
  // string for them, not "not available".
  Interrogator.clear();
  OpenVZLimit = false;
  auto& cap = Interrogator;
  const std::string yes(kYes), na(kNotAvailable);

  if (PathBin.empty()) {
    // Nothing can be tried without the program; no feature may claim to work.
    cap["FW_CHAIN_CREATE"] = na;
    cap["FW_CONNTRACK_FLUSH"] = na;
    cap["FW_OPENVZ_MAX"] = "0";
    if (isVirt && virtType == "OpenVZ") {
      // A high limit must not set OpenVZLimit while there is no program, so the flag goes to a
      // throwaway variable.
      bool ignored = false;
      auto text = core::ReadFile(paths_.Beancounters);
      ApplyOpenVZLimit(text ? ParseOpenVZLimit(*text) : std::nullopt, cap, ignored);
    } else {
      cap["FW_OPENVZ_MAX"] = "no";
    }
    // Comes last because ApplyOpenVZLimit may just have written "yes".
    cap["FW_ENABLE"] = "no";
    return;
  }

  auto fw = [&](const std::vector<std::string_view>& args) { return Succeeds(Run(PathBin, args)); };
  auto set = [&](const std::vector<std::string_view>& args) {
    return Succeeds(Run(PathBinIPSet, args));
  };

  // What an interrupted probe may have left.
  fw({"-F", kChain1});
  // iptables deletes a chain only when it is empty, hence the flush before. The results are
  // ignored: on a host with no leftovers these commands are expected to fail.
  fw({"-X", kChain1});
  fw({"-X", kChain2});

  cap["FW_CHAIN_CREATE"] = fw({"-N", kChain1}) ? yes : na;
  if (cap["FW_CHAIN_CREATE"] == yes) {
    for (const auto& row : CapabilityTests()) {
      // These two rows have no arguments; they depend on other programs and are tested below.
      if (row.Key == "FW_IPSET_SUPPORT" || row.Key == "FW_CONNTRACK_FLUSH") continue;
      std::string key(row.Key);
      cap[key] = na;
      if (fw(row.Args)) cap[key] = yes;
    }

    cap["FW_IPSET_SUPPORT"] = na;
    if (!PathBinIPSet.empty()) {
      set({"flush", kSet});
      set({"destroy", kSet});
      // Listing succeeds only if the set outlived the destroy. In that case a failed create is no
      // obstacle, because the old set can still be tried with the test address.
      bool listed = set({"list", "-n", kSet});
      bool created = set({"-N", kSet, "hash:ip"});
      if (!created && !listed) {
        cap["FW_IPSET_SUPPORT"] = "could not create ipset";
      } else if (!set({"-A", kSet, "127.0.0.127"})) {
        cap["FW_IPSET_SUPPORT"] = "could not add to ipset";
      } else if (fw({"-A", kChain1, "-m", "set", "--set", kSet, "src", "-j", "LOG"})) {
        cap["FW_IPSET_SUPPORT"] = yes;
      } else {
        cap["FW_IPSET_SUPPORT"] = "could not create rule for ipset";
      }
    }

    // The flush comes before both removals: the chain must be empty to go, and the kernel keeps a
    // set while a rule refers to it.
    cap["FW_CHAIN_FLUSH"] = fw({"-F", kChain1}) ? yes : na;
    // Replaces the result of the table row: the final value tells whether the chain that held the
    // test rules could be deleted.
    cap["FW_CHAIN_DELETE"] = fw({"-X", kChain1}) ? yes : na;

    if (!PathBinIPSet.empty()) {
      set({"flush", kSet});
      set({"destroy", kSet});
    }
  }

  cap["FW_CONNTRACK_FLUSH"] = na;
  // Only lists the tracked connections, so the test does not drop the host's live entries.
  if (!PathBinConntrack.empty() && Succeeds(Run(PathBinConntrack, {"-L", "conntrack"}))) {
    cap["FW_CONNTRACK_FLUSH"] = yes;
  }

  // The "0" stays when an OpenVZ container's limit cannot be read, and FW_ENABLE then stays "yes".
  // Both are set before ApplyOpenVZLimit, which may replace them.
  cap["FW_OPENVZ_MAX"] = "0";
  cap["FW_ENABLE"] = yes;
  if (isVirt && virtType == "OpenVZ") {
    auto text = core::ReadFile(paths_.Beancounters);
    ApplyOpenVZLimit(text ? ParseOpenVZLimit(*text) : std::nullopt, cap, OpenVZLimit);
  } else {
    cap["FW_OPENVZ_MAX"] = "no";
  }
}

std::shared_ptr<Iptables> New(bool isVirt, std::string virtType, const packages::Lookup& packages,
                              Paths paths) {
  auto rec = std::make_shared<Iptables>();
  rec->isVirt = isVirt;
  rec->virtType = std::move(virtType);
  rec->paths_ = std::move(paths);

  auto pkg = packages.Get("iptables");
  if (!pkg.found) pkg = packages.Get("iptables-nft");
  // Interrogator stays empty here, so GetCapability gives an empty string for every name.
  if (!pkg.found) return rec;
  rec->Installed = true;
  rec->Version = pkg.Version;
  rec->RPM = pkg.Pkg;

  rec->PathBin = Which("iptables");
  rec->PathBinRestore = Which("iptables-restore");
  rec->PathBinSave = Which("iptables-save");
  rec->PathBinIPSet = Which("ipset");
  rec->PathBinConntrack = Which("conntrack");

  // A list that cannot be opened leaves Modules empty.
  if (auto text = core::ReadFile(rec->paths_.Matches)) rec->Modules = ParseModules(*text);

  rec->SetInterrogator();
  return rec;
}

}  // namespace sysinfo::iptables
