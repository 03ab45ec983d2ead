// The one entry point through which a downloaded rule feed is applied.
#pragma once

#include <string_view>

#include "core/protocol.h"

namespace rulemanager {

// By kind: "ossec" installs the HIDS rules (its result is dropped), "clamav" the ClamAV
// signatures, "modsec" the web-firewall rules for nginx and then Apache, each when the inventory
// finds the server installed; any other kind does nothing.
void Apply(protocol::Interaction& ctx, std::string_view kind);

}  // namespace rulemanager
