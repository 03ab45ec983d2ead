/*
 * Passes three gates before touching Apache: the setting, the installation and the configuration
 * test, each printing its reason on refusal. Only then does the running state, together with the
 * setting, choose the apachectl arguments.
 */
#include "scan/c_apache_service.h"

#include <fmt/format.h>

#include "core/exec.h"
#include "core/protocol.h"
#include "core/quv_config.h"
#include "sysinfo/sysinfo.h"

namespace c_apache {

bool Restart(protocol::Interaction& ctx) {
  const std::string mode = quv_config::QUVConfig().Get("RESTART_APACHE");
  if (mode != "yes" && mode != "on" && mode != "graceful") {
    ctx.Output("Apache restart disabled in config\n");
    return false;
  }
  std::shared_ptr<sysinfo::apache::Apache> apache;
  if (ctx.Sysinfo != nullptr) apache = ctx.Sysinfo->Apache;
  if (!apache || !apache->IsInstalled()) {
    ctx.Output("Apache is not installed, nothing to restart\n");
    return false;
  }
  auto tested = apache->TestConfig();
  // Asked before tested.ok so that an inconclusive test gets its own message.
  if (apache->IsConfigTimedOut()) {
    ctx.Output("Apache configuration test timed out (inconclusive; often SecRemoteRules/network), "
               "not restarting\n");
    return false;
  }
  if (!tested.ok) {
    ctx.Output("Apache configuration has errors, not restarting\n");
    return false;
  }

  apache->SetIsRunning();
  // A stopped Apache gets "start" whatever the mode. A running one gets "-k graceful" for
  // "graceful", and "restart" for "yes" or "on".
  exec::Command command{apache->PathApachectl};
  if (!apache->IsRunning()) {
    ctx.Output("Starting Apache ... ");
    command.push_back("start");
  } else if (mode == "graceful") {
    ctx.Output("Restarting Apache ... ");
    command.insert(command.end(), {"-k", "graceful"});
  } else {
    ctx.Output("Restarting Apache ... ");
    command.push_back("restart");
  }
  auto r = exec::Exec({command});
  // True means that apachectl succeeded; the running state is not asked for again.
  if (exec::Succeeded(r)) {
    ctx.Output("OK\n");
    return true;
  }
  // A control script that could not be started has no exit code and no standard error.
  const std::string error = r.ExitCode == 0 && r.Err ? r.Err->text() : r.Stderr;
  ctx.Output(fmt::format("FAILED\n({}) {}\n", r.ExitCode, error));
  return false;
}

}  // namespace c_apache
