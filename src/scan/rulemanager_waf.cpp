/*
 * Turns a feed's rule list and the user's overrides into files in a web server's rule directory.
 * Parsed rows go through InstallRows, which asks RowOn about each and then writes, leaves or
 * removes the row's file, while the generators build a text from the overrides and write it only
 * when the file on disk differs. PhaseIndex scans the directory at its first lookup and keeps the
 * result, so the rule files must be in place before VhostText asks for a phase. Line ids come from
 * two counters in the context, which carry on from one generated file to the next.
 */
#include "scan/rulemanager_waf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/files.h"
#include "core/quv_config.h"
#include "core/text.h"
#include "documents/paths.h"
#include "scan/rulemanager_files.h"
#include "scan/rulemanager_paths.h"

namespace rulemanager::waf {

namespace rulesuser = documents::rulesuser;

namespace {

// First id of the exclusion lines; global and per-host exclusions draw from the same counter. RBL
// lines start at 89000 and take up to two ids per entry, so they have 2000 ids before they meet
// this range.
constexpr int kFirstDisableId = 91000;
constexpr int kFirstRBLId = 89000;

// Settings keys of the search-engine rows, off while the LUA set replaces them.
constexpr std::string_view kSearchEngineKeys[] = {"MODSEC_00_SEARCHENGINE",
                                                  "MODSEC_00_AUTOACCESSLIST_SEARCHENINGE"};

// User-data rows: settings key -> the one file that belongs to the user once installed.
struct UserData {
  std::string_view key;
  std::string_view file;
};
constexpr UserData kUserDataFiles[] = {{"MODSEC_21_USERAGENT", "bad_agents.txt"}};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Rule ids are pasted bare into an action list, so a comma or space would start another action:
// "942100" passes, while "942100,deny" and the empty string do not.
bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// An RBL name goes into a path and a quoted text: letters, digits, "." and "-" only.
bool ValidRBLName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '.' ||
                    c == '-';
    if (!ok) return false;
  }
  return true;
}

// A rule file name from the feed stays inside the rule directory: relative, no ".." component.
bool InsideDir(std::string_view name) {
  // An absolute name is refused at once, the rest component by component: "a/../b" fails on its
  // middle part, while "a..b" passes because only a whole ".." component counts.
  if (name.empty() || name.front() == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// Zero means that numbering has not begun. The reference returned is the context's own counter, so
// a caller's increment is still there for the next file.
int& Counter(int& counter, int first) {
  if (counter == 0) counter = first;
  return counter;
}

// Writes the generated file unless it holds the text already.
bool WriteGenerated(const std::string& dir, std::string_view name, const std::string& text) {
  const std::string path = dir + "/" + std::string(name);
  // False covers both a file that is already right and a write that failed, so a caller can take
  // only true as news.
  if (core::FileHolds(path, text)) return false;
  return core::SafeWriteFile(path, text, 0644, core::WriteMode::Exact(0644)).has_value();
}

// The next "id:" from `from` on, by memmem: faster than a search for its common first letter.
size_t FindId(std::string_view text, size_t from) {
  // A text that ends in "id:" makes the next search start exactly at its end, which is answered
  // here without a memmem call.
  if (from >= text.size()) return std::string_view::npos;
  const void* p = ::memmem(text.data() + from, text.size() - from, "id:", 3);
  return p == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const char*>(p) - text.data());
}

// The phase of one line: the digits after its last "phase:" that has digits.
std::string LinePhase(std::string_view line) {
  std::string_view digits;
  for (size_t at = line.find("phase:"); at != std::string_view::npos;
       at = line.find("phase:", at + 1)) {
    size_t end = at + 6;
    while (end < line.size() && IsDigit(line[end])) ++end;
    if (end > at + 6) digits = line.substr(at + 6, end - at - 6);
  }
  if (digits.empty()) return {};
  // The comma belongs to the result so that it can be dropped into an action list as it is, and an
  // empty result leaves no stray comma. A line with "phase:1,t:none,phase:2" gives "phase:2,".
  return "phase:" + std::string(digits) + ",";
}

}  // namespace

