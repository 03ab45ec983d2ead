// ClamAV signatures: the unpacked feed is proven loadable by clamscan, then every changed file
// is copied into ClamAV's database directory; a copy queues task 29 (start ClamAV). Works in
// every mode.
#pragma once

#include "core/protocol.h"

namespace rulemanager::clamav {

void Apply(protocol::Interaction& ctx);

}  // namespace rulemanager::clamav
