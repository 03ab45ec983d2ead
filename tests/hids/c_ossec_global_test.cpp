/*
 * Runs the checks of the global and alert settings one by one, then together through scan_global,
 * and compares what they print, what they leave in the configuration and whether they raise the
 * change mark. Go is the common path: it resets the settings store, fills it and the configuration
 * from an Input, calls one step and returns an Outcome. Tables of Case rows feed it through
 * RunCases, while tests needing several runs in a row call it directly. The settings store and the
 * environment are shared by the whole process, so both are cleared before use.
 */
#include <stdlib.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/quv_config.h"
#include "hids/c_ossec_global.h"
#include "support/sandbox.h"

using namespace c_ossec;
using c_ossec_typedef::TConfig;

namespace {

struct Outcome {
  std::string output;
  TConfig config;
  bool mark = false;
  std::vector<std::string> debug, errors;
};

// Describes the world before a step: the settings wanted, whether fix mode is on, a function that
// fills the configuration, and the accesslist. The defaults give an empty configuration outside
// fix mode, so a row names just what it needs.
struct Input {
  std::map<std::string, std::string> settings;
  bool fix = false;
  std::function<void(TConfig&)> doc = [](TConfig&) {};
  TAccesslist accesslist = {};
};

Outcome Go(const Input& in, const std::function<void(TScanRun&)>& step) {
  // The store is global; without the reset, a setting from the previous case would still count in
  // this one.
  quv_config::ResetQUVConfig();
  for (const auto& [k, v] : in.settings) quv_config::QUVConfig().Values[k] = v;
  auto ctx = protocol::NewInteractionInternal(false, nullptr, nullptr);
  ctx->Modes.NoColor = true;
  ctx->Modes.Fix = in.fix;
  Outcome out;
  ctx->HandlerOutput = [&](protocol::Interaction&, std::string_view t) { out.output += t; };
  // Has to come before the step, which works on this same configuration object and changes it in
  // place.
  in.doc(out.config);
  // The run refers to the mark and configuration inside the outcome, so what the step changes is
  // already in the value returned.
  TScanRun run{*ctx, out.mark, out.config};
  run.accesslist = in.accesslist;
  run.debug_log = [&](int level, std::string_view m) {
    // The level goes in front of the text, so a message at level 4 is expected as "4:Ossec ...".
    out.debug.push_back(std::to_string(level) + ":" + std::string(m));
  };
  run.error_log = [&](int level, std::string_view m) {
    out.errors.push_back(std::to_string(level) + ":" + std::string(m));
  };
  step(run);
  return out;
}

// Builds the expected output from the result template, replacing result, status and message. An
// empty message therefore also clears whatever the template had there, while an empty name keeps
// the template's name.
std::string Line(Template t, std::string result, std::string status, std::string message = {},
                 std::string name = {}) {
  TestResult r = ResultTemplate(t);
  r.Result = std::move(result);
  r.Status = std::move(status);
  r.Message = std::move(message);
  if (!name.empty()) r.Name = std::move(name);
  return r.Format(false, false, false, false, true);
}

// One row of a table. The predicate looks at the configuration after the step, and a row that
// leaves the debug list out demands that nothing was logged at all.
struct Case {
  const char* what;
  Input run;
  std::function<void(TScanRun&)> step;
  std::string line;
  std::function<bool(const TConfig&)> member;
  bool mark;
  std::vector<std::string> debug = {};
};

class GlobalChecks : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    // Address expansion looks at these two variables, so values from the machine running the tests
    // would change the results.
    unsetenv("EMAIL");
    unsetenv("HOSTNAME");
  }
  void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      // Adds the row's name to a failure message, since the rows share the same expectation lines.
      SCOPED_TRACE(c.what);
      Outcome o = Go(c.run, c.step);
      EXPECT_EQ(o.output, c.line);
      EXPECT_TRUE(c.member(o.config));
      EXPECT_EQ(o.mark, c.mark);
      EXPECT_EQ(o.debug, c.debug);
    }
  }
};