std::vector<Row> ParseRuleList(std::string_view text) {
  std::vector<Row> rows;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> f;
    size_t from = 0;
    for (;;) {
      const size_t comma = line.find(',', from);
      f.push_back(line.substr(from, comma == std::string_view::npos ? comma : comma - from));
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    // Blank lines have one field and drop out here; a trailing comma counts as an empty last
    // field. Fields are not trimmed, so " yes" would not equal "yes" in RowOn.
    if (f.size() != 8) continue;
    rows.push_back(Row{std::string(f[0]), std::string(f[2]), std::string(f[3]),
                       std::string(f[4]), std::string(f[7])});
  }
  return rows;
}

bool RowOn(const Row& row) {
  const auto& settings = quv_config::QUVConfig();
  // This test comes before the row's own setting, so a search-engine row stays off here even when
  // its key says "yes".
  if (settings.Get("WAF_LUA_00_SEARCHENGINE") == "yes") {
    for (auto key : kSearchEngineKeys) {
      if (row.Key == key) return false;
    }
  }
  // Enable counts only for rows without a setting; for other rows the setting alone decides, and a
  // value other than "yes" means off.
  if (row.Key == "NULL") return row.Enable == "yes";
  return settings.Get(row.Key) == "yes";
}

bool IsUserDataRow(const Row& row) {
  for (const auto& u : kUserDataFiles) {
    // Key and file must both match, so another file listed under the same key is still updated and
    // removed like an ordinary rule file.
    if (row.Key == u.key && row.File == u.file) return true;
  }
  return false;
}

void InstallRows(protocol::Interaction& ctx, const std::vector<Row>& rows,
                 const std::string& feed_dir, const std::string& target_dir,
                 std::string_view version,
                 const std::function<std::string(std::string)>& text, bool& changed) {
  for (const Row& row : rows) {
    // Checked before a path is built, because the name picks the file to delete as well as the
    // file to write.
    if (!InsideDir(row.File)) {
      ctx.Log(0, fmt::format("modsec.Apply:error:{}:not a path inside the rule directory", row.File));
      continue;
    }
    const bool user_data = IsUserDataRow(row);
    const std::string target = target_dir + "/" + row.File;
    const bool exists = files::Exists(target);
    // Off rows are settled before the version checks, so their files go whatever the module
    // version. A row that is on but does not fit the version leaves an installed file where it is.
    if (!RowOn(row)) {
      if (ctx.Modes.Fix && exists && !user_data && ::unlink(target.c_str()) == 0) changed = true;
      continue;
    }
    // Versions compare as plain text, byte by byte, as the rule list has always been read
    // ("2.10.0" sorts before "2.9.0").
    if (version < std::string_view(row.MinVersion)) continue;
    if (row.SkipVersion != "NULL" && row.SkipVersion == version) continue;
    if (user_data && exists) continue;
    auto feed = core::ReadFile(feed_dir + "/" + row.File);
    if (!feed) continue;
    // The conversion runs before the comparison because the target holds converted bytes;
    // comparing the raw feed would rewrite the file on each run whenever `text` alters something.
    const std::string content = text(std::move(*feed));
    bool needs_write = !exists;
    if (!needs_write && !user_data) {
      auto old = core::ReadFile(target);
      // A target that exists but cannot be read counts as different and is written again.
      needs_write = !old || *old != content;
    }
    if (!needs_write || !ctx.Modes.Fix) continue;
    if (auto st = core::SafeWriteFile(target, content, 0644, core::WriteMode::Exact(0644)); !st) {
      ctx.Log(0, fmt::format("modsec.Apply:error:{}:{}", row.File, st.error().text()));
      continue;
    }
    changed = true;
  }
}

std::string PhaseIndex::Phase(std::string_view rule_id) {
  if (!built_) Build();
  auto it = phases_.find(rule_id);
  return it == phases_.end() ? std::string() : it->second;
}

