/*
 * Rebuilds the daemons' option file from a template, line by line. scanInternalOptions collects
 * the managed values from the settings, picks the template by version, reads both files, has
 * RebuildInternalOptions work out the new lines without touching the disk, and writes them if the
 * plan asks for it and run.Fix() allows it. For an option in the template the managed value comes
 * first, then the current file's value, then the template's own. The template decides which
 * options appear: a managed or current option that it does not name is not in the result.
 */
#include "hids/c_ossec_internal_options.h"

#include <fmt/format.h>

#include "core/files.h"
#include "core/quv_config.h"
#include "core/wu_common.h"
#include "core/wu_file.h"
#include "hids/c_ossec_scan.h"
#include "hids/c_ossec_steps.h"
#include "sysinfo/sysinfo.h"

namespace c_ossec {

namespace {

// Setting -> the option names it feeds. The module groups go under both of their prefixes; the
// analysis daemon's debug setting feeds the remote daemon.
struct Row {
  const char* setting;
  std::vector<const char*> options;
};
const std::vector<Row>& Rows() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<Row> rows = {
      {"HIDS_analysisd_default_timeframe", {"analysisd.default_timeframe"}},
      {"HIDS_analysisd_stats_maxdiff", {"analysisd.stats_maxdiff"}},
      {"HIDS_analysisd_stats_mindiff", {"analysisd.stats_mindiff"}},
      {"HIDS_analysisd_stats_percent_diff", {"analysisd.stats_percent_diff"}},
      {"HIDS_analysisd_fts_list_size", {"analysisd.fts_list_size"}},
      {"HIDS_analysisd_fts_min_size_for_str", {"analysisd.fts_min_size_for_str"}},
      {"HIDS_analysisd_log_fw", {"analysisd.log_fw"}},
      {"HIDS_analysisd_decoder_order_size", {"analysisd.decoder_order_size"}},
      {"HIDS_analysisd_label_cache_maxage", {"analysisd.label_cache_maxage"}},
      {"HIDS_analysisd_show_hidden_labels", {"analysisd.show_hidden_labels"}},
      {"HIDS_logcollector_loop_timeout", {"logcollector.loop_timeout"}},
      {"HIDS_logcollector_open_attempts", {"logcollector.open_attempts"}},
      {"HIDS_logcollector_remote_commands", {"logcollector.remote_commands"}},
      {"HIDS_logcollector_vcheck_files", {"logcollector.vcheck_files"}},
      {"HIDS_logcollector_max_lines", {"logcollector.max_lines"}},
      {"HIDS_remoted_pass_empty_keyfile", {"remoted.pass_empty_keyfile"}},
      {"HIDS_remoted_recv_counter_flush", {"remoted.recv_counter_flush"}},
      {"HIDS_remoted_comp_average_printout", {"remoted.comp_average_printout"}},
      {"HIDS_remoted_verify_msg_id", {"remoted.verify_msg_id"}},
      {"HIDS_maild_strict_checking", {"maild.strict_checking"}},
      {"HIDS_maild_grouping", {"maild.grouping"}},
      {"HIDS_maild_full_subject", {"maild.full_subject"}},
      {"HIDS_maild_geoip", {"maild.geoip"}},
      {"HIDS_monitord_day_wait", {"monitord.day_wait"}},
      {"HIDS_monitord_compress", {"monitord.compress"}},
      {"HIDS_monitord_sign", {"monitord.sign"}},
      {"HIDS_monitord_monitor_agents", {"monitord.monitor_agents"}},
      {"HIDS_monitord_keep_log_days", {"monitord.keep_log_days"}},
      {"HIDS_syscheck_sleep", {"syscheck.sleep"}},
      {"HIDS_syscheck_sleep_after", {"syscheck.sleep_after"}},
      {"HIDS_dbd_reconnect_attempts", {"dbd.reconnect_attempts"}},
      {"HIDS_rootcheck_sleep", {"rootcheck.sleep"}},
      {"HIDS_agent_tolerance", {"agent.tolerance"}},
      {"HIDS_agent_warn_level", {"agent.warn_level"}},
      {"HIDS_agent_normal_level", {"agent.normal_level"}},
      {"HIDS_agent_min_eps", {"agent.min_eps"}},
      {"HIDS_wazuh_modules_task_nice", {"ossec_modules.task_nice", "wazuh_modules.task_nice"}},
      {"HIDS_wazuh_modules_max_eps", {"ossec_modules.max_eps", "wazuh_modules.max_eps"}},
      {"HIDS_wazuh_modules_debug", {"ossec_modules.debug", "wazuh_modules.debug"}},
      {"HIDS_wazuh_database_sync_agents", {"ossec_database.sync_agents", "wazuh_database.sync_agents"}},
      {"HIDS_wazuh_database_sync_syscheck", {"ossec_database.sync_syscheck", "wazuh_database.sync_syscheck"}},
      {"HIDS_wazuh_database_sync_rootcheck", {"ossec_database.sync_rootcheck", "wazuh_database.sync_rootcheck"}},
      {"HIDS_wazuh_database_full_sync", {"ossec_database.full_sync", "wazuh_database.full_sync"}},
      {"HIDS_wazuh_database_sleep", {"ossec_database.sleep", "wazuh_database.sleep"}},
      {"HIDS_wazuh_database_max_queued_events",
       {"ossec_database.max_queued_events", "wazuh_database.max_queued_events"}},
      {"HIDS_windows_debug", {"windows.debug"}},
      {"HIDS_syscheck_debug", {"syscheck.debug"}},
      {"HIDS_analysisd_debug", {"remoted.debug"}},
      {"HIDS_logcollector_debug", {"logcollector.debug"}},
      {"HIDS_agent_debug", {"agent.debug"}},
  };
  return rows;
}

}  // namespace

