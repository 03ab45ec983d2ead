/*
 * Lists network connections and remote logins by parsing the output of netstat, who and w. Update
 * gathers login entries from who, or from w when who yields none, adds the SSH sessions seen in
 * the netstat rows, and merges them to one entry per remote address. Both lists are replaced under
 * one mutex, and the readers return copies, so callers hold no reference into the shared state.
 */
#include "sysinfo/connections.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "core/exec.h"
#include "core/lines.h"
#include "core/regex.h"
#include "core/text.h"

namespace sysinfo::connections {

namespace {

// Both ends need a dotted address and a numeric port, and the process needs a numeric id. Rows
// with a "*" port (listening sockets), an IPv6 address or "-" for the process are therefore left
// out. The last group runs to the end of the line because program text may contain spaces.
constinit const core::ConstRegex kNetstatLine(
    R"(^(\S+)\s+\d+\s+\d+\s+([0-9\.]+):(\d+)\s+([0-9\.]+):(\d+)\s+(\S+)\s+\d+\s+\d+\s+(\d+)/(.*?)$)");
constinit const core::ConstRegex kWhoLine(R"(^(\S+)\s+(\S+)\s+(.+)$)");
constinit const core::ConstRegex kWhoHost(R"(\(([^)]+)\)\s*$)");
constinit const core::ConstRegex kWLine(R"(^(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+)");

bool Succeeds(const exec::CmdResult& r) { return !r.Err.has_value() && r.ExitCode == 0; }

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The user an SSH connection's program text names: "sshd: bob@pts/0" gives "bob".
std::string SSHUser(std::string_view program) {
  program = core::TrimSpace(program);
  auto cut = core::Cut(program, ":");
  if (cut.found) {
    std::string_view user = core::TrimSpace(cut.after);
    user = core::Cut(user, "@").before;
    if (!user.empty()) return std::string(user);
  }
  // Without a user after a colon, text naming sshd gives the unknown mark, while other text is
  // itself returned as the user.
  if (Lower(program).find("sshd") == std::string::npos) return std::string(program);
  return std::string(kUnknown);
}

}  // namespace

std::vector<Connection> ParseNetstat(std::string_view text) {
  std::vector<Connection> out;
  auto lines = core::SplitLines(text).lines;
  // Skips netstat's two heading lines; shorter output gives no rows.
  for (std::size_t i = 2; i < lines.size(); ++i) {
    auto m = kNetstatLine->FindSubmatch(core::TrimSpace(lines[i]));
    if (m.empty()) continue;
    out.push_back({std::string(m[1]), std::string(m[2]), std::string(m[3]), std::string(m[4]),
                   std::string(m[5]), std::string(m[6]), std::string(m[7]), std::string(m[8])});
  }
  return out;
}

std::vector<Who> ParseWho(std::string_view text) {
  std::vector<Who> out;
  for (auto& raw : core::SplitLines(text).lines) {
    std::string_view line = core::TrimSpace(raw);
    if (line.empty() || line.starts_with("NAME ")) continue;
    auto m = kWhoLine->FindSubmatch(line);
    if (m.empty()) continue;
    std::string_view rest = core::TrimSpace(m[3]);
    auto host = kWhoHost->FindSubmatchIndex(rest);
    if (host.empty()) continue;
    std::string_view address =
        core::TrimSpace(rest.substr(host[1].begin, host[1].end - host[1].begin));
    if (address == "-") continue;
    std::string_view login = core::TrimSpace(rest.substr(0, host[0].begin));
    out.push_back({std::string(m[1]), std::string(login), std::string(address)});
  }
  return out;
}

std::vector<Who> ParseW(std::string_view text) {
  std::vector<Who> out;
  for (auto& raw : core::SplitLines(text).lines) {
    std::string_view line = core::TrimSpace(raw);
    if (line.empty()) continue;
    auto m = kWLine->FindSubmatch(line);
    if (m.empty()) continue;
    std::string_view address = core::TrimSpace(m[3]);
    if (address.empty() || address == "-") continue;
    out.push_back({std::string(m[1]), std::string(m[4]), std::string(address)});
  }
  return out;
}

std::vector<Who> SSHUsers(const std::vector<Connection>& conns) {
  std::vector<Who> out;
  for (const auto& c : conns) {
    if (c.LocalPort != "22" || Lower(c.State) != "established") continue;
    if (c.RemoteIP.empty() || c.RemoteIP == "0.0.0.0") continue;
    // netstat shows no login time, so the unknown mark is stored, which MergeWhos lets a real time
    // replace.
    out.push_back({SSHUser(c.Program), std::string(kUnknown), c.RemoteIP});
  }
  return out;
}

// The first entry for an address fixes its place and values; later ones only fill in an unknown
// user or an empty or unknown login time. Two users from one address thus become one entry, the
// first known user winning.
std::vector<Who> MergeWhos(const std::vector<Who>& entries) {
  std::vector<Who> out;
  std::map<std::string, std::size_t> at;  // remote address to its entry in out
  for (const auto& e : entries) {
    if (e.RemoteIP.empty()) continue;
    // Stores an index, not a pointer, because out may move its elements as it grows.
    auto [it, added] = at.try_emplace(e.RemoteIP, out.size());
    if (added) {
      out.push_back(e);
      continue;
    }
    Who& kept = out[it->second];
    if (kept.User == kUnknown && e.User != kUnknown) kept.User = e.User;
    if ((kept.LoginDT.empty() || kept.LoginDT == kUnknown) && !e.LoginDT.empty() &&
        e.LoginDT != kUnknown) {
      kept.LoginDT = e.LoginDT;
    }
  }
  return out;
}

void Connections::Update() {
  // Held while the commands run, so readers wait for the complete result and never see the cleared
  // list.
  std::lock_guard lock(mu_);
  // Cleared first, so a failed netstat leaves no connections instead of old ones.
  conns.clear();
  if (auto ns = exec::Exec({{"netstat", "-n", "-t", "-u", "-p", "-e"}}); Succeeds(ns)) {
    conns = ParseNetstat(ns.Stdout);
  }

  std::vector<Who> entries;
  if (auto who = exec::Exec({{"who"}}); Succeeds(who)) entries = ParseWho(who.Stdout);
  if (entries.empty()) {
    if (auto w = exec::Exec({{"w", "-h", "-f"}}); Succeeds(w)) entries = ParseW(w.Stdout);
  }
  auto ssh = SSHUsers(conns);
  // SSH entries go last, so names and times from who or w take precedence in the merge.
  entries.insert(entries.end(), ssh.begin(), ssh.end());
  whos = MergeWhos(entries);
}

std::vector<Connection> Connections::Conns() const {
  std::lock_guard lock(mu_);
  return conns;
}

std::vector<Who> Connections::Whos() const {
  std::lock_guard lock(mu_);
  return whos;
}

std::shared_ptr<Connections> New() {
  auto c = std::make_shared<Connections>();
  c->Update();
  return c;
}

}  // namespace sysinfo::connections
