/*
 * Asks "which" for two firewall programs and keeps the answers in one process-wide record that
 * Init replaces, Found reads and Reset empties.
 */
#include "core/wu_iptables.h"

#include <sys/stat.h>

#include <utility>

#include "core/wu_exec.h"

namespace wu_iptables {
namespace {

Lookup& State() {
  static Lookup lookup;
  return lookup;
}

// Empty when the command failed or printed nothing, so front() never meets an empty list.
std::string FirstLine(const wu_exec::ExecResult& r) {
  return r.ErrorText.empty() && !r.StdoutLines.empty() ? r.StdoutLines.front() : std::string();
}

}  // namespace

void Init(const std::string& container_marker) {
  Lookup found;
  struct stat st {};
  if (stat(container_marker.c_str(), &st) != 0) {
    wu_exec::ExecResult iptables = wu_exec::Exec("which", {"iptables"});
    wu_exec::ExecResult save = wu_exec::Exec("which", {"iptables-save"});
    found.IptablesPath = FirstLine(iptables);
    found.IptablesSavePath = FirstLine(save);
    found.Available = save.ErrorText.empty();
  }
  // Replaces the whole record without a lock; a reference taken from Found earlier shows the new
  // values.
  State() = std::move(found);
}

const Lookup& Found() { return State(); }

void Reset() { State() = Lookup{}; }

}  // namespace wu_iptables