auto Doc(std::function<void(TConfig&)> f) { return f; }

// The rows follow one pattern. Equal values pass as verified; a difference in fix mode is written,
// marked and logged; outside fix mode it fails and the configuration stays as it was. Notification
// set to "no" on both sides is verified and yet a fail. The email alert level is not touched while
// notification is not switched on, even in fix mode.
TEST_F(GlobalChecks, CompareAndSetChecks) {
  auto notify = [](std::string v) { return std::map<std::string, std::string>{{"OSSEC_NOTIFY", v}}; };
  auto with_notification = Doc([](TConfig& c) { c.Global.EmailNotification = "no"; });
  // The last two rows give values that cannot be stored, "3<" and an address ending in a newline.
  // Fix mode is on, but the member stays empty, the mark stays down and the message names the
  // member that refused.
  RunCases({
      {"notification verified", {notify("yes"), false, [](TConfig& c) { c.Global.EmailNotification = "yes"; }},
       _test_EmailNotification, Line(Template::kEmailNotification, "pass", "verified"),
       [](const TConfig& c) { return c.Global.EmailNotification == "yes"; }, false},
      {"notification off in both", {notify("no"), false, with_notification}, _test_EmailNotification,
       Line(Template::kEmailNotification, "fail", "verified", "disabled in configuration"),
       [](const TConfig& c) { return c.Global.EmailNotification == "no"; }, false},
      {"notification fixed", {notify("yes"), true, with_notification}, _test_EmailNotification,
       Line(Template::kEmailNotification, "pass", "fixed"),
       [](const TConfig& c) { return c.Global.EmailNotification == "yes"; }, true,
       {"4:Ossec 'email notification' changed by scan"}},
      {"notification not fixed", {notify("yes"), false, with_notification}, _test_EmailNotification,
       Line(Template::kEmailNotification, "fail", "not fixed"),
       [](const TConfig& c) { return c.Global.EmailNotification == "no"; }, false},
      {"log alert level fixed", {{{"HIDS_LOG_ALERT_LEVEL", "3"}}, true}, _test_LogAlertLevel,
       Line(Template::kLogAlertLevel, "pass", "fixed"),
       [](const TConfig& c) { return c.Alerts.LogAlertLevel == "3"; }, true,
       {"4:Ossec 'log alert level' changed by scan"}},
      {"email alert level without notification", {{{"HIDS_EMAIL_ALERT_LEVEL", "7"}}, true},
       _test_EmailAlertLevel, Line(Template::kEmailAlertLevel, "fail", "disabled in configuration"),
       [](const TConfig& c) { return c.Alerts.EmailAlertLevel.empty(); }, false},
      {"email alert level not fixed",
       {{{"OSSEC_NOTIFY", "yes"}, {"HIDS_EMAIL_ALERT_LEVEL", "7"}}, false,
        [](TConfig& c) { c.Alerts.EmailAlertLevel = "12"; }},
       _test_EmailAlertLevel, Line(Template::kEmailAlertLevel, "fail", "not fixed"),
       [](const TConfig& c) { return c.Alerts.EmailAlertLevel == "12"; }, false},
      {"a setting the dialect refuses", {{{"HIDS_LOG_ALERT_LEVEL", "3<"}}, true}, _test_LogAlertLevel,
       Line(Template::kLogAlertLevel, "fail", "not fixed",
            "value not allowed in ossec.conf: alerts.log_alert_level"),
       [](const TConfig& c) { return c.Alerts.LogAlertLevel.empty(); }, false},
      {"a setting with a control character", {{{"OSSEC_EMAIL", "a@b\n"}}, true}, _test_EmailTo,
       Line(Template::kNotificationTo, "fail", "not fixed", "value not allowed in ossec.conf: global.email_to"),
       [](const TConfig& c) { return c.Global.EmailTo.empty(); }, false},
  });
}