TOptions ManagedInternalOptions(const std::function<std::string(std::string_view)>& get) {
  TOptions managed;
  for (const Row& row : Rows()) {
    // Read once per row, so both names of a module group get the same text. An empty value is
    // stored as well and still counts as managed, which gives "name=" in the rebuilt file.
    std::string value = get(row.setting);
    for (const char* option : row.options) managed[option] = value;
  }
  // A fixed "1" with no setting behind it; the table has no row for this option.
  managed["analysisd.geoip_jsonout"].assign(1, '1');
  return managed;
}

std::string InternalOptionsTemplate(std::string_view hids_version, std::optional<std::string_view> package_version) {
  const std::string dir = kInternalOptionsTemplates;
  // Without a package version the 4.7 template is used. The test for a missing version has to
  // stand before the dereference in the last condition, and it also guards the one in the loop
  // below.
  if (wu_common::VersionCompare(hids_version, "4.10.0-0000") || !package_version ||
      wu_common::VersionCompare(*package_version, "4.7"))
    return dir + "template-ossec-4.7-internal_options.conf";
  // The order matters, because the first threshold for which the comparison holds decides, from
  // 4.3 down to 3.0. If none holds, the template without a version in its name is used.
  for (const char* v : {"4.3", "4.2", "4.0", "3.3", "3.2", "3.0"}) {
    if (wu_common::VersionCompare(*package_version, v))
      return fmt::format("{}template-ossec-{}-internal_options.conf", dir, v);
  }
  return dir + "template-ossec-internal_options.conf";
}

// The returned views point into `line`, which must outlive them. "agent.debug=2" gives
// "agent.debug" and "2", while "a=b=c" gives nothing. Nothing is trimmed: "a =1" names "a " with
// its space, which does not match "a", and a "#" marks a comment only in the first column.
std::optional<std::pair<std::string_view, std::string_view>> OptionLine(std::string_view line) {
  if (line.empty() || line.front() == '#') return std::nullopt;
  auto eq = line.find('=');
  if (eq == std::string_view::npos || line.find('=', eq + 1) != std::string_view::npos) return std::nullopt;
  return std::pair{line.substr(0, eq), line.substr(eq + 1)};
}

