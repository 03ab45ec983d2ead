// The manager's own log sources: the shipped hub localfile template is merged into a live copy
// in the group tree, which the administrator may edit, and the live copy into ossec.conf; the
// manager's exclusion lists keep entries out of both.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "hids/c_ossec_steps.h"
#include "hids/c_ossec_typedef_localfile.h"

namespace c_ossec {

inline constexpr const char* kHubLocalfileLive = "/var/quv/etc/agents/template.ossec.hub.localfile.xml";
inline constexpr const char* kHubLocalfileShipped = "/var/quv/data/templates/template.ossec.hub.localfile.xml";

// The manager's exclusions: identities (its user exclusions, then its suppressed identities) keep
// entries out and remove them; locations (the settings' exclusions, then the identities) do the
// same by exact location.
struct THubExclusions {
  std::vector<std::string> identities;
  std::vector<std::string> locations;
};
THubExclusions HubExclusions();

// Whether a command entry of the live template may reach ossec.conf, where the manager runs it as
// root: the file is regular (no link), owned by root, without group or world write, and every
// directory above it, as written and as resolved, is owned by root without group or world write.
// The refusal says which part fails.
core::Status LiveTemplateTrusted(const std::string& path);

// Shipped entries into the live template: added unless excluded (location or identity) or
// present; then the excluded ones removed (by location, then by identity).
struct THubTemplateMerge {
  c_ossec_typedef::TLocalFileChange added;
  c_ossec_typedef::TLocalFileChange removed;
  bool Changed() const { return added.changed || removed.changed; }
};
THubTemplateMerge HubTemplateMerge(c_ossec_typedef::TConfigLocalFiles& live,
                                   const c_ossec_typedef::TConfigLocalFiles& shipped, const THubExclusions& ex);

// Live entries into ossec.conf's list, the same way. An entry is left out, with the reason, when
// a value may not enter ossec.conf, or when it carries a command, the live template is not
// trusted (`trust` fails, saying why) and the shipped template lacks the same entry.
struct THubConfigMerge {
  c_ossec_typedef::TLocalFileChange added;
  c_ossec_typedef::TLocalFileChange removed;
  std::vector<std::string> refused;  // "location,command:reason"
  bool Changed() const { return added.changed || removed.changed; }
};
THubConfigMerge HubConfigMerge(c_ossec_typedef::TConfigLocalFiles& record, const c_ossec_typedef::TConfigLocalFiles& live,
                               const c_ossec_typedef::TConfigLocalFiles& shipped, const THubExclusions& ex,
                               const core::Status& trust);

}  // namespace c_ossec
