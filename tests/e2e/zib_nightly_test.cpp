// The built zib_nightly on a played host: a dpkg-installed quv package, yesterday's alert log,
// the test's country database, a second address, settings; the update-server stand-in records
// the post, and PHP (the consumer's unserialize) reads the report back. Dates under faketime.
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/encoding.h"
#include "core/exec.h"
#include "core/regex.h"
#include "nightly/country_db.h"
#include "support/connect_proxy.h"
#include "support/sandbox.h"
#include "support/update_server.h"

namespace {

// Runs the built zib_nightly against a prepared host with a frozen clock, then compares its output
// and the report it posted with values computed here. SetUp lays settings, country database,
// rules, package and update server; a test adds the alert log, calls Run, and PostedReport turns
// the recorded request into the same hex-in-JSON text that Expected builds. A test that needs a
// second round must reset the overlay, stop the server and call SetUp again before laying its
// files, since PostedReport wants exactly one request.
constexpr const char* kDetection = R"([
  {"distro": "debian", "variants": [
    {"name": "Debian GNU/Linux", "key": "ID=debian", "version": "12"}]}
])";

// Declares the settings the tests write through Settings(), the proxy ones included.
constexpr const char* kSchema = R"({"section": [
  {"section_name": "General", "config_setting": [
    {"name": "USERNAME", "setting_type": "string"},
    {"name": "REPUTATION_FREQUENCY", "setting_type": "string"},
    {"name": "HTTP_PROXY", "setting_type": "string"},
    {"name": "HTTP_PROXY_USERNAME", "setting_type": "string"},
    {"name": "HTTP_PROXY_PASSWORD", "setting_type": "string"},
    {"name": "HTTP_PROXY_PORT", "setting_type": "string"}
  ]}]})";

// Reads a serialize text with PHP and prints it as JSON (texts as hex, so any byte survives).
constexpr const char* kPhpRead = R"(<?php
function h($v) {
  if (is_array($v)) { $o = []; foreach ($v as $k => $x) $o[] = [h($k), h($x)]; return $o; }
  if (is_string($v)) return "s:" . bin2hex($v);
  if (is_int($v)) return "i:" . $v;
  return "?";
}
$v = unserialize(file_get_contents($argv[1]));
echo $v === false ? "FAIL" : json_encode(h($v));
)";

// Mirrors the string branch of h() in the PHP script: "AU" becomes "s:4155". The unsigned char
// keeps bytes above 0x7f at two digits instead of a negative number.
std::string Hex(std::string_view s) {
  std::string out = "s:";
  for (unsigned char c : s) out += fmt::format("{:02x}", c);
  return out;
}

// What PHP prints for a map of texts in key order (the encoder's order).
using Pairs = std::vector<std::pair<std::string, std::string>>;  // already in h() form

// Keys are quoted here but values are inserted as they are, so callers quote texts themselves and
// can pass a nested list. Hex needs no JSON escaping, which lets the result equal json_encode's
// output byte for byte.
std::string MapJson(const Pairs& pairs) {
  std::string out = "[";
  for (std::size_t i = 0; i < pairs.size(); ++i)
    out += fmt::format("{}[\"{}\",{}]", i ? "," : "", pairs[i].first, pairs[i].second);
  return out + "]";
}

// One expected by_ip row. src_ip is the IPv4 address as a decimal number in text, tld the country
// code, and tmp the number of alerts folded into the row.
struct Entry {
  std::string rule_id, src_ip, tld, tmp;
};

// Builds one alert without its line end. Values are inserted unescaped, so full_log must already
// be valid inside a JSON string; the doubled braces are fmt's way to print a single one.
std::string LineOf(int level, std::string_view rule, std::string_view srcip,
                   std::string_view full_log = "x") {
  return fmt::format(
      R"({{"rule":{{"level":{},"id":"{}"}},"agent":{{"id":"000"}},"srcip":"{}","full_log":"{}"}})",
      level, rule, srcip, full_log);
}

