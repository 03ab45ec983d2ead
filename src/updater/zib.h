// The updater program: start-up, command dispatch and every way the run ends.
#pragma once

#include <string>
#include <vector>

#include "core/config.h"
#include "core/error.h"
#include "core/protocol.h"

namespace zib {

// The whole run; returns the process's exit status.
int Main(const std::vector<std::string>& arguments);

// Makes sure the log directory exists (created 0755, owner the product user and root's group).
core::Status preflightLogPath();

// The log file for appending, created 0644 when missing. It must be a regular file with one
// link; a symbolic link there is followed only when the link rule trusts it.
core::Result<int> OpenLogFile(const std::string& path);

// The commands of this Part.
void info(protocol::Interaction& context);
void list(protocol::Interaction& context, const std::string& channel,
          const std::vector<std::string>& items, const config::Config& settings);
// The installer's exit status (255 when it was ended by a signal), or 1 when it could not be
// started (after printing and logging why).
int configure(protocol::Interaction& context);

}  // namespace zib
