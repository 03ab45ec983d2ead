/*
 * Builds the command and active-response lists of ossec.conf and reports whether active response
 * is on. scan_active_response loads the user's rules, has _test_ARCommands regenerate both lists
 * when the setting is on, and then lets _test_ActiveResponse judge the outcome, so generation has
 * to come first. BuildActiveResponses works on its own copies of templates and overrides and hands
 * back either lists or refusals. Changes reach run.config only when run.Fix() allows them, and
 * changes_made signals them.
 */
#include "hids/c_ossec_active_response.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "documents/paths.h"
#include "core/quv_config.h"
#include "core/text.h"
#include "hids/c_ossec_steps.h"
#include "hids/c_ossec_typedef_compare.h"

namespace c_ossec {

using c_ossec_typedef::TConfigActiveResponse;
using c_ossec_typedef::TConfigCommand;
using c_ossec_typedef::TTemplateAR;

namespace {

// Serves both as the marker in a TimeoutAllowed field and as the name of the setting whose value
// replaces that marker.
constexpr std::string_view kPlaceholder = "OSSEC_SHUN_ENABLE_TIMEOUT";

std::mutex& ARLock() {
  static std::mutex mu;
  return mu;
}

bool On(std::string_view v) { return v == "on" || v == "yes"; }

// Fills out with t*m, t*m² and t*m³, stopping with false at the first product that overflows. For
// 600 and 3 it gives 1800, 5400 and 16200.
bool Cube(std::int64_t t, std::int64_t m, std::int64_t (&out)[3]) {
  return !__builtin_mul_overflow(t, m, &out[0]) && !__builtin_mul_overflow(out[0], m, &out[1]) &&
         !__builtin_mul_overflow(out[1], m, &out[2]);
}

// These four fields are what an override is matched to a template by, so TimeoutAllowed must have
// its placeholder replaced before the two are compared.
TConfigCommand CommandOf(const documents::rulesuser::ActiveResponse& e) {
  return {e.Name, e.Executable, e.Expect, e.TimeoutAllowed};
}

// Why an override may not enter ossec.conf, or empty. The manager runs the executable as root
// out of its own directory: only a bare file name.
std::string Refusal(std::size_t index, const documents::rulesuser::ActiveResponse& e) {
  // Quoted: the name may be the refused value, a line break included.
  auto entry = fmt::format("active-response entry {} ({})", index, core::Quote(e.Name));
  // Timeout and Multiplier are not listed because ShunOf parses them: only the resulting integers
  // are written out, not the user's text.
  const std::pair<const char*, const std::string*> fields[] = {
      {"name", &e.Name},         {"executable", &e.Executable}, {"expect", &e.Expect},
      {"timeout_allowed", &e.TimeoutAllowed}, {"location", &e.Location}, {"level", &e.Level},
      {"disabled", &e.Disabled},
  };
  for (auto [field, value] : fields) {
    if (auto s = ValueAllowed(fmt::format("active-response.{}", field), *value); !s)
      return fmt::format("{}: {}: {}", entry, field, s.error().text());
  }
  for (const std::string& id : e.RuleIDs) {
    if (auto s = ValueAllowed("active-response.rules_id", id); !s)
      return fmt::format("{}: rules_id: {}", entry, s.error().text());
  }
  if (e.Executable.find('/') != std::string::npos || e.Executable == "." || e.Executable == "..")
    return fmt::format("{}: executable: not a bare file name", entry);
  return {};
}

}  // namespace

// Ignores Cube's result, so it relies on the pair having passed ShunOf, which rejects overflowing
// ones.
std::string TShun::RepeatedOffenders() const {
  std::int64_t r[3] = {0, 0, 0};
  Cube(timeout, multiplier, r);
  return fmt::format("{},{},{}", r[0], r[1], r[2]);
}

// With fallback {600, 3} and below_one 1, "abc" and "0" give {600, 1}. On overflow both values are
// replaced, even if only one of them was too large.
TShun ShunOf(std::string_view timeout, std::string_view multiplier, TShun fallback, std::int64_t below_one) {
  auto t = core::ParseInt64(timeout);
  auto m = core::ParseInt64(multiplier);
  TShun s{t ? *t : fallback.timeout, !m ? fallback.multiplier : *m >= 1 ? *m : below_one};
  std::int64_t r[3] = {0, 0, 0};
  if (!Cube(s.timeout, s.multiplier, r)) return fallback;
  return s;
}

TARLists BuildActiveResponses(std::vector<TTemplateAR> templates, std::vector<documents::rulesuser::ActiveResponse> overrides,
                              const std::function<std::string(std::string_view)>& setting, bool agent) {
  TARLists out;
  // Every override is checked before anything is generated, so the caller can report all refusals
  // at once and gets empty lists with them.
  for (std::size_t i = 0; i < overrides.size(); ++i) {
    if (auto why = Refusal(i, overrides[i]); !why.empty()) out.refused.push_back(std::move(why));
  }
  const std::string enable = setting(kPlaceholder);
  if (auto s = ValueAllowed("command.timeout_allowed", enable); !s)
    out.refused.push_back(fmt::format("setting {}: {}", kPlaceholder, s.error().text()));
  if (!out.refused.empty()) return out;

  // Commands to drop are collected first and compared by value afterwards, so a template whose
  // command equals a dropped one goes too, whatever its own condition. An absent setting reads as
  // empty, not "yes", and so drops the templates that depend on it.
  std::vector<TConfigCommand> dropped;
  for (const TTemplateAR& t : templates) {
    if ((t.Command.Name == "xog-ipset" && !agent) || (t.Condition != "none" && setting(t.Condition) != "yes"))
      dropped.push_back(t.Command);
  }
  std::erase_if(templates, [&](const TTemplateAR& t) {
    return t.ActiveResponses.empty() || std::find(dropped.begin(), dropped.end(), t.Command) != dropped.end();
  });

  TShun shun = ShunOf(setting("OSSEC_SHUN_TIME"), setting("HIDS_SHUN_MULTIPLIER"), {600, 3}, 1);
  for (TTemplateAR& t : templates) {
    // Templates without the placeholder keep the timeouts they were shipped with.
    if (t.Command.TimeoutAllowed != kPlaceholder) continue;
    t.Command.TimeoutAllowed = enable;
    for (TConfigActiveResponse& r : t.ActiveResponses) {
      r.Timeout = std::to_string(shun.timeout);
      r.RepeatedOffenders = shun.RepeatedOffenders();
    }
  }

  // First pass: make sure each override has a template with exactly its command. It takes over the
  // responses of templates with the same name, then replaces the template with an equal command or
  // is appended as a new one. The placeholder is replaced in the override itself because the
  // second pass compares commands again.
  for (documents::rulesuser::ActiveResponse& e : overrides) {
    if (e.TimeoutAllowed == kPlaceholder) e.TimeoutAllowed = enable;
    TTemplateAR merged;
    merged.Command = CommandOf(e);
    for (const TTemplateAR& t : templates) {
      if (e.Name.empty() || t.Command.Name == e.Name)
        merged.ActiveResponses.insert(merged.ActiveResponses.end(), t.ActiveResponses.begin(), t.ActiveResponses.end());
    }
    auto it = std::find_if(templates.begin(), templates.end(),
                           [&](const TTemplateAR& t) { return t.Command == merged.Command; });
    if (it != templates.end()) {
      *it = std::move(merged);
    } else {
      templates.push_back(std::move(merged));
    }
  }

  // Second pass: add each override's own response, now that the first pass has settled the
  // templates. Doing both in one loop would let a later override's merge copy or replace responses
  // added by an earlier one.
  for (const documents::rulesuser::ActiveResponse& e : overrides) {
    auto it = std::find_if(templates.begin(), templates.end(),
                           [&](const TTemplateAR& t) { return t.Command == CommandOf(e); });
    if (it == templates.end()) continue;
    // Unusable values fall back to the global pair. With a global {600, 3}, a timeout of "120" and
    // an empty multiplier give 120 and "360,1080,3240".
    TShun own = ShunOf(e.Timeout, e.Multiplier, shun, shun.multiplier);
    TConfigActiveResponse r;
    r.Command = e.Name;
    r.Location = e.Location;
    // Rule ids take precedence over the level: when any are given, or the level is "0", the level
    // is left empty.
    r.Level = (e.Level == "0" || !e.RuleIDs.empty()) ? std::string() : e.Level;
    r.RulesID = e.RuleIDs;
    if (e.TimeoutAllowed == "yes") {
      r.Timeout = std::to_string(own.timeout);
      r.RepeatedOffenders = own.RepeatedOffenders();
    }
    r.Disabled = e.Disabled;
    r.MatchKey = e.Key;
    it->AddAR(r);
  }

  for (const TTemplateAR& t : templates) {
    if (!t.ActiveResponses.empty()) out.commands.push_back(t.Command);
    out.active_responses.insert(out.active_responses.end(), t.ActiveResponses.begin(), t.ActiveResponses.end());
  }
  return out;
}

void _test_ARCommands(TScanRun& run, const std::vector<documents::rulesuser::ActiveResponse>& overrides) {
  std::lock_guard lock(ARLock());
  c_ossec_typedef::TTemplateARs file;
  if (auto s = file.FromFile(kARTemplate); !s) {
    run.Error(fmt::format("c_ossec._test_ARCommands:error:{}", s.error().text()));
    return;
  }
  TARLists lists = BuildActiveResponses(std::move(file.Templates), overrides,
                                        [](std::string_view k) { return quv_config::QUVConfig().Get(k); },
                                        run.state.Agent);
  if (!lists.refused.empty()) {
    // One bad override leaves the generated lists as read.
    for (const std::string& why : lists.refused) run.Error(fmt::format("c_ossec._test_ARCommands:error:{}", why));
    return;
  }
  c_ossec_typedef::TConfig generated;
  generated.Command = std::move(lists.commands);
  generated.ActiveResponse = std::move(lists.active_responses);
  // Equal lists leave changes_made alone, so a repeated scan does not mark an unchanged
  // configuration as modified.
  if (c_ossec_typedef::IsEqualCommand(run.config, generated) &&
      c_ossec_typedef::IsEqualActiveResponse(run.config, generated))
    return;
  if (!run.Fix()) return;
  run.config.Command = std::move(generated.Command);
  run.config.ActiveResponse = std::move(generated.ActiveResponse);
  run.changes_made = true;
}

void _test_ActiveResponse(TScanRun& run) {
  TestResult r = ResultTemplate(Template::kActiveResponse);
  auto& doc = run.config;
  if (On(quv_config::QUVConfig().Get("OSSEC_ACTIVE_RESPONSE"))) {
    // One disabled entry is enough to fail the check and ends the loop. With no entries at all,
    // the result template is printed as it came.
    for (const TConfigActiveResponse& ar : doc.ActiveResponse) {
      if (ar.Disabled == "yes") {
        r.Result = "fail";
        r.Message = "Disabled by configuration";
        break;
      }
      r.Result = "pass";
      r.Status = "verified";
      r.Message = "Active Response Is Enabled";
    }
  } else {
    r.Result = "info";
    r.Message = "Disabled by configuration";
    TConfigActiveResponse target;
    target.Disabled = "yes";
    // The switched-off form is exactly one response carrying only Disabled "yes", and no commands.
    // Once a scan has applied it, the next one finds it here and changes nothing.
    bool reduced = doc.ActiveResponse.size() == 1 && c_ossec_typedef::IsEqual(doc.ActiveResponse[0], target) &&
                   doc.Command.empty();
    if (!reduced) {
      if (run.Fix()) {
        doc.ActiveResponse = {target};
        doc.Command.clear();
        run.changes_made = true;
        r.Status = "applied";
      } else {
        r.Status = "not applied";
        r.Message = "Not running in fix mode";
      }
    }
  }
  Print(run.context, r);
}

void scan_active_response(TScanRun& run) {
  run.context.OutputScanHeader2("Checking OSSEC Active Response");
  auto rules = documents::rulesuser::New(documents::paths::kUserRules);
  if (rules.Err) return;
  if (On(quv_config::QUVConfig().Get("OSSEC_ACTIVE_RESPONSE"))) _test_ARCommands(run, rules.Value.AR);
  _test_ActiveResponse(run);
}

}  // namespace c_ossec