// In a raw string the backslashes stay, so each \" becomes a JSON escape once LineOf puts the text
// into full_log. The id 949110 in it is what the report should show instead of the alert's own
// rule id.
const std::string kWafLog =
    R"([modsecurity] [client 203.0.113.9] [domain example.com] [403] [a1] [file \"/r.conf\"] [line \"1\"] [id \"949110\"] [msg \"Anomaly\"] [severity \"CRITICAL\"])";

class ZibNightly : public sandbox::Test {
 protected:
  static constexpr const char* kFaked = "2027-03-01 10:00:00";  // frozen: yesterday is Feb 28

  // Also called by tests after an overlay reset, so everything the program needs has to be laid
  // here again and not once per process.
  void SetUp() override {
    sandbox::Test::SetUp();
    sandbox::WriteFile("/var/quv/etc/os_detection.json", kDetection);
    sandbox::WriteFile("/var/quv/etc/config.json", kSchema);
    Settings({{"USERNAME", "acct"}, {"REPUTATION_FREQUENCY", "daily"}});
    // Must come before Run: the expected tld values AU, NL and JP are looked up in this database.
    nightly_test::WriteCountryDb("/var/quv/data/GeoLite2-Country.mmdb");
    // The shipped HIDS rules the start-up merges with the user's overrides (none here).
    sandbox::WriteFile("/var/quv/data/rules/ossec/rules/0100-xog_rules.xml",
                       "<group name=\"zib,\">\n  <rule id=\"100100\" level=\"5\">\n"
                       "    <match>alpha</match>\n    <description>Alpha</description>\n"
                       "  </rule>\n</group>\n");
    InstallQuv();
    // A second address: the report's ip and every dst_ip.
    exec::Exec({{"ip", "addr", "add", "192.0.2.10/24", "dev", "lo"}});
    ASSERT_EQ(server_.Start(), "");
    // Without this answer a run would have no successful reply to its post.
    server_.Program("/rpc/rep_in.php", {.status = 200, .body = "OK"});
    struct utsname u;
    ::uname(&u);
    // The report's host is the kernel's node name, which differs between machines, so it is read
    // and not fixed.
    node_ = u.nodename;
  }

  // Replaces the whole file. A test that adds proxy settings must therefore repeat USERNAME and
  // any other value it still wants.
  void Settings(const std::map<std::string, std::string>& values) {
    std::string text = "# General\n";
    for (const auto& [k, v] : values) text += k + "=\"" + v + "\"\n";
    sandbox::WriteFile("/var/quv/etc/config", text);
  }

  // Builds and installs a real package, so that dpkg's own database knows quv. Without that entry
  // the program ends quietly with status 0, as a row in FailureRows shows.
  void InstallQuv() {
    std::string dir = sandbox::ScratchDir() + "/quv-pkg";
    sandbox::WriteFile(dir + "/DEBIAN/control",
                       "Package: quv\nVersion: 6.0.0\nArchitecture: all\n"
                       "Maintainer: Test <test@example.com>\nDescription: the product\n");
    // Root ownership is set inside the archive, whoever owns the scratch directory.
    auto built = exec::Exec({{"dpkg-deb", "--build", "--root-owner-group", dir, dir + ".deb"}});
    ASSERT_TRUE(exec::Succeeded(built)) << built.Stderr;
    auto installed = exec::Exec({{"dpkg", "-i", dir + ".deb"}});
    ASSERT_TRUE(exec::Succeeded(installed)) << installed.Stderr;
  }

  // The month is an English abbreviation and the day has two digits: "2027", "Feb", "28" gives
  // /var/ossec/logs/alerts/2027/Feb/ossec-alerts-28.json.
  std::string AlertPath(std::string_view year, std::string_view month, std::string_view day) {
    return fmt::format("/var/ossec/logs/alerts/{}/{}/ossec-alerts-{}.json", year, month, day);
  }