TOptionsRebuild RebuildInternalOptions(const std::vector<std::string>& template_lines,
                                       const core::LinesRead& current, const TOptions& managed) {
  TOptions now;
  // After a failed read each option counts as not set, so the first managed option found in the
  // template already marks the plan as changed.
  if (current.status) {
    for (const std::string& line : current.lines) {
      // If the current file names an option twice, the later line wins.
      if (auto o = OptionLine(line)) now.insert_or_assign(std::string(o->first), std::string(o->second));
    }
  }
  TOptionsRebuild out;
  auto say = [&](std::string_view name, std::string_view what) {
    out.log.push_back(fmt::format("c_ossec.scan_internal_options:{}:{}", name, what));
  };
  for (const std::string& line : template_lines) {
    auto o = OptionLine(line);
    // Comments, blank lines and lines with more than one "=" are taken over unaltered, which keeps
    // the template's layout.
    if (!o) {
      out.lines.push_back(line);
      continue;
    }
    auto [name, value] = *o;
    auto cur = now.find(name);
    // Managed options are tested first, so an edit made to one of them in the current file is
    // overwritten.
    if (auto m = managed.find(name); m != managed.end()) {
      out.lines.push_back(fmt::format("{}={}", name, m->second));
      // These branches only choose the log text. With template 0, managed 2 and current 0, the
      // last one reports a difference and the test below sets `changed`. With current 2 nothing is
      // logged and nothing changes, as the file already holds the managed value.
      if (m->second == value) {
        say(name, "managed , value unchanged");
      } else if (cur == now.end()) {
        say(name, "managed , value diff from template, not in current");
      } else if (cur->second != m->second) {
        say(name, "managed , value diff from template and current");
      }
      // Whatever the template says, a file that does not hold the managed value has drifted.
      if (cur == now.end() || cur->second != m->second) out.changed = true;
    } else if (cur != now.end()) {
      out.lines.push_back(fmt::format("{}={}", name, cur->second));
      if (cur->second == value) {
        say(name, "unmanaged , value unchanged");
      } else {
        say(name, "unmanaged , value diff from current");
        // Set although the current file already holds this value, because the comparison is with
        // the template. Such a plan asks for a write each time, and comparing the bytes is what
        // keeps the file from being rewritten.
        out.changed = true;
      }
    } else {
      // An option found only in the template keeps its template line. This does not set `changed`;
      // a template that has grown by such a line shows up in the count below.
      out.lines.push_back(line);
      say(name, "catch all");
    }
  }
  // Counts all lines, comments included, so one comment more or less is enough to ask for a write.
  if (current.lines.size() != template_lines.size()) {
    out.length_mismatch = true;
    out.log.push_back("c_ossec.scan_internal_options:template and current len mismatch, assume change");
  }
  return out;
}

void scanInternalOptions(TScanRun& run) {
  TOptions managed = ManagedInternalOptions([](std::string_view k) { return quv_config::QUVConfig().Get(k); });
  std::optional<std::string> package;
  // No package source, or no such package, leaves `package` empty, and InternalOptionsTemplate has
  // a case for that.
  if (auto p = sysinfo::Instance().Packages) {
    if (auto f = p->Get("ossec-hids"); f.found) package = f.Version;
  }
  std::string path = InternalOptionsTemplate(run.state.Version, package);
  run.Error(fmt::format("c_ossec.scan_internal_options:version:{}", run.state.Version));
  run.Error(fmt::format("c_ossec.scan_internal_options:path_template:{}", path));
  // A failure here is not an end: the rebuild then works from the template and the managed values.
  // A failed template read does end the check, since the lines read so far would make a cut-off
  // file.
  core::LinesRead current = wu_file::FileReadStrings(kInternalOptions);
  core::LinesRead tmpl = wu_file::FileReadStrings(path);
  if (!tmpl.status) {
    run.Error(fmt::format("c_ossec.scan_internal_options: error reading {} - {}", path, tmpl.status.error().text()));
    return;
  }
  TOptionsRebuild plan = RebuildInternalOptions(tmpl.lines, current, managed);
  // Logged before the test for writing, so a run that may not fix anything still shows what
  // differs.
  for (const std::string& line : plan.log) run.Debug(3, line);
  if (!plan.Write() || !run.Fix()) return;
  run.Debug(3, "c_ossec.scan_internal_options:writing internal_options.conf");
  std::string bytes = JoinLines(plan.lines);
  // The same lines again change nothing: only bytes that differ are written.
  if (auto s = WriteSideFile(run, kInternalOptions, bytes, 0666 & ~core::CreationMask(), SideFile::kAwaitsRestart); !s)
    run.Error(fmt::format("c_ossec.scan_internal_options: failed to write changes: {} - {}", path, s.error().text()));
}

}  // namespace c_ossec
