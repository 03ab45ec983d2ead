// What every program does first, before anything else and before other threads start.
#pragma once

#include <string>

#include "core/paths.h"

namespace core {

// Runs the start-up initialisers of the common library, in this order: the shell for command
// lines (wu_exec::InitShell), the firewall tool lookup unless `container_marker` exists
// (wu_iptables::Init), the authenticator's patterns, the process's empty web cache (the table
// of component titles, quv_constants.h, is a constant and needs no step). Never fails:
// each initialiser leaves its default state when something goes wrong. Tests pass a scratch
// marker path; the programs call it without arguments.
void InitCommon(const std::string& container_marker = paths::kContainerMarker);

}  // namespace core