TEST_F(GlobalChecks, MailAddresses) {
  // The unresolved row sets EMAIL to the text "$EMAIL" itself, so expansion ends where it began.
  // That is an error, and nothing is written even though fix mode is on. Status texts are compared
  // literally, so "Not Fixed" and "not fixed" are different results.
  RunCases({
      {"to fixed", {{{"OSSEC_EMAIL", "ops@example.test"}}, true}, _test_EmailTo,
       Line(Template::kNotificationTo, "pass", "fixed", "ops@example.test"),
       [](const TConfig& c) { return c.Global.EmailTo == "ops@example.test"; }, true,
       {"4:Ossec 'email to' changed by scan"}},
      {"to not fixed", {{{"OSSEC_EMAIL", "ops@example.test"}}, false}, _test_EmailTo,
       Line(Template::kNotificationTo, "fail", "Not Fixed"),
       [](const TConfig& c) { return c.Global.EmailTo.empty(); }, false},
      {"$EMAIL unresolved", {{{"OSSEC_EMAIL", "$EMAIL"}, {"EMAIL", "$EMAIL"}}, true}, _test_EmailTo,
       Line(Template::kNotificationTo, "error", "not fixed", "expected env variable not set "),
       [](const TConfig& c) { return c.Global.EmailTo.empty(); }, false},
      {"$EMAIL from the setting", {{{"OSSEC_EMAIL", "$EMAIL"}, {"EMAIL", "me@x"}}, true}, _test_EmailTo,
       Line(Template::kNotificationTo, "pass", "fixed", "me@x"),
       [](const TConfig& c) { return c.Global.EmailTo == "me@x"; }, true, {"4:Ossec 'email to' changed by scan"}},
      {"$HOSTNAME from the setting", {{{"OSSEC_FROM", "hids@$HOSTNAME"}, {"HOSTNAME", "web1"}}, false,
        [](TConfig& c) { c.Global.EmailFrom = "hids@web1"; }},
       _test_EmailFrom, Line(Template::kNotificationFrom, "pass", "verified", "hids@web1"),
       [](const TConfig&) { return true; }, false},
  });
  // The store still holds HOSTNAME as "web1" from the last row, so getting "envhost" below shows
  // that the environment is asked first.
  setenv("HOSTNAME", "envhost", 1);
  setenv("EMAIL", "env@x", 1);
  // One occurrence is replaced per call: the second $HOSTNAME stays in the text, and the expansion
  // still counts as successful.
  EXPECT_EQ(_email_expand("$HOSTNAME.$HOSTNAME"), std::make_pair(std::string("envhost.$HOSTNAME"), true));
  EXPECT_EQ(_email_expand("$EMAIL"), std::make_pair(std::string("env@x"), true));
  EXPECT_EQ(_email_expand("plain"), std::make_pair(std::string("plain"), true));
  // The variable must be gone before the store is tried, because the environment would answer
  // first.
  unsetenv("HOSTNAME");
  quv_config::ResetQUVConfig();
  quv_config::QUVConfig().Values["HOSTNAME"] = "$HOSTNAME";
  // A value equal to its own placeholder counts as unresolved: the text comes back unchanged, with
  // false beside it.
  EXPECT_EQ(_email_expand("a@$HOSTNAME"), std::make_pair(std::string("a@$HOSTNAME"), false));
}

