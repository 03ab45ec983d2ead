// The agent-ignore rules file: one level-0 rule per agent of the agent ignore document that
// silences its ignored rules (or all of them), reported as one check result line.
#pragma once

#include <string>

#include "core/error.h"
#include "documents/agentignore.h"
#include "documents/rulesossec.h"
#include "hids/c_ossec_check.h"

namespace c_ossec {

inline constexpr const char* kAgentIgnoreRules = "99_zz_xog_agent_excludes.xml";
inline constexpr const char* kAgentIgnoreGroup = "quv_agent_ignore";
inline constexpr int kAgentIgnoreFirstRuleId = 190000;

// The rules file for the document: group "quv_agent_ignore", agents in byte order, rule ids from
// 190000 on, each rule's if_sid the agent's rule ids in byte order joined by "," (none when they
// hold "all", which silences the agent altogether). An agent without rule ids gets no rule: one
// without if_sid would silence it. Fails naming the agent on a name the file cannot hold (empty,
// a control byte, markup) and on a rule id that is neither "all" nor decimal digits.
core::Result<documents::rulesossec::RuleFile> agentIgnoreToXML(const documents::agentignore::AgentIgnores& doc);

// The check run's step: the rules file compared with the one the document gives, rewritten (or
// removed when blank) in fix mode through the run's writer; a missing document is the empty one,
// one that cannot be read or turned into rules leaves the file as it is and fails the line.
void scanOssecAgentIgnore(TScanRun& run);

}  // namespace c_ossec
