/*
 * Fills a ClamAV record from "which" and "pgrep" runs and the package list. New looks up the
 * updater once, uses that result for both the installation facts and the updater path, then probes
 * the daemon and picks the configuration paths. SetRunning can repeat the daemon probe later on
 * the same record; it takes no lock.
 */
#include "sysinfo/clamav.h"

#include "core/text.h"
#include "sysinfo/paths.h"

namespace sysinfo::clamav {
namespace {

exec::CmdResult Which(const std::string& program) { return exec::Exec({{"which", program}}); }

// Copies the text between the matches, so "/usr/bin/freshclam" becomes "/usr/bin/". The word must
// not be empty: an empty one matches at the start each time and the loop would not end.
std::string RemoveAll(std::string_view text, std::string_view word) {
  std::string out;
  for (;;) {
    auto at = text.find(word);
    if (at == std::string_view::npos) break;
    out.append(text.substr(0, at));
    text.remove_prefix(at + word.size());
  }
  out.append(text);
  return out;
}

}  // namespace

void SetInstallation(Clamav& c, const exec::CmdResult& which_freshclam, const packages::Lookup& pkgs) {
  if (which_freshclam.ExitCode != 0) return;
  auto lines = which_freshclam.Lines();
  if (!lines.empty()) {
    c.Installed = true;
    c.PathBin = RemoveAll(lines.front(), "freshclam");
  }
  auto found = pkgs.Get("clam");
  if (!found.found) found = pkgs.Get("clamav");
  if (!found.found) return;
  c.Version = found.Version;
  c.RPM[found.Name] = clamav::RPM{found.Pkg, found.Version};
}

std::optional<bool> DaemonState(const exec::CmdResult& pgrep) {
  if (pgrep.ExitCode != 0 && pgrep.ExitCode != 1) return std::nullopt;
  return pgrep.ExitCode == 0 && !pgrep.StringTrim().empty();
}

void SetDaemon(Clamav& c, bool running, const exec::CmdResult& which_clamd) {
  if (which_clamd.ExitCode != 0) return;
  auto path = which_clamd.StringTrim();
  if (path.empty()) {
    c.Daemons = Daemon{};
    c.Running = false;
    return;
  }
  c.Daemons = Daemon{running, path};
  c.Running = running;
}

void SetConfigPaths(Clamav& c, std::string_view distro) {
  if (distro == "ubuntu") {
    c.ClamdConfig = paths::kClamdConfigUbuntu;
    c.FreshclamConfig = paths::kFreshclamConfigUbuntu;
  } else {
    c.ClamdConfig = paths::kClamdConfig;
    c.FreshclamConfig = paths::kFreshclamConfig;
  }
}

std::optional<std::string> WhichPath(const exec::CmdResult& which) {
  if (which.ExitCode != 0) return std::nullopt;
  return which.StringTrim();
}

bool Clamav::SetRunning() {
  auto state = DaemonState(exec::Exec({{"pgrep", "-x", "clamd"}}));
  // A failed search is not taken for a stopped daemon, so the record keeps its last known state.
  if (!state) return false;
  SetDaemon(*this, *state, Which("clamd"));
  return true;
}

std::shared_ptr<Clamav> New(std::string_view distro, const packages::Lookup& pkgs) {
  auto c = std::make_shared<Clamav>();
  // One lookup of the updater serves both the installation test and its path.
  auto which_freshclam = Which("freshclam");
  SetInstallation(*c, which_freshclam, pkgs);
  c->SetRunning();
  SetConfigPaths(*c, distro);
  c->PathBinUpdate = WhichPath(which_freshclam).value_or("");
  auto scan = WhichPath(Which("clamscan"));
  // The daemon's client is looked up only when the lookup of the standalone scanner ends with a
  // non-zero status.
  if (!scan) scan = WhichPath(Which("clamdscan"));
  c->PathBinScan = scan.value_or("");
  return c;
}

}  // namespace sysinfo::clamav
