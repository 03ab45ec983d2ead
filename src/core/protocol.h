// The per-run context: one per run of the updater and of the nightly report, handed to every
// component operation. It carries the run's switches, the console output path, the run's loggers,
// a settings store of its own, the inventory hub, the deferred-task queue, the changed files, the
// generated rule ids and the revertible writer the configuration scanner writes through.
//
// The context has no lock: one task uses it at a time.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/config.h"
#include "core/rbc.h"

// The inventory hub lives in a higher layer; the context only points at it.
namespace sysinfo {
struct SI;
}

namespace protocol {

// --- What the context logs through ---

// The run's levelled log.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Close() = 0;
  virtual void Log(int level, std::string_view text) = 0;
  virtual void SetLevel(int level) = 0;
};

// The run's audit log: five texts per entry.
class LoggerAudit {
 public:
  virtual ~LoggerAudit() = default;
  virtual void Log(std::string_view a, std::string_view b, std::string_view c, std::string_view d,
                   std::string_view e) = 0;
};

// A signed-in user of a web front end. The programs here have none; the type keeps the
// context's shape.
class User {
 public:
  virtual ~User() = default;
  virtual std::string GetId() const = 0;
  virtual bool GetIsAdmin() const = 0;
  virtual bool GetIsAuthenticated() const = 0;
  virtual bool GetIsDefault() const = 0;
  virtual std::string GetUsername() const = 0;
  virtual bool HasAgentVisibilityRestrictions() const = 0;
  virtual bool IsFlagPermitted(std::string_view flag) const = 0;
  virtual bool IsPermitted(std::string_view a, std::string_view b) const = 0;
  virtual bool MaySeeAgent(std::string_view agent, const std::vector<std::string>& groups,
                           const std::map<std::string, std::string>& attributes) const = 0;
  virtual bool MaySeeGroup(std::string_view group,
                           const std::map<std::string, std::string>& attributes) const = 0;
};

// --- Parts of the context ---

// One command-line or web argument (JSON keys flag, params, params_alt, params_web, is_cli).
struct Arg {
  std::string Flag;
  std::map<std::string, std::string> Params;
  std::vector<std::any> ParamsAlt;
  std::vector<std::any> ParamsWeb;
  bool IsCLI = false;
};

// The run's switches, all off in a new context. The programs set Fix (checks repair what they
// find), Silent (quiet) and Web (by the constructor); the output operations read WarnOnly,
// NoColor and FileOut too.
struct Modes {
  bool Fix = false;
  bool Web = false;
  bool WebRaw = false;
  bool WarnOnly = false;
  bool NoColor = false;
  bool Silent = false;
  bool Quick = false;
  bool Debug = false;
  bool PleskExt = false;
  bool JSON = false;
  bool FileOut = false;
  bool ListOnly = false;
  bool IsInstall = false;
  bool Test = false;
  bool ZIBOld = false;
  bool InitClusterScan = false;

  bool operator==(const Modes&) const = default;
};

// The next ids of generated web-firewall rules; 0 until a generator first sets them.
struct TVars {
  int WAFRuleDisableId = 0;
  int WAFRuleRBLId = 0;
};

struct TWebResponse {
  std::map<std::string, std::any> Data;
};

struct Interaction;

using OutputHandler = std::function<void(Interaction&, std::string_view)>;
using ContextHandler = std::function<void(Interaction&)>;

