// Restarting Apache: deferred task 11, queued by the Apache scan and the Apache web-firewall
// rule installation.
#pragma once

namespace protocol {
struct Interaction;
}

namespace c_apache {

// Unless RESTART_APACHE is "yes", "on" or "graceful", or when Apache is not installed, prints why
// and gives false. Otherwise tests the configuration (a failed or timed-out test prints why and
// gives false), then starts a stopped Apache ("Starting Apache ... ", apachectl "start") or
// restarts a running one ("Restarting Apache ... ", "-k" "graceful" for "graceful", else
// "restart"). Prints "OK" and gives true on exit status 0; otherwise prints "FAILED\n(CODE)
// TEXT\n" with the exit code and the standard error, or with code 0 and the start error when
// apachectl could not be started, and gives false.
bool Restart(protocol::Interaction& ctx);

}  // namespace c_apache