// A maximum of "0" means that the element should be absent. An empty member is then verified, and
// in fix mode an existing "12" is emptied and marked. The rows that fix the maximum and the HELO
// server expect the mark without a debug line, unlike the SMTP one.
TEST_F(GlobalChecks, MaxEmailHeloAndSmtp) {
  RunCases({
      {"max not configured", {}, _test_MaxEmail,
       Line(Template::kMaxEmail, "info", "not fixed", "Max messages not configured"),
       [](const TConfig&) { return true; }, false},
      {"max 0 and absent", {{{"OSSEC_MAX_MSG", "0"}}}, _test_MaxEmail,
       Line(Template::kMaxEmail, "pass", "verified", "0"), [](const TConfig&) { return true; }, false},
      {"max 0 removes the element", {{{"OSSEC_MAX_MSG", "0"}}, true, [](TConfig& c) { c.Global.EmailMaxPerHour = "12"; }},
       _test_MaxEmail, Line(Template::kMaxEmail, "pass", "fixed", "0"),
       [](const TConfig& c) { return c.Global.EmailMaxPerHour.empty(); }, true},
      {"max not in fix mode", {{{"OSSEC_MAX_MSG", "5"}}}, _test_MaxEmail,
       Line(Template::kMaxEmail, "fail", "not fixed", "not running in fix mode"),
       [](const TConfig&) { return true; }, false},
      {"helo fixed", {{{"HIDS_HELO_SERVER", "mx"}}, true}, _test_HELOServer,
       Line(Template::kHELOServer, "pass", "fixed", "mx"),
       [](const TConfig& c) { return c.Global.HELOServer == "mx"; }, true},
      {"helo not configured", {}, _test_HELOServer,
       Line(Template::kHELOServer, "info", "not fixed", "HELO server not configured"),
       [](const TConfig&) { return true; }, false},
      {"smtp missing", {{{"OSSEC_SMTP_SERVER", "mail"}}}, _test_SMTPServer,
       Line(Template::kSMTPServer, "fail", "Not Fixed", "", "SMTP Server Not Found"),
       [](const TConfig&) { return true; }, false},
      {"smtp other value outside fix mode", {{{"OSSEC_SMTP_SERVER", "mail"}}, false,
        [](TConfig& c) { c.Global.SMTPServer = "other"; }},
       _test_SMTPServer, Line(Template::kSMTPServer, "", ""),
       [](const TConfig& c) { return c.Global.SMTPServer == "other"; }, false},
      {"smtp fixed", {{{"OSSEC_SMTP_SERVER", "mail"}}, true}, _test_SMTPServer,
       Line(Template::kSMTPServer, "pass", "fixed", "mail"),
       [](const TConfig& c) { return c.Global.SMTPServer == "mail"; }, true,
       {"4:Ossec 'SMTPServer' changed by scan"}},
  });
  // localhost: the store is asked for 127.0.0.1; the comparison uses what Get answers then.
  Outcome o = Go({{{"OSSEC_SMTP_SERVER", "localhost"}}, true}, _test_SMTPServer);
  EXPECT_EQ(o.config.Global.SMTPServer, "localhost");
  ASSERT_EQ(o.errors.size(), 1u);
  EXPECT_EQ(o.errors[0], "0:c_ossec.Scan: failed to set OSSEC_SMTP_SERVER in quv config setting not found");
}

AccessIP Address(std::string ip) {
  AccessIP a;
  a.IP = std::move(ip);
  return a;
}
// The count is given by the caller and not worked out from the text, which lets a test put 255 on
// a /24 to hit a limit exactly. The text is copied into IP before it is moved into the range; the
// other order would leave IP without it.
AccessIP Range(std::string text, std::uint32_t count) {
  AccessIP a;
  a.IP = text;
  a.IsCIDR = true;
  a.CIDR.IP_s = std::move(text);
  a.CIDR.IP_count = count;
  return a;
}

