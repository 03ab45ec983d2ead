/*
 * Turns an exec auditing policy into the runtime telemetry record that the XML bindings describe.
 * The policy method first decides whether auditing is on, copies the settings, and then has the
 * filter rules converted and sorted into lists. A rule conversion error costs the record its lists
 * but not its other settings.
 */
#include "hids/c_ossec_typedef_telemetry.h"

#include <algorithm>
#include <cctype>

#include "core/text.h"

namespace c_ossec_typedef {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  // The character goes through unsigned char because std::tolower is undefined for negative values
  // other than EOF, which a plain char can hold for non-ASCII bytes.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool ReadsYes(std::string_view text) { return Lower(core::TrimSpace(text)) == "yes"; }

}  // namespace

TRuntimeTelemetryLists RuntimeTelemetryFromFilterRulesWithLog(
    const std::vector<documents::execauditing::FilterRule>& rules) {
  TRuntimeTelemetryLists out;
  auto elements = documents::execauditing::RulesToRuntimeElements(rules);
  if (!elements) {
    out.Error = std::unexpected(elements.error());
    return out;
  }
  for (const auto& e : elements->Lists) {
    TConfigRuntimeTelemetryIgnore entry{e.Field, e.Type, e.Value};
    if (e.XMLName == "ignore") {
      out.Ignores.push_back(entry);
    } else if (e.XMLName == "ignore_regex") {
      out.IgnoreRegexes.push_back(entry);
    } else if (e.XMLName == "capture") {
      out.Captures.push_back(entry);
    } else if (e.XMLName == "capture_regex") {
      out.CaptureRegexes.push_back(entry);
    }
  }
  for (const auto& rule : elements->Rules) {
    TConfigRuntimeTelemetryCompoundRule r;
    r.Action = rule.Action;
    for (const auto& f : rule.Fields) {
      // An unknown field name gives a null pointer and is skipped, yet the rule itself is still
      // added, even if none of its conditions were recognised.
      std::string* member = f.XMLName == "comm"              ? &r.Comm
                            : f.XMLName == "parent_comm"     ? &r.ParentComm
                            : f.XMLName == "filename"        ? &r.Filename
                            : f.XMLName == "parent_filename" ? &r.ParentFilename
                            : f.XMLName == "cmdline"         ? &r.Cmdline
                            : f.XMLName == "cgroup_path"     ? &r.CgroupPath
                            : f.XMLName == "username"        ? &r.Username
                            : f.XMLName == "tty"             ? &r.Tty
                                                             : nullptr;
      if (member) *member = f.Value;
    }
    out.CompoundRules.push_back(std::move(r));
  }
  return out;
}

std::optional<TConfigSyscheckRuntimeTelemetry> TExecAuditingPolicy::ToRuntimeTelemetryXML() const {
  if (!ReadsYes(Exec)) return std::nullopt;
  TConfigSyscheckRuntimeTelemetry t;
  t.Exec = "yes";
  // The test ignores case and outer blanks but the original text is copied: " YES " stays " YES ",
  // while "no" becomes empty.
  t.ContainersOnly = ReadsYes(ContainersOnly) ? ContainersOnly : std::string();
  t.MaxEps = MaxEps;
  t.Profile = Profile;
  t.ProcessNetwork = ProcessNetwork;
  t.ProcessExit = ProcessExit;
  t.HashExec = HashExec;
  t.HashMd5 = HashMd5;
  t.Pipeline = Pipeline;
  t.SuppressAgent = SuppressAgent;
  t.StartupQuietSec = StartupQuietSec;
  // Case matters here, unlike for exec: "Capture_Only" leaves the mode empty.
  if (core::TrimSpace(Mode) == "capture_only") t.Mode = "capture_only";
  if (!Rules.empty()) {
    TRuntimeTelemetryLists lists = RuntimeTelemetryFromFilterRulesWithLog(Rules);
    // Despite its name, Error is a status that tests true on success, so the lists are moved only
    // after a conversion that worked.
    if (lists.Error) {
      t.Ignores = std::move(lists.Ignores);
      t.IgnoreRegexes = std::move(lists.IgnoreRegexes);
      t.Capture = std::move(lists.Captures);
      t.CaptureRegexes = std::move(lists.CaptureRegexes);
      t.CompoundRules = std::move(lists.CompoundRules);
    }
  }
  return t;
}

}  // namespace c_ossec_typedef
