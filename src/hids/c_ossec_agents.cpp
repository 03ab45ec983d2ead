/*
 * Turns the agent listing into TAgent rows, joining each line with last-seen times, repository
 * versions, the inventory map and a ClamAV query. AgentListGet gets its rows from the database
 * client and falls back to the cached inventory, while groupAgentsGet runs the listing program and
 * filters by group. Both put the manager's own line in front, split the text on "||" and hand the
 * fields to Listing::Row. One Listing serves a whole call, so side files are read once and one
 * daemon client is shared. Row indexes up to field 12 unchecked, so callers must drop shorter
 * lines first.
 */
#include "hids/c_ossec_agents.h"

#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "core/lines.h"
#include "core/regex.h"
#include "core/text.h"
#include "core/wu_common.h"
#include "core/wu_exec.h"
#include "core/wu_file.h"
#include "hids/c_ossec.h"
#include "hids/c_ossec_state.h"
#include "sysinfo/sysinfo.h"

namespace c_ossec {

using core::Fail;
using core::Result;

namespace {

constexpr int kClamCheckID = 48160;

// The returned reference outlives the lock because std::map never moves its nodes when others are
// added. The compile result is dereferenced unchecked, so a pattern passed here has to be valid.
const core::Regex& Re(const char* pattern) {
  // Patterns of this file are constants: compiled once each.
  static std::mutex mu;
  static std::map<std::string, core::Regex, std::less<>> cache;
  std::lock_guard lock(mu);
  auto it = cache.find(pattern);
  if (it == cache.end()) it = cache.emplace(pattern, *core::Regex::Compile(pattern)).first;
  return it->second;
}

void LogError(int level, std::string_view m) { ErrorLog(level, m); }
void LogDebug(int level, std::string_view m) { DebugLog(level, m); }

std::vector<std::string> SplitOn(std::string_view line, std::string_view sep) {
  std::vector<std::string> f;
  for (;;) {
    auto c = core::Cut(line, sep);
    f.emplace_back(c.before);
    if (!c.found) return f;
    line = c.after;
  }
}

// A repository path segment taken from an agent's report.
bool SafeSegment(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  // The cast matters: a byte above 127 may be a negative char, which isalnum must not be given. A
  // slash fails the test, so an accepted value cannot add a path level.
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
  return true;
}

// Starts with "0.0.0" under each known key, so a missing file or key still gives a value, one that
// Row reports as "unknown".
std::map<std::string, std::string> RepoVersionTable() {
  std::map<std::string, std::string> t;
  for (const char* k : {"QUV_AGENT_VERSION_LEGACY", "OSSEC_AGENT_VERSION_LEGACY", "QUV_AGENT_VERSION_MACOS",
                        "OSSEC_AGENT_VERSION_MACOS", "QUV_AGENT_VERSION_SOLARIS", "OSSEC_AGENT_VERSION_SOLARIS",
                        "QUV_AGENT_VERSION_WINDOWS", "OSSEC_AGENT_VERSION_WINDOWS", "QUV_AGENT_VERSION_LINUX",
                        "OSSEC_AGENT_VERSION_LINUX"})
    t[k] = "0.0.0";
  auto text = wu_file::FileReadBytes(kRepoVersionFile);
  if (!text) return t;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto line = core::Cut(rest, "\n");
    rest = line.after;
    auto kv = core::Cut(line.before, "=");
    // Lines without "=" are skipped, and a key that occurs twice keeps its last value.
    if (kv.found) t[std::string(core::TrimSpace(kv.before))] = std::string(core::TrimSpace(kv.after));
    if (!line.found) break;
  }
  return t;
}

// An empty or unlisted platform gets the Linux pair, which also covers agents without an inventory
// entry.
std::pair<std::string, std::string> RepoKeys(std::string_view platform) {
  if (platform == "aix") return {"QUV_AGENT_VERSION_LEGACY", "OSSEC_AGENT_VERSION_LEGACY"};
  if (platform == "osx" || platform == "darwin") return {"QUV_AGENT_VERSION_MACOS", "OSSEC_AGENT_VERSION_MACOS"};
  if (platform == "solaris") return {"QUV_AGENT_VERSION_SOLARIS", "OSSEC_AGENT_VERSION_SOLARIS"};
  if (platform == "windows") return {"QUV_AGENT_VERSION_WINDOWS", "OSSEC_AGENT_VERSION_WINDOWS"};
  return {"QUV_AGENT_VERSION_LINUX", "OSSEC_AGENT_VERSION_LINUX"};
}

std::string Lookup(const std::map<std::string, std::string>& m, const std::string& k) {
  auto it = m.find(k);
  return it == m.end() ? "" : it->second;
}

// ClamAV check results over one daemon connection for a whole listing. Once the daemon cannot be
// reached or stops answering in time, the remaining agents are not asked.
class ClamQuerier {
 public:
  // Each failure gives an empty string, which DBInfo replaces with its default. Only the failures
  // that set dead_ stop later queries.
  std::string Query(const std::string& id) {
    auto n = agentIDToInt(id);
    if (!n || dead_) return "";
    if (!client_.Connect()) {
      dead_ = true;
      return "";
    }
    auto rows = client_.QueryAgentSQL(*n, fmt::format("SELECT result FROM sca_check WHERE id={}", kClamCheckID));
    if (!rows) {
      // The error's wording tells a broken connection from a query that failed for one agent.
      // These prefixes must stay in step with the client's messages, or a daemon that stopped
      // answering would be asked again for each remaining agent.
      const std::string& e = rows.error().text();
      if (e.starts_with("wdb send") || e.starts_with("wdb recv") || e.starts_with("wdb: response size"))
        dead_ = true;
      return "";
    }
    if (rows->empty()) return "";
    auto it = rows->front().find("result");
    if (it == rows->front().end() || !it->second.is_string()) return "";
    return std::string(core::TrimSpace(it->second.as_string()));
  }

