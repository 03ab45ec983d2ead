// The ClamAV component: the daemon's service name, and starting or stopping the daemon and, with
// real-time scanning on, the on-access scanner clamonacc. Starting is deferred tasks 29 and 31;
// the ClamAV checks stop the daemon when ClamAV is switched off.
//
// The service manager is chosen by whether systemd runs on the host: `systemctl VERB UNIT` with
// it, `service NAME VERB` without. Console text goes through the context's Output (nothing in
// silent or web mode); failures are logged through the component's log writer at level 0.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace protocol {
struct Interaction;
}
namespace wu_log {
struct TWULog;
}

namespace c_clamav {

// The unit files probed for the daemon's service name, in order, with the name each gives.
struct UnitProbe {
  const char* unit_file;
  const char* service;
};
inline constexpr UnitProbe kUnitProbes[] = {
    {"/usr/lib/systemd/system/clamd@scan.service", "clamd@scan"},
    {"/usr/lib/systemd/system/clamd@.service", "clamd@scan"},
    {"/usr/lib/systemd/system/clamav-daemon.service", "clamav-daemon"},
};
inline constexpr const char* kDefaultService = "clamav-daemon.service";

// The service name of the first probe whose unit file exists; kDefaultService when none does.
std::string getService();

// Starts the daemon (a running one is stopped first) and, when CLAMAV_ENABLE_REALTIME is "yes",
// clamonacc. Prints "Starting clamav ... " and "ok" or "FAILED\n(CODE) ERROR [cmd: PROGRAM
// [ARGS]]\n" for each; a command that could not be started is a failure with code 0, and the exit
// code 62 is a success. In a docker container instead runs the shell lines "/usr/bin/freshclam
// -d &" and "/usr/sbin/clamd &" and prints "ok" only when a process named clamd then shows up
// within 5 s, else "error".
void Start(protocol::Interaction& ctx);

// Stops the daemon and, with real-time scanning on, clamonacc, as Start starts them.
void Stop(protocol::Interaction& ctx);

// The program and the two argument lists of one verb ("start", "stop"): systemd's
// {"systemctl", {VERB, SERVICE}, {VERB, "clamonacc"}}; without systemd {"service", {NAME, VERB},
// {"clamonacc", VERB}}, NAME being the service without a ".service" ending, which `service` does
// not take.
struct Commands {
  std::string program;
  std::vector<std::string> daemon;
  std::vector<std::string> scanner;
};
Commands CommandsFor(bool systemd, std::string_view service, std::string_view verb);

// The component's log writer, one per process. It writes only once it is given a file; the
// programs give it none.
wu_log::TWULog& Log();

}  // namespace c_clamav
