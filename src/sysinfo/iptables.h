// The firewall inventory: whether iptables is installed, where its tools are, which match modules
// the kernel has loaded, and which firewall features work on this host.
//
// The features are found by trying them: the probe creates the scratch chains TEST-CREATE1 and
// TEST-CREATE2 and the scratch IP set TEST-IPSET, adds one test rule per feature to a chain no
// built-in chain jumps to (so no rule carries traffic), and removes the scratch objects again; what
// an interrupted probe left behind is removed at the start of the next one.
//
// Every command runs without a shell and without a deadline. A command "succeeds" when it was
// started and ended with status 0. Nothing here reports an error: a failed test marks its feature
// "not available" (or a reason text for IP sets), a missing tool leaves its path empty.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sysinfo/packages.h"
#include "sysinfo/paths.h"

namespace sysinfo::iptables {

// One row of the feature table: the key it sets in Interrogator and the arguments that follow the
// iptables program. Description, Flag and Level are carried for readers outside the probe.
struct CapabilityTest {
  std::string_view Key;
  std::string_view Description;
  int Flag = 0;
  std::string_view Level;
  std::vector<std::string_view> Args;  // empty for the two rows tested on their own
};

// The 19 rows in the order the probe tries them.
const std::vector<CapabilityTest>& CapabilityTests();

// Values of Interrogator entries besides the IP set reasons and the rule limit.
inline constexpr std::string_view kYes = "yes";
inline constexpr std::string_view kNotAvailable = "not available";

// Where the record reads the kernel's facts; tests point these at fixtures.
struct Paths {
  std::string Matches = paths::kIptablesMatches;
  std::string Beancounters = paths::kUserBeancounters;
};

// One record per build; shared, and replaced by the next build. Fields are written while the
// record is built and by SetInterrogator (under the record's mutex); reads take no lock, so a
// caller that reads while another thread probes must hold Lock() itself.
class Iptables {
 public:
  bool Installed = false;  // package "iptables" or "iptables-nft" installed
  std::string RPM;         // the package's full text
  std::string Version;
  // The tools as `which` finds them; empty when not found.
  std::string PathBin, PathBinRestore, PathBinSave, PathBinIPSet, PathBinConntrack;
  std::vector<std::string> Modules;  // the kernel's loaded match modules, in file order
  // Feature name to "yes", "not available", a reason text, or the container's rule limit.
  std::map<std::string, std::string> Interrogator;
  bool isVirt = false;
  std::string virtType;
  bool OpenVZLimit = false;  // an OpenVZ container whose rule limit is above 99999

  // Runs the probe (again) and refills Interrogator, holding the record's mutex throughout; so it
  // must not be called by a thread that holds Lock().
  void SetInterrogator();

  // The record's mutex, for callers that change the firewall and must not overlap a probe.
  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }
  bool TryLock() { return mu_.try_lock(); }

  // The Interrogator entry of that name, empty when there is none.
  std::string GetCapability(std::string_view name) const;
  bool IsInstalled() const { return Installed; }

 private:
  friend std::shared_ptr<Iptables> New(bool, std::string, const packages::Lookup&, Paths);
  void Probe();  // the caller holds mu_
  Paths paths_;
  std::mutex mu_;
};

// Builds the record from the virtualisation facts of the host and the package facts: when
// iptables is installed, finds the tools, reads the match modules and runs the probe. With no
// iptables program found on PATH, no command of the probe runs and no feature is "yes"
// (FW_ENABLE is "no"). Never fails.
std::shared_ptr<Iptables> New(bool isVirt, std::string virtType, const packages::Lookup& packages,
                              Paths paths = {});

// --- The pure steps, for tests ---

// Each line of the match module list, trimmed (empty lines kept), in order.
std::vector<std::string> ParseModules(std::string_view text);

// The limit column (fifth blank-separated field) of the first line of the resource counter table
// that contains "numiptent"; nullopt when there is no such line or it has fewer fields.
std::optional<std::string> ParseOpenVZLimit(std::string_view beancounters);

// What the rule limit reading makes of FW_OPENVZ_MAX, FW_ENABLE and the OpenVZLimit flag: the
// reading (trimmed) becomes FW_OPENVZ_MAX; not an integer: FW_ENABLE "no"; above 99999: "yes"
// and the flag set; otherwise "no" and the flag cleared. No reading changes nothing.
void ApplyOpenVZLimit(const std::optional<std::string>& reading,
                      std::map<std::string, std::string>& interrogator, bool& openvz_limit);

}  // namespace sysinfo::iptables
