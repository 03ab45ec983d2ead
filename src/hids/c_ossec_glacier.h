// The daily archive upload job: built from the shipped job template and the glacier entries of
// the user's rule overrides. The job holds the user's cloud keys: it is root's alone (0700) and
// its values never reach a log line.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "documents/rulesuser.h"
#include "hids/c_ossec_check.h"

namespace c_ossec {

inline constexpr const char* kOverridesDir = "/var/quv/etc";
inline constexpr const char* kRulesOverrides = "/var/quv/etc/rules.json";
inline constexpr const char* kGlacierTemplate = "/var/quv/data/templates/template.glacier-archive.cron";
inline constexpr const char* kGlacierJob = "/etc/cron.daily/glacier-archive";
inline constexpr mode_t kGlacierJobMode = 0700;

// One enabled entry over the template's lines: every line holding a placeholder and an "=" gets
// the entry's value, shell-quoted, after its first "=" (the rest of the line goes). `changed` is
// set when a line changed; `log` gets the changes of the values that are not keys.
std::vector<std::string> GlacierJobLines(const std::vector<std::string>& tmpl,
                                         const documents::rulesuser::Glacier& entry, bool& changed,
                                         std::vector<std::string>& log);

struct TGlacierPlan {
  enum class Action { kNone, kWrite, kRemove };
  Action action = Action::kNone;
  std::string bytes;                 // the job, for kWrite
  std::vector<std::string> log;      // debug lines, level 4
  std::vector<std::string> refused;  // entries left out, naming the entry and the field
};

// The walk over the entries, in order, with one change mark for the walk: a disabled entry
// removes the job, an enabled one writes it when a line changed (its template read anew through
// `read_template`); the last of these stands. No entry at all removes the job.
TGlacierPlan PlanGlacierJob(const std::vector<documents::rulesuser::Glacier>& entries,
                            const std::function<std::vector<std::string>()>& read_template);

}  // namespace c_ossec
