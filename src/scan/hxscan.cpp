/*
 * Turns check outcomes into console lines and edits directive lines in configuration text. A check
 * makes a TestResult, runs VerifySetting on a text held in memory, maps the returned flags with
 * SetDirectiveResult and prints the result. VerifySetting never touches the disk: the caller has
 * to pass the edited text on, for which WriteLogged is the path that also logs and raises the
 * caller's changed flag.
 */
#include "scan/hxscan.h"

#include <fmt/format.h>

#include "core/protocol.h"
#include "core/text.h"

namespace hxscan {

namespace {

constexpr std::string_view kReset = "\x1b[0m";

struct Label {
  std::string_view text;
  std::string_view colour;  // empty: none
  bool message = true;      // false: the message is left out of the line
};

// Severity counts only for "fail" and "info"; "pass" and "error" have a fixed label whatever the
// severity says.
Label LabelOf(const TestResult& r) {
  if (r.Result == "pass") return {"pass", "\x1b[1;32m"};
  if (r.Result == "error") return {"error", "\x1b[1;31m"};
  if (r.Result == "fail" || r.Result == "info") {
    if (r.Severity == "critical") return {"critical", "\x1b[1;31m"};
    if (r.Severity == "high") return {"high", "\x1b[31m"};
    if (r.Severity == "moderate") return {"moderate", "\x1b[1;33m"};
    if (r.Severity == "low") return {"low", "\x1b[33m"};
    // This label is a view of r.Result, so it must not outlive the result. A "fail" of severity
    // "info" therefore shows as "fail".
    if (r.Severity == "info") return {r.Result, "\x1b[1;30m"};
    return {"", ""};
  }
  return {"", "", false};
}

// The line end the buffer's first line uses.
std::string_view LineEndOf(std::string_view buffer) {
  auto lf = buffer.find('\n');
  // The check for lf > 0 keeps the look-back inside the buffer when the text starts with a line
  // feed. A text without any line feed gets a plain "\n".
  if (lf != std::string_view::npos && lf > 0 && buffer[lf - 1] == '\r') return "\r\n";
  return "\n";
}

}  // namespace

void TestResult::SetResult(std::string_view result, std::string_view status,
                           std::string_view message) {
  Result = result;
  Status = status;
  Message = message;
}

void TestResult::SetSeverity(std::string_view severity) { Severity = severity; }

std::string TestResult::Format(bool silent, bool /*web*/, bool /*json*/, bool warn_only,
                               bool no_color) const {
  if (silent || Hidden) return {};
  if (warn_only && (Result == "pass" || (Result == "info" && Severity == "info"))) return {};
  Label label = LabelOf(*this);
  // Centring comes before the colour codes are added, because their characters would otherwise
  // count towards the 8 columns and shift the visible text.
  std::string shown = core::Center(label.text, 8);
  if (!no_color) shown = std::string(label.colour) + shown + std::string(kReset);
  std::string line = "  [";
  line += core::PadRight(shown, 8);
  line += "] ";
  line += core::PadRight(Name, 43);
  line += ": ";
  line += core::PadRight(Status, 10);
  line += ' ';
  if (label.message) line += Message;
  line += '\n';
  return line;
}

// Result stays empty until SetResult is called; a result printed before that has a blank label and
// no message.
TestResult NewTestResult(std::string_view name, std::string_view component,
                         std::string_view category, std::string_view severity, bool fix) {
  TestResult r;
  r.Name = name;
  r.Component = component;
  r.Category = category;
  r.Severity = severity;
  r.Fix = fix;
  return r;
}

void Print(protocol::Interaction& ctx, const TestResult& result) {
  // Format may give an empty text for a suppressed line; Output is called with it all the same.
  const auto& m = ctx.Modes;
  ctx.Output(result.Format(m.Silent, m.Web, m.JSON, m.WarnOnly, m.NoColor));
}

VerifyResult VerifySetting(std::string& buffer, const core::Regex& pattern, std::string_view key,
                           std::string_view separator, std::string_view value, bool fix) {
  // The matches are views into the buffer, and offsets are found by subtracting text.data(). The
  // buffer must therefore stay untouched until the new text is complete, which is why both edits
  // build a separate string and move it in last.
  const std::string_view text = buffer;
  const auto matches = pattern.FindAllSubmatch(text, -1);
  const int groups = pattern.NumGroups();
  std::string wanted;
  wanted.reserve(key.size() + separator.size() + value.size());
  wanted.append(key).append(separator).append(value);

  if (matches.empty()) {
    if (!fix) return {false, true};
    // The leading line end puts the directive on its own line even when the text lacks a final
    // one: "A" becomes "A\nKey off\n", while "A\n" becomes "A\n\nKey off\n".
    std::string_view eol = LineEndOf(text);
    std::string out = buffer;
    out.append(eol).append(wanted).append(eol);
    buffer = std::move(out);
    return {true, true};
  }

  // Where a match ends in the CR of a CR LF, that CR is the line end, not directive text.
  auto ends_in_cr = [&](std::string_view whole) {
    std::size_t end = static_cast<std::size_t>(whole.data() - text.data()) + whole.size();
    return !whole.empty() && whole.back() == '\r' && end < text.size() && text[end] == '\n';
  };
  auto group_text = [&](std::string_view whole, std::string_view group) {
    // Only a group reaching the end of the match can hold the CR. Without the trim, a captured
    // "off\r" would differ from "off" and a correct CR LF file would be rewritten on every fix
    // run.
    if (ends_in_cr(whole) && !group.empty() && group.data() + group.size() == whole.data() + whole.size()) {
      group.remove_suffix(1);
    }
    return group;
  };

  bool disagrees = false;
  for (const auto& m : matches) {
    if (groups == 0) {
      disagrees = true;
    } else if (groups == 1) {
      disagrees = group_text(m[0], m[1]) != value;
    } else {
      std::string_view a = group_text(m[0], m[1]);
      std::string_view b = group_text(m[0], m[2]);
      // Two groups serve patterns with alternative spellings of the value, of which one matches.
      // When both are empty or both hold text, the match counts as agreeing.
      if (a.empty() != b.empty()) disagrees = (a.empty() ? b : a) != value;
    }
    // One disagreeing match is enough, since the rewrite below replaces all matches, including
    // those that already agree.
    if (disagrees) break;
  }
  if (!disagrees) return {false, false};
  if (!fix) return {false, true};

  std::string out;
  out.reserve(buffer.size() + matches.size() * wanted.size());
  // `at` is the end of the text consumed so far. With "A\nK on\nB" and the match "K on" at offset
  // 2, "A\n" is copied, the wanted line follows, `at` becomes 6 and the tail "\nB" is copied after
  // the loop.
  std::size_t at = 0;
  for (const auto& m : matches) {
    std::size_t begin = static_cast<std::size_t>(m[0].data() - text.data());
    out.append(text.substr(at, begin - at));
    out.append(wanted);
    // The match swallowed the CR but not the LF, so the CR is put back to keep the line's CR LF
    // whole.
    if (ends_in_cr(m[0])) out.push_back('\r');
    at = begin + m[0].size();
  }
  out.append(text.substr(at));
  buffer = std::move(out);
  return {true, true};
}

VerifyResult VerifySetting(std::string& buffer, std::string_view pattern, std::string_view key,
                           std::string_view separator, std::string_view value, bool fix) {
  auto re = core::Regex::Compile(pattern);
  if (!re) return {};
  return VerifySetting(buffer, *re, key, separator, value, fix);
}

void SetDirectiveResult(TestResult& result, const VerifyResult& flags) {
  // A repaired setting has both flags set, so `changed` is tested first to count it as a pass. The
  // existing Message is handed back to SetResult to preserve it.
  if (flags.changed || !flags.needed) {
    result.SetResult("pass", "verified", result.Message);
  } else {
    result.SetResult("info", "not fixed", result.Message);
  }
}

bool ValidValue(std::string_view value) {
  if (value.empty()) return false;
  // The unsigned type matters: as a negative signed char, a byte of 0x80 or above would compare
  // below 0x20, and UTF-8 text would be refused. Tabs and line ends are refused, so a value cannot
  // spill onto a second line.
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool ValidDigits(std::string_view value) {
  if (value.empty()) return false;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ValidChoice(std::string_view value, std::initializer_list<std::string_view> choices) {
  const std::string lower = Lower(value);
  for (auto choice : choices) {
    if (lower == Lower(choice)) return true;
  }
  return false;
}

std::string InvalidValueMessage(std::string_view key) {
  return fmt::format("invalid value for {}", key);
}

void LogError(protocol::Interaction& ctx, std::string_view tag, const core::Error& error) {
  // The tag is joined to the text without a separator, so it has to bring its own trailing colon.
  ctx.Log(0, std::string(tag) + error.text());
}

core::Status WriteLogged(protocol::Interaction& ctx, const std::string& path,
                         std::string_view content, std::string_view op,
                         std::string_view error_tag, bool& changed, mode_t mode,
                         core::WriteMode write_mode) {
  auto written = ctx.RBC(path, content, mode, write_mode);
  if (!written) {
    LogError(ctx, error_tag, written.error());
    return written;
  }
  ctx.Log(0, fmt::format("{}:updated:{}", op, path));
  // The flag is only ever raised here, never cleared, so one flag can collect the outcome of
  // several writes.
  changed = true;
  return {};
}

void QueueTasks(protocol::Interaction& ctx, std::initializer_list<DeferredTask> tasks) {
  for (const auto& t : tasks) {
    if (t.mode.empty()) {
      ctx.TasksDeferredAdd(t.task);
    } else {
      ctx.TasksDeferredAddWithMode(t.task, t.mode);
    }
  }
}

}  // namespace hxscan
