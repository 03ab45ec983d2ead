/*
 * Drives the Apache scan and provides the helpers its checks share. ScanApache runs the selected
 * checks one after another under a process-wide lock, and they all report through one changed
 * flag; if it is set, TestAfterChange decides between keeping and reverting the changes. For a
 * file's directives, DirectiveRow edits the text in memory and returns unprinted lines, and
 * FinishFile then writes the text and prints them. That order matters, because a failed write
 * still has to alter the lines.
 */
#include "scan/hxscan_apache.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/protocol.h"
#include "core/quv_config.h"
#include "sysinfo/sysinfo.h"

namespace hxscan {

namespace {

// One Apache scan at a time in the process.
std::atomic_flag scan_lock = ATOMIC_FLAG_INIT;

// Holds the scan lock for the lifetime of the object, so an early return releases it too. The
// acquire and release orders make one scan's memory writes visible to the next. It is not
// recursive: a check that started another scan on the same thread would wait forever.
class ScanLock {
 public:
  ScanLock() {
    while (scan_lock.test_and_set(std::memory_order_acquire)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~ScanLock() { scan_lock.clear(std::memory_order_release); }
  ScanLock(const ScanLock&) = delete;
  ScanLock& operator=(const ScanLock&) = delete;
};

bool InKinds(std::string_view kind, std::initializer_list<std::string_view> kinds) {
  for (auto k : kinds) {
    if (kind == k) return true;
  }
  return false;
}

// The installation line; false ends the scan.
bool CheckInstallation(protocol::Interaction& ctx, const sysinfo::apache::Apache& apache) {
  ctx.OutputScanHeader2("Checking Apache Installation");
  auto r = NewTestResult("Apache web server", "c_apache", "web", "moderate", ctx.Modes.Fix);
  if (apache.IsEasyApache3) {
    r.SetResult("fail", "not fixed", "EasyApache 3 is not supported");
    // The row starts as "moderate"; raising it makes the printed label "critical".
    r.SetSeverity("critical");
    Print(ctx, r);
    return false;
  }
  r.SetResult("pass", "verified", apache.RPM);
  Print(ctx, r);
  return true;
}

enum class TestOutcome { kPassed, kTimedOut, kFailed };

// The configuration test after a change, with what each outcome prints, logs and queues.
TestOutcome TestAfterChange(protocol::Interaction& ctx, sysinfo::apache::Apache& apache) {
  auto [ok, error] = apache.TestConfig();
  // The time-out is examined before `ok`, so an inconclusive test does not lead to the revert
  // below.
  if (apache.IsConfigTimedOut()) {
    ctx.Log(0, fmt::format("scanApache:warning:httpd -t timed out (inconclusive, often "
                           "SecRemoteRules/network); skipping Apache restart: {}",
                           error));
    ctx.Output(fmt::format("\nConfiguration test timed out (inconclusive). Changes were kept but "
                           "Apache will not be restarted.\n\n{}\n",
                           error));
    // These tasks are queued here because ScanApache returns straight away on a time-out and does
    // not reach its own queueing.
    if (ctx.Modes.Fix) QueueTasks(ctx, {{kTaskApacheWAFRules, "f"}, {kTaskHIDSRules, "f"}});
    return TestOutcome::kTimedOut;
  }
  if (!ok) {
    if (auto reverted = ctx.RBCRevertAll(); !reverted) {
      LogError(ctx, "scanApache:error:revert:", reverted.error());
      ctx.Output(fmt::format("Revert failed: {}\n", reverted.error().text()));
    }
    ctx.Log(0, "scanApache:error:all changes reverted:" + error);
    ctx.Output(fmt::format("\nConfiguration test failed, all changes will be reverted.\n\n{}\n", error));
    return TestOutcome::kFailed;
  }
  // Only the restart is queued here; ScanApache adds the rule tasks afterwards, so the restart
  // comes first.
  if (ctx.Modes.Fix) QueueTasks(ctx, {{kTaskRestartApache, ""}});
  return TestOutcome::kPassed;
}

}  // namespace

// The pointer does not own the record. ScanApache holds a shared pointer of its own for the length
// of the scan.
sysinfo::apache::Apache* ApacheOf(protocol::Interaction& ctx) {
  return ctx.Sysinfo == nullptr ? nullptr : ctx.Sysinfo->Apache.get();
}

std::string Setting(std::string_view key) { return quv_config::QUVConfig().Get(key); }

bool PathPresent(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

void RemoveSwitchedOff(protocol::Interaction& ctx, const std::string& path, std::string_view op) {
  if (!PathPresent(path)) return;
  if (auto removed = ctx.RBCRemove(path); !removed) {
    LogError(ctx, std::string(op) + ":error:remove:", removed.error());
  }
}

bool IsPlesk(protocol::Interaction& ctx) {
  return ctx.Sysinfo != nullptr && ctx.Sysinfo->System && ctx.Sysinfo->System->IsPlesk();
}
bool IsCPanel(protocol::Interaction& ctx) {
  return ctx.Sysinfo != nullptr && ctx.Sysinfo->System && ctx.Sysinfo->System->Panel.HasPanel &&
         ctx.Sysinfo->System->Panel.IsCPanel;
}
bool IsDirectAdmin(protocol::Interaction& ctx) {
  return ctx.Sysinfo != nullptr && ctx.Sysinfo->System && ctx.Sysinfo->System->Panel.HasPanel &&
         ctx.Sysinfo->System->Panel.IsDirectAdmin;
}
bool IsDPKG(protocol::Interaction& ctx) {
  return ctx.Sysinfo != nullptr && ctx.Sysinfo->Packages && ctx.Sysinfo->Packages->IsDPKG();
}

void FinishFile(protocol::Interaction& ctx, const std::string& path, std::string_view content,
                std::vector<PendingLine>& lines, bool write, std::string_view op,
                std::string_view error_tag, bool& changed) {
  if (write) {
    if (auto written = WriteLogged(ctx, path, content, op, error_tag, changed); !written) {
      // Rows that left the text alone, because the value was already right or was refused, keep
      // their result: the failed write did not concern them.
      for (auto& line : lines) {
        if (line.changed) line.result.SetResult("fail", "not fixed", written.error().text());
      }
    }
  }
  for (const auto& line : lines) Print(ctx, line.result);
}

PendingLine DirectiveRow(std::string& buffer, const core::Regex& pattern, std::string_view key,
                         std::string_view value, std::string_view value_key, bool fix,
                         TestResult result, bool (*valid)(std::string_view)) {
  // Validation comes before VerifySetting, so a refused value never reaches the text. `valid` can
  // only narrow what ValidValue accepts, not widen it.
  if (!ValidValue(value) || (valid != nullptr && !valid(value))) {
    result.SetResult("fail", "not fixed", InvalidValueMessage(value_key));
    return {std::move(result), false};
  }
  auto flags = VerifySetting(buffer, pattern, key, " ", value, fix);
  SetDirectiveResult(result, flags);
  // The flag lets FinishFile tell which lines depend on the write. Without fix mode it stays
  // false, and a differing directive reads "info" / "not fixed".
  return {std::move(result), flags.changed};
}

bool InstallModule(protocol::Interaction& ctx, std::string_view package_dpkg,
                   std::string_view package_rpm) {
  if (!ctx.Modes.Fix || Setting("AIR_GAPPED") == "yes") return false;
  if (ctx.Sysinfo == nullptr || !ctx.Sysinfo->HX || !ctx.Sysinfo->Packages) return false;
  if (!ctx.Sysinfo->HX->IsHX() || ctx.Sysinfo->HX->IsZIB()) return false;
  auto& packages = *ctx.Sysinfo->Packages;
  std::string_view name = packages.IsDPKG() ? package_dpkg : package_rpm;
  // An empty name means there is no package for this host's package system, even if the other one
  // has a name.
  if (name.empty()) return false;
  return packages.Install(name).has_value();
}

bool TestModule(protocol::Interaction& ctx, const ModuleCheck& check) {
  auto r = NewTestResult(check.name, "c_apache", "web", "critical", ctx.Modes.Fix);
  const auto* apache = ApacheOf(ctx);
  const sysinfo::apache::Module* entry = nullptr;
  if (apache != nullptr) {
    if (auto it = apache->Modules.find(std::string(check.entry)); it != apache->Modules.end()) {
      entry = &it->second;
    }
  }
  if (entry != nullptr && entry->IsInstalled()) {
    r.SetResult("pass", "verified", entry->RPM);
    Print(ctx, r);
    return true;
  }
  // An empty install_status skips the installation attempt altogether. After a successful one the
  // line is printed from that status alone; the module entry is not read again.
  if (!check.install_status.empty() && InstallModule(ctx, check.package_dpkg, check.package_rpm)) {
    r.SetResult("pass", check.install_status, "");
    Print(ctx, r);
    return true;
  }
  r.SetResult("fail", "not fixed", check.missing);
  Print(ctx, r);
  return false;
}

bool ScanApache(protocol::Interaction& ctx, std::string_view kind) {
  if (kind.empty()) kind = "all";
  auto* apache = ApacheOf(ctx);
  if (Setting("APACHE_IGNORE") == "on" || apache == nullptr || !apache->IsInstalled()) return false;
  // The versions are compared as text: "2.0.64" sorts before "2.2" and ends the scan, while
  // "2.4.57" goes on.
  if (apache->Version < std::string_view("2.2")) return false;
  // Keep the record alive through the scan even if the hub rebuilds the area meanwhile.
  std::shared_ptr<sysinfo::apache::Apache> held = ctx.Sysinfo->Apache;

  bool changed = false;
  {
    ScanLock lock;
    // Returning here skips the checks, the configuration test and the follow-up tasks, in fix mode
    // too.
    if (!CheckInstallation(ctx, *held)) return false;

    using Check = void (*)(protocol::Interaction&, bool&);
    struct Row {
      Check check;
      std::initializer_list<std::string_view> kinds;
    };
    // The table order is the run order, and a kind may select several rows: "waf" runs
    // scanApacheModSecurity and then scanApacheWAF, while "httpd" runs the first two rows. A new
    // check needs "all" in its list to be part of a full scan.
    const Row rows[] = {
        {scanApacheHttpd, {"all", "httpd"}},
        {scanApacheHSTS, {"all", "httpd"}},
        {scanApacheModSSL, {"all", "mod_ssl"}},
        {scanApacheModEvasive, {"all", "mod_evasive"}},
        {scanApacheModSecurity, {"all", "mod_security", "waf"}},
        {scanApacheModQOS, {"all", "mod_qos"}},
        {scanApacheWAF, {"all", "waf"}},
        {scanApacheVWAF, {"all", "vwaf"}},
    };
    for (const auto& row : rows) {
      if (InKinds(kind, row.kinds)) row.check(ctx, changed);
    }
    // The panel checks stand outside the table, so they run for every kind, and before the test so
    // that their changes are covered by it.
    if (IsPlesk(ctx)) scanApachePlesk(ctx, changed);
    if (IsDirectAdmin(ctx)) scanApacheDirectAdmin(ctx, changed);
  }

  if (changed) {
    switch (TestAfterChange(ctx, *held)) {
      case TestOutcome::kFailed:
        // The result is false although `changed` is set, and the rule tasks below are not queued.
        return false;
      case TestOutcome::kTimedOut:
        return true;
      case TestOutcome::kPassed:
        break;
    }
  }
  // Reached after a passed test and also when nothing changed, so a fix run queues the rule tasks
  // even if the configuration was already right.
  if (ctx.Modes.Fix) QueueTasks(ctx, {{kTaskApacheWAFRules, "f"}, {kTaskHIDSRules, "f"}});
  return changed;
}

}  // namespace hxscan