// The context. Its embedded writer's change map is what a failed configuration test reverts.
// Fields that no operation of the programs sets or reads are kept for the context's shape.
struct Interaction : rbc::Writer {
  core::TimePoint TimeStart = core::kZeroTime;
  core::TimePoint OriginTS = core::kZeroTime;
  std::string ClientID;
  std::string InteractionID;
  std::string Source;
  std::vector<Arg> Args;
  std::shared_ptr<protocol::User> User;
  bool IsQUV = false;
  bool IsZIB = false;
  bool IsQuvIndexd = false;
  bool IsSingle = false;
  bool IsCloseNotice = false;
  std::string Group;  // the agent group whose HIDS rule paths to use; never set, so empty
  std::string GroupOS;
  std::string Agent;
  int Page = 0;
  protocol::Modes Modes;
  std::vector<int> TasksDeferred;                 // each number at most once, in queue order
  std::map<int, std::string> TasksDeferredMode;   // "f" or "fix": run the task in fix mode
  std::vector<int> TasksHistory;                  // appended by the updater's task runner
  std::vector<std::string> FilesChanged;          // each path at most once
  std::vector<std::string> FilesAdded;
  std::string FileOutPath;
  int FileOutHandle = -1;  // descriptor of the console copy, -1 when none; not owned
  int ExitCode = 0;
  std::string UpdateChannel;
  std::vector<std::string> UpdateComponents;
  OutputHandler HandlerOutput;  // gets every console text that passes Output
  ContextHandler HandlerDone;
  ContextHandler HandlerFlush;
  std::function<void(std::string_view)> CallbackResponse;
  bool ModsecInstall = false;
  bool TLSReload = false;
  TWebResponse WebResponse;
  std::any ReportTmp;
  TVars Vars;
  sysinfo::SI* Sysinfo = nullptr;         // the process-wide inventory hub
  std::unique_ptr<config::Config> Config;  // the context's own settings store

  Interaction() = default;
  Interaction(const Interaction&) = delete;
  Interaction& operator=(const Interaction&) = delete;

  // Console output:
  // 1. with Modes.FileOut set and FileOutHandle open, StripColors(text) is written there (a write
  //    error is ignored);
  // 2. in web or silent mode nothing more happens;
  // 3. otherwise HandlerOutput gets the text unchanged (nothing happens while it is unset).
  void Output(std::string_view text);
  // A title: nothing in silent or warn-only mode; otherwise Output of a line feed, the title in
  // bold cyan (ESC "[1;36m" ... ESC "[0m"; plain with NoColor) and two line feeds.
  void OutputHeader(std::string_view title);
  // A section title: the same in bold blue (ESC "[1;34m").
  void OutputScanHeader2(std::string_view title);

  // Hand on to the run's logger (Log, SetLevel) and audit logger; nothing happens without one.
  void Log(int level, std::string_view text);
  void LogLevel(int level);
  void Audit(std::string_view a, std::string_view b, std::string_view c, std::string_view d,
             std::string_view e);

  // Appends the task unless it is queued already; a queued task keeps its place.
  void TasksDeferredAdd(int task);
  // TasksDeferredAdd, then records the mode for the task, also when it was queued already.
  void TasksDeferredAddWithMode(int task, std::string_view mode);
  // Sets Modes.Fix when the task's mode is "f" or "fix"; never clears it.
  void SetModeForTask(int task);
  void TasksDeferredClear();
  void TasksDeferredModeClear();
  // Appends the path unless it is listed already.
  void FilesChangedAdd(std::string_view path);

 private:
  friend std::unique_ptr<Interaction> NewInteractionInternal(bool, std::shared_ptr<Logger>,
                                                             std::shared_ptr<LoggerAudit>);
  std::shared_ptr<Logger> logger;
  std::shared_ptr<LoggerAudit> loggerAudit;
};

// A new context: every field empty; Config a new store on which Read of the settings file has run
// (a read error is ignored, leaving the store empty); Sysinfo from the hub provider; the loggers
// as given; Modes.Web set to `web`. The context lives at a fixed address, so handlers and log
// callbacks may keep a reference to it.
std::unique_ptr<Interaction> NewInteractionInternal(bool web, std::shared_ptr<Logger> logger,
                                                    std::shared_ptr<LoggerAudit> audit);

// Where NewInteractionInternal finds the process-wide inventory hub. The inventory layer installs
// the provider at start; until then (and after an empty provider) contexts get no hub.
using SysinfoProvider = std::function<sysinfo::SI*()>;
void SetSysinfoProvider(SysinfoProvider provider);

// The output handler of the updater: the text unchanged to standard output, flushed at once, so
// that it interleaves correctly with child programs that share the terminal.
void OutputToStdout(Interaction& context, std::string_view text);

// The text with one colour span taken out: when (.*)ESC\[\d;\d\dm(.*)ESC\[\dm(.*) matches, each
// match is replaced by its three groups. "." stops at line feeds and the groups are greedy, so
// per line only the last opening sequence and the last closing sequence after it go; earlier
// spans stay. A text without colour codes comes back unchanged.
std::string StripColors(std::string_view text);

}  // namespace protocol
