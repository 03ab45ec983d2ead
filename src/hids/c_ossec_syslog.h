// The remote and syslog_output lists: built from the user's rule overrides ("syslog" and
// "alerts_output"), the remote list merged with the one the file holds so that its secure entry
// survives.
#pragma once

#include <string>
#include <vector>

#include "documents/rulesuser.h"
#include "hids/c_ossec_check.h"

namespace c_ossec {

// Entries built from the overrides, or why some may not enter ossec.conf (one line per refused
// value, naming section, entry and field): the list is then to be left as read.
template <class T>
struct TBuiltList {
  std::vector<T> entries;
  std::vector<std::string> refused;
};

// One remote entry per "syslog" override, in order: connection from rule_type, the port, the
// protocol and the allowed and denied addresses.
TBuiltList<c_ossec_typedef::TConfigRemote> RemotesFromOverrides(
    const std::vector<documents::rulesuser::Syslog>& overrides);
// One syslog_output entry per "alerts_output" override, in order: the level "any" or "0" becomes
// "1", the groups are joined by "|".
TBuiltList<c_ossec_typedef::TConfigSyslogOutput> SyslogOutputsFromOverrides(
    const std::vector<documents::rulesuser::AlertsOutput>& overrides);

// Whether the built list differs from the current one as a set: another length, or a built entry
// with no equal current entry.
bool SyslogOutputChanged(const std::vector<c_ossec_typedef::TConfigSyslogOutput>& current,
                         const std::vector<c_ossec_typedef::TConfigSyslogOutput>& built);

struct TRemoteMerge {
  std::vector<c_ossec_typedef::TConfigRemote> merged;
  bool changed = false;
};
// The current list's first secure entry (else the built list's), then the built list's other
// entries. With no secure entry anywhere, a server in fix mode gets an empty one with connection
// "secure" first (a change). Otherwise a change is another length or a position whose entries
// differ, compared both ways: the comparer alone would miss a revoked address.
TRemoteMerge mergeRemoteConfig(const std::vector<c_ossec_typedef::TConfigRemote>& current,
                               const std::vector<c_ossec_typedef::TConfigRemote>& built, bool server,
                               bool fix);

// The check run's step: both lists from the overrides; an unreadable overrides document ends it
// silently.
void scanSyslog(TScanRun& run);

}  // namespace c_ossec
