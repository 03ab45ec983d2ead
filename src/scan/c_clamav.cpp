#include "scan/c_clamav.h"

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/exec.h"
#include "core/protocol.h"
#include "core/quv_config.h"
#include "core/wu_exec.h"
#include "core/wu_log.h"
#include "sysinfo/sysinfo.h"

namespace c_clamav {

namespace {

// How long a container start waits for the daemon's process, and how often it looks.
constexpr auto kDaemonWait = std::chrono::seconds(5);
constexpr auto kDaemonPoll = std::chrono::milliseconds(100);

bool Exists(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

// Exit code 0 of a program that ran, or 62, which the service scripts give for "already so".
bool Succeeded(const wu_exec::ExecResult& r) {
  return (r.ExitCode == 0 && r.ErrorText.empty()) || r.ExitCode == 62;
}

// The error text of a failed run: the runner's, else the standard error.
std::string ErrorOf(const wu_exec::ExecResult& r) {
  return r.ErrorText.empty() ? r.StderrBytes : r.ErrorText;
}

std::string Joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) {
    if (!out.empty()) out.push_back(' ');
    out.append(a);
  }
  return out;
}

const sysinfo::system::System* SystemOf(protocol::Interaction& ctx) {
  return ctx.Sysinfo == nullptr ? nullptr : ctx.Sysinfo->System.get();
}

bool RealtimeOn() { return quv_config::QUVConfig().Get("CLAMAV_ENABLE_REALTIME") == "yes"; }

// One service command: prints its title, runs it, prints "ok" or the FAILED line and logs.
void RunStep(protocol::Interaction& ctx, std::string_view title, const std::string& program,
             const std::vector<std::string>& args, std::string_view log_text) {
  ctx.Output(title);
  auto r = wu_exec::Exec(program, args);
  if (Succeeded(r)) {
    ctx.Output("ok\n");
    return;
  }
  const std::string error = ErrorOf(r);
  ctx.Output(fmt::format("FAILED\n({}) {} [cmd: {} [{}]]\n", r.ExitCode, error, program, Joined(args)));
  Log().Log(0, fmt::format("{}: ({}) {}", log_text, r.ExitCode, error));
}

void Control(protocol::Interaction& ctx, std::string_view verb) {
  const auto* system = SystemOf(ctx);
  const bool systemd = system != nullptr && system->OS.IsSystemd;
  const Commands c = CommandsFor(systemd, getService(), verb);
  const bool start = verb == "start";
  RunStep(ctx, start ? "Starting clamav ... " : "Stopping clamav ... ", c.program, c.daemon,
          start ? "c_clamav.Start:error:failed to start service"
                : "c_clamav.Stop:error:failed to stop service");
  if (!RealtimeOn()) return;
  RunStep(ctx, start ? "Starting clamonacc ... " : "Stopping clamonacc ... ", c.program, c.scanner,
          start ? "c_clamav.Start:error:failed to start clamonacc service"
                : "c_clamav.Stop:error:failed to stop clamonacc service");
}

// Whether a process named clamd shows up before the wait ends.
bool DaemonAppears() {
  const auto until = std::chrono::steady_clock::now() + kDaemonWait;
  while (true) {
    auto state = sysinfo::clamav::DaemonState(exec::Exec({{"pgrep", "-x", "clamd"}}));
    if (state.value_or(false)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(kDaemonPoll);
  }
}

// In a container there is no service manager: the programs are started in the background.
void StartInContainer(protocol::Interaction& ctx) {
  wu_exec::ExecRaw("/usr/bin/freshclam -d &");
  auto r = wu_exec::ExecRaw("/usr/sbin/clamd &");
  std::string failure;
  if (!Succeeded(r)) {
    failure = fmt::format("({}) {}", r.ExitCode, ErrorOf(r));
  } else if (!DaemonAppears()) {
    failure = "(0) no process named clamd after 5 s";
  }
  if (!failure.empty()) {
    Log().Log(0, "c_clamav.Start:error:failed to start service: " + failure);
    ctx.Output("error\n");
    return;
  }
  Log().Log(0, "c_clamav.Start:started service");
  ctx.Output("ok\n");
}

}  // namespace

wu_log::TWULog& Log() {
  static wu_log::TWULog log("c_clamav");
  return log;
}

std::string getService() {
  for (const auto& probe : kUnitProbes) {
    if (Exists(probe.unit_file)) return probe.service;
  }
  return kDefaultService;
}

Commands CommandsFor(bool systemd, std::string_view service, std::string_view verb) {
  if (systemd) {
    return {"systemctl", {std::string(verb), std::string(service)}, {std::string(verb), "clamonacc"}};
  }
  std::string_view name = service;
  if (name.ends_with(".service")) name.remove_suffix(std::string_view(".service").size());
  return {"service", {std::string(name), std::string(verb)}, {"clamonacc", std::string(verb)}};
}

void Start(protocol::Interaction& ctx) {
  if (ctx.Sysinfo != nullptr && ctx.Sysinfo->Clamav && ctx.Sysinfo->Clamav->IsRunning()) Stop(ctx);
  const auto* system = SystemOf(ctx);
  if (system != nullptr && system->Virtualization.VirtType == "docker") {
    StartInContainer(ctx);
    return;
  }
  Control(ctx, "start");
}

void Stop(protocol::Interaction& ctx) { Control(ctx, "stop"); }

}  // namespace c_clamav