 private:
  wdbclient::Client client_{wdbclient::FullSocketPath("")};
  bool dead_ = false;
};

// What one listing shares between its rows: side files read once, one daemon client.
struct Listing {
  std::map<std::string, core::ZonedTime> last_seen = AgentsLast();
  std::map<std::string, std::string> repo = RepoVersionTable();
  // One instant for the whole listing, so the ages of different rows can be compared.
  core::TimePoint now = core::Now();
  // Keyed by path and holding failures too: many agents share a platform, and a missing file is
  // looked for once per listing.
  std::map<std::string, Result<std::string>> version_files;
  ClamQuerier clam;

  std::string PlatformVersion(const TAgentDatabaseInventory& entry) {
    bool refused = false;
    std::string file = RepoVersionFile(entry, refused);
    if (file.empty()) return "";
    auto it = version_files.find(file);
    if (it == version_files.end()) {
      // A path with a segment the agent's report could steer is no repository file.
      auto v = refused ? Result<std::string>(Fail("file does not exist: {}", file))
                       : ReadRepoAgentVersion(entry.OsPlatform, file);
      it = version_files.emplace(file, std::move(v)).first;
    }
    if (!it->second) {
      LogDebug(1, fmt::format("c_ossec.agentSqliteGet:error: {}", it->second.error().text()));
      return "";
    }
    return *it->second;
  }

  // Takes the id as listed, not padded, and leaves the zero handling to inventoryEntry. Without an
  // inventory map the version stays empty and the ClamAV default is "failed"; with a map, the
  // default is the entry's signature version, even when that is empty.
  AgentDBInfo DBInfo(const std::string& id, const TAgentDatabaseMap& inventory) {
    AgentDBInfo out;
    std::string clam_default = "failed";
    std::string platform_version;
    if (inventory.InventoryMap) {
      TAgentDatabaseInventory e = inventoryEntry(id, inventory.InventoryMap);
      clam_default = e.ClamAVSignatureVersion;
      out.version = e.OssecAgentVersion;
      platform_version = PlatformVersion(e);
    }
    // "current" needs both versions. With 4.2.5 in the repository and 4.2.3 on the agent,
    // compareVersions is true, so the verdict is "outdated" and newer becomes "4.2.5".
    if (!platform_version.empty() && !out.version.empty() &&
        (platform_version == out.version || !compareVersions(platform_version, out.version))) {
      out.verdict = "current";
    } else {
      out.verdict = "outdated";
      out.newer = platform_version;
    }
    // A policy check result from the daemon wins over the default chosen above.
    out.clamav = clam.Query(id);
    if (out.clamav.empty()) out.clamav = clam_default;
    return out;
  }

