// The agent group tree and the group configuration walk over one generated tree: 300 groups in
// three levels (12 top-level groups, 4 below each, 5 below each of those), every group file laid,
// an agent list of 2,000 agents and an agent_db_map.json of as many.
//
// Figures (each printed as a "figure" line, missed ones first; exit status 1 on a miss):
// - group_tree: GroupGetRoot, agent list given, a build over the already-repaired tree, against
//   reading every file of the product and shared trees once (goal at most 3x);
// - group_tree walks and reads per build: product-tree walks, and opens of agent_db_map.json,
//   isolate.json and each template (goal: one each);
// - walk_first / walk_second: scanAgentsRecurse over the tree as laid, then over the tree it left,
//   against running the same verifier stand-in once on each of the 300 product copies (goal at
//   most 2x), and the child processes per group (goal: the verifier alone, one);
// - parity_children: the FIM parity step over the same tree (goal: no child process).
// Every child goes through posix_spawn or fork, which are counted here. Runs in the test sandbox:
//   tests/support/sandbox-run -- build/bench/hids_groups
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/files.h"
#include "core/wu_exec.h"
#include "hids/c_ossec.h"
#include "hids/c_ossec_agent_generation.h"
#include "hids/c_ossec_fim.h"
#include "hids/c_ossec_groups.h"
#include "hids/c_ossec_state.h"
#include "spawn_count.h"


namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string R = "/var/quv/etc/agents";
const std::string S = "/var/ossec/etc/shared";
constexpr int kAgents = 2000;
constexpr int kRounds = 3;

void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

struct Group {
  std::string name, dir;
};

const std::string kAgentConf =
    "<agent_config>\n"
    "    <wodle name=\"syscollector\">\n        <interval>1h</interval>\n    </wodle>\n"
    "</agent_config>\n"
    "<agent_config os=\"Linux\">\n"
    "    <localfile>\n        <log_format>syslog</log_format>\n        <location>/var/log/auth.log</location>\n"
    "    </localfile>\n"
    "</agent_config>\n"
    "<agent_config os=\"Windows\">\n"
    "    <localfile>\n        <log_format>eventchannel</log_format>\n        <location>Security</location>\n"
    "    </localfile>\n"
    "</agent_config>\n";

std::vector<Group>& Groups() {
  static std::vector<Group> groups;
  return groups;
}

c_ossec::AgentList& Agents() {
  static c_ossec::AgentList list;
  return list;
}

