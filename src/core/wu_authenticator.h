// State of the authenticator, prepared at program start.
#pragma once

#include "core/regex.h"

namespace wu_authenticator {

// A run of white space.
inline constinit const core::ConstRegex kWhitespaceRun(R"(\s+)");

// Compiles the authenticator's patterns now rather than at first use. Call it before other
// threads start.
inline void Init() { (void)kWhitespaceRun.get(); }

}  // namespace wu_authenticator