TEST_F(GlobalChecks, AccesslistEntriesAndCleanUp) {
  Input run{{}, true, [](TConfig& c) {
            c.Global.WhiteList = {"localhost", "10.0.0.1", "192.0.2.9", "example.test", "10.9.0.0/16"};
          }};
  run.accesslist = {Address("10.0.0.1"), Range("198.51.100.0/24", 256)};
  // The white list is filled anew on every call, so the later runs start from the same five
  // entries and not from this result.
  Outcome o = Go(run, _test_Accesslist);
  EXPECT_EQ(o.output, "\nChecking OSSEC Accesslist\n\n" +
                          Line(Template::kAccesslistEntry, "pass", "verified", "", "Checking 10.0.0.1") +
                          Line(Template::kAccesslistEntry, "pass", "fixed", "", "Checking 198.51.100.0/24"));
  EXPECT_EQ(o.config.Global.WhiteList,
            (std::vector<std::string>{"localhost", "10.0.0.1", "example.test", "198.51.100.0/24"}));
  EXPECT_TRUE(o.mark);
  EXPECT_EQ(o.debug, (std::vector<std::string>{"4:Ossec 'accesslist' changed by scan"}));
  // Outside fix mode the entry is not added, but the clean-up still runs.
  run.fix = false;
  o = Go(run, _test_Accesslist);
  EXPECT_NE(o.output.find(Line(Template::kAccesslistEntry, "fail", "not fixed", "not running in fix mode",
                               "Checking 198.51.100.0/24")),
            std::string::npos);
  EXPECT_EQ(o.config.Global.WhiteList, (std::vector<std::string>{"localhost", "10.0.0.1", "example.test"}));
  // The removals alone are enough to raise the mark, since nothing was added in this run.
  EXPECT_TRUE(o.mark);
  // An empty accesslist: the header, no entry lines, every address goes.
  run.accesslist.clear();
  o = Go(run, _test_Accesslist);
  EXPECT_EQ(o.output, "\nChecking OSSEC Accesslist\n\n");
  EXPECT_EQ(o.config.Global.WhiteList, (std::vector<std::string>{"localhost", "example.test"}));
  // Nothing stale: no mark.
  run.doc = [](TConfig& c) { c.Global.WhiteList = {"localhost"}; };
  EXPECT_FALSE(Go(run, _test_Accesslist).mark);
}

TEST_F(GlobalChecks, AccesslistCount) {
  struct Row {
    TAccesslist list;
    std::string result, severity, message;
  };
  // The rows sit on both sides of most limits: 256 is critical, 255 and 128 are high, 64 is
  // moderate, 63 and 32 are low, and 31 passes. A single address adds one, so 1 + 255 gives 256.
  // The last row adds two halves of 2147483648 to 4294967296; a 32-bit sum would wrap to 0 and
  // pass as an empty list.
  const Row rows[] = {
      {{}, "pass", "", "0 accesslisted IPs"},
      {{Address("1.1.1.1"), Range("10.0.0.0/24", 255)}, "fail", "critical", "256 accesslisted IPs"},
      {{Address("1.1.1.1"), Range("10.0.0.0/24", 254)}, "fail", "high", "255 accesslisted IPs"},
      {{Range("10.0.0.0/25", 128)}, "fail", "high", "128 accesslisted IPs"},
      {{Range("10.0.0.0/26", 64)}, "info", "moderate", "64 accesslisted IPs"},
      {{Range("10.0.0.0/26", 63)}, "info", "low", "63 accesslisted IPs"},
      {{Range("10.0.0.0/27", 32)}, "info", "low", "32 accesslisted IPs"},
      {{Range("10.0.0.0/27", 31)}, "pass", "", "31 accesslisted IPs"},
      {{Range("0.0.0.0/1", 2147483648u), Range("128.0.0.0/1", 2147483648u)}, "fail", "critical",
       "4294967296 accesslisted IPs"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.message);
    Input run;
    run.accesslist = r.list;
    Outcome o = Go(run, _test_AccesslistCount);
    // Starts from the template and not from Line, because Line would overwrite the status and
    // cannot set the severity.
    TestResult want = ResultTemplate(Template::kAccesslistCount);
    want.Result = r.result;
    want.Severity = r.severity;
    want.Message = r.message;
    EXPECT_EQ(o.output, want.Format(false, false, false, false, true));
  }
}

