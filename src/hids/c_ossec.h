// The HIDS manager component: its start-up (log callbacks, file hasher, the installation state
// refresh) and the two service operations the updater's deferred tasks run.
//
// InitZIB runs once per process before any other operation of the component.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/protocol.h"
#include "core/regex.h"
#include "core/wu_crypt.h"
#include "hids/c_ossec_state.h"

namespace c_ossec {

// A log callback: a level and a message.
using LogFunc = std::function<void(int level, std::string_view message)>;

// Installs the FIM maintenance hooks (once per process), stores the two callbacks (an empty one
// drops its messages), empties the packages-by-name map, registers "md5" in the component's
// hasher and compiles the repository version pattern. The third argument of the original
// interface is accepted by callers that have one and ignored. Does not refresh the state. Cannot
// fail.
void InitZIB(LogFunc error_log, LogFunc debug_log, const void* ignored = nullptr);

// The callbacks InitZIB stored; before it they drop everything.
void ErrorLog(int level, std::string_view message);
void DebugLog(int level, std::string_view message);

// The component's hasher ("md5" once InitZIB ran).
const wu_crypt::THasher& Hasher();
// "^VERSION=(.*)$", compiled by InitZIB.
const core::Regex& RepoVersionPattern();

// Refreshes the installation state: marker, package query, process query, version query (rpm or
// dpkg by the package inventory), ossec user ids, installation type, global database path.
// Failures go to the callbacks only.
void StateUpdate();

// The steps of StateUpdate.
void stateIsInstalled();
void statePackagesInstalled();
bool stateIsRunning();
void stateRPMVersion();
void stateUidGid();
void stateInstallationType();
void globalDBPathSet(const std::string& version);

// Deferred task 19: "/var/ossec/bin/ossec-control restart". Exit status 1, an end by a signal and
// a control script that could not be started print "FAILED\n(%d) %s\n" (the status and the
// script's output; for a start failure "(0) " and the runner's error); any other status prints
// "OK\n" and marks the HIDS running. The flag is accepted and ignored.
void Restart(protocol::Interaction& context, bool flag = false);
// Deferred task 20: the same with "reload"; the running flag is not touched.
void Reload(protocol::Interaction& context, bool flag = false);

}  // namespace c_ossec