// The tree with every group file, the fixed documents and the verifier stand-in.
void Lay() {
  std::error_code ec;
  fs::remove_all(R, ec);
  fs::remove_all(S, ec);
  c_ossec::ResetState();
  c_ossec::State().Version = "4.7.2";
  c_ossec::State().Uid = static_cast<int>(::getuid());
  c_ossec::State().Gid = static_cast<int>(::getgid());
  c_ossec::InitZIB(nullptr, nullptr);
  Write(c_ossec::State().GlobalDBPath, "");
  Write(c_ossec::kVerifyAgentConf, "#!/bin/sh\nexec cat \"$2\" >/dev/null\n");
  fs::permissions(c_ossec::kVerifyAgentConf, fs::perms(0755));

  const std::string fim = R"({"os":"linux","global":{},"watch":[{"path":"/etc"},{"path":"/usr/bin"}],)"
                          R"("ignore":[{"path":"/etc/mtab"},{"path":"*.log"}]})";
  Write("/var/quv/etc/integrity-checks.json", fim);
  for (const char* os : {"linux", "windows", "aix", "sunos"}) Write(fmt::format("{}/template-{}.json", R, os), fim);
  Write(c_ossec::kAgentTemplate42, "<agent_config name=\"template\">\n    <labels></labels>\n</agent_config>\n");
  Write(c_ossec::kAgentTemplate40, "<agent_config name=\"template\">\n</agent_config>\n");
  const std::string localfiles =
      "<localfile>\n    <log_format>syslog</log_format>\n    <location>/var/log/syslog</location>\n</localfile>\n";
  Write(R + "/template.ossec.agent-linux.localfile.xml", localfiles);
  Write(R + "/template.ossec.agent-windows.localfile.xml",
        "<localfile>\n    <log_format>eventchannel</log_format>\n    <location>System</location>\n</localfile>\n");
  Write("/var/quv/etc/isolate.json", R"({"fa":[],"list":[{"name":"agent7","id":"007","date":"2026-01-01"}]})");

  auto& groups = Groups();
  groups.clear();
  for (int t = 0; t < 12; ++t) {
    const std::string top = fmt::format("g{:02}", t);
    groups.push_back({top, R + "/" + top});
    for (int m = 0; m < 4; ++m) {
      const std::string mid = fmt::format("{}-{}", top, m);
      groups.push_back({mid, R + "/" + top + "/" + mid});
      for (int l = 0; l < 5; ++l) {
        const std::string leaf = fmt::format("{}-{}", mid, l);
        groups.push_back({leaf, R + "/" + top + "/" + mid + "/" + leaf});
      }
    }
  }
  for (const Group& g : groups) {
    Write(g.dir + "/agent.conf", kAgentConf);
    for (const char* os : {"linux", "windows"}) Write(fmt::format("{}/{}-{}.json", g.dir, g.name, os), fim);
    Write(g.dir + "/exec-auditing.json",
          R"({"exec":"yes","rules":[{"kind":"ignore","field":"comm","value":"backup-)" + g.name + R"("}]})");
    Write(g.dir + "/firewall_mapping", "ipset\n");
    Write(g.dir + "/active_response_white_list", "on\n10.0.0.1\n10.0.0.2\n");
    Write(g.dir + "/localfile.excludes", "/var/log/excluded\n");
    Write(g.dir + "/template.ossec.agent-linux.localfile.xml", localfiles);
    const std::string shared = S + "/" + g.name;
    fs::create_directories(shared);
    Write(shared + "/retention-policy", R"({"enabled":"yes","value":"30","unit":"days"})");
    Write(shared + "/auth_logging_active", "on\n");
    Write(shared + "/group_nightly_update_config.json", R"({"ossec_enabled":true,"system_antivirus_enabled":false})");
  }

  auto& list = Agents();
  list = {};
  std::string map = "{\"InventoryMap\":{";
  for (int i = 0; i < kAgents; ++i) {
    c_ossec::TAgent a;
    a.ID = fmt::format("{:03}", i + 1);
    a.Name = fmt::format("agent{}", i + 1);
    list.ids[a.ID] = i;
    list.groups[groups[static_cast<std::size_t>(i) % groups.size()].name].insert(i);
    list.agents.push_back(a);
    if (i > 0) map += ",";
    map += fmt::format(R"("{}":{{"os_platform":"ubuntu","os_codename":"jammy","ossec_agent_version":"4.7.2"}})", i + 1);
  }
  map += "}}";
  Write("/var/quv/data/agent_db_map.json", map);

  // The first build repairs the tree (policy documents and their shared copies).
  (void)c_ossec::GroupGetRoot(&list);
}

// What the walk generates, taken away again, and the product copies as laid.
void ResetGenerated() {
  for (const Group& g : Groups()) {
    Write(g.dir + "/agent.conf", kAgentConf);
    for (const char* f : {"agent.conf", "agent.conf.1", "firewall_mapping", "active_response_white_list"})
      fs::remove(S + "/" + g.name + "/" + f);
  }
}

std::string ReadEveryFileOnce() {
  std::size_t bytes = 0;
  for (const std::string& root : {R, S})
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      auto text = core::ReadFile(e.path().string());
      if (!text) return text.error().text();
      bytes += text->size();
    }
  for (const char* f : {"/var/quv/data/agent_db_map.json", "/var/quv/etc/isolate.json", "/var/quv/etc/integrity-checks.json"}) {
    auto text = core::ReadFile(f);
    if (!text) return text.error().text();
    bytes += text->size();
  }
  return bytes > 0 ? "" : "nothing read";
}

std::string VerifyEachOnce() {
  for (const Group& g : Groups()) {
    auto r = wu_exec::Exec(c_ossec::kVerifyAgentConf, {"-f", g.dir + "/agent.conf"});
    if (r.ExitCode != 0 || !r.ErrorText.empty()) return r.ErrorText;
  }
  return "";
}

// The groups a walk generates: all but the root and "Unassigned Agents" (the path map adds
// "default" to the laid ones).
int Generated(const c_ossec::TAgentGroup& g) {
  int n = g.Name == "root" || g.Name == c_ossec::kUnassignedAgents ? 0 : 1;
  for (const auto& [name, sub] : g.Groups)
    if (sub) n += Generated(*sub);
  return n;
}

