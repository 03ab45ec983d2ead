// The firewall tools as the programs find them at start: a lookup of iptables and iptables-save
// on PATH, skipped inside a container. The findings are kept for the firewall work to come.
#pragma once

#include <string>

namespace wu_iptables {

struct Lookup {
  std::string IptablesPath;      // first line of "which iptables"; empty when it failed
  std::string IptablesSavePath;  // first line of "which iptables-save"; empty when it failed
  bool Available = false;        // "which iptables-save" succeeded
};

// Unless something exists at `container_marker` (the caller passes
// core::paths::kContainerMarker), runs "which iptables" and then "which iptables-save" and
// keeps what they found. Inside a container nothing runs and the findings stay empty. Never
// fails. Call it before other threads start.
void Init(const std::string& container_marker);

// What the last Init found.
const Lookup& Found();

// Forgets the findings (for tests).
void Reset();

}  // namespace wu_iptables