  exec::CmdResult Run(const char* faked = kFaked) {
    // faketime preloads its library ahead of a sanitizer build's runtime, which then must not
    // insist on coming first.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Options already set for the test process are appended after a colon, so they still reach the
    // child.
    std::string asan_options =
        "ASAN_OPTIONS=verify_asan_link_order=0" + (asan ? ":" + std::string(asan) : std::string());
    // UTC fixes which day is yesterday. The monotonic clock is left real, because timeouts
    // measured on a frozen one would not run out.
    return exec::ExecTimeout({{"env", "TZ=UTC", asan_options, "FAKETIME_DONT_FAKE_MONOTONIC=1",
                               "faketime", "-f", faked, sandbox::BuildDir() + "/zib_nightly"}},
                             std::chrono::seconds(60));
  }

  // The posted report as PHP reads it, and the form's host field.
  std::string PostedReport(std::string* host = nullptr) {
    // Undoes the layers in order: form fields, percent escapes, base64, then PHP's unserialize.
    auto requests = server_.Requests();
    EXPECT_EQ(requests.size(), 1u);
    // EXPECT_EQ does not stop the function, so this guards the access to the first request.
    if (requests.empty()) return "";
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/rpc/rep_in.php");
    EXPECT_EQ(r.Header("User-Agent"), "Morvane Updater Modified (6.0)");
    std::map<std::string, std::string> form;
    for (std::string_view part : core::Regex::Compile("&")->Split(r.body, -1)) {
      auto eq = part.find('=');
      // Splits at the first '=', so a later one stays in the value.
      form[Unescape(part.substr(0, eq))] = Unescape(part.substr(eq + 1));
    }
    if (host) *host = form["host"];
    auto data = core::Base64Decode(form["data"]);
    EXPECT_TRUE(data);
    std::string file = sandbox::ScratchDir() + "/report.ser";
    // On bad base64 an empty file is written, and the PHP script still runs on it; the failed
    // check above already reports the cause.
    sandbox::WriteFile(file, data ? *data : "");
    sandbox::WriteFile(sandbox::ScratchDir() + "/read.php", kPhpRead);
    auto php = exec::Exec({{"php", sandbox::ScratchDir() + "/read.php", file}});
    EXPECT_TRUE(exec::Succeeded(php)) << php.Stderr;
    return php.Stdout;
  }