TEST_F(GlobalChecks, SettingsFixAndPostScan) {
  // JSON output is on in the configuration but has no setting, so it is emptied and not set to
  // "no". The database file does not exist yet, which keeps its path empty.
  Input run{{{"HIDS_ARCHIVE_ALL", "yes"}}, true, [](TConfig& c) { c.Global.JsonoutOutput = "yes"; }};
  Outcome o = Go(run, _fixGlobalSettings);
  EXPECT_EQ(o.config.Global.LogAll, "yes");
  EXPECT_EQ(o.config.Global.JsonoutOutput, "");
  EXPECT_TRUE(o.config.Global.GeoipDbPath.empty());
  EXPECT_EQ(o.debug, (std::vector<std::string>{"4:c_ossec.Scan: log all changed by scan",
                                               "4:c_ossec.Scan: jsonout output changed by scan"}));
  // Already as wanted, the city database present and named: nothing changes.
  sandbox::WriteFile(kGeoIPDatabase, "db");
  // Log all has no setting this time, and the "no" in the configuration already agrees with that.
  run = {{{"HIDS_OUTPUT_JSON", "yes"}}, true, [](TConfig& c) {
           c.Global.LogAll = "no";
           c.Global.JsonoutOutput = "yes";
           c.Global.GeoipDbPath = kGeoIPDatabase;
         }};
  o = Go(run, _fixGlobalSettings);
  EXPECT_FALSE(o.mark);
  EXPECT_TRUE(o.debug.empty());
  // The new function leaves out JSON output and the database path, so both have to be filled in
  // again. The path is taken because the file now exists.
  run.doc = [](TConfig& c) { c.Global.LogAll = "no"; };
  o = Go(run, _fixGlobalSettings);
  EXPECT_EQ(o.config.Global.GeoipDbPath, kGeoIPDatabase);
  EXPECT_TRUE(o.mark);
  // Post-scan: with notification off every mail member is emptied.
  run = {{{"OSSEC_NOTIFY", "no"}}, false, [](TConfig& c) {
           c.Global.SMTPServer = "s";
           c.Global.EmailMaxPerHour = "1";
         }};
  // Fix mode is off in this run: the post-scan empties the mail members regardless of it.
  o = Go(run, _global_post_scan);
  EXPECT_TRUE(o.mark);
  EXPECT_TRUE(o.config.Global.SMTPServer.empty() && o.config.Global.EmailMaxPerHour.empty());
  run.doc = [](TConfig&) {};
  // With the mail members already empty there is nothing to clear, so the mark stays down.
  EXPECT_FALSE(Go(run, _global_post_scan).mark);
}

// The first run fixes the order of the output: notification, log alert level, accesslist header,
// count. With notification off, no line of a mail check may appear between them.
TEST_F(GlobalChecks, ScanGlobalOrderAndGates) {
  Input run{{{"OSSEC_NOTIFY", "no"}, {"HIDS_LOG_ALERT_LEVEL", "3"}}, false, [](TConfig& c) {
            c.Global.EmailNotification = "no";
            c.Global.EmailTo = "a@b";
            c.Alerts.LogAlertLevel = "3";
          }};
  Outcome o = Go(run, scan_global);
  EXPECT_EQ(o.output, Line(Template::kEmailNotification, "fail", "verified", "disabled in configuration") +
                          Line(Template::kLogAlertLevel, "pass", "verified") +
                          "\nChecking OSSEC Accesslist\n\n" +
                          [] {
                            // Made by hand to keep the template's own status, which Line would
                            // replace.
                            TestResult r = ResultTemplate(Template::kAccesslistCount);
                            r.Result = "pass";
                            r.Message = "0 accesslisted IPs";
                            return r.Format(false, false, false, false, true);
                          }());
  EXPECT_TRUE(o.mark);  // the mail member emptied by the post-scan
  EXPECT_TRUE(o.config.Global.EmailTo.empty());
  // Notification on, fix mode: the mail checks run after it is fixed.
  run.settings = {{"OSSEC_NOTIFY", "yes"}};
  run.fix = true;
  // The configuration still starts with notification "no". The mail checks can thus run just if
  // the gate looks at the value after the first check has corrected it.
  o = Go(run, scan_global);
  EXPECT_EQ(o.config.Global.EmailNotification, "yes");
  EXPECT_NE(o.output.find("Notification To"), std::string::npos);
  EXPECT_NE(o.output.find("SMTP Server "), std::string::npos);
}

}  // namespace

