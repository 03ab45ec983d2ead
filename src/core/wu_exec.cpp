#include "core/wu_exec.h"

#include <utility>

#include <fmt/format.h>

#include "core/lines.h"
#include "core/text.h"

namespace wu_exec {
namespace {

constexpr std::size_t kMaxStdoutLine = 256 * 1024;

std::string& ShellState() {
  static std::string shell;
  return shell;
}

bool Succeeded(const ExecResult& r) { return r.ExitCode == 0 && r.ErrorText.empty(); }

}  // namespace

ExecResult Exec(const std::string& program, const std::vector<std::string>& args) {
  exec::Command command;
  command.reserve(args.size() + 1);
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  exec::CmdResult run = exec::Exec({command});

  ExecResult r;
  r.Command = program;
  r.Args = args;
  r.ExitCode = run.ExitCode;
  r.StdoutBytes = std::move(run.Stdout);
  r.StderrBytes = std::move(run.Stderr);
  if (run.Err) {
    r.ErrorText = fmt::format("Execution failed: {} - {}", program, run.Err->text());
    // Statuses that shells and launchers use for their own failures get a message of their own.
    switch (run.ExitCode) {
      case 126:
        r.ErrorText = fmt::format("{} - ({}) is not executable", program, run.Err->text());
        break;
      case 127:
        r.ErrorText = fmt::format("{} - ({}) is not found/no permission", program, run.Err->text());
        break;
      case 128:
      case 255:
        r.ErrorText = fmt::format("{} - ({}) invalid exit code", program, run.Err->text());
        break;
      default:
        break;
    }
  } else {
    r.StdoutLines = core::SplitLines(r.StdoutBytes, {kMaxStdoutLine, core::OverLong::kStop}).lines;
    r.StdoutText = r.StdoutBytes;
  }
  return r;
}

ExecResult Exec(bool /*run_and_wait*/, const std::string& program,
                const std::vector<std::string>& args) {
  return Exec(program, args);
}

ExecResult ExecRaw(const std::string& command_line) {
  const std::string& shell = Shell();
  return Exec(shell.empty() ? std::string("sh") : shell, {"-c", command_line});
}

ExecResult ExecRaw(bool /*run_and_wait*/, const std::string& command_line) {
  return ExecRaw(command_line);
}

std::string CmdResult::StderrOrNil() const { return Stderr.empty() ? "<nil>" : Stderr; }

CmdResult ExecStack(const std::vector<exec::Command>& commands) {
  exec::CmdResult run = exec::Exec(commands);
  CmdResult r;
  r.Cmds = std::move(run.Cmds);
  r.ExitCode = run.ExitCode;
  r.Duration = run.Duration;
  r.Stdout = std::move(run.Stdout);
  r.Stderr = std::move(run.Stderr);
  r.Err = std::move(run.Err);
  return r;
}

void InitShell() {
  std::string& shell = ShellState();
  shell.clear();
  if (!Succeeded(Exec("which", {"sh"}))) return;
  ExecResult real = ExecRaw("readlink -f `which sh`");
  if (!Succeeded(real)) return;
  std::string path(core::TrimSpace(real.StdoutText));
  if (path.find("bash") != std::string::npos) {
    shell = std::move(path);
  } else if (path.find("dash") != std::string::npos) {
    ExecResult bash = Exec("which", {"bash"});
    if (Succeeded(bash)) shell = std::string(core::TrimSpace(bash.StdoutText));
  }
}

const std::string& Shell() { return ShellState(); }

void ResetShell() { ShellState().clear(); }

}  // namespace wu_exec
