/*
 * Lists the processes with ps and searches that saved output in memory, giving results shaped like
 * those of a pipeline into grep, while Shared lets several areas use one listing.
 */
#include "sysinfo/processes.h"

#include "core/error.h"

namespace sysinfo::processes {

exec::CmdResult List() { return exec::Exec({{"ps", "-A"}}); }

exec::CmdResult Grep(const exec::CmdResult& listing, std::string_view name) {
  exec::CmdResult out;
  out.Cmds = listing.Cmds;
  out.Cmds.push_back("grep " + std::string(name));
  out.Duration = listing.Duration;
  out.Stderr = listing.Stderr;
  if (!exec::Succeeded(listing)) {
    out.ExitCode = listing.ExitCode;
    out.Err = listing.Err;
    out.TimedOut = listing.TimedOut;
    return out;
  }
  for (const auto& line : listing.Lines()) {
    if (line.find(name) != std::string::npos) out.Stdout += line + "\n";
  }
  // As with grep, no matching line means exit status 1, which Count turns into 0.
  if (out.Stdout.empty()) {
    out.ExitCode = 1;
    out.Err = core::Error("exit status 1");
  }
  return out;
}

int Count(const exec::CmdResult& listing, std::string_view name) {
  exec::CmdResult found = Grep(listing, name);
  return exec::Succeeded(found) ? static_cast<int>(found.Lines().size()) : 0;
}

exec::CmdResult Shared::For(std::string_view area) {
  // Areas A and B share a listing; when A asks again, a new one is taken, which B's next call then
  // shares.
  if (!listing_ || taken_.contains(area)) {
    listing_ = List();
    taken_.clear();
  }
  taken_.emplace(area);
  return *listing_;
}

Source Shared::SourceFor(std::string_view area) {
  return [this, name = std::string(area)] { return For(name); };
}

void Shared::Reset() {
  listing_.reset();
  taken_.clear();
}

}  // namespace sysinfo::processes
