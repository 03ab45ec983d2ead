// The installer's settings migration: before the settings store is loaded, leftover lines of
// older versions are dropped from the settings file, and settings that still point at the earlier
// product line's directories, or hold values no longer allowed, get their current values.
#pragma once

#include <string>

#include "core/config.h"
#include "core/error.h"

namespace preflight {

// Every write of the settings file keeps its owner and mode, less the bits for others: it holds
// the account password.
inline constexpr mode_t kSettingsOthersBits = 0007;

// Runs configClean, then moves the settings of the migration table in `store`, or, with none, in
// a store read here from `path`. A read error gives "preflight.Config:error:1:%s"; the file is
// written (through the revertible writer) only when a value was applied, a write error giving
// "preflight:error:2:%s\n". Values the schema refuses are silently not migrated.
core::Status Config(config::Config* store, const std::string& path = core::paths::kSettingsFile,
                    const std::string& schema_path = core::paths::kSettingsSchema);

// Drops the lines "Internal Settings=\"\"" and "Debug Settings=\"\"" (after trimming) and writes
// the remaining lines back, trimmed, joined by line feeds; a file it cannot open, one with neither
// line, or one with a line of 64 KiB or more is left exactly as it is.
void configClean(const std::string& path = core::paths::kSettingsFile);

}  // namespace preflight
