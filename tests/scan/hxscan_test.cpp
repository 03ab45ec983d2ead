/*
 * Checks the parts that the scans share: turning a result into one report line, comparing or
 * rewriting one setting in a text buffer, judging values, and queueing, printing and writing
 * through the scan context. The earlier groups work on plain strings, mostly as tables of inputs
 * with the exact output expected. The ScanCore tests need the fixture, because they look at the
 * context's queue, the captured output and log, and a file in the sandbox.
 */
#include "scan/hxscan.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/protocol.h"
#include "core/regex.h"
#include "core/text.h"
#include "scan/scan_fixture.h"

namespace hxscan {
namespace {

constexpr std::string_view kReset = "\x1b[0m";

// --- Format ---

struct FormatCase {
  const char* what;
  std::string result, severity, message;
  // Rows give these four in this order. Format takes web and json between silent and warn_only,
  // and hidden is set on the result instead.
  bool silent = false, warn_only = false, no_color = false, hidden = false;
  std::string want;  // the whole line
};

TEST(Format, Lines) {
  // The name column is 43 characters wide, here 5 for "Check" and 38 blanks, and the status column
  // 10. A longer status must not be passed: 10 - size() is unsigned and would wrap to a huge
  // count.
  auto line = [](std::string_view label, std::string_view status, std::string_view message) {
    return "  [" + std::string(label) + "] " + std::string("Check") + std::string(38, ' ') +
           ": " + std::string(status) + std::string(10 - status.size(), ' ') + " " +
           std::string(message) + "\n";
  };
  auto coloured = [](std::string_view colour, std::string_view label) {
    return std::string(colour) + std::string(label) + std::string(kReset);
  };
  // A pass keeps its own label whatever the severity. Fail and info show the severity, except that
  // severity info shows the result's name. An unknown severity leaves eight blanks and a reset
  // with no colour before it; an unknown result looks the same but also loses its message.
  // Warn-only drops passes and an info of severity info, yet keeps a fail of severity info.
  const std::vector<FormatCase> cases = {
      {"pass", "pass", "critical", "m", false, false, false, false,
       line(coloured("\x1b[1;32m", "  pass  "), "verified", "m")},
      {"pass plain", "pass", "low", "m", false, false, true, false, line("  pass  ", "verified", "m")},
      {"error", "error", "info", "m", false, false, false, false,
       line(coloured("\x1b[1;31m", " error  "), "verified", "m")},
      {"fail critical", "fail", "critical", "m", false, false, false, false,
       line(coloured("\x1b[1;31m", "critical"), "verified", "m")},
      {"fail high", "fail", "high", "m", false, false, false, false,
       line(coloured("\x1b[31m", "  high  "), "verified", "m")},
      {"info moderate", "info", "moderate", "m", false, false, false, false,
       line(coloured("\x1b[1;33m", "moderate"), "verified", "m")},
      {"fail low", "fail", "low", "m", false, false, false, false,
       line(coloured("\x1b[33m", "  low   "), "verified", "m")},
      {"fail info", "fail", "info", "m", false, false, false, false,
       line(coloured("\x1b[1;30m", "  fail  "), "verified", "m")},
      {"info info", "info", "info", "m", false, false, false, false,
       line(coloured("\x1b[1;30m", "  info  "), "verified", "m")},
      {"unknown severity keeps the message", "fail", "urgent", "m", false, false, false, false,
       line(std::string(8, ' ') + std::string(kReset), "verified", "m")},
      {"unknown severity plain", "fail", "", "m", false, false, true, false,
       line(std::string(8, ' '), "verified", "m")},
      {"unknown result drops the message", "warn", "critical", "m", false, false, false, false,
       line(std::string(8, ' ') + std::string(kReset), "verified", "")},
      {"silent", "fail", "critical", "m", true, false, false, false, ""},
      {"hidden", "fail", "critical", "m", false, false, false, true, ""},
      {"warn-only pass", "pass", "critical", "m", false, true, false, false, ""},
      {"warn-only info of severity info", "info", "info", "m", false, true, false, false, ""},
      {"warn-only info moderate", "info", "moderate", "m", false, true, true, false,
       line("moderate", "verified", "m")},
      {"warn-only fail info", "fail", "info", "m", false, true, true, false,
       line("  fail  ", "verified", "m")},
  };
  for (const auto& c : cases) {
    auto r = NewTestResult("Check", "c_ossec", "", c.severity, false);
    r.SetResult(c.result, "verified", c.message);
    r.Hidden = c.hidden;
    // The web and json flags must not alter the line, so each row runs with all four combinations.
    for (bool web : {false, true}) {
      for (bool json : {false, true}) {
        EXPECT_EQ(r.Format(c.silent, web, json, c.warn_only, c.no_color), c.want) << c.what;
      }
    }
  }
}

TEST(Format, ColumnsCountCharacters) {
  auto r = NewTestResult("Prüfung ✓", "c_apache", "web", "low", true);
  r.SetResult("pass", "geprüft", "ö");
  // The name has 9 characters, so 34 blanks fill the 43; counting its 12 UTF-8 bytes would leave
  // only 31. The status has 7 characters in 8 bytes and needs 3 blanks to reach 10.
  std::string want = "  [  pass  ] Prüfung ✓" + std::string(34, ' ') + ": geprüft" +
                     std::string(3, ' ') + " ö\n";
  EXPECT_EQ(r.Format(false, false, false, false, true), want);
  // Longer than the column: kept whole.
  r.Name = std::string(50, 'n');
  r.Status = std::string(12, 's');
  EXPECT_EQ(r.Format(false, false, false, false, true),
            "  [  pass  ] " + std::string(50, 'n') + ": " + std::string(12, 's') + " ö\n");
}

// The lists include an unknown result and severity because the coloured form writes a reset for
// them even without a colour.
TEST(Format, NoColourHasNoEscape) {
  for (const char* result : {"pass", "fail", "info", "error", "other"}) {
    for (const char* severity : {"critical", "high", "moderate", "low", "info", "x"}) {
      auto r = NewTestResult("n", "c", "", severity, false);
      r.SetResult(result, "s", "m");
      EXPECT_EQ(r.Format(false, false, false, false, true).find('\x1b'), std::string::npos)
          << result << " " << severity;
    }
  }
}

TEST(TestResult, NewAndSetters) {
  auto r = NewTestResult("Name", "c_apache", "web", "moderate", true);
  EXPECT_EQ(r.Name, "Name");
  EXPECT_EQ(r.Component, "c_apache");
  EXPECT_EQ(r.Category, "web");
  EXPECT_EQ(r.Severity, "moderate");
  EXPECT_TRUE(r.Fix);
  EXPECT_FALSE(r.Hidden);
  EXPECT_EQ(r.Result + r.Status + r.Message, "");
  r.SetResult("fail", "not fixed", "why");
  r.SetSeverity("critical");
  EXPECT_EQ(r.Result, "fail");
  EXPECT_EQ(r.Status, "not fixed");
  EXPECT_EQ(r.Message, "why");
  EXPECT_EQ(r.Severity, "critical");
}

// --- VerifySetting ---

struct VerifyCase {
  const char* what;
  std::string buffer, pattern, key, value;
  bool fix;
  // First whether the buffer was changed, then whether the setting was not yet as wanted; a
  // report-only run can set only the second.
  VerifyResult want;
  std::string after;
};

TEST(VerifySetting, Table) {
  // With (?m) the anchors work on each line, and only blanks may come before the key. A line
  // starting with # does not match, so the setting is appended below it, where the plain pattern
  // would rewrite the comment.
  const std::string kActive = R"((?m)^[ \t]*TraceEnable[ \t]+(.*)$)";
  // One differing match is enough for a change. A rewrite replaces the whole match, so the
  // indentation before TraceEnable and the tab after it give way to "TraceEnable Off" with one
  // blank. Appending puts a line end first, which leaves a blank line if the buffer already ends
  // in one. With two groups that both matched, the setting passes without agreeing with the value:
  // "k 1 2" is accepted for 9.
  const std::vector<VerifyCase> cases = {
      {"holds the value", "a\nTraceEnable Off\n", "TraceEnable (.*)", "TraceEnable", "Off", true,
       {false, false}, "a\nTraceEnable Off\n"},
      {"differs, report only", "TraceEnable On\n", "TraceEnable (.*)", "TraceEnable", "Off", false,
       {false, true}, "TraceEnable On\n"},
      {"differs, every match replaced", "TraceEnable Off\nx\nTraceEnable On\n", "TraceEnable (.*)",
       "TraceEnable", "Off", true, {true, true}, "TraceEnable Off\nx\nTraceEnable Off\n"},
      {"missing, report only", "x\n", "TraceEnable (.*)", "TraceEnable", "Off", false,
       {false, true}, "x\n"},
      {"missing, appended", "x\n", "TraceEnable (.*)", "TraceEnable", "Off", true, {true, true},
       "x\n\nTraceEnable Off\n"},
      {"missing last line end", "x", "TraceEnable (.*)", "TraceEnable", "Off", true, {true, true},
       "x\nTraceEnable Off\n"},
      {"empty buffer", "", "TraceEnable (.*)", "TraceEnable", "Off", true, {true, true},
       "\nTraceEnable Off\n"},
      {"commented line found by the plain pattern", "#TraceEnable On\n", "TraceEnable (.*)",
       "TraceEnable", "Off", true, {true, true}, "#TraceEnable Off\n"},
      {"commented line left to the active pattern", "#TraceEnable On\n", kActive, "TraceEnable",
       "Off", true, {true, true}, "#TraceEnable On\n\nTraceEnable Off\n"},
      {"active pattern, indented line", "<If>\n  TraceEnable\tOn\n</If>\n", kActive, "TraceEnable",
       "Off", true, {true, true}, "<If>\nTraceEnable Off\n</If>\n"},
      {"CRLF holds the value", "a\r\nTraceEnable Off\r\nb\r\n", kActive, "TraceEnable", "Off", true,
       {false, false}, "a\r\nTraceEnable Off\r\nb\r\n"},
      {"CRLF replaced, line end kept", "TraceEnable On\r\nb\r\n", kActive, "TraceEnable", "Off", true,
       {true, true}, "TraceEnable Off\r\nb\r\n"},
      {"CRLF plain pattern", "TraceEnable On\r\n", "TraceEnable (.*)", "TraceEnable", "Off", true,
       {true, true}, "TraceEnable Off\r\n"},
      {"CRLF appended", "a\r\nb\r\n", kActive, "TraceEnable", "Off", true, {true, true},
       "a\r\nb\r\n\r\nTraceEnable Off\r\n"},
      {"a CR not before a line end is text", "TraceEnable Off\r", kActive, "TraceEnable", "Off", false,
       {false, true}, "TraceEnable Off\r"},
      {"leftmost-first alternation", "Mode Offline\n", "Mode (Off|Offline)", "Mode", "Off", true,
       {false, false}, "Mode Offline\n"},
      {"no group always disagrees", "x @@P@@ y\n", "@@P@@", "", "v$1", true, {true, true},
       "x v$1 y\n"},
      {"dollar stays literal", "Key a\n", "Key (.*)", "Key", "$1${x}$$", true, {true, true},
       "Key $1${x}$$\n"},
      {"two groups, one matched, agrees", "b=7\n", "a=(\\d+)|b=(\\d+)", "b", "7", true,
       {false, false}, "b=7\n"},
      {"two groups, one matched, differs", "b=8\n", "a=(\\d+)|b=(\\d+)", "b=", "7", true,
       {true, true}, "b=7\n"},
      {"two groups, both matched, agrees", "k 1 2\n", "k (\\d) (\\d)", "k", "9", true,
       {false, false}, "k 1 2\n"},
      {"two groups, neither matched text, agrees", "k\n", "k()()", "k", "9", true, {false, false},
       "k\n"},
  };
  for (const auto& c : cases) {
    std::string buffer = c.buffer;
    // A key that ends in "=" carries its own separator, so "b=" and "7" give "b=7"; an empty key
    // writes the value alone.
    std::string sep = c.key.empty() || c.key.back() == '=' ? "" : " ";
    auto got = VerifySetting(buffer, c.pattern, c.key, sep, c.value, c.fix);
    EXPECT_EQ(got.changed, c.want.changed) << c.what;
    EXPECT_EQ(got.needed, c.want.needed) << c.what;
    EXPECT_EQ(buffer, c.after) << c.what;
    if (c.fix && got.changed) {
      // Idempotent: a second run changes nothing.
      auto again = VerifySetting(buffer, c.pattern, c.key, sep, c.value, true);
      // This pattern has no group to compare, and the replacement has removed the marker, so a
      // second run would not find it and would append the value.
      if (c.pattern != "@@P@@") {
        EXPECT_FALSE(again.changed) << c.what;
      }
    }
  }
}

TEST(VerifySetting, DirectiveResult) {
  struct Case {
    VerifyResult flags;
    std::string result, status;
  };
  // A setting just corrected and one that was right all along look the same in the report. Only
  // needed without changed gives "info".
  for (const auto& c : std::vector<Case>{{{true, true}, "pass", "verified"},
                                         {{false, false}, "pass", "verified"},
                                         {{false, true}, "info", "not fixed"}}) {
    auto r = NewTestResult("n", "c_apache", "web", "low", false);
    SetDirectiveResult(r, c.flags);
    EXPECT_EQ(r.Result, c.result);
    EXPECT_EQ(r.Status, c.status);
  }
}

// --- Values ---

TEST(Values, Rules) {
  struct Case {
    std::string value;
    bool valid, digits;
  };
  // Control characters, DEL and the empty string are refused; a line end would split a setting
  // over two lines. Blanks inside are accepted. A sign is no digit, so "-1" is a valid value but
  // fails ValidDigits.
  const std::vector<Case> cases = {
      {"On", true, false},        {"", false, false},       {"63072000", true, true},
      {"12a", true, false},       {"a b", true, false},     {"a\nb", false, false},
      {"a\tb", false, false},     {"a\rb", false, false},   {"x\x7f", false, false},
      {"/var/log/x", true, false}, {"-1", true, false},     {"0", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidValue(c.value), c.valid) << core::Quote(c.value);
    EXPECT_EQ(ValidDigits(c.value), c.digits) << core::Quote(c.value);
  }
  // Case is ignored but the whole word has to match, so "Onn" is not taken for "On".
  EXPECT_TRUE(ValidChoice("email", {"On", "Off", "EMail"}));
  EXPECT_TRUE(ValidChoice("PRODUCTONLY", {"Prod", "ProductOnly"}));
  EXPECT_FALSE(ValidChoice("Onn", {"On", "Off"}));
  EXPECT_FALSE(ValidChoice("", {"On", "Off"}));
  EXPECT_EQ(InvalidValueMessage("MODEV_DOSPageCount"), "invalid value for MODEV_DOSPageCount");
}

// --- Tasks, printing, writing ---

class ScanCore : public hxscan::testing::ScanTest {};

TEST_F(ScanCore, QueueTasksKeepsPlacesAndModes) {
  ctx_->TasksDeferredAdd(61);
  // 61 is already queued without a mode. Queueing it again keeps its first place and adds no
  // second entry, but gives it the mode "f". The restart has an empty mode, so 11 gets no entry in
  // the map.
  QueueTasks(*ctx_, {{kTaskRestartApache, ""}, {kTaskApacheWAFRules, "f"}, {kTaskHIDSRules, "f"}});
  EXPECT_EQ(ctx_->TasksDeferred, (std::vector<int>{61, 11, 60}));
  EXPECT_EQ(ctx_->TasksDeferredMode, (std::map<int, std::string>{{60, "f"}, {61, "f"}}));
}

TEST_F(ScanCore, PrintUsesTheContextModes) {
  auto r = NewTestResult("n", "c", "", "low", false);
  r.SetResult("fail", "not fixed", "");
  ctx_->Modes.NoColor = true;
  Print(*ctx_, r);
  ctx_->Modes.WarnOnly = true;
  r.SetResult("pass", "verified", "");
  Print(*ctx_, r);
  ctx_->Modes.Silent = true;
  r.SetResult("fail", "not fixed", "");
  Print(*ctx_, r);
  // Of three prints only the first gets through: WarnOnly stops the pass and Silent the second
  // fail. The result ends with the values it was first printed with, so formatting it again gives
  // the expected line.
  EXPECT_EQ(output_, r.Format(false, false, false, false, true));
}

TEST_F(ScanCore, WriteLoggedSetsTheFlagOnlyAfterAWrite) {
  bool changed = false;
  ASSERT_TRUE(WriteLogged(*ctx_, "/etc/zib-scan-a.conf", "x\n", "op", "op:error:", changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(sandbox::ReadFile("/etc/zib-scan-a.conf"), "x\n");
  EXPECT_EQ(Logged(), "0 op:updated:/etc/zib-scan-a.conf\n");

  changed = false;
  logger_->lines.clear();
  // /proc takes no new files, not even from root, so the write fails whatever the rights of the
  // test. Flag and log were cleared before, so neither can keep a trace of the first write.
  auto failed = WriteLogged(*ctx_, "/proc/zib-scan-a.conf", "x\n", "op", "op:error:", changed);
  EXPECT_FALSE(failed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(Logged(), "0 op:error:" + failed.error().text() + "\n");
}

}  // namespace
}  // namespace hxscan
