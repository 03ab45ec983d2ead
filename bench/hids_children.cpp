// Child processes of a HIDS rule installation: exactly one, the log tester, whatever the number of
// agent groups and changed files. Every child the process starts goes through posix_spawn (the
// command runner) or fork, which are counted here. Runs in the test sandbox; prints its own
// figure lines and exits non-zero on a miss.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/protocol.h"
#include "scan/rulemanager_ossec.h"
#include "spawn_count.h"


namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, mode);
}

// A fresh HIDS tree with `groups` agent groups, and a feed whose `files` files all differ from
// the live ones.
void Lay(int groups, int files) {
  std::error_code ec;
  for (const char* d : {"/var/ossec", "/var/quv/data/rules/ossec", "/var/quv/data/backup"}) {
    fs::remove_all(d, ec);
  }
  for (const char* d : {"/var/ossec/etc/decoders.d", "/var/ossec/etc/rules.d",
                        "/var/ossec/active-response/bin", "/var/quv/lib", "/var/quv/etc",
                        "/var/quv/data/templates"}) {
    fs::create_directories(d);
  }
  Write("/var/ossec/bin/ossec-logtest", "#!/bin/sh\nexit 0\n", fs::perms(0755));
  for (int g = 0; g < groups; ++g) fs::create_directories("/var/ossec/etc/shared/g" + std::to_string(g));
  const std::string feed = "/var/quv/data/rules/ossec";
  Write(feed + "/shared/agent.conf", "<agent_config/>\n");
  Write(feed + "/etc/0100-xog_decoders.xml", "<decoder name=\"d\"></decoder>\n");
  Write("/var/ossec/etc/decoders.d/0100-xog_decoders.xml", "old\n");
  for (int f = 0; f < files; ++f) {
    char name[40];
    std::snprintf(name, sizeof name, "%04d_xog_rules.xml", f);
    Write(feed + "/rules/" + name,
          "<group name=\"g,\">\n  <rule id=\"" + std::to_string(300000 + f) +
              "\" level=\"3\">\n    <description>r</description>\n  </rule>\n</group>\n");
    Write(std::string("/var/ossec/etc/rules.d/") + name, "old\n");
  }
  fs::remove("/var/quv/etc/rules.json", ec);
}

}  // namespace

int main() {
  int missed = 0;
  auto ctx = protocol::NewInteractionInternal(false, nullptr, nullptr);
  for (int groups : {1, 50}) {
    for (int files : {10, 500}) {
      Lay(groups, files);
      bench::Spawned() = 0;
      auto r = rulemanager::ossec::Apply(*ctx);
      const int n = bench::Spawned().load();
      const bool met = r.has_value() && n == 1;
      if (!met) ++missed;
      std::printf("figure hids_children/groups_%d_files_%d: %d child process%s (goal exactly 1%s) %s\n",
                  groups, files, n, n == 1 ? "" : "es",
                  r.has_value() ? "" : (", installation failed: " + r.error().text()).c_str(),
                  met ? "MET" : "MISSED");
    }
  }
  return missed == 0 ? 0 : 1;
}