  std::string LocalTime(core::TimePoint t, core::Zone z = core::Zone::Local()) {
    return core::FormatTime(t, core::TimeLayout::kDashDateTime, z);
  }

  // Fields by position: 0 id, 1 name, 2 or else 3 address, 4 and 5 system name and version, 6 HIDS
  // version, 7 keepalive in Unix seconds, 8 and 12 group, 9 connection status, 10 disconnect time.
  // ManagerLine has to keep the same order.
  TAgent Row(const std::vector<std::string>& f, const TAgentDatabaseMap& inventory) {
    TAgent a;
    const std::string& listed = f[0];
    std::string id = listed;
    // Pads "7" to "007"; longer ids stay as they are. The padded form is the key for last_seen,
    // for AgentList::ids and for the isolation map.
    if (id.size() < 3) id.insert(0, 3 - id.size(), '0');
    std::string ip = f[2].empty() ? f[3] : f[2];
    std::string os_name = f[4], version = f[6];
    const std::string& keepalive = f[7];
    // Lines of 13 or 14 fields leave both members empty, which in turn keeps AllowRename false.
    if (f.size() >= 15) {
      a.EndpointUID = f[13];
      a.IdentitySource = f[14];
    }
    bool manager = id == "000";
    a.AllowRemove = a.AllowReassign = !manager;
    a.AllowRename = !manager && a.IdentitySource == "endpoint_uid" && !a.EndpointUID.empty();
    a.EventLast = "(no data)";
    // Without a keepalive the status stays empty, the last event stays "(no data)" and no
    // "(unknown)" placeholders are filled in.
    if (!keepalive.empty()) {
      if (auto k = core::ParseInt64(keepalive)) {
        auto since = now - core::FromUnixSeconds(*k);
        auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(since).count();
        // A keepalive 60 seconds old gives the status "60". One in the future counts as zero age
        // for the manager only; for other agents it is passed over and the last-seen file is
        // tried.
        if (since >= std::chrono::nanoseconds(0)) {
          a.Status = std::to_string(elapsed);
          a.EventLast = LocalTime(core::FromUnixSeconds(*k));
        } else if (manager) {
          a.Status = "0";
          a.EventLast = LocalTime(now);
        }
      }
      // Reached with an empty status when the keepalive was no number or lay in the future. The
      // time is shown in the zone it was recorded with.
      if (a.Status.empty()) {
        if (auto it = last_seen.find(id); it != last_seen.end()) {
          a.Status = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - it->second.time).count());
          a.EventLast = LocalTime(it->second.time, it->second.zone);
        }
      }
      if (os_name.empty()) os_name = "(unknown)";
      if (version.empty()) version = "(unknown)";
    }
    AgentDBInfo info = DBInfo(listed, inventory);
    // The inventory's version comes before the listing's. The "(unknown)" placeholder is turned
    // back into an empty string so that it never enters a version comparison.
    std::string hids = !info.version.empty() ? info.version : (version != "(unknown)" ? version : "");
    std::string platform;
    if (inventory.InventoryMap) platform = inventoryEntry(listed, inventory.InventoryMap).OsPlatform;
    auto [quv_key, ossec_key] = RepoKeys(platform);
    a.RepoQuvVersion = Lookup(repo, quv_key);
    a.RepoOssecVersion = Lookup(repo, ossec_key);
    // This test comes first so that VersionCompare is given two non-empty versions; "0.0.0" is the
    // table's default and counts as none.
    if (a.RepoOssecVersion == "0.0.0" || a.RepoOssecVersion.empty() || hids.empty())
      a.OssecVersionStatus = "unknown";
    else if (!wu_common::VersionCompare(a.RepoOssecVersion, hids))
      a.OssecVersionStatus = "newer";
    else if (wu_common::VersionCompare(hids, a.RepoOssecVersion))
      a.OssecVersionStatus = "current";
    else
      a.OssecVersionStatus = "outdated";
    const std::string& group_name = f[12];
    // Comes down to field 12 when it holds text and field 8 otherwise.
    a.Group = !group_name.empty() && group_name != f[8] ? group_name : f[8];
    a.ID = a.IDCli = id;
    a.Name = f[1];
    a.IP = ip;
    a.StatusCLI = a.Status;
    a.OSName = os_name;
    a.OSVersion = f[5];
    a.OssecVersion = hids;
    a.OssecVersionNewer = info.newer;
    a.LastKeepAlive = keepalive;
    a.ClamAVStatus = info.clamav;
    a.ConnectionStatus = f[9];
    a.DisconnectTime = f[10];
    return a;
  }
};

