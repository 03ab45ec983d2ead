// The configuration scanner's core: the check result and its console line, the directive test
// every directive check runs on a configuration text, the checks' value rules, and the helpers
// the scans use to print, write and queue their follow-up tasks.
//
// Nothing here knows a particular server: the Apache, nginx and ClamAV scans and the HIDS
// manager's checks all print their results through TestResult unchanged.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/files.h"
#include "core/regex.h"

namespace protocol {
struct Interaction;
}

namespace hxscan {

// --- Check results ---

// One check result, made by the check that reports it and dropped after printing.
struct TestResult {
  std::string Name;       // title of the check, printed in the line
  std::string Component;  // "c_apache", "c_clamav", "c_nginx", "c_ossec"
  std::string Category;   // "web", "waf", "c_web", "mod_security", "data_sources" or empty
  std::string Result;     // "pass", "fail", "info", "error": decides label and colour
  std::string Status;     // what was done, printed unchanged
  std::string Message;    // detail, often empty
  std::string Severity;   // "critical", "high", "moderate", "low", "info"
  bool Fix = false;       // the run's fix mode when the result was made; not read when printing
  bool Hidden = false;    // suppresses the line

  void SetResult(std::string_view result, std::string_view status, std::string_view message);
  void SetSeverity(std::string_view severity);

  // The result line, or the empty text when it is not to be shown:
  // - empty in silent mode and for a hidden result; in warn-only mode also for a "pass" result
  //   and for an "info" result of severity "info";
  // - otherwise "  [%-8s] %-43s: %-10s %s\n" with the label, Name, Status and Message, the columns
  //   counted in characters. The label is "pass" (bold green) for "pass", "error" (bold red) for
  //   "error"; for "fail" and "info" the severity word "critical" (bold red), "high" (red),
  //   "moderate" (bold yellow), "low" (yellow), or for severity "info" the result word in bold
  //   dark grey; an unknown severity gives an empty label and no colour; an unknown result an
  //   empty label and no message. The label is centred in 8 columns; unless no_color it is
  //   preceded by its colour (when it has one) and always followed by the reset sequence.
  // `web` and `json` change nothing.
  std::string Format(bool silent, bool web, bool json, bool warn_only, bool no_color) const;
};

// A result with empty Result, Status and Message that is not hidden.
TestResult NewTestResult(std::string_view name, std::string_view component,
                         std::string_view category, std::string_view severity, bool fix);

// Formats the result with the context's modes (Silent, Web, JSON, WarnOnly, NoColor) and hands the
// text to the context's Output.
void Print(protocol::Interaction& ctx, const TestResult& result);

// --- The directive test ---

struct VerifyResult {
  bool changed = false;  // the buffer was changed
  bool needed = false;   // the buffer did not hold the wanted value
};

// Tests, and with `fix` sets, the directive line key + separator + value in a configuration text.
// Every match of `pattern` (one or two capture groups) is a line of the directive; a match
// disagrees when the pattern has no group, when its one group's text differs from `value`, or,
// with two groups, when exactly one group matched text and that text differs from `value`.
// - At least one match and none disagrees: {false, false}, the buffer unchanged.
// - A disagreeing match: {false, true}; with `fix` every match is replaced by the wanted line and
//   {true, true}.
// - No match: {false, true}; with `fix` a line end, the wanted line and a line end are appended
//   and {true, true}.
// The wanted line goes in as it stands ("$" is not special in it). A carriage return that ends a
// match right before its line feed belongs to the line end: it is not part of a group's text and
// stays after the replacement; a buffer whose lines end in CR LF gets CR LF on appended lines.
VerifyResult VerifySetting(std::string& buffer, const core::Regex& pattern, std::string_view key,
                           std::string_view separator, std::string_view value, bool fix);
// The same with a pattern compiled on the spot. The checks build their patterns from fixed
// directive names; one that does not compile changes nothing and reports nothing needed.
VerifyResult VerifySetting(std::string& buffer, std::string_view pattern, std::string_view key,
                           std::string_view separator, std::string_view value, bool fix);

// The result line of the directive checks: changed gives "pass" / "verified", not needed "pass" /
// "verified", needed and unchanged "info" / "not fixed".
void SetDirectiveResult(TestResult& result, const VerifyResult& flags);

// --- Values the checks write into a server's configuration ---

// Not empty, one line, no control characters (byte below 0x20 or 0x7F).
bool ValidValue(std::string_view value);
// One or more ASCII digits.
bool ValidDigits(std::string_view value);
// Equal to one of `choices` without regard to ASCII case.
bool ValidChoice(std::string_view value, std::initializer_list<std::string_view> choices);
// The text of the line a check gives a value it refuses: "invalid value for KEY".
std::string InvalidValueMessage(std::string_view key);

// ASCII lower case.
std::string Lower(std::string_view text);

// --- Writing through the run's writer ---

// Writes the content through the context's revertible writer (`mode` for a new file; an existing
// one's mode as `write_mode` says). On success logs "OP:updated:PATH" at level 0 and sets
// `changed`; on failure logs "ERROR_TAG%s" with the error's text and leaves `changed` as it was.
// Returns the writer's status.
core::Status WriteLogged(protocol::Interaction& ctx, const std::string& path,
                         std::string_view content, std::string_view op,
                         std::string_view error_tag, bool& changed, mode_t mode = 0644,
                         core::WriteMode write_mode = {});

// Logs "TAG" followed by the error's text at level 0.
void LogError(protocol::Interaction& ctx, std::string_view tag, const core::Error& error);

// --- Follow-up tasks ---

struct DeferredTask {
  int task = 0;
  std::string_view mode;  // "f" runs it in fix mode; empty for none
};

// Queues each task in order: without a mode by TasksDeferredAdd, with one by
// TasksDeferredAddWithMode. A task already queued keeps its place.
void QueueTasks(protocol::Interaction& ctx, std::initializer_list<DeferredTask> tasks);

// The follow-up task numbers the scans queue.
inline constexpr int kTaskRestartApache = 11;
inline constexpr int kTaskStartClamav = 29;
inline constexpr int kTaskRestartClamav = 31;
inline constexpr int kTaskRestartNginx = 51;
inline constexpr int kTaskApacheWAFRules = 60;
inline constexpr int kTaskHIDSRules = 61;
inline constexpr int kTaskNginxWAFRules = 62;

}  // namespace hxscan
