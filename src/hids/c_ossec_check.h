// What every HIDS check is made of: the seventeen result templates, printing with the run's
// modes, and compare-and-set of a document member against a value from the settings.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/protocol.h"
#include "documents/iplist.h"
#include "hids/c_ossec.h"
#include "hids/c_ossec_typedef_config.h"
#include "scan/hxscan.h"

namespace c_ossec {

// Every HIDS check prints through the scanner core's result line.
using hxscan::TestResult;

// The result templates, numbered as the checks name them.
enum class Template : int {
  kDataSourcesApply = 1,
  kInstalled,
  kStatus,
  kEnabled,
  kMode,
  kAccesslistEntry,
  kServerSettings,
  kActiveResponse,
  kEmailAlertLevel,
  kLogAlertLevel,
  kEmailNotification,
  kNotificationTo,
  kNotificationFrom,
  kMaxEmail,
  kSMTPServer,
  kHELOServer,
  kAccesslistCount,
};
// A fresh copy of the template.
TestResult ResultTemplate(Template t);

// One accesslist entry: an address, or a range with its text and address count.
using AccessIP = documents::iplist::IP;
using TAccesslist = std::vector<AccessIP>;

// What the run reads of the HIDS installation state.
struct TScanState {
  bool Installed = false;
  bool Running = false;
  bool Server = false;
  bool Agent = false;
  bool Hybrid = false;
  std::string PathConf;  // the main configuration; empty until the state is first refreshed
  std::string Version;
  std::map<std::string, std::string> RPM;  // installed HIDS package -> its package line
  int Gid = -1;                            // the ossec group, -1 when there is none
};

// The neighbours the run calls. The component's start-up wires the real ones; tests play them.
struct TScanEnv {
  std::function<void()> StateUpdate;
  std::function<TScanState()> State;
  std::function<void()> SetMySQL;  // marks MySQL as in use in the state
  std::function<core::Result<TAccesslist>(const std::string& path)> ReadAccesslist;
  // Installs the HIDS rules; true when something changed.
  std::function<core::Result<bool>(protocol::Interaction&)> ApplyRules;
  std::function<bool()> DatabaseIsMysql;  // the inventory's database record, false when unbuilt
  LogFunc ErrorLog;
  LogFunc DebugLog;
  std::function<void(std::string_view)> CommonLog;  // the component's common log writer
};

// What one check run hands to each step: the context, the change mark, the document, whether the
// configuration was read, the accesslist, and the component's two log callbacks.
struct TScanRun {
  protocol::Interaction& context;
  bool& changes_made;
  c_ossec_typedef::TConfig& config;
  bool have_configuration = false;
  TAccesslist accesslist = {};
  LogFunc error_log = {};  // the component's error log callback (level 0)
  LogFunc debug_log = {};  // the component's debug log callback (levels 0 to 4)
  TScanState state = {};
  const TScanEnv* env = nullptr;
  std::optional<std::string> options_digest = {};  // before the daemon tuning rebuild
  // Side files this run changed that take effect only with the restart (notify and agent-ignore
  // rules, internal_options.conf): a failed final write puts them back, so the next run repeats
  // both the change and the restart.
  std::vector<std::string> restart_side_files = {};

  void Error(std::string_view message) const;
  void Debug(int level, std::string_view message) const;
  bool Fix() const { return context.Modes.Fix; }
};

// Whether a side file waits for the manager's restart to take effect.
enum class SideFile { kPlain, kAwaitsRestart };

// Writes a side file through the run's revertible writer, only when its bytes differ from the
// file's (a missing or unreadable file differs). True when it was written. `mode` is a new file's.
core::Result<bool> WriteSideFile(TScanRun& run, const std::string& path, std::string_view bytes,
                                 mode_t mode, SideFile kind, core::WriteMode write_mode = {});
// Lines joined by line feeds, without one after the last: the form side files are written in.
std::string JoinLines(const std::vector<std::string>& lines);
// Removes a side file through the run's revertible writer; a missing file is no change (false).
core::Result<bool> RemoveSideFile(TScanRun& run, const std::string& path, SideFile kind);
// Puts back every side file recorded as waiting for the restart, each logged.
void RestoreSideFiles(TScanRun& run);

// Prints the result with the run's silent, web, JSON, warn-only and no-colour modes.
using hxscan::Print;

// The status of a value that may not go into the file.
inline constexpr std::string_view kNotFixed = "not fixed";

// Whether a value from the settings may be written into ossec.conf at `field` ("global.email_to"):
// the dialect check, and no control character. The refusal's text names the field.
core::Status ValueAllowed(std::string_view field, std::string_view value);

// Compare-and-set of a member M against a value V:
// - M equals V: pass / verified;
// - else in fix mode, V refused (ValueAllowed): fail / "not fixed" / the refusal's text, M
//   untouched;
// - else in fix mode: M becomes V, pass / fixed, the change mark set, `debug` (when not empty) to
//   the debug callback at level 4;
// - else: fail with `not_fixed_status`.
// Result, status and message are set on `r`; the message is left for the caller otherwise.
enum class Outcome { kVerified, kFixed, kRefused, kNotFixed };
Outcome CompareAndSet(TScanRun& run, TestResult& r, std::string_view value, std::string& member,
                      std::string_view field, std::string_view debug,
                      std::string_view not_fixed_status);

}  // namespace c_ossec
