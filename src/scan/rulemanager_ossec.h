// HIDS rules: the unpacked HIDS feed is copied into the manager's tree, the shipped rules are
// merged with the user's overrides and the decoder switches, the manager's log tester proves the
// result, and a failure puts the decoders and rules back as they were before the run.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/protocol.h"
#include "core/regex.h"
#include "documents/rulemanifest.h"
#include "documents/rulesossec.h"
#include "documents/rulesuser.h"

namespace rulemanager::ossec {

// Installs the feed. Without a rule list the merge result is written. True when the rule write
// wrote or removed a file. On any failure after the backup the run's new paths in decoders.d
// and rules.d are removed and the backup is copied back; a failed log test gives
// "ossec.Apply:error:rule update test failed".
core::Result<bool> Apply(protocol::Interaction& ctx, documents::rulesossec::Rules* rules = nullptr);

// The shipped rules (and the live ones the feed does not ship) with the user's overrides: levels,
// alert options, and the rules switched off directly or through a rule they depend on. Fails when
// the shipped rules cannot be loaded or an override document (the user rule file, the decoder
// switches) exists but cannot be read. Not reentrant: it refills the package state below.
core::Result<documents::rulesossec::RulesMapped> Merge(protocol::Interaction& ctx);

// True when the manager's log tester accepts the installed rules.
bool ApplyTest(protocol::Interaction& ctx);

// The state of the last Merge: every switched-off rule id, and for each the id through which it
// was reached (itself for one switched off directly).
const std::set<std::string>& DisabledIds();
const std::map<std::string, std::string>& DisabledBy();

// --- The steps, for tests ---

// Paths the run created in the live decoder and rule directories; the restore removes them.
struct Created {
  std::vector<std::string> paths;
};

core::Status applyBackup(protocol::Interaction& ctx);
core::Status applyCopy(protocol::Interaction& ctx, Created& created);
core::Status applyRestore(const Created& created);

// The directly switched-off rule ids: the user's global disables, the rules of switched-off
// decoder files and decoders, and of switched-off rule files.
std::set<std::string> getDisabledIds(protocol::Interaction& ctx,
                                     const documents::rulesuser::Rules& user,
                                     const documents::rulesossec::RulesMapped& loaded,
                                     const documents::rulemanifest::Manifest& manifest,
                                     const documents::rulemanifest::ConfigMaps& switches);

// Marks the id and every rule that depends on it, directly or not, as switched off through
// `reached_by`; ids and dependants are taken in byte order, depth first, and an id keeps the
// first marking it gets.
void sidrecurse(const std::string& rule_id, const std::string& reached_by,
                const documents::rulesossec::RulesMapped& loaded);

// The rule's alert options under the user's entries for it.
std::vector<std::string> ruleOptsGet(std::string_view level, std::int64_t noalert,
                                     const std::vector<std::string>& options,
                                     const std::vector<documents::rulesuser::WAF_HIDS>& entries);

// The user rule file to merge with: the context's agent group's own when it has one.
std::string getModPath(protocol::Interaction& ctx);

// The number of entries of the directory that are not directories; 0 when it cannot be read.
int fileCount(const std::string& dir);
// True when both files can be read and hold the same bytes.
bool fileCompare(const std::string& a, const std::string& b);

struct FilesByPattern {
  std::vector<std::string> paths;             // full paths, in name order
  std::map<std::string, std::string> byName;  // entry name -> full path
  std::optional<core::Error> err;
};
// The directory's entries whose names the pattern matches anywhere.
FilesByPattern filesByPattern(const std::string& dir, const core::Regex& pattern);

// The full paths of the directory's subdirectories (not links to them), in name order.
core::Result<std::vector<std::string>> subdirsGet(const std::string& dir);

}  // namespace rulemanager::ossec
