/*
 * Brings the rules section of the configuration to the product's directories and lists.
 * FixRulesSection changes the document in memory and reports what it did; scanRulesSection turns
 * that into the change mark and creates the placeholder list file.
 */
#include "hids/c_ossec_rules_section.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/wu_file.h"
#include "hids/c_ossec_steps.h"

namespace c_ossec {

namespace {

constexpr int kThreatLists = 12;
// Must equal the number of names written out in RulesSectionLists: FixRulesSection takes an index
// from here on as a threat list, so threat1 is index 5 and threat12 index 16.
constexpr std::size_t kNamedLists = 5;

bool Set(std::string& member, std::string_view value) {
  if (member == value) return false;
  member = std::string(value);
  return true;
}

}  // namespace

const std::vector<std::string>& RulesSectionLists() {
  static const std::vector<std::string> lists = [] {
    std::vector<std::string> l = {"etc/lists/audit-keys", "etc/lists/amazon/aws-eventnames",
                                  "etc/lists/security-eventchannel", "etc/lists/fim-maintenance",
                                  "etc/lists/runtime-exec-hash-blacklist"};
    for (int i = 1; i <= kThreatLists; ++i) l.push_back(fmt::format("etc/lists/threat/threat{}", i));
    return l;
  }();
  return lists;
}

TRulesSectionFix FixRulesSection(c_ossec_typedef::TConfigRules& rules) {
  TRulesSectionFix fix;
  // The braced list runs all four Set calls before the loop starts; joined with || the first
  // change would keep the later members from being set.
  for (bool changed : {Set(rules.DecoderDir.Pattern, ".xml$"), Set(rules.DecoderDir.Value, "etc/decoders.d"),
                       Set(rules.RuleDir.Pattern, ".xml$"), Set(rules.RuleDir.Value, "etc/rules.d")})
    fix.changed = fix.changed || changed;
  const auto& wanted = RulesSectionLists();
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    // Missing lists go to the end; entries already there, including ones not wanted here, keep
    // their place.
    if (std::find(rules.List.begin(), rules.List.end(), wanted[i]) != rules.List.end()) continue;
    rules.List.push_back(wanted[i]);
    fix.changed = true;
    if (i >= kNamedLists) ++fix.threat_lists_added;
  }
  return fix;
}

void scanRulesSection(TScanRun& run) {
  TRulesSectionFix fix = FixRulesSection(run.config.Rules);
  // The section names this list, so the manager looks for the file; only a path that surely does
  // not exist is created.
  if (!wu_file::FileExists(kExecHashBlacklist))
    (void)WriteSideFile(run, kExecHashBlacklist, kExecHashBlacklistText, 0640, SideFile::kPlain);
  if (fix.changed) run.changes_made = true;
  for (int i = 0; i < fix.threat_lists_added; ++i) run.Debug(4, "c_ossec:_test_ThreatIntel - changes made");
}

}  // namespace c_ossec