  // Decodes form encoding: '+' is a space and "%3D" is '='. A percent sign without two characters
  // after it is copied as it stands.
  static std::string Unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '+') {
        out += ' ';
      } else if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        // Skips the two digits; the loop's own step passes the percent sign.
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  }

  // The report the test's own fold expects, in PHP's reading.
  std::string Expected(const std::optional<std::vector<Entry>>& by_ip,
                       std::int64_t time = 1803895200) {
    // PHP keeps array order, so keys must be added in the encoder's sorted order: by_ip,
    // frequency, host, ip, time, username. A new key has to go into its sorted place.
    Pairs top;
    // No value means the key by_ip is absent; an empty vector means it is present with an empty
    // list. The program makes the same distinction.
    if (by_ip) {
      std::string list = "[";
      for (std::size_t i = 0; i < by_ip->size(); ++i) {
        const Entry& e = (*by_ip)[i];
        Pairs entry = {{Hex("dst_ip"), "\"" + Hex("3221225994") + "\""},
                       {Hex("rule_id"), "\"" + Hex(e.rule_id) + "\""},
                       {Hex("src_ip"), "\"" + Hex(e.src_ip) + "\""},
                       {Hex("timestamp"), "\"" + Hex(std::to_string(time)) + "\""},
                       {Hex("tld"), "\"" + Hex(e.tld) + "\""},
                       {Hex("tmp"), "\"" + Hex(e.tmp) + "\""}};
        // The list is a PHP array, so each row comes with its integer index as key, "i:0" first.
        list += fmt::format("{}[\"i:{}\",{}]", i ? "," : "", i, MapJson(entry));
      }
      top.emplace_back(Hex("by_ip"), list + "]");
    }
    top.emplace_back(Hex("frequency"), "\"" + Hex("daily") + "\"");
    top.emplace_back(Hex("host"), "\"" + Hex(node_) + "\"");
    top.emplace_back(Hex("ip"), "\"" + Hex("192.0.2.10") + "\"");
    top.emplace_back(Hex("time"), fmt::format("\"i:{}\"", time));
    top.emplace_back(Hex("username"), "\"" + Hex("acct") + "\"");
    return MapJson(top);
  }

  // The follower's lines for one complete pass, as a sorted list (their order across the two
  // tasks is not fixed); the pass's duration is blanked.
  std::vector<std::string> FollowerLines(const std::string& path, int lines) {
    std::vector<std::string> want = {"0",
                                     "0",
                                     "0",
                                     "wu_logwatch:" + path + ": initialized",
                                     "wu_logwatch:" + path + ": started",
                                     "wu_logwatch:" + path + ": stopped",
                                     fmt::format("wu_logwatch:{}: {} lines in D", path, lines),
                                     "wu_logwatch:" + path + ": callback write: (func())(nil)",
                                     "wu_logwatch:" + path + ": out of loop"};
    std::sort(want.begin(), want.end());
    return want;
  }
  // Brings real output into the form FollowerLines builds: durations become D, empty lines go, and
  // sorting removes the effect of task order.
  static std::vector<std::string> Lines(const std::string& out) {
    std::vector<std::string> lines;
    // Anchored at the line's end, so only a closing duration is replaced and the line count before
    // it stays checked.
    auto re = core::Regex::Compile(R"( lines in [0-9.]+(ns|µs|ms|s)$)");
    for (std::string_view l : core::Regex::Compile("\n")->Split(out, -1)) {
      if (l.empty()) continue;
      lines.push_back(re->ReplaceAll(l, " lines in D"));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // Records what was posted. It is stopped before SetUp starts it again, so that each round is
  // judged on its own request.
  sandbox::UpdateServer server_;
  std::string node_;
};

TEST_F(ZibNightly, FoldsYesterdaysAlertsAndPostsTheReport) {
  std::string path = AlertPath("2027", "Feb", "28");
  std::string log;
  log += LineOf(7, "5710", "203.0.113.9") + "\n";
  log += LineOf(5, "5501", "203.0.113.9") + "\n";  // level 5: never counted
  log += LineOf(10, "5710", "198.51.100.4") + "\r\n";
  log += "\n";                                           // blank
  log += "{\"rule\":{\"level\":\"9\",\"id\":\"1\"}}\n";  // wrong type
  log += LineOf(6, "31101", "198.51.100.7") + "\n";
  // The value alone is 4 MiB plus one byte.
  log += "{\"x\":\"" + std::string(4194305, 'a') + "\"}\n";  // over-long: skipped
  log += LineOf(8, "5710", "8.8.8.8") + "\n";
  log += LineOf(7, "31151", "127.0.0.1", kWafLog) + "\n";
  log += LineOf(12, "31151", "192.0.2.1") + "\n";
  log += LineOf(9, "5503", "2001:db8::1") + "\n";
  // Cut to 30 characters and left without a line end, as if the writer were still busy. It is
  // handed over but adds nothing to the report.
  log += LineOf(9, "5504", "203.0.113.9").substr(0, 30);  // cut last line: not JSON
  sandbox::WriteFile(path, log);

  auto run = Run();
  EXPECT_EQ(run.ExitCode, 0) << run.Stdout << run.Stderr;
  // Twelve lines were written and eleven count: the blank, wrongly typed, low-level and cut lines
  // are included.
  EXPECT_EQ(Lines(run.Stdout), FollowerLines(path, 11));  // the over-long line is not handed over
  std::string host;
  // Rows are per rule, in order of first appearance. Rule 5710 came from three addresses, so tmp
  // is "3" while src_ip and tld stay those of the first, 203.0.113.9. Rule 31151 gives two rows,
  // because the first such alert is filed under 949110 from its log text. The IPv6 source has no
  // 32-bit number and becomes "0", yet its country is still found.
  EXPECT_EQ(PostedReport(&host),
            Expected(std::vector<Entry>{{"5710", "3405803785", "AU", "3"},
                                        {"31101", "3325256711", "NL", "1"},
                                        {"949110", "2130706433", std::string(3, '\0'), "1"},
                                        {"31151", "3221225985", "", "1"},
                                        {"5503", "0", "JP", "1"}}));
  // The form field carries the distribution name in front of the node name; the host inside the
  // report does not.
  EXPECT_EQ(host, "Debian GNU/Linux." + node_);
}

TEST_F(ZibNightly, EmptyAndLowLevelLogs) {
  std::string path = AlertPath("2027", "Feb", "28");
  sandbox::WriteFile(path, "");
  auto run = Run();
  EXPECT_EQ(run.ExitCode, 0) << run.Stdout;
  EXPECT_EQ(PostedReport(), Expected(std::nullopt));  // no line handed over: no by_ip at all

  // Start of the second round. The order matters: the overlay goes first, then the old server,
  // then SetUp lays everything again.
  ASSERT_EQ(sandbox::ResetOverlay(), "");
  server_.Stop();
  SetUp();
  // Both levels are too low to count, but lines were read, and that alone makes by_ip appear.
  sandbox::WriteFile(path, LineOf(5, "5501", "203.0.113.9") + "\n" + LineOf(3, "1", "") + "\n");
  run = Run();
  EXPECT_EQ(run.ExitCode, 0) << run.Stdout;
  EXPECT_EQ(PostedReport(), Expected(std::vector<Entry>{}));  // an empty list
}

TEST_F(ZibNightly, LastDayOfFebruaryAndCompressedLogs) {
  struct Case {
    const char* faked;
    const char* year;
    const char* day;
    std::int64_t time;
  };
  // Both clocks stand on 1 March, half an hour after midnight and a minute before the next one. In
  // the leap year 2028 yesterday is the 29th. The last number is the faked instant in Unix
  // seconds, expected in time and timestamp.
  for (const Case& c : {Case{"2027-03-01 00:30:00", "2027", "28", 1803861000},
                        Case{"2028-03-01 23:59:00", "2028", "29", 1835567940}}) {
    SCOPED_TRACE(c.faked);
    ASSERT_EQ(sandbox::ResetOverlay(), "");
    server_.Stop();
    SetUp();
    std::string path = AlertPath(c.year, "Feb", c.day);
    sandbox::WriteFile(path, LineOf(7, "5710", "203.0.113.9") + "\n");
    // Only the compressed file: unpacked, read, left unpacked.
    ASSERT_TRUE(exec::Succeeded(exec::Exec({{"gzip", path}})));
    auto run = Run(c.faked);
    EXPECT_EQ(run.ExitCode, 0) << run.Stdout;
    EXPECT_EQ(PostedReport(),
              Expected(std::vector<Entry>{{"5710", "3405803785", "AU", "1"}}, c.time));
    // The plain log must remain and the archive must be gone, so a later reader finds the unpacked
    // file.
    EXPECT_EQ(::access(path.c_str(), F_OK), 0);
    EXPECT_NE(::access((path + ".gz").c_str(), F_OK), 0);
  }
}

TEST_F(ZibNightly, FailureRows) {
  const std::string path = AlertPath("2027", "Feb", "28");
  struct Case {
    const char* name;
    // Runs after SetUp and before the program, so it can break one thing on an otherwise working
    // host.
    std::function<void()> lay;
    std::string out;  // a pattern for the whole standard output
    int status;
  };
  const Case cases[] = {
      {"no log", [] {}, "File not found\n", 1},
      {"both files",
       [&] {
         sandbox::WriteFile(path, "{}\n");
         // gzip removes its input, so the archive is made from a second name and then moved beside
         // the plain log. That leaves both files in place, which makes unpacking fail.
         sandbox::WriteFile(path + "x", "{}\n");
         exec::Exec({{"gzip", path + "x"}});
         ::rename((path + "x.gz").c_str(), (path + ".gz").c_str());
       },
       "Failed to uncompress " + core::QuoteMeta(path) +
           R"(\.gz\. Error: Execution failed: gzip - .*\n)",
       1},
      {"a FIFO",
       [&] {
         // Creates the parent directories; the file itself is then replaced by the FIFO. The
         // program must refuse it, since opening a FIFO for reading can block until a writer
         // comes.
         sandbox::WriteFile(path, "");
         ::unlink(path.c_str());
         ::mkfifo(path.c_str(), 0600);
       },
       "0\nwu_logwatch:" + core::QuoteMeta(path) +
           ": initialized\nFailed to start logwatch: open " + core::QuoteMeta(path) +
           ": not a regular file\n",
       1},
      {"quv not installed",
       [&] {
         sandbox::WriteFile(path, "{}\n");
         // With the package gone the run is no failure: no output and status 0, although a log is
         // there.
         exec::Exec({{"dpkg", "--purge", "quv"}});
       },
       "", 0},
      {"merge fails",
       [&] {
         sandbox::WriteFile(path, "{}\n");
         // The broken file is the user's rule overrides, so start-up stops before the log is
         // followed.
         sandbox::WriteFile("/var/quv/etc/rules.json", "{not json");
       },
       "Nightly report failed to initialize state: [^\n]+", 1},
      {"invalid proxy",
       [&] {
         sandbox::WriteFile(path, "{}\n");
         // The unclosed bracket makes the proxy address invalid. The password is set so that the
         // check below can prove it stays out of the message.
         Settings({{"USERNAME", "acct"},
                   {"HTTP_PROXY", "http://[bad"},
                   {"HTTP_PROXY_USERNAME", "u"},
                   {"HTTP_PROXY_PASSWORD", "pw-secret"},
                   {"HTTP_PROXY_PORT", "3128"}});
       },
       "(?s).*Error with post request to send report: [^\n]*", 1},
      {"server down",
       [&] {
         sandbox::WriteFile(path, "{}\n");
         // Stopped after SetUp, so the log is folded completely and just the post fails.
         server_.Stop();
       },
       "(?s).*out of loop\n.*Error with post request to send report: [^\n]+", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(sandbox::ResetOverlay(), "");
    server_.Stop();
    SetUp();
    c.lay();
    auto run = Run();
    EXPECT_EQ(run.ExitCode, c.status) << run.Stdout;
    // The group makes the anchors apply to the whole pattern, so unexpected extra output also
    // fails the row.
    EXPECT_TRUE(core::Regex::Compile("^(?:" + c.out + ")$")->Match(run.Stdout)) << run.Stdout;
    EXPECT_EQ(run.Stdout.find("pw-secret"), std::string::npos);
    // A run that reports failure must not have delivered a report as well.
    if (c.status == 1) {
      EXPECT_TRUE(server_.Requests().empty());
    }
  }
}

TEST_F(ZibNightly, PostsThroughTheProxy) {
  sandbox::ConnectProxy proxy;
  // The proxy demands these credentials. The space in the password shows that it survives the
  // settings file and the proxy login.
  ASSERT_EQ(proxy.Start("u:p w"), "");
  std::string path = AlertPath("2027", "Feb", "28");
  sandbox::WriteFile(path, LineOf(7, "5710", "203.0.113.9") + "\n");
  Settings({{"USERNAME", "acct"},
            {"REPUTATION_FREQUENCY", "daily"},
            {"HTTP_PROXY", "http://127.0.0.1"},
            {"HTTP_PROXY_USERNAME", "u"},
            {"HTTP_PROXY_PASSWORD", "p w"},
            {"HTTP_PROXY_PORT", std::to_string(proxy.Port())}});
  auto run = Run();
  EXPECT_EQ(run.ExitCode, 0) << run.Stdout;
  // The update server still receives the ordinary post, so the proxy changes the route and not the
  // content.
  EXPECT_EQ(PostedReport(), Expected(std::vector<Entry>{{"5710", "3405803785", "AU", "1"}}));
  auto seen = proxy.Requests();
  ASSERT_FALSE(seen.empty());
  // CONNECT means the request went through a tunnel and not as a plain forwarded POST.
  EXPECT_THAT(seen[0].line, ::testing::StartsWith("CONNECT "));
}

}  // namespace