void PhaseIndex::Build() {
  // Set before the directory is listed, so a failed listing is not tried again and later lookups
  // simply find no phase.
  built_ = true;
  auto names = files::ListNames(dir_);
  if (!names) return;
  for (const auto& name : *names) {
    if (name == kGlobalExcludeFile || name == kVhostExcludeFile || name == kRBLFile) continue;
    const std::string path = dir_ + "/" + name;
    struct stat st {};
    // stat follows links, so a link to a regular file is indexed too.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto content = core::ReadFile(path);
    if (!content) continue;
    const std::string_view text = *content;
    // The phase of the line last looked at, so that several ids on one line share one search.
    size_t line_begin = std::string_view::npos;
    std::string line_phase;
    for (size_t at = FindId(text, 0); at != std::string_view::npos; at = FindId(text, at + 3)) {
      size_t p = at + 3;
      // Both id:950001 and id:'950001' are accepted. The search also hits "id:" inside longer
      // words, and those without digits behind them are dropped below.
      if (p < text.size() && (text[p] == '\'' || text[p] == '"')) ++p;
      size_t end = p;
      while (end < text.size() && IsDigit(text[end])) ++end;
      if (end == p) continue;
      const std::string_view id = text.substr(p, end - p);
      // The first line seen for an id wins across the whole directory, even when it had no phase,
      // since an empty phase is stored as well.
      if (phases_.contains(id)) continue;
      const size_t nl = text.rfind('\n', at);
      const size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
      if (begin != line_begin) {
        size_t stop = text.find('\n', at);
        if (stop == std::string_view::npos) stop = text.size();
        line_begin = begin;
        line_phase = LinePhase(text.substr(begin, stop - begin));
      }
      phases_.emplace(std::string(id), line_phase);
    }
  }
}

std::string VhostPattern(std::string_view vhost) {
  if (vhost.empty()) return {};
  std::string out = "(?:^|\\.)";
  for (char c : vhost) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '.') {
      out += "\\.";
    } else if ((c >= 'a' && c <= 'z') || IsDigit(c) || c == '-') {
      out += c;
    } else {
      // One unfit character rejects the whole name, since the pattern is placed inside a quoted
      // directive.
      return {};
    }
  }
  return out + "$";
}

std::string GlobalText(protocol::TVars& vars, Server server, const rulesuser::Rules& rules) {
  // With a fresh counter, two matching entries get 91000 and 91001 and leave 91002 for the next
  // line; skipped entries use no id.
  int& id = Counter(vars.WAFRuleDisableId, kFirstDisableId);
  std::string out;
  for (const auto& e : rules.ByRule) {
    if (e.SettingType != "G" || e.RuleType != "waf" || e.Disable != "yes" || !AllDigits(e.RuleId)) {
      continue;
    }
    if (server == Server::kApache) {
      out += fmt::format("SecAction phase:1,id:{},t:none,pass,nolog,noauditlog,ctl:ruleRemovebyID={}\n",
                         id, e.RuleId);
    } else {
      out += fmt::format(
          "SecAction \"phase:1,id:{},t:none,pass,nolog,noauditlog,ctl:ruleRemovebyID={}\"\n", id,
          e.RuleId);
    }
    ++id;
  }
  return out;
}

std::string VhostText(protocol::Interaction& ctx, const rulesuser::Rules& rules,
                      PhaseIndex& phases) {
  int& id = Counter(ctx.Vars.WAFRuleDisableId, kFirstDisableId);
  std::string out;
  for (const auto& e : rules.ByRule) {
    if (e.SettingType != "V" || e.RuleType != "waf" || e.Disable != "yes" || !AllDigits(e.RuleId)) {
      continue;
    }
    const std::string host = VhostPattern(e.Vhost);
    if (host.empty()) {
      ctx.Log(0, "UserExcludesVhostGenerate:error:vhost:" + core::Quote(e.Vhost));
      continue;
    }
    // The excluded rule's own phase follows the fixed phase:1, so a phase 2 rule gives
    // "noauditlog,phase:2,ctl:". A rule that the index does not know adds nothing, and phase:1
    // stands alone.
    out += fmt::format(
        "SecRule REQUEST_HEADERS:Host \"{}\" "
        "\"phase:1,id:{},t:none,t:lowercase,pass,nolog,noauditlog,{}ctl:ruleRemovebyID={}\"\n",
        host, id, phases.Phase(e.RuleId), e.RuleId);
    ++id;
  }
  return out;
}

