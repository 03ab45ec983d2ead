// The installer program: single-instance lock and root check, the initialisation, an unattended
// answers file or the end-user agreement and the questions, the settings write and the final run
// of the updater in fix update mode. Everything goes to standard output; no log file.
#pragma once

#include <string_view>

namespace zib_setup {

inline constexpr const char* kLockFile = "/var/quv/data/.setup.lock";
inline constexpr const char* kAnswersRoot = "/root/xog.cfg";
inline constexpr const char* kAnswersPlesk = "/usr/local/psa/var/modules/zib-installer/quv.cfg";
inline constexpr const char* kAgreement = "/var/quv/data/license_agreement.txt";
inline constexpr const char* kUpdater = "/var/quv/bin/zib";
inline constexpr const char* kPager = "less";

// The whole run; never returns (every way out is setup_exit).
[[noreturn]] void Main();

// The single way out: ends a running pager, gives the terminal its mode back, removes the lock
// when this run made it, prints a line end, the message and a line end, and ends the process
// without running static destructors. Runs once; a second caller waits for the first to end the
// process.
[[noreturn]] void setup_exit(int status, std::string_view message);

}  // namespace zib_setup