// Builds the manager's entry in the listing's own format, so that Row needs no second way in. It
// splits into exactly 13 fields, the least the callers accept; removing one separator would make
// the manager vanish from the lists. Field 8 is empty, which puts the manager among the unassigned
// agents.
std::string ManagerLine(core::TimePoint now) {
  std::string host, os_name, os_version;
  if (auto sys = sysinfo::Instance().System) {
    host = sys->ID.Hostname;
    os_name = sys->OS.Name;
    os_version = sys->OS.Version;
  }
  const std::string& hids = State().Version;
  return fmt::format("000||{}||127.0.0.1||||{}||{}||{}||{}||||active||||||\n", host, os_name, os_version, hids,
                     core::UnixSeconds(now));
}

// An over-long line ends the reading with a failed status, so both callers have to check the
// reader's status after their loop.
const core::LineLimit kListingLines{kMaxAgentLine + 1, core::OverLong::kFail};

}  // namespace

std::map<std::string, core::ZonedTime> AgentsLast() {
  std::map<std::string, core::ZonedTime> out;
  auto text = wu_file::FileReadBytes(kAgentLastPath);
  if (!text) return out;
  std::map<std::string, std::string> raw;
  (void)core::json::Read(*text, raw);
  // A time that does not parse drops just that agent; a file that cannot be read gives an empty
  // map.
  for (const auto& [id, when] : raw)
    if (auto t = core::ParseRFC3339Zoned(when)) out.emplace(id, *t);
  return out;
}

Result<std::int64_t> agentIDToInt(std::string_view id) {
  id = core::TrimSpace(id);
  if (id.empty()) return Fail("empty agent id");
  return core::ParseInt64(id);
}

// Tries the id as given, then without leading zeros, so "007" also finds "7". An id found neither
// way gives a default entry, with an empty platform and version.
TAgentDatabaseInventory inventoryEntry(const std::string& id,
                                       const std::optional<std::map<std::string, TAgentDatabaseInventory>>& map) {
  if (!map) return {};
  if (auto it = map->find(id); it != map->end()) return it->second;
  std::string bare = id;
  // For "000" no other character is found, so the erase removes the whole string and the next line
  // restores "0".
  bare.erase(0, bare.find_first_not_of('0'));
  if (bare.empty()) bare = "0";
  if (auto it = map->find(bare); it != map->end()) return it->second;
  return {};
}

