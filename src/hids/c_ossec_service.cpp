// Restart and reload of the HIDS manager through its control script.
#include <string>

#include <fmt/format.h>

#include "core/wu_exec.h"
#include "hids/c_ossec.h"

namespace c_ossec {
namespace {

// Runs the control script and prints its outcome. The script's contract: exit status 1 is
// failure, any other status success; an end by a signal and a script that never ran are failures
// too, since nothing was restarted.
bool Control(protocol::Interaction& context, const char* action) {
  auto r = wu_exec::ExecStack({{kControl, action}});
  bool not_started = r.Err.has_value() && r.ExitCode == 0;
  if (not_started) {
    context.Output(fmt::format("FAILED\n(0) {}\n", r.Err->text()));
    return false;
  }
  if (r.ExitCode == 1 || r.ExitCode == -1) {
    context.Output(fmt::format("FAILED\n({}) {}\n", r.ExitCode, r.Stdout));
    return false;
  }
  context.Output("OK\n");
  return true;
}

}  // namespace

void Restart(protocol::Interaction& context, bool /*flag*/) {
  ErrorLog(0, "c_ossec.Restart: restarting");
  if (!context.Modes.Web) {
    context.OutputScanHeader2("Ossec");
    context.Output("Restarting Ossec ... ");
  }
  if (Control(context, "restart")) State().Running = true;
}

void Reload(protocol::Interaction& context, bool /*flag*/) {
  context.OutputScanHeader2("Ossec");
  context.Output("Reloading Ossec Rules ... ");
  (void)Control(context, "reload");
}

}  // namespace c_ossec