namespace {

// The server-shaped fixture changed by the global checks: the file differs exactly in the lines
// the checks changed.
TEST_F(GlobalChecks, ServerFileChangedOnlyInTheCheckedLines) {
  // A whole run on a realistic file: it is loaded, scanned in fix mode and rendered, and the text
  // must match the original except for the replacements listed below.
  const std::string path = "/var/ossec/etc/ossec.conf";
  const std::string text = sandbox::ReadFile(sandbox::SourceDir() + "/tests/hids/data/server-ossec.conf");
  sandbox::WriteFile(path, text, 0640);
  // The database has to exist before the scan, or the geoipdb line expected below would not be
  // added.
  sandbox::WriteFile(kGeoIPDatabase, "db");
  // The sender, the SMTP server, the log alert level and JSON output have no replacement below, so
  // the fixture must already hold these values. Changing one of them here or in the fixture calls
  // for a replacement too.
  Input in{{{"OSSEC_NOTIFY", "yes"},
            {"OSSEC_EMAIL", "ops@example.test"},
            {"OSSEC_FROM", "hids@example.test"},
            {"OSSEC_MAX_MSG", "0"},
            {"OSSEC_SMTP_SERVER", "smtp.example.test"},
            {"HIDS_HELO_SERVER", "mx.example.test"},
            {"HIDS_EMAIL_ALERT_LEVEL", "10"},
            {"HIDS_LOG_ALERT_LEVEL", "3"},
            {"HIDS_ARCHIVE_ALL", "yes"},
            {"HIDS_OUTPUT_JSON", "yes"}},
           true};
  in.accesslist = {Address("203.0.113.5"), Range("198.51.100.0/24", 256)};
  Outcome o = Go(in, [&](TScanRun& run) {
    // The file is loaded inside the step because the configuration is created in Go. A failed load
    // leaves just this lambda, after which the comparisons below fail as well.
    ASSERT_TRUE(run.config.FromFile(path));
    scan_global(run);
  });
  EXPECT_TRUE(o.mark);
  auto bytes = o.config.Render();
  ASSERT_TRUE(bytes);
  // Replaces the first occurrence. A text that is not found is reported and the string returned
  // unchanged, so one outdated line in the fixture does not end the test.
  auto replace = [](std::string s, const std::string& from, const std::string& to) {
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
  };
  std::string want = text;
  want = replace(want, "    <logall>no</logall>\n", "    <logall>yes</logall>\n");
  want = replace(want, "    <email_notification>no</email_notification>\n",
                 "    <email_notification>yes</email_notification>\n");
  // A new member follows the last member before it in member order, wherever the file put that.
  want = replace(want, "    <email_to>root@localhost</email_to>\n",
                 "    <email_to>ops@example.test</email_to>\n    <helo_server>mx.example.test</helo_server>\n");
  // A maximum of "0" removes this line, and the new white list and database entries appear where
  // it stood, in member order.
  want = replace(want, "    <email_maxperhour>12</email_maxperhour>\n",
                 "    <white_list>203.0.113.5</white_list>\n    <white_list>198.51.100.0/24</white_list>\n"
                 "    <geoipdb>/usr/share/GeoIP/GeoLiteCity.dat</geoipdb>\n");
  want = replace(want, "    <email_alert_level>12</email_alert_level>\n",
                 "    <email_alert_level>10</email_alert_level>\n");
  // Compares the complete text, so a changed blank, comment or line order elsewhere in the file
  // would also fail.
  EXPECT_EQ(*bytes, want);
}

}  // namespace