// The path is returned even when refused is set, so that the caller can name it in its error; the
// caller must test the flag before opening anything. The platform needs no check, because it is
// used only after matching a literal.
std::string RepoVersionFile(const TAgentDatabaseInventory& e, bool& refused) {
  refused = false;
  const std::string& p = e.OsPlatform;
  std::string root = kRepoRoot;
  // Every part that comes from the agent's report must be one plain path segment.
  auto seg = [](std::initializer_list<const std::string*> parts) {
    for (const std::string* s : parts)
      if (!SafeSegment(*s)) return false;
    return true;
  };
  if (p == "rocky") {
    if (!seg({&e.OsMajor, &e.OssecAgentArchitecture})) refused = true;
    // Major "8" with architecture "x86_64" gives "rocky/8/x86_64/RPMS/VERSION" below the root.
    return root + p + "/" + e.OsMajor + "/" + e.OssecAgentArchitecture + "/RPMS/VERSION";
  }
  if (p == "aix") {
    if (!seg({&e.OsMajor})) refused = true;
    return root + p + "/" + e.OsMajor + "/ppc/RPMS/VERSION";
  }
  if (p == "windows") return root + "windows/VERSION";
  if (p == "osx") return root + "osx/VERSION";
  if (p == "solaris") {
    if (e.OsMajor == "11") {
      if (!seg({&e.OssecAgentArchitecture})) refused = true;
      return root + p + "/11/" + e.OssecAgentArchitecture + "/VERSION";
    }
    if (!seg({&e.OssecAgentArchitecture, &e.OsRelease})) refused = true;
    return root + p + "/opencsw/" + e.OssecAgentArchitecture + "/" + e.OsRelease + "/VERSION";
  }
  if (p == "ubuntu") {
    if (!seg({&e.OsCodeName})) refused = true;
    // The architecture only selects one of two literals, so it needs no segment check.
    return root + p + "/dists/" + e.OsCodeName + "/main/" +
           (e.SystemArchhitectureAlt == "amd64" ? "binary-amd64" : "binary-arm64") + "/Packages";
  }
  return "";
}

// Ubuntu's package index and the VERSION files of the other platforms are parsed differently. An
// index without the agent package gives an empty string rather than an error, which
// PlatformVersion passes on without logging.
Result<std::string> ReadRepoAgentVersion(std::string_view platform, const std::string& path) {
  // A path refused for an unsafe segment counts as a missing file.
  if (!wu_file::FileExists(path)) return Fail("file does not exist: {}", path);
  auto read = core::ReadFileLines(path, core::LineLimit{1 << 20, core::OverLong::kFail});
  if (!read.status) return std::unexpected(read.status.error());
  const auto& lines = read.lines;
  if (platform == "ubuntu") {
    const core::Regex& pkg = Re("Package:\\s*([a-zA-Z-]+)");
    const core::Regex& ver = Re("Version:\\s(\\d\\.\\d\\.\\d).*");
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // ReplaceAll leaves text outside the match in place, so a longer name such as
      // "ossec-hids-agent2" does not compare equal.
      if (!pkg.Match(lines[i]) || pkg.ReplaceAll(lines[i], "$1") != "ossec-hids-agent") continue;
      if (i + 1 == lines.size()) return Fail("could not find agent version in file: {}", path);
      // The version is looked for only on the line right after the package name. "Version:
      // 4.2.5-1" gives "4.2.5", because the pattern's tail takes in the suffix and the replacement
      // drops it.
      if (ver.Match(lines[i + 1])) return ver.ReplaceAll(lines[i + 1], "$1");
    }
    return std::string();
  }
  const core::Regex& v = Re("^VERSION=(.*)$");
  for (const auto& line : lines) {
    auto m = v.FindSubmatch(line);
    // The first matching line wins, and its value is returned untrimmed.
    if (!m.empty()) return std::string(m[1]);
  }
  return Fail("could not find agent version in file: {}", path);
}

// True for "4.2.5" against "4.2.3". Different first or second parts, or fewer than three parts on
// either side, give false.
bool compareVersions(std::string_view a, std::string_view b) {
  auto pa = SplitOn(a, "."), pb = SplitOn(b, ".");
  if (pa.size() < 3 || pb.size() < 3) return false;
  return pa[0] == pb[0] && pa[1] == pb[1] && pa[2] > pb[2];
}

// Opens a client of its own for each call; a listing goes through Listing::clam instead.
std::string QueryClamScaCheckResult(const std::string& id) { return ClamQuerier().Query(id); }

namespace {
std::mutex g_inventory_mu;
TAgentsInventory g_inventory;
// Tells a cache that was never set from one that was set to an empty list. Read under the same
// mutex as the cache.
bool g_inventory_set = false;
}  // namespace

// Hands out a copy made under the lock, so the caller may move agents out of it, as AgentListGet
// does.
std::pair<TAgentsInventory, bool> GetAgentsInventory() {
  std::lock_guard lock(g_inventory_mu);
  if (!g_inventory_set) return {TAgentsInventory{}, false};
  return {g_inventory, true};
}

