// scan_apache: full fix runs of the Apache scan (kind "all", silent, as the updater's apply step
// runs it) on this machine's Debian apache2 with mod_security2 and mod_evasive, each from the same
// unrepaired host, so every run writes the main configuration, the ModSecurity files and a
// reverse-proxy site with a TLS key (checked with openssl) and runs the configuration test.
//
// Figures: the scan's own CPU time as a share of its wall time (goal at most 10%; the rest is
// apache2 -t and openssl), the configuration tests per scan (goal one), and, recorded, the scan's
// wall time against a bare "apache2 -t" of the repaired host measured between the runs. Exits 1
// when a goal is missed, 2 on a set-up error. Run it inside the test sandbox
// (tests/support/sandbox-run): it rewrites the host's Apache configuration.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/exec.h"
#include "core/files.h"
#include "core/protocol.h"
#include "core/quv_config.h"
#include "scan/hxscan_apache.h"
#include "sysinfo/sysinfo.h"

namespace {

constexpr int kRuns = 7;
constexpr double kMaxOwnCpuShare = 0.10;
constexpr const char* kApacheConf = "/etc/apache2/apache2.conf";
constexpr const char* kCounted = "/var/quv/tmp/apache2-counted";
constexpr const char* kCountLog = "/var/quv/tmp/apache2-t.log";

double CpuSeconds(int who) {
  rusage ru{};
  getrusage(who, &ru);
  auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return sec(ru.ru_utime) + sec(ru.ru_stime);
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool Write(const std::string& path, const std::string& text, mode_t mode = 0644) {
  return core::SafeWriteFile(path, text, mode).has_value();
}

bool MakeDirs(const std::string& path) { return core::MakeDirsNoFollow(path, 0755).has_value(); }

// What an installed product ships, and a host configured the way the scan repairs it.
bool LayHost() {
  for (const char* dir : {"/var/quv/data/templates", "/var/quv/etc", "/var/quv/tmp", "/srv/tls"}) {
    if (!MakeDirs(dir)) return false;
  }
  bool ok = Write("/var/quv/data/templates/template.mod_security.conf",
                  "<IfModule security2_module>\n\tIncludeOptional @@WAF_RULEPATH@@/rules/*.conf\n</IfModule>\n") &&
            Write("/var/quv/data/templates/template.vorlex_waf.conf",
                  "SecRuleEngine DetectionOnly\nSecRequestBodyAccess On\n#SecTmpDir /var/tmp\n"
                  "SecAuditEngine RelevantOnly\nSecAuditLog /var/log/apache2/modsec_audit.log\n") &&
            Write("/var/quv/data/templates/template.mod_evasive24.conf",
                  "<IfModule mod_evasive20.c>\n    DOSPageCount 2\n@@ACCESSLIST@@\n</IfModule>\n") &&
            Write("/var/quv/data/templates/template.xog_waf.conf", "# reverse-proxy WAF sites\n") &&
            Write("/var/quv/etc/accesslist", "") && Write("/var/quv/etc/accesslist.json", "[]") &&
            Write("/var/quv/etc/waf-config.json",
                  R"([{"base_type":"name","vwaf_type":"remote","source":"shop.example.com","url":"/",)"
                  R"("destination":"https://10.0.0.5","use_ssl":"ssl","ports":["443"],)"
                  R"("path_cert":"/srv/tls/cert.pem","path_key":"/srv/tls/key.pem"}])") &&
            Write(kCounted, std::string("#!/bin/sh\necho \"$*\" >> ") + kCountLog +
                                "\nexec /usr/sbin/apache2 \"$@\"\n",
                  0755);
  if (!ok) return false;
  auto r = exec::Exec({{"openssl", "req", "-x509", "-nodes", "-days", "2", "-subj", "/CN=shop.example.com",
                        "-newkey", "rsa:2048", "-keyout", "/srv/tls/key.pem", "-out", "/srv/tls/cert.pem"}});
  return exec::Succeeded(r);
}

void Settings() {
  auto& v = quv_config::QUVConfig().Values;
  v = {{"APACHE_SERVERSIG", "Off"},       {"APACHE_SERVERTOK", "Prod"},
       {"APACHE_HSTS", "no"},             {"MODEV_ENABLED", "yes"},
       {"MODEV_DOSHashTableSize", "3097"}, {"MODEV_DOSPageCount", "5"},
       {"MODEV_DOSSiteCount", "100"},     {"MODEV_DOSPageInterval", "1"},
       {"MODEV_DOSSiteInterval", "1"},    {"MODEV_DOSBlockingPeriod", "60"},
       {"AIR_GAPPED", "yes"},             {"WAF_ENGINE", "On"},
       {"MODSEC_ENABLED", "yes"},         {"MODSEC_RULES_PATH", "/etc/apache2/modsecurity.d"},
       {"MODSEC_LOGFILE", "modsec_audit.log"}, {"MODSEC_TMPDIR", "/tmp"},
       {"WAF_CHROOTDIR", "no"}};
}

struct Measure {
  double wall = 0, own_cpu = 0;
};

// One fix run from the unrepaired host.
Measure Run(const std::string& original_conf) {
  (void)Write(kApacheConf, original_conf);
  for (const char* made : {"/etc/apache2/conf-enabled/security2.conf", "/etc/modsecurity/modsecurity.conf",
                           "/etc/apache2/mods-available/mod_evasive.conf",
                           "/etc/apache2/mods-available/xog_waf.conf"}) {
    ::unlink(made);
  }
  auto ctx = protocol::NewInteractionInternal(false, nullptr, nullptr);
  ctx->Sysinfo = &sysinfo::Instance();
  ctx->Modes.Fix = true;
  ctx->Modes.Silent = true;
  const double wall0 = Now(), cpu0 = CpuSeconds(RUSAGE_SELF);
  (void)hxscan::ScanApache(*ctx, "all");
  return {Now() - wall0, CpuSeconds(RUSAGE_SELF) - cpu0};
}

}  // namespace

int main() {
  if (std::getenv("ZIB_SANDBOX") == nullptr) {
    std::fprintf(stderr, "scan_apache: run it inside the test sandbox (tests/support/sandbox-run)\n");
    return 2;
  }
  if (!LayHost()) {
    std::fprintf(stderr, "scan_apache: cannot lay the host\n");
    return 2;
  }
  Settings();
  auto& hub = sysinfo::Instance();
  hub.Packages = sysinfo::packages::New("debian");
  hub.System = std::make_shared<sysinfo::system::System>();
  hub.HX = std::make_shared<sysinfo::hx::HX>();
  hub.Vers = std::make_shared<sysinfo::Versions>();
  hub.Vers->Set("local", "MODSEC", "6.1.12", false);
  hub.Apache = sysinfo::apache::New(*hub.Packages);
  auto original = core::ReadFile(kApacheConf);
  if (!hub.Apache->IsInstalled() || !original) {
    std::fprintf(stderr, "scan_apache: no Debian apache2 here\n");
    return 2;
  }

  // Interleaved: a scan, then a bare configuration test of the host it left.
  Measure total;
  double bare_wall = 0, lowest = 1e9, highest = 0;
  bool passed = true;
  for (int i = 0; i < kRuns; ++i) {
    Measure m = Run(*original);
    passed = passed && hub.Apache->IsConfigOk();
    total.wall += m.wall;
    total.own_cpu += m.own_cpu;
    lowest = std::min(lowest, m.own_cpu / m.wall);
    highest = std::max(highest, m.own_cpu / m.wall);
    const double t0 = Now();
    (void)exec::Exec({{"/usr/sbin/apache2", "-t"}});
    bare_wall += Now() - t0;
  }

  // Counted: the server program behind a shim that logs each run.
  const std::string real_bin = hub.Apache->PathBin;
  hub.Apache->PathBin = kCounted;
  ::unlink(kCountLog);
  (void)Run(*original);
  hub.Apache->PathBin = real_bin;
  int tests = 0;
  std::ifstream log(kCountLog);
  for (std::string line; std::getline(log, line);) tests += line == "-t" ? 1 : 0;

  const double share = total.own_cpu / total.wall;
  const bool cpu_met = share <= kMaxOwnCpuShare;
  const bool tests_met = tests == 1;
  std::vector<std::string> figures;
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "figure scan_apache/own_cpu: %.1f%% of wall over %d scans (%.1f of %.1f ms; scans "
                "%.1f%%..%.1f%%), goal <= %.0f%%: %s",
                share * 100, kRuns, total.own_cpu * 1e3, total.wall * 1e3, lowest * 100, highest * 100,
                kMaxOwnCpuShare * 100, cpu_met ? "MET" : "MISSED");
  figures.emplace_back(buf);
  std::snprintf(buf, sizeof buf, "figure scan_apache/config_tests: %d per scan, goal 1: %s", tests,
                tests_met ? "MET" : "MISSED");
  figures.emplace_back(buf);
  std::snprintf(buf, sizeof buf,
                "figure scan_apache/wall_vs_bare_test: %.2f (scan %.1f ms, bare apache2 -t %.1f ms per "
                "run; recorded)",
                total.wall / bare_wall, total.wall * 1e3 / kRuns, bare_wall * 1e3 / kRuns);
  figures.emplace_back(buf);
  // Missed figures first.
  std::stable_sort(figures.begin(), figures.end(), [](const std::string& a, const std::string& b) {
    return (a.find("MISSED") != std::string::npos) > (b.find("MISSED") != std::string::npos);
  });
  if (!passed) std::printf("note: a scan's configuration test failed: %s\n", hub.Apache->GetConfigError().c_str());
  for (const auto& f : figures) std::printf("%s\n", f.c_str());
  return cpu_met && tests_met && passed ? 0 : 1;
}