std::string RBLText(protocol::Interaction& ctx, Server server, const rulesuser::Rules& rules) {
  int& id = Counter(ctx.Vars.WAFRuleRBLId, kFirstRBLId);
  std::string out;
  for (const auto& e : rules.RBL) {
    if (!ValidRBLName(e.RBLName)) {
      ctx.Log(0, "UserRBLGenerate:error:rbl_name:" + core::Quote(e.RBLName));
      continue;
    }
    // The list line must precede the denial, because a listed address is meant to skip ahead to
    // END_RBL. The first entry then takes ids 89000 and 89001, or just 89000 when its type is
    // "disable".
    if (e.AccesslistType != "disable") {
      const std::string list = std::string(paths::kAccesslistPrefix) + "-" + e.RBLName;
      // A list file that is missing fails the web server's configuration test.
      (void)core::CreateFileNoFollow(list, 0644);
      if (server == Server::kApache) {
        out += fmt::format(
            "SecRule REMOTE_ADDR \"@pmFromFile {}\" phase:1,pass,t:none,id:{},nolog,skipAfter:END_RBL\n",
            list, id);
      } else {
        out += fmt::format(
            "SecRule REMOTE_ADDR \"@pmFromFile {}\" "
            "\"phase:1,pass,t:none,id:{},nolog,skipAfter:END_RBL\"\n",
            list, id);
      }
      ++id;
    }
    // The action list is quoted for both servers here, because the message contains spaces that
    // would otherwise split the argument.
    out += fmt::format(
        "SecRule REMOTE_ADDR \"@rbl {0}\" \"phase:1,t:none,deny,status:403,log,id:{1},rev:2,"
        "msg:'Global RBL Match: IP is on the {0} Denylist (Report False Positives to {0})',"
        "severity:'3'\"\n",
        e.RBLName, id);
    ++id;
  }
  return out;
}

bool GlobalGenerate(protocol::Interaction& ctx, const Site& site, const rulesuser::Rules& rules) {
  return WriteGenerated(site.dir, kGlobalExcludeFile, GlobalText(ctx.Vars, site.server, rules));
}

bool VhostGenerate(protocol::Interaction& ctx, const Site& site, const rulesuser::Rules& rules,
                   PhaseIndex& phases) {
  return WriteGenerated(site.dir, kVhostExcludeFile, VhostText(ctx, rules, phases));
}

bool RBLGenerate(protocol::Interaction& ctx, const Site& site, const rulesuser::Rules& rules) {
  return WriteGenerated(site.dir, kRBLFile, RBLText(ctx, site.server, rules));
}

bool GenerateWith(protocol::Interaction& ctx, const Site& site, const rulesuser::Rules* given,
                  GenerateFunc generate) {
  // Declared outside the branch because `given` points into it until the generator returns.
  std::optional<rulesuser::Rules> read;
  if (given == nullptr) {
    read = ReadOverrides();
    if (!read) return false;
    given = &*read;
  }
  return generate(ctx, site, *given);
}

// Leaves out the index parameter so that the function fits GenerateFunc and can be passed to
// GenerateWith.
bool VhostGenerateAlone(protocol::Interaction& ctx, const Site& site,
                        const rulesuser::Rules& rules) {
  PhaseIndex phases(site.dir);
  return VhostGenerate(ctx, site, rules, phases);
}

bool GenerateAll(protocol::Interaction& ctx, const Site& site, const rulesuser::Rules& rules) {
  PhaseIndex phases(site.dir);
  bool changed = GlobalGenerate(ctx, site, rules);
  // The call stands left of `||` so that an earlier change cannot short-circuit it away. The order
  // also fixes numbering: global exclusions take their ids before per-host ones.
  changed = VhostGenerate(ctx, site, rules, phases) || changed;
  changed = RBLGenerate(ctx, site, rules) || changed;
  return changed;
}

std::optional<rulesuser::Rules> ReadOverrides() {
  auto doc = rulesuser::New(documents::paths::kUserRules);
  // Nothing is returned rather than empty overrides, which would make the generators write files
  // without the user's exclusions.
  if (doc.Err) return std::nullopt;
  return std::move(doc.Value);
}

}  // namespace rulemanager::waf