AgentList AgentListGet() {
  AgentList out;
  Listing l;
  TAgentDatabaseMap inventory = documents::agentdatabasemap::NewFromFile(kAgentDBMapPath).Value;
  auto rows = wdbclient::ListAllAgentRows("");
  if (!rows) {
    auto [stored, set] = GetAgentsInventory();
    // With a cached inventory the failed listing is not reported: error stays unset and the cached
    // rows stand in for it.
    if (set) {
      for (auto& a : stored.Agents) {
        int pos = static_cast<int>(out.agents.size());
        out.ids[a.ID] = pos;
        out.groups[a.Group.empty() ? kUnassignedAgents : a.Group].insert(pos);
        out.agents.push_back(std::move(a));
      }
      return out;
    }
    out.error = rows.error();
    return out;
  }
  std::string text = ManagerLine(l.now);
  for (const auto& r : *rows) {
    // Rows are rendered back to text so that they pass the same splitting and line limit as the
    // program's output.
    text += wdbclient::ToQUVLine(r);
    text += '\n';
  }
  core::LineReader reader(text, kListingLines);
  while (auto line = reader.Next()) {
    auto f = SplitOn(core::TrimSpace(*line), "||");
    if (f.size() < 13) continue;
    TAgent a = l.Row(f, inventory);
    // Taken before the push, so it is the index the row is about to get. If an id came twice, both
    // rows would stay in agents and ids would point to the later one.
    int pos = static_cast<int>(out.agents.size());
    out.ids[a.ID] = pos;
    out.groups[a.Group.empty() ? kUnassignedAgents : a.Group].insert(pos);
    out.agents.push_back(std::move(a));
  }
  if (!reader.status()) {
    // Never a cut list: the callers would take it for the whole inventory.
    return AgentList{{}, {}, {}, reader.status().error()};
  }
  return out;
}

GroupAgents groupAgentsGet(const std::string& group, const TAgentDatabaseMap& inventory,
                           const std::map<std::string, std::string>& isolated) {
  GroupAgents out;
  Listing l;
  bool unassigned = group == kUnassignedAgents;
  std::vector<std::string> cmd = {kWdbClientProgram, "list-agents"};
  // Without a group argument the program's listing is narrowed down by the filter below.
  if (!unassigned) cmd.push_back(group);
  auto r = wu_exec::ExecStack({cmd});
  if (r.ExitCode != 0 || r.Err) {
    std::string cause = std::string(core::TrimSpace(r.Stderr));
    // Standard error is preferred as the cause. The start error's text is used only when that is
    // blank and the exit code is zero.
    if (cause.empty()) cause = r.ExitCode != 0 || !r.Err ? "<nil>" : r.Err->text();
    LogError(0, fmt::format("groupAgentsGet:error:{}:{}", group, cause));
    out.failed = true;
    return out;
  }
  std::string text = ManagerLine(l.now) + r.Stdout;
  core::LineReader reader(text, kListingLines);
  while (auto line = reader.Next()) {
    auto f = SplitOn(core::TrimSpace(*line), "||");
    if (f.size() < 13) {
      LogError(0, fmt::format("groupAgentsGet:len:{}:parts:{}", f.size(), core::Quote(f)));
      continue;
    }
    // Compares field 8, not the group Row settles on. The manager's field 8 is empty, so it shows
    // up only under the unassigned agents.
    if (unassigned ? !f[8].empty() : f[8] != group) continue;
    TAgent a = l.Row(f, inventory);
    if (auto it = isolated.find(a.ID); it != isolated.end()) {
      a.IsIsolated = true;
      a.IsolatedDate = it->second;
    }
    out.agents.push_back(std::move(a));
  }
  if (!reader.status()) {
    LogError(0, fmt::format("groupAgentsGet:error:{}:{}", group, reader.status().error().text()));
    // Rows gathered before the failure are dropped, so a partial group is never returned as
    // complete.
    return GroupAgents{{}, true};
  }
  return out;
}

}  // namespace c_ossec
