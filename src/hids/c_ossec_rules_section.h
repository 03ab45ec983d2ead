// The rules section: the product's decoder and rule directories, the CDB lists its rules look
// up (twelve of them threat lists), and the placeholder list file one of them needs.
#pragma once

#include <string>
#include <vector>

#include "hids/c_ossec_check.h"
#include "hids/c_ossec_typedef_manager.h"

namespace c_ossec {

inline constexpr const char* kExecHashBlacklist = "/var/ossec/etc/lists/runtime-exec-hash-blacklist";
// One entry the manager can compile: 64 zero digits for a hash that never occurs.
inline constexpr const char* kExecHashBlacklistText =
    "0000000000000000000000000000000000000000000000000000000000000000:lab-placeholder\n";

// The named lists, then the twelve threat lists, in the order missing ones are appended.
const std::vector<std::string>& RulesSectionLists();

struct TRulesSectionFix {
  bool changed = false;
  int threat_lists_added = 0;
};
// Sets the directories and appends the missing lists.
TRulesSectionFix FixRulesSection(c_ossec_typedef::TConfigRules& rules);

// The section fixed; the placeholder list file created when it does not exist (no mark).
void scanRulesSection(TScanRun& run);

}  // namespace c_ossec
