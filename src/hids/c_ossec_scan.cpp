/*
 * Runs the whole check of the HIDS installation: state, configuration document, a table of gated
 * steps, then at most one write of the configuration. The steps share a TScanRun; they edit its
 * document in memory and raise changes_made, and only the end of Scan decides whether that reaches
 * the disk. Fix mode may be switched on for the run and is put back on each return. Outside
 * effects such as state, logs, rules and database go through the callbacks of TScanEnv, so the
 * scan can run with others in their place.
 */
#include "hids/c_ossec_scan.h"

#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "core/exec.h"
#include "core/files.h"
#include "core/quv_config.h"
#include "core/text.h"
#include "core/wu_common.h"
#include "core/wu_file.h"
#include "hids/c_ossec_global.h"
#include "scan/rulemanager_ossec.h"
#include "sysinfo/database.h"
#include "sysinfo/sysinfo.h"

namespace c_ossec {

namespace {

std::string Setting(std::string_view name) { return quv_config::QUVConfig().Get(name); }

// Without an environment or a common log writer the line is dropped, so callers need no test of
// their own.
void Common(const TScanRun& run, std::string_view text) {
  if (run.env && run.env->CommonLog) run.env->CommonLog(text);
}

// A failure line of the Part goes to the common log writer and, as it has no file, also to the
// error callback.
void Failure(const TScanRun& run, std::string_view text) {
  Common(run, text);
  run.Error(text);
}

std::string RPMOf(const TScanState& s, const std::string& package) {
  auto it = s.RPM.find(package);
  return it == s.RPM.end() ? std::string() : it->second;
}

bool V42(const TScanRun& run) { return wu_common::VersionCompare(run.state.Version, "4.2.0-0000"); }

// Asked right before each step, not once for the table, so it sees the fix mode and state of that
// moment. The return after the switch answers for a value outside the enumeration, which keeps
// such a step closed.
bool Open(const TScanRun& run, Gate gate) {
  switch (gate) {
    case Gate::kAlways: return true;
    case Gate::kServer: return run.state.Server;
    case Gate::kServerV42Fix: return run.state.Server && V42(run) && run.Fix();
    case Gate::kOther: return !run.state.Server;
    case Gate::kV42Fix: return V42(run) && run.Fix();
    case Gate::kFix: return run.Fix();
  }
  return false;
}

// Logs the mark as it stands now. As the tags follow the order of the steps, the first line
// showing true narrows down which step raised it.
void Tag(const TScanRun& run, std::string_view tag) {
  run.Debug(1, fmt::format("c_ossec:changes_made:{}:{}", tag, core::FormatT(run.changes_made)));
}

// lstat does not follow links, so a symbolic link to a regular file is refused as well.
bool RegularFile(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The mark is only ever raised here: a run of the rules that changed nothing must not wipe out
// what an earlier step recorded.
void Apply(TScanRun& run) {
  if (!run.env || !run.env->ApplyRules) return;
  auto changed = run.env->ApplyRules(run.context);
  Common(run, fmt::format("c_ossec.Scan:cm:{}:err:{}", core::FormatT(changed && *changed),
                          changed ? std::string("<nil>") : changed.error().text()));
  if (!changed) {
    run.Error(fmt::format("ossec.Apply:error:{}", changed.error().text()));
    return;
  }
  if (*changed) run.changes_made = true;
}

// The server address check shared by both layouts; `ensure` gives the member to set.
void ServerAddress(TScanRun& run, const std::string& current,
                   const std::function<std::string&()>& ensure) {
  // The result starts from the template and is changed only by the branch that applies. In a
  // check-only run an address that is set but differs from the setting matches none of them, so
  // the template's values are printed unchanged.
  TestResult r = ResultTemplate(Template::kServerSettings);
  std::string wanted = Setting("OSSEC_SERVER");
  if (current == wanted) {
    r.Result = "pass";
    r.Status = "verified";
    r.Message = wanted;
  } else if (wanted.empty()) {
    // An empty setting never replaces a set address.
    r.Result = "fail";
    r.Status = std::string(kNotFixed);
    r.Message = "OSSEC_SERVER not set";
  } else if (run.Fix()) {
    // The setting ends up in the configuration file, so a value that may not stand there is
    // refused before the document is touched.
    if (auto s = ValueAllowed("client.server", wanted); !s) {
      r.Result = "fail";
      r.Status = std::string(kNotFixed);
      r.Message = s.error().text();
    } else {
      // ensure creates missing parts of the client section, so it is called only here, once the
      // value is certain to be stored; the other outcomes leave the document without empty
      // elements.
      ensure() = wanted;
      run.changes_made = true;
      run.Debug(4, fmt::format("Ossec 'client server ip' changed to {} by scan", wanted));
      r.Result = "pass";
      r.Status = "fixed";
      r.Message = wanted;
    }
  } else if (current.empty()) {
    r.Name = "Server IP Not Found";
    r.Result = "fail";
    r.Status = "Not Fixed";
  }
  Print(run.context, r);
}

}  // namespace

// The order matters. The options digest must come before scanInternalOptions and the comparison
// after it, or a change made there would go unseen. A tag is logged after its step has run; a step
// with a null tag logs none from the table, though some, such as the client step, log their own.
std::vector<TScanStep> DefaultScanSteps() {
  return {
      {"FimParityBootCheck", Gate::kAlways, nullptr, FimParityBootCheck},
      {"scanSyscheck", Gate::kAlways, " 1", scanSyscheck},
      {"housekeeping", Gate::kAlways, " 2", stepHousekeeping},
      {"internal options digest", Gate::kAlways, nullptr, stepOptionsDigest},
      {"rules apply", Gate::kServer, nullptr, stepRulesApply},
      {"scan_global", Gate::kServer, " 4", stepGlobal},
      {"scan_active_response", Gate::kServer, " 5", scan_active_response},
      {"scanHubLocalFile", Gate::kServer, " 6", scanHubLocalFile},
      {"scanSyslog", Gate::kServer, " 7", scanSyslog},
      {"ScanAgents", Gate::kServer, nullptr, ScanAgents},
      {"scanNotify", Gate::kServer, " 8", scanNotify},
      {"scanRootcheck", Gate::kServer, nullptr, scanRootcheck},
      {"scanOssecAgentIgnore", Gate::kServer, nullptr, scanOssecAgentIgnore},
      {"scanFimMaintenance", Gate::kServer, nullptr, scanFimMaintenance},
      {"_test_Mysql", Gate::kServer, nullptr, stepMysql},
      {"scanAuth", Gate::kServerV42Fix, " 9", scanAuth},
      {"scanVulnerabilityDetector", Gate::kServerV42Fix, "10", scanVulnerabilityDetector},
      {"scanClusterd", Gate::kServer, "11", scanClusterd},
      {"scanIntegration virustotal", Gate::kServer, "12", scanIntegrationVirustotal},
      {"scanIntegration slack", Gate::kServer, "12", scanIntegrationSlack},
      {"client", Gate::kOther, nullptr, stepClient},
      {"scanGlacierArchive", Gate::kAlways, nullptr, scanGlacierArchive},
      {"scanInternalOptions", Gate::kAlways, nullptr, scanInternalOptions},
      {"internal options changed", Gate::kAlways, nullptr, stepOptionsChanged},
      {"before wodles", Gate::kAlways, "14", stepNothing},
      {"scanWodle", Gate::kAlways, "15", scanWodle},
      {"data sources apply", Gate::kFix, nullptr, stepDataSourcesApply},
      {"scanRulesSection", Gate::kAlways, "16", scanRulesSection},
      {"scanSca", Gate::kV42Fix, "17", scanSca},
  };
}

// One table for the whole process, handed out for changing. Scan iterates over it directly, so a
// step must not add or remove entries while it runs.
std::vector<TScanStep>& ScanSteps() {
  static std::vector<TScanStep> steps = DefaultScanSteps();
  return steps;
}

// Exists for its table row alone, which logs the tag 14 just before the wodles.
void stepNothing(TScanRun&) {}

void stepHousekeeping(TScanRun& run) {
  _test_SqliteDB(run);
  _test_Timezone(run);
  _test_database_output(run);
}

// Takes the fingerprint that stepOptionsChanged compares with later. A file that cannot be read
// leaves it unset.
void stepOptionsDigest(TScanRun& run) {
  auto digest = wu_file::FileMD5(kInternalOptions);
  run.options_digest = digest ? std::optional<std::string>(*digest) : std::nullopt;
  Common(run, fmt::format("c_ossec.Scan:IsServer:{}", core::FormatT(run.state.Server)));
}

void stepRulesApply(TScanRun& run) {
  Common(run, fmt::format("c_ossec.Scan:have_conf:{}", core::FormatT(run.have_configuration)));
  Common(run, fmt::format("c_ossec.Scan:fix:{} have_conf:{}", core::FormatT(run.Fix()),
                          core::FormatT(run.have_configuration)));
  // With no configuration read the rules are not applied here; WriteConfiguration does it after
  // writing. The two conditions exclude each other, so one scan applies the rules at most once.
  if (!run.Fix() || !run.have_configuration) return;
  Common(run, "c_ossec.Scan:running apply");
  Apply(run);
  Tag(run, " 3");
}

void stepGlobal(TScanRun& run) { scan_global(run); }

void stepMysql(TScanRun& run) { _test_Mysql(run); }

void stepClient(TScanRun& run) {
  auto& doc = run.config;
  // The address checks below dereference Client without a test, so it has to exist before either
  // is called.
  if (!doc.Client) {
    doc.Client.emplace();
    doc.Client->Client42.emplace();
  }
  // The version picks the layout, and Is43 has to agree with the member the chosen check fills:
  // Client43 for the newer layout, Client42 for the older one.
  if (wu_common::VersionCompare(run.state.Version, "4.3")) {
    doc.Client->Is43 = true;
    _test_ServerIP_43(run);
    Tag(run, "12");
  } else {
    doc.Client->Is43 = false;
    _test_ServerIP(run);
    Tag(run, "13");
  }
}

void stepOptionsChanged(TScanRun& run) {
  // A digest that fails now gives no answer and marks nothing. One that failed at the start but
  // succeeds now, as when the file was created during the scan, counts as a change and leads to a
  // restart.
  auto digest = wu_file::FileMD5(kInternalOptions);
  // A digest that could not be taken before matches nothing.
  if (!digest || (run.options_digest && *run.options_digest == *digest)) return;
  run.Debug(3, "c_ossec.ApplyRules:internal options changed");
  run.changes_made = true;
  Tag(run, "*3");
}

void _test_IsInstalled(TScanRun& run) {
  TestResult r = ResultTemplate(Template::kInstalled);
  const TScanState& s = run.state;
  if (s.Installed) {
    r.Result = "pass";
    r.Status = "verified";
    // The roles are tried in the order server, hybrid, agent; the first that is set names the
    // package whose version is shown. With none set the message is empty.
    r.Message = s.Server   ? RPMOf(s, "ossec-hids-server")
                : s.Hybrid ? RPMOf(s, "ossec-hids-hybrid")
                : s.Agent  ? RPMOf(s, "ossec-hids-agent")
                           : std::string();
  } else {
    r.Result = "fail";
    r.Status = "verified";
    r.Message = "OSSEC Is Not Installed";
  }
  Print(run.context, r);
}

void _test_IsRunning(TScanRun& run) {
  TestResult r = ResultTemplate(Template::kStatus);
  // A stopped manager is reported as information, not as a failure.
  r.Result = run.state.Running ? "pass" : "info";
  r.Status = "verified";
  r.Message = run.state.Running ? "running" : "not running";
  Print(run.context, r);
}

void _test_IsEnabled(TScanRun& run) {
  TestResult r = ResultTemplate(Template::kEnabled);
  bool on = Setting("OSSEC_ENABLED") == "yes";
  r.Result = on ? "pass" : "info";
  r.Status = "verified";
  r.Message = on ? "OSSEC Is Enabled" : "OSSEC Is Not Enabled";
  Print(run.context, r);
}

// Compares the configured mode with the role found on the host and prints one result. "agent" and
// "client" mean the same here; an empty or unknown mode fails in the last branch.
void _test_IsConfigured(TScanRun& run) {
  TestResult r = ResultTemplate(Template::kMode);
  const TScanState& s = run.state;
  std::string mode = Setting("OSSEC_MODE");
  auto set = [&](std::string result, std::string status, std::string message) {
    r.Result = std::move(result);
    r.Status = std::move(status);
    r.Message = std::move(message);
  };
  if (mode == "agent" || mode == "client") {
    if (s.Agent) {
      set("pass", "verified", fmt::format("{} : {}", mode, RPMOf(s, "ossec-hids-agent")));
    } else {
      set("fail", "error", fmt::format("agent installed, but configured as {}", mode));
    }
  } else if (mode == "hybrid") {
    if (s.Hybrid) {
      set("pass", "verified", fmt::format("server : {}", RPMOf(s, "ossec-hids-server")));
    } else {
      set("fail", "error", fmt::format("hybrid installed, but configured as {}", mode));
    }
  } else if (mode == "server") {
    if (s.Server) {
      set("pass", "verified", fmt::format("server : {}", RPMOf(s, "ossec-hids-server")));
    } else {
      set("fail", "mismatch", fmt::format("server installed, but configured as {}", mode));
    }
  } else {
    set("fail", "error", fmt::format("unknown configuration: {}", mode));
  }
  Print(run.context, r);
}

// Acts only when the manager has its own localtime file, and only when its content differs from
// the system's. The -l option makes cp create a hard link instead of a copy, which works only
// within one file system; a failure is logged and the scan goes on. The change mark is not
// touched.
void _test_Timezone(TScanRun& run) {
  if (!wu_file::FileExists(kOssecLocaltime)) return;
  auto cmp = wu_file::FileCompareMD5(kOssecLocaltime, kLocaltime);
  if (!cmp.ok) {
    Common(run, "Unable to compare md5 of /var/ossec/etc/localtime and /etc/localtime");
    return;
  }
  if (cmp.equal) return;
  // No shell; "--" ends the options whatever the paths hold.
  auto r = exec::Exec({{"/usr/bin/cp", "-fpl", "--", kLocaltime, kOssecLocaltime}});
  if (!exec::Succeeded(r))
    run.Error(fmt::format("c_ossec._test_Timezone:error:{}",
                          r.Err ? r.Err->text() : std::string("exit status 0")));
}

void _test_SqliteDB(TScanRun& run) {
  // Tested first so that a missing database is passed over silently and a link is never a reason
  // to change permissions.
  if (!RegularFile(kExecdDatabase)) return;
  if (auto s = core::ChmodNoFollow(kExecdDatabase, 0640); !s)
    run.Error(fmt::format("c_ossec._test_SqliteDB:error:{}", s.error().text()));
}

void _test_Mysql(TScanRun& run) {
  if (Setting("OSSEC_USE_MYSQL") != "yes") return;
  // A missing callback counts as no MySQL, so the flag is set only when both the setting and the
  // database record say so.
  if (!run.env || !run.env->DatabaseIsMysql || !run.env->DatabaseIsMysql()) return;
  if (run.env->SetMySQL) run.env->SetMySQL();
}

void _test_database_output(TScanRun& run) {
  auto& db = run.config.DatabaseOutput;
  // One match is enough: a section with another database name but the username vorlex is removed
  // too. It leaves the document only; the file follows if the scan ends with a write.
  if (!db || (db->Database != "vorlex" && db->Username != "vorlex")) return;
  db.reset();
  run.changes_made = true;
  run.Debug(4, "c_ossec:_test_database_output: removed v5 db settings");
}

// Needs run.config.Client to be set, which stepClient sees to.
void _test_ServerIP(TScanRun& run) {
  auto& client = *run.config.Client;
  if (!client.Client42) client.Client42.emplace();
  ServerAddress(run, client.Client42->ServerIp, [&]() -> std::string& { return client.Client42->ServerIp; });
}

void _test_ServerIP_43(TScanRun& run) {
  auto& client = *run.config.Client;
  // Looks without creating anything. The lambda adds the missing levels only when ServerAddress
  // stores an address; a new server entry starts with "udp" and an empty address, filled in at
  // once by the caller.
  const auto& c43 = client.Client43;
  std::string current = c43 && c43->Server ? c43->Server->Address : std::string();
  ServerAddress(run, current, [&]() -> std::string& {
    if (!client.Client43) client.Client43.emplace();
    if (!client.Client43->Server) client.Client43->Server = c_ossec_typedef::TConfigClientServer{{}, "udp"};
    return client.Client43->Server->Address;
  });
}

void RulesDOwners(TScanRun& run) {
  std::error_code ec;
  std::vector<std::string> files;
  // With the error code given, a directory that cannot be opened yields no entries instead of an
  // exception.
  for (const auto& e : std::filesystem::directory_iterator(kRulesD, ec)) {
    std::string path = e.path().string();
    if (path.ends_with(".xml") && RegularFile(path)) files.push_back(path);
  }
  // Comes before the group test, so a host without such files does not log a missing group.
  if (files.empty()) return;
  // A negative Gid stands for no group. Cast to gid_t, -1 would tell chown to leave the group as
  // it is, so the missing group has to be caught here.
  if (run.state.Gid < 0) {
    run.Error("c_ossec.Scan:rules.d:no ossec group");
    return;
  }
  for (const std::string& f : files) {
    if (auto s = core::ChownNoFollow(f, 0, static_cast<gid_t>(run.state.Gid)); !s)
      run.Error(fmt::format("c_ossec.Scan:rules.d:{}", s.error().text()));
  }
}

namespace {

// Step 24: one write of the configuration, task 19 once.
void WriteConfiguration(TScanRun& run) {
  // Renders once, writes only if the text differs from what was read, and queues the restart in
  // either case, because the mark may come from other files such as the rules or the internal
  // options. If rendering or writing fails, the side files written by the steps are put back and
  // no restart is queued, so they do not run ahead of the configuration.
  const std::string& path = run.state.PathConf;
  auto bytes = run.config.Render();
  if (!bytes) {
    Failure(run, fmt::format("c_ossec.Scan:error:failed to write:{}", bytes.error().text()));
    RestoreSideFiles(run);
    return;
  }
  if (!run.config.SameAsRead(*bytes)) {
    // The safe write follows a symbolic link to its target; owner and bits are the target's.
    std::error_code ec;
    std::string target = std::filesystem::canonical(path, ec).string();
    // canonical fails for a path that does not exist yet; the path itself is then the target.
    if (ec) target = path;
    struct stat st {};
    bool existed = stat(target.c_str(), &st) == 0;
    bool have_group = run.state.Gid >= 0;
    // It may hold the database password and integration keys; the manager's daemons read it as
    // group ossec.
    mode_t mode = have_group ? 0640 : 0600;
    bool secret = run.config.HoldsSecret();
    // A file holding a secret is no one else's to read: not the world's, nor a group's other
    // than the manager's, which it then takes as a new file would.
    bool take_group = secret && existed && have_group && st.st_gid != static_cast<gid_t>(run.state.Gid);
    // With a foreign group the file must not be group-readable until the group is changed: 0644 is
    // written as 0600, then chown sets the group, then chmod opens it to 0640. If the group is
    // already right, 0644 just becomes 0640. The last chmod depends on the chown having succeeded,
    // else the old group would get the access.
    core::WriteMode write_mode = !secret     ? core::WriteMode::Keep()
                                 : take_group ? core::WriteMode::Clear(0077)
                                              : core::WriteMode::Clear(0007);
    if (auto s = run.context.RBC(path, *bytes, mode, write_mode); !s) {
      Failure(run, fmt::format("c_ossec.Scan:error:failed to write:{}", s.error().text()));
      RestoreSideFiles(run);
      return;
    }
    if ((!existed || take_group) && have_group) {
      if (auto s = core::ChownNoFollow(target, 0, static_cast<gid_t>(run.state.Gid)); !s)
        run.Error(fmt::format("c_ossec.Scan:error:failed to write:{}", s.error().text()));
      else if (take_group) {
        if (auto m = core::ChmodNoFollow(target, 0640); !m)
          run.Error(fmt::format("c_ossec.Scan:error:failed to write:{}", m.error().text()));
      }
    }
    run.context.FilesChangedAdd(path);
  }
  // Reached after a write or when none was needed; the error paths above have returned.
  run.context.TasksDeferredAdd(kTaskRestart);
  if (run.state.Server && run.Fix() && !run.have_configuration) Apply(run);
}

}  // namespace

// Connects the scan to the process's real state, logs, rules and database. State hands out a copy
// with each package reduced to its RPM value, so a scan does not see later changes until it asks
// again.
TScanEnv StateScanEnv() {
  TScanEnv env;
  env.StateUpdate = [] { StateUpdate(); };
  env.State = [] {
    const TState& s = State();
    TScanState t;
    t.Installed = s.Installed;
    t.Running = s.Running;
    t.Server = s.Server;
    t.Agent = s.Agent;
    t.Hybrid = s.Hybrid;
    t.PathConf = s.PathConf;
    t.Version = s.Version;
    for (const auto& [name, rpm] : s.RPM) t.RPM[name] = rpm.RPM;
    t.Gid = s.Gid;
    return t;
  };
  env.SetMySQL = [] { State().MySQL = true; };
  env.ErrorLog = [](int level, std::string_view m) { ErrorLog(level, m); };
  env.DebugLog = [](int level, std::string_view m) { DebugLog(level, m); };
  env.ReadAccesslist = [](const std::string& path) -> core::Result<TAccesslist> {
    auto list = documents::iplist::NewAccesslist(path);
    if (!list) return std::unexpected(list.error());
    return std::move(list->records);
  };
  env.ApplyRules = [](protocol::Interaction& ctx) { return rulemanager::ossec::Apply(ctx); };
  env.DatabaseIsMysql = [] {
    // The updater's start-up does not build the database area: no record counts as no MySQL.
    auto db = sysinfo::Instance().Database;
    return db && db->IsMysql();
  };
  return env;
}

// The environment is a temporary that lives until the called Scan returns, so the pointer kept in
// the run stays valid for all steps.
void Scan(protocol::Interaction& context) { Scan(context, StateScanEnv()); }

void Scan(protocol::Interaction& context, const TScanEnv& env) {
  bool fix_before = context.Modes.Fix;
  c_ossec_typedef::TConfig config;
  bool changes_made = false;
  TScanRun run{context, changes_made, config};
  run.env = &env;
  run.error_log = env.ErrorLog;
  run.debug_log = env.DebugLog;
  // This first snapshot serves the file test below and the early error path; it is taken again
  // once StateUpdate has refreshed the state.
  run.state = env.State ? env.State() : TScanState{};
  // A file the run relies on is missing (the first run of a process always): repair in any case.
  for (const std::string& f : {run.state.PathConf, std::string(kServerConf), std::string(kInternalOptions)}) {
    if (f.empty() || !wu_file::FileExists(f)) context.Modes.Fix = true;
  }
  changes_made = false;
  auto list = env.ReadAccesslist ? env.ReadAccesslist(kAccesslist)
                                 : core::Result<TAccesslist>(core::Fail("no accesslist reader"));
  // Without the access list no check is run at all. This return skips the end of the function, so
  // it has to restore the fix mode itself.
  if (!list) {
    Failure(run, fmt::format("c_ossec.Scan:error:accesslist:{}", list.error().text()));
    context.Modes.Fix = fix_before;
    return;
  }
  run.accesslist = std::move(*list);
  context.OutputScanHeader2("Checking OSSEC Installation");
  Common(run, "Scanning OSSEC");
  if (env.StateUpdate) env.StateUpdate();
  if (env.State) run.state = env.State();
  _test_IsInstalled(run);
  _test_IsRunning(run);
  Common(run, fmt::format("c_ossec.Scan:{}", core::FormatT(run.state.Installed)));
  if (run.state.Installed) {
    if (auto s = config.FromFile(run.state.PathConf); !s) {
      // A configuration that cannot be read does not end the scan: the steps still run, and
      // have_configuration stays false, which moves the rules application behind the write.
      Failure(run, fmt::format("c_ossec.Scan:error:failed to read config:{}", s.error().text()));
    } else {
      run.have_configuration = true;
    }
    context.OutputScanHeader2("Checking OSSEC Configuration");
    _test_IsEnabled(run);
    _test_IsConfigured(run);
    for (const TScanStep& step : ScanSteps()) {
      // A closed gate skips the tag along with the step, so a gap in the logged tags means a step
      // that did not apply.
      if (!Open(run, step.gate)) continue;
      step.run(run);
      if (step.tag) Tag(run, step.tag);
    }
  }
  // Stands outside the installed test and does not depend on the mark, so the owners of the rules
  // files are set on every scan that gets this far.
  RulesDOwners(run);
  // A mark alone writes nothing: it takes fix mode, possibly switched on above for a missing file,
  // or an initial cluster scan. Otherwise the edited document is simply dropped.
  if (changes_made && (context.Modes.Fix || context.Modes.InitClusterScan) && run.state.Installed)
    WriteConfiguration(run);
  context.Modes.Fix = fix_before;
}

}  // namespace c_ossec