double Seconds(const std::function<void()>& f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Figure {
  std::string line;
  bool met;
};
std::vector<Figure> figures;

void Ratio(const std::string& name, const std::vector<double>& base, const std::vector<double>& ours, double goal) {
  double b = 0, o = 0;
  for (double x : base) b += x;
  for (double x : ours) o += x;
  const double ratio = o / b;
  const bool met = ratio <= goal;
  figures.push_back({fmt::format("figure hids_groups/{}: {:.3f}x of baseline (ours {:.1f} ms, baseline {:.1f} ms per "
                                 "run, {} runs interleaved; goal <= {:.2f}x) {}",
                                 name, ratio, 1000 * o / static_cast<double>(ours.size()),
                                 1000 * b / static_cast<double>(base.size()), base.size(), goal, met ? "met" : "MISSED"),
                     met});
}

void Count(const std::string& name, double value, double goal, const std::string& unit) {
  const bool met = value <= goal;
  figures.push_back({fmt::format("figure hids_groups/{}: {:.3f} {} (goal <= {:.0f}) {}", name, value, unit, goal,
                                 met ? "met" : "MISSED"),
                     met});
}

// The group tree: the build against one read of every file, and what a build opens.
void TreeFigures() {
  std::vector<double> base, ours;
  std::string error;
  for (int i = 0; i < 2 * kRounds; ++i) {
    auto baseline = [&] { base.push_back(Seconds([&] { error = ReadEveryFileOnce(); })); };
    auto build = [&] { ours.push_back(Seconds([&] { (void)c_ossec::GroupGetRoot(&Agents()); })); };
    if (i % 2 == 0) {
      baseline();
      build();
    } else {
      build();
      baseline();
    }
  }
  if (!error.empty()) std::fprintf(stderr, "hids_groups: baseline: %s\n", error.c_str());
  Ratio("group_tree", base, ours, 3.0);

  const std::map<std::string, std::string> watched = {
      {"product_tree_walks", R},
      {"agent_db_map_reads", "/var/quv/data/agent_db_map.json"},
      {"isolate_reads", "/var/quv/etc/isolate.json"},
      {"template_linux_reads", R + "/template-linux.json"},
      {"template_aix_reads", R + "/template-aix.json"},
      {"template_malware_reads", R + "/template-malware-detection.json"},
  };
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  std::map<int, std::string> by_watch;
  for (const auto& [name, path] : watched) {
    if (!fs::exists(path)) Write(path, "{}");
    int wd = inotify_add_watch(fd, path.c_str(), IN_OPEN);
    if (wd >= 0) by_watch[wd] = name;
  }
  std::map<std::string, int> opens;
  (void)c_ossec::GroupGetRoot(&Agents());
  alignas(inotify_event) char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    for (ssize_t off = 0; off < n;) {
      auto* ev = reinterpret_cast<inotify_event*>(buf + off);
      // A watched directory reports its own opens without a name; entries opened inside it are
      // not watched here.
      if (ev->len == 0) ++opens[by_watch[ev->wd]];
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  ::close(fd);
  for (const auto& [name, path] : watched) Count("group_tree_" + name, opens[name], 1, "per build");
}

// The walk over the tree as laid (first) and over the tree it left (second).
void WalkFigures() {
  for (bool second : {false, true}) {
    std::vector<double> base, ours;
    int children = 0, generated = 0;
    for (int i = 0; i < 2 * kRounds; ++i) {
      ResetGenerated();
      c_ossec::TAgentGroup root = c_ossec::GroupGetRoot(&Agents());
      if (second) {
        c_ossec::scanAgentsRecurse({}, &root);
        root = c_ossec::GroupGetRoot(&Agents());
      }
      std::string error;
      auto baseline = [&] { base.push_back(Seconds([&] { error = VerifyEachOnce(); })); };
      auto walk = [&] {
        const int before = bench::Spawned().load();
        ours.push_back(Seconds([&] { c_ossec::scanAgentsRecurse({}, &root); }));
        children += bench::Spawned().load() - before;
        generated += Generated(root);
      };
      if (i % 2 == 0) {
        baseline();
        walk();
      } else {
        walk();
        baseline();
      }
      if (!error.empty()) std::fprintf(stderr, "hids_groups: baseline: %s\n", error.c_str());
    }
    const std::string name = second ? "walk_second" : "walk_first";
    Ratio(name, base, ours, 2.0);
    Count(name + "_children", static_cast<double>(children) / generated, 1, "child processes per group");
  }
}

// The FIM parity step over the same tree: no child process at all.
void ParityFigures() {
  c_ossec::ResetFimParityForTest();
  const int before = bench::Spawned().load();
  c_ossec::FimParityBootCheck();
  Count("parity_children", static_cast<double>(bench::Spawned().load() - before) / static_cast<double>(Groups().size()),
        0, "child processes per group");
}

}  // namespace

int main() {
  if (std::getenv("ZIB_SANDBOX") == nullptr) {
    std::fprintf(stderr, "hids_groups: run it inside the test sandbox (tests/support/sandbox-run)\n");
    return 1;
  }
  Lay();
  TreeFigures();
  WalkFigures();
  ParityFigures();
  int missed = 0;
  for (const auto& f : figures)
    if (!f.met) {
      std::printf("%s\n", f.line.c_str());
      ++missed;
    }
  for (const auto& f : figures)
    if (f.met) std::printf("%s\n", f.line.c_str());
  return missed == 0 ? 0 : 1;
}
