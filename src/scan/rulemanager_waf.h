// What the Apache and nginx web-firewall rule installers share: the rule list of a feed, the
// on/off decision of its rows, the installation of the rows' rule files, and the three rule files
// generated from the user's overrides (global and per-host rule exclusions, RBL denials).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/protocol.h"
#include "documents/rulesuser.h"

namespace rulemanager::waf {

inline constexpr const char* kGlobalExcludeFile = "000_global_exclude.conf";
inline constexpr const char* kVhostExcludeFile = "000_vhost_exclude.conf";
inline constexpr const char* kRBLFile = "01_xog_rbl.conf";

// One row of the rule list: a line of exactly eight comma-separated fields.
struct Row {
  std::string MinVersion;   // field 1
  std::string File;         // field 3, relative to the feed and to the rule directory
  std::string Key;          // field 4: the setting that switches the row on, or "NULL"
  std::string Enable;       // field 5: "yes" with a "NULL" key switches it on for good
  std::string SkipVersion;  // field 8: a module version the row is skipped for, or "NULL"
};

// The rows of the list text in order; lines of another field count are ignored.
std::vector<Row> ParseRuleList(std::string_view text);

// Whether the row is on under the process-wide settings.
bool RowOn(const Row& row);
// A row whose installed file belongs to the user once it exists.
bool IsUserDataRow(const Row& row);

// Installs the rows' rule files from `feed_dir` into `target_dir` for the module version: rows
// that are on are written where missing or different (user-data rows only where missing), rows
// that are off removed; nothing is written or removed outside fix mode. `text` makes the bytes to
// install from the feed file's bytes. Sets `changed` on a write or removal that succeeded.
void InstallRows(protocol::Interaction& ctx, const std::vector<Row>& rows,
                 const std::string& feed_dir, const std::string& target_dir,
                 std::string_view version,
                 const std::function<std::string(std::string)>& text, bool& changed);

// Which web server the generated lines are for: libmodsecurity 3 (nginx) wants the action list
// of a SecAction or SecRule quoted where ModSecurity 2 (Apache) takes it bare.
enum class Server { kApache, kNginx };

// The phase of each rule id in a rule directory, read once: the regular files directly inside,
// in name order, without the three generated files. The first line holding "id:", an optional
// quote and the id (not followed by a further digit) gives the id's phase: "phase:", the digits
// after the line's last "phase:" that has digits, and ","; empty when that line has none.
class PhaseIndex {
 public:
  explicit PhaseIndex(std::string dir) : dir_(std::move(dir)) {}
  // The phase text for the id, or empty.
  std::string Phase(std::string_view rule_id);

 private:
  void Build();
  std::string dir_;
  bool built_ = false;
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> phases_;
};

// Where the generated files go and in which form.
struct Site {
  Server server = Server::kApache;
  std::string dir;  // the rule directory
};

// The generators: each makes its file's text, numbering lines with the context's counters, and
// writes the file (mode 0644) unless it holds that text already. True when the file was written.
bool GlobalGenerate(protocol::Interaction& ctx, const Site& site,
                    const documents::rulesuser::Rules& rules);
bool VhostGenerate(protocol::Interaction& ctx, const Site& site,
                   const documents::rulesuser::Rules& rules, PhaseIndex& phases);
bool RBLGenerate(protocol::Interaction& ctx, const Site& site,
                 const documents::rulesuser::Rules& rules);

using GenerateFunc = bool (*)(protocol::Interaction&, const Site&,
                             const documents::rulesuser::Rules&);
// One generator with the overrides given, or with those of the user rule file when none are
// given (false when that cannot be read).
bool GenerateWith(protocol::Interaction& ctx, const Site& site,
                  const documents::rulesuser::Rules* given, GenerateFunc generate);
// VhostGenerate with a phase index of its own.
bool VhostGenerateAlone(protocol::Interaction& ctx, const Site& site,
                        const documents::rulesuser::Rules& rules);

// The three generators in order against one phase index; true when one wrote its file.
bool GenerateAll(protocol::Interaction& ctx, const Site& site,
                 const documents::rulesuser::Rules& rules);

// The texts alone, for the generators above.
std::string GlobalText(protocol::TVars& vars, Server server,
                       const documents::rulesuser::Rules& rules);
std::string VhostText(protocol::Interaction& ctx, const documents::rulesuser::Rules& rules,
                      PhaseIndex& phases);
std::string RBLText(protocol::Interaction& ctx, Server server,
                    const documents::rulesuser::Rules& rules);

// The user's overrides for a generator called without them: read from the user rule file, or
// nothing when that fails.
std::optional<documents::rulesuser::Rules> ReadOverrides();

// A host name as a pattern that the Host header must end with, at a label boundary: lowercased,
// "." escaped; empty when the name is empty or holds anything but letters, digits, "." and "-".
std::string VhostPattern(std::string_view vhost);

}  // namespace rulemanager::waf
