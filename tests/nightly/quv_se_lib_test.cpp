// Alert parsing: the completion steps of ParseJSON, the blocklist, and the hot path's verdict and
// fields against ParseJSON's on a strictness table and on generated and mutated lines.
#include "nightly/quv_se_lib.h"

#include <random>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/quv_config.h"
#include "nightly/wu_geo.h"
#include "support/sandbox.h"

namespace {

using quv_se_lib::AlertScanner;
using quv_se_lib::ParseJSON;
using quv_se_lib::TAlertFold;

// Holds ParseJSON to fixed expectations, then uses it as the reference for AlertScanner.
// ByParseJSON and ByScanner reduce both results to Fields, in which a refused line is the default
// value, so one equality covers verdict and contents. StrictnessTable compares them on chosen
// lines, and LineGenerator supplies seeded random ones, half of them mutated. The log below feeds
// the completion, audit and generator parts, so changing its bracketed values changes what those
// tests expect. The configuration and the blocklist outlive a single test, which is why the tests
// that fill them also reset them.
const std::string kWafLog =
    R"([modsecurity] [client 203.0.113.9] [domain example.com] [403] [20240101-abc]  [file "/etc/modsec/rules.conf"] [line "12"] [id "949110"] [rev "1"] [msg "Inbound Anomaly Score Exceeded"] [severity "CRITICAL"] [tag "x"])";

// Escapes quotes, backslashes and newlines; other control characters pass through unescaped, so a
// caller must not hand them in if it wants valid JSON. For example `a"b` becomes `"a\"b"`.
std::string Json(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// The last two arguments stay false here: the first would append the audit text to the log and the
// second would apply the rule blocklist, and both have tests of their own below.
TEST(ParseJSON, CompletionSteps) {
  {
    // With no source address in the line, the loopback address is filled in and the alert counts
    // as local. The agent's valid address becomes the reporter.
    auto p = ParseJSON(R"({"agent":{"id":"001","ip":"10.0.0.5"}})", false, false);
    ASSERT_TRUE(p.Ok);
    EXPECT_EQ(p.Alert.ReporterIp, "10.0.0.5");
    EXPECT_EQ(p.Alert.UIDisplayType, "agent");
    EXPECT_TRUE(p.Alert.IsReallyLocal);
    EXPECT_EQ(p.Alert.Src_ip, "127.0.0.1");
  }
  {
    // An agent address that does not parse is dropped, and the display type falls to hub even
    // though the id is 001. The source "0" counts as local but is kept as it stands, not replaced
    // by 127.0.0.1.
    auto p = ParseJSON(R"({"agent":{"id":"001","ip":"not an ip"},"srcip":"0"})", false, false);
    ASSERT_TRUE(p.Ok);
    EXPECT_EQ(p.Alert.ReporterIp, "");
    EXPECT_EQ(p.Alert.UIDisplayType, "hub");
    EXPECT_TRUE(p.Alert.IsReallyLocal);
    EXPECT_EQ(p.Alert.Src_ip, "0");
  }
  {
    // Without an agent address, an address in `location` becomes the reporter and makes the alert
    // agentless.
    auto p = ParseJSON(R"({"agent":{"id":"000"},"location":"192.0.2.7"})", false, false);
    ASSERT_TRUE(p.Ok);
    EXPECT_EQ(p.Alert.UIDisplayType, "agentless");
    EXPECT_EQ(p.Alert.ReporterIp, "192.0.2.7");
    EXPECT_TRUE(p.Alert.IsReallyLocal);
  }
  {
    // Three source addresses compete, and the one under data.win.eventdata wins over both
    // data.srcip and the top-level srcip.
    auto p = ParseJSON(
        R"({"agent":{"id":"0"},"srcip":"198.51.100.1","data":{"srcip":"192.0.2.1","win":{"eventdata":{"ipAddress":"203.0.113.9"}}}})",
        false, false);
    ASSERT_TRUE(p.Ok);
    EXPECT_EQ(p.Alert.Src_ip, "203.0.113.9");
    EXPECT_EQ(p.Alert.UIDisplayType, "hub");
    EXPECT_FALSE(p.Alert.IsReallyLocal);
  }
  {
    // A win address that is no single address is not taken; data.srcip and srcgeoip fill in.
    auto p = ParseJSON(
        R"({"agent":{"id":"0"},"data":{"srcip":"192.0.2.1","srcgeoip":"NL","win":{"eventdata":{"ipAddress":"10.0.0.0/8"}}}})",
        false, false);
    ASSERT_TRUE(p.Ok);
    EXPECT_EQ(p.Alert.Src_ip, "192.0.2.1");
    EXPECT_EQ(p.Alert.Srcgeoip, "NL");
  }
  {
    // The doubled braces are literal braces to fmt. The firewall's rule id comes from the log
    // text, 949110, and not from the alert's own rule id, 31151.
    auto p = ParseJSON(
        fmt::format(R"({{"rule":{{"id":"31151","level":7}},"full_log":{}}})", Json(kWafLog)), false,
        false);
    ASSERT_TRUE(p.Ok);
    EXPECT_TRUE(p.Alert.Is_waf);
    EXPECT_FALSE(p.Alert.Is_hids);
    EXPECT_EQ(p.Alert.Waf.Rule_id, "949110");
    EXPECT_EQ(p.Alert.Waf.Http_response, "403");
    EXPECT_EQ(p.Alert.Waf.Dest_host, "example.com");
    EXPECT_EQ(p.Alert.Waf.Audit_log, "20240101-abc");
    EXPECT_EQ(p.Alert.Waf.Rules_file, "/etc/modsec/rules.conf");
    EXPECT_EQ(p.Alert.Waf.Rules_line, "12");
    EXPECT_EQ(p.Alert.Waf.Rule_description, "Inbound Anomaly Score Exceeded");
  }
  {
    // The line's own `is_waf` does not decide the result: with a second line after the firewall
    // text the log no longer qualifies, so the alert ends as a HIDS one.
    auto p = ParseJSON(fmt::format(R"({{"is_waf":true,"full_log":{}}})", Json(kWafLog + "\nmore")),
                       false, false);
    ASSERT_TRUE(p.Ok);
    EXPECT_FALSE(p.Alert.Is_waf);
    EXPECT_TRUE(p.Alert.Is_hids);
  }
  // A level given as a text refuses the whole line; it is not converted to a number.
  EXPECT_FALSE(ParseJSON(R"({"rule":{"level":"7"}})", false, false).Ok);
  EXPECT_FALSE(ParseJSON(R"({"rule":)", false, false).Ok);
}

// Needs the sandbox fixture because the test writes files under absolute paths such as
// /var/log/modsec.
class AuditLog : public sandbox::Test {};

TEST_F(AuditLog, AppendedFromTheAuditDirectoryOnly) {
  quv_config::QUVConfig().Values["MODSEC_AUDITDIR"] = "/var/log/modsec/";
  sandbox::WriteFile("/var/log/modsec/20240101-abc", "the audit text");
  sandbox::WriteFile("/var/log/secret", "secret");
  // Works on a copy of the log and swaps its audit id, the 12 characters of `20240101-abc`, for
  // the given name.
  auto line = [](std::string_view audit) {
    std::string log = kWafLog;
    log.replace(log.find("20240101-abc"), 12, audit);
    return fmt::format(R"({{"full_log":{}}})", Json(log));
  };
  auto p = ParseJSON(line("20240101-abc"), true, false);
  ASSERT_TRUE(p.Ok);
  EXPECT_EQ(p.Alert.Full_log, kWafLog + "<br/><br/><xmp>the audit text</xmp>");
  // The first two names resolve to /var/log/secret, which exists, yet they must give the same
  // message as a file that is missing. The line itself stays valid in all three cases.
  for (const char* outside : {"../secret", "x/../../secret", "missing"}) {
    auto q = ParseJSON(line(outside), true, false);
    ASSERT_TRUE(q.Ok) << outside;
    EXPECT_TRUE(q.Alert.Full_log.ends_with(
        fmt::format("<br/><br/><xmp>Alert {} is not available.</xmp>", outside)))
        << q.Alert.Full_log;
  }
  // Removes the audit directory set above, so later tests start from the default configuration.
  quv_config::ResetQUVConfig();
}

TEST(Blocklist, AddressesNetworksAndRules) {
  // A reference to the shared optional list, so the changes below take effect in
  // BlocklistIsDisallowed and ParseJSON.
  auto& list = quv_se_lib::Blocklist();
  // The empty address and loopback are disallowed even while no list is loaded.
  EXPECT_TRUE(quv_se_lib::BlocklistIsDisallowed(""));
  EXPECT_TRUE(quv_se_lib::BlocklistIsDisallowed("127.0.0.1"));
  EXPECT_FALSE(quv_se_lib::BlocklistIsDisallowed("203.0.113.9"));  // none loaded
  list = quv_se_lib::TBlocklist();
  list->Addresses.insert("198.51.100.7");
  list->RuleIds.insert("5710");
  quv_se_lib::TBlocklistNetwork net;
  net.Address = *wu_geo::ParseIP("203.0.113.0");
  net.Mask.fill(0xff);
  net.Mask[15] = 0;
  list->Networks.push_back(net);
  EXPECT_TRUE(quv_se_lib::BlocklistIsDisallowed("198.51.100.7"));
  EXPECT_TRUE(quv_se_lib::BlocklistIsDisallowed("203.0.113.200"));
  // The IPv4-mapped IPv6 form falls into the same network as the plain IPv4 address.
  EXPECT_TRUE(quv_se_lib::BlocklistIsDisallowed("::ffff:203.0.113.1"));
  EXPECT_FALSE(quv_se_lib::BlocklistIsDisallowed("203.0.114.1"));
  // A text that does not parse as an address matches nothing and is not disallowed.
  EXPECT_FALSE(quv_se_lib::BlocklistIsDisallowed("no address"));

  auto p =
      ParseJSON(R"({"agent":{"id":"0"},"srcip":"192.0.2.1","rule":{"id":"5710"}})", false, true);
  EXPECT_FALSE(p.Alert.QuvWeb.IPDisallowed);
  EXPECT_TRUE(p.Alert.QuvWeb.RuleBlocked);
  // The rule is listed as well, but once the address is disallowed the rule is no longer reported
  // as blocked.
  p = ParseJSON(R"({"agent":{"id":"0"},"srcip":"203.0.113.5","rule":{"id":"5710"}})", false, true);
  EXPECT_TRUE(p.Alert.QuvWeb.IPDisallowed);
  EXPECT_FALSE(p.Alert.QuvWeb.RuleBlocked);
  p = ParseJSON(R"({"agent":{"id":"0"},"srcip":"192.0.2.1","rule":{"id":"5710"}})", false, false);
  EXPECT_FALSE(p.Alert.QuvWeb.RuleBlocked);  // the flag off
  // Back to no list loaded, which the first lines of this test and later tests rely on.
  list.reset();
}

// --- The hot path against ParseJSON ---

struct Fields {
  // False goes with default values in the other fields, so two refusals compare equal.
  bool ok = false;
  std::int64_t level = 0;
  std::string rule_id, full_log, source;
  bool operator==(const Fields&) const = default;
};

// GoogleTest finds this by argument lookup and prints it when a comparison fails. The log is cut
// to 60 characters to keep messages readable.
void PrintTo(const Fields& f, std::ostream* os) {
  *os << (f.ok ? "ok" : "refused") << " level=" << f.level << " id=" << f.rule_id
      << " source=" << f.source << " full_log=" << f.full_log.substr(0, 60);
}

// A refused line returns the defaults and drops whatever ParseJSON had filled in before it failed,
// since the scanner need not match partial values.
Fields ByParseJSON(std::string_view line) {
  auto p = ParseJSON(line, false, false);
  if (!p.Ok) return {};
  return {true, p.Alert.Rule.Level, p.Alert.Rule.Id, p.Alert.Full_log, p.Alert.Src_ip};
}

// Appends 64 zero bytes that the scanner may read past the end, while the view passed to it still
// has the line's own length. The fields are copied into owning strings because `padded` ends with
// this call.
Fields ByScanner(AlertScanner& scanner, std::string_view line) {
  std::string padded(line);
  padded.append(64, '\0');
  TAlertFold fold;
  if (!scanner.Scan(std::string_view(padded.data(), line.size()), fold)) return {};
  return {true, fold.Level, std::string(fold.RuleId), std::string(fold.FullLog),
          std::string(fold.Source())};
}

TEST(HotPath, StrictnessTable) {
  struct Case {
    std::string line;
    int ok;  // 1 valid, 0 refused, -1 whatever the binder says
  };
  // Nesting of 1500 levels; its case carries -1, so the scanner just has to agree with ParseJSON.
  std::string deep = std::string(1500, '[') + std::string(1500, ']');
  const Case cases[] = {
      {R"({"rule":{"level":7,"id":"5710"},"srcip":"203.0.113.9"})", 1},
      {R"({"rule":{"level":"7"}})", 0},
      {R"({"rule":{"level":7.0}})", 0},
      {R"({"rule":{"level":7e0}})", 0},
      {R"({"rule":{"level":-0}})", -1},
      {R"({"rule":{"level":9223372036854775807}})", 1},
      {R"({"rule":{"level":9223372036854775808}})", 0},
      {R"({"rule":{"level":-9223372036854775809}})", 0},
      {R"({"rule":{"level":123456789012345678901234567890}})", 0},
      {R"({"rule":{"level":NaN}})", 0},
      {R"({"rule":{"level":null,"id":null},"full_log":null})", 1},
      {R"({"rule":null})", 1},
      {R"({"rule":[]})", 0},
      {R"({"rule":"x"})", 0},
      {R"({"rule":{"groups":"x"}})", 0},
      {R"({"rule":{"groups":[1]}})", 0},
      {R"({"rule":{"groups":[null,"a"]}})", 1},
      {R"({"rule":{"pci_dss":["1.1"],"gpg13":["4.1"],"gdpr":["IV_35.7.d"]}})", 1},
      {R"({"rule":{"gdpr":"IV"}})", 0},
      {R"({"rule":{"mitre":{"id":"T1110"}}})", 0},
      {R"({"rule":{"mitre":{"technique":[["x"]]}}})", 0},
      {R"({"rule":{"mail":1}})", 0},
      {R"({"rule":{"firedtimes":1.5}})", 0},
      {R"({"syscheck":{"inode_after":"5"}})", 0},
      {R"({"syscheck":{"audit":{"user":{"id":5}}}})", 0},
      {R"({"syscheck":{"audit":{"process":{"ppid":"1"}}}})", 1},
      {R"({"data":{"win":{"eventdata":{"ipAddress":5}}}})", 0},
      {R"({"data":{"sca":{"check":{"file":["/etc/passwd"],"directory":"x"}}}})", 0},
      {R"({"web":{"rule_blocked":"yes"}})", 0},
      {R"({"is_waf":"true"})", 0},
      {R"({"IsReallyLocal":"x","isreallylocal":5})", 1},
      {R"({"RULE":{"LEVEL":"x"}})", 0},
      {R"({"Rule":{"Level":8,"ID":"100"}})", 1},
      {R"({"\u017frcip":5})", 0},
      {R"({"\u212aey":5,"unknown":[1,{"a":null}],"x":{"y":[true,false]}})", 1},
      {R"({"full_log":"a\"b\\\u0041\n","rule":{"id":"\u0035"}})", 1},
      {R"({"rule":{"level":7},"rule":{"id":"1"}})", 1},
      {R"({"rule":{"level":7,"level":null}})", 1},
      {R"({"rule":{"level":7,"level":3}})", 1},
      {R"({"rule":{"level":7},"rule":{"level":"x"}})", 0},
      {R"({"srcip":"a","SRCIP":"b"})", 1},
      {R"({"SRCIP":"b","srcip":"a"})", 1},
      {"{} x", 0},
      {"{}{}", 0},
      {"{} \t\r", 1},
      {" {}", 1},
      {"[]", 0},
      {"1", 0},
      {"\"x\"", 0},
      {"true", 0},
      {"null", 1},
      {"", 0},
      {"   ", 0},
      {"{\"full_log\":\"bad \xff byte\",\"rule\":{\"level\":9}}", 1},
      {"{\"full_log\":\"cut \xe2\x82\"}", 1},
      {"{\"\xff\":1}", -1},
      {"{\"rule\":{\"id\":\"a\x01\"}}", 0},
      {"\xef\xbb\xbf{}", -1},
      {"{\"x\":" + deep + "}", -1},
      {R"({"rule":{"level":7})", 0},
  };
  // One scanner serves the whole table, so state left over from an earlier line would show up as a
  // mismatch.
  AlertScanner scanner;
  for (const Case& c : cases) {
    Fields want = ByParseJSON(c.line);
    // Checks the table against ParseJSON first, which tells a wrong expectation apart from a
    // scanner that disagrees.
    if (c.ok >= 0) {
      EXPECT_EQ(want.ok, c.ok == 1) << c.line;
    }
    EXPECT_EQ(ByScanner(scanner, c.line), want) << c.line;
  }
  // Fields through case folds and duplicates, as the binder binds them.
  EXPECT_EQ(ByParseJSON(R"({"Rule":{"Level":8,"ID":"100"}})").level, 8);
  // A later null leaves the 7 already bound in place.
  EXPECT_EQ(ByParseJSON(R"({"rule":{"level":7,"level":null}})").level, 7);
  // Both spellings bind to the same field, and the later one in the line wins.
  EXPECT_EQ(ByParseJSON(R"({"srcip":"a","SRCIP":"b"})").source, "b");
}

// Generated alert-shaped lines, then mutated byte by byte: the same verdict and fields.
class LineGenerator {
 public:
  explicit LineGenerator(unsigned seed) : rng_(seed) {}

  // Each member is present with its own probability and the order is shuffled at both levels, so
  // the scanner cannot lean on a fixed layout. The result is always one object, but its values may
  // have kinds that refuse it.
  std::string Line() {
    std::vector<std::string> members;
    // Pick(100) gives 0 to 99, so 90 is met by 90 of the 100 values.
    auto maybe = [&](int percent) { return Pick(100) < static_cast<std::size_t>(percent); };
    if (maybe(90)) {
      std::vector<std::string> rule;
      if (maybe(95)) rule.push_back(fmt::format(R"("level":{})", Level()));
      if (maybe(95))
        rule.push_back(fmt::format(R"("id":{})", Text({"5710", "31101", "5503", "100"})));
      if (maybe(40)) rule.push_back(R"("groups":["sshd","authentication_failed"])");
      if (maybe(20)) rule.push_back(R"("pci_dss":["10.2.4"],"gdpr":["IV_35.7.d"])");
      if (maybe(20)) rule.push_back(R"("mitre":{"id":["T1110"],"tactic":["Credential Access"]})");
      if (maybe(10)) rule.push_back(R"("firedtimes":3,"mail":false)");
      Shuffle(rule);
      // In the format text, `{{{}}}` is a literal brace, the joined members and a closing literal
      // brace.
      members.push_back(fmt::format(R"("{}":{{{}}})", maybe(10) ? "Rule" : "rule", Join(rule)));
    }
    if (maybe(50)) members.push_back(fmt::format(R"("srcip":{})", Address()));
    if (maybe(30))
      members.push_back(
          fmt::format(R"("agent":{{"id":{},"ip":{}}})", Text({"000", "001", "0"}), Address()));
    if (maybe(30)) members.push_back(fmt::format(R"("location":{})", Address()));
    if (maybe(40)) {
      std::vector<std::string> data;
      if (maybe(50)) data.push_back(fmt::format(R"("srcip":{})", Address()));
      if (maybe(30))
        data.push_back(
            fmt::format(R"("win":{{"eventdata":{{"ipAddress":{}}},"system":{{"eventID":"4625"}}}})",
                        Address()));
      if (maybe(20))
        data.push_back(
            R"("vulnerability":{"cvss":{"cvss2":{"vector":{"attack_vector":"network"}}}})");
      members.push_back(fmt::format(R"("data":{{{}}})", Join(data)));
    }
    if (maybe(60)) members.push_back(fmt::format(R"("full_log":{})", FullLog()));
    if (maybe(20))
      members.push_back(
          R"("syscheck":{"inode_after":12,"audit":{"user":{"id":"0","name":"root"}}})");
    if (maybe(20))
      members.push_back(R"("unknown":{"n":[1,2.5,-3e2,null,true],"s":"\u00e9\ud83d\ude00"})");
    if (maybe(10))
      members.push_back(fmt::format(R"("rule":{{"level":{}}})", Level()));  // a duplicate
    // A second `rule` may land before or after the first, so merging is tried in both orders.
    Shuffle(members);
    return "{" + Join(members) + "}";
  }

  // Applies one of five changes with equal chance: delete, insert or replace a byte, put a quote
  // before the level, or cut the line. The result may still be valid.
  std::string Mutate(std::string line) {
    // The literal is split because a hex escape takes every hex digit that follows; written in one
    // piece, `\x01aA` would be a single escape.
    static const std::string bytes =
        "\"\\{}[],:0123456789.-e ntfl\xff\xc3\x01"
        "aA";
    switch (Pick(5)) {
      case 0:
        // Pick needs a size of at least 1, hence the check for an empty line.
        if (!line.empty()) line.erase(Pick(line.size()), 1);
        break;
      case 1:
        line.insert(Pick(line.size() + 1), 1, bytes[Pick(bytes.size())]);
        break;
      case 2:
        if (!line.empty()) line[Pick(line.size())] = bytes[Pick(bytes.size())];
        break;
      case 3: {  // a number made a text or the other way round
        auto q = line.find("\"level\":");
        // `"level":` has 8 characters, so the quote lands right before the value: 7 becomes `"7`,
        // without a closing quote of its own.
        if (q != std::string::npos) line.insert(q + 8, "\"");
        break;
      }
      default:
        // The new length runs from 0 to the full size, so the line may end up empty or unchanged.
        line.resize(Pick(line.size() + 1));  // a cut line
    }
    return line;
  }

 private:
  std::size_t Pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  // Returns JSON source, not a value. The quoted, fractional and list forms make ParseJSON refuse
  // the line.
  std::string Level() {
    const char* forms[] = {"3", "5", "6", "7", "12", "\"7\"", "7.0", "null", "[7]", "-1"};
    return forms[Pick(std::size(forms))];
  }
  // One call in 20 gives a number where a text belongs, which refuses the line; one in 30 of the
  // rest gives null, which is accepted. The list of choices must not be empty.
  std::string Text(std::initializer_list<const char*> choices) {
    if (Pick(20) == 0) return "5";  // a number for a text
    if (Pick(30) == 0) return "null";
    return Json(*(choices.begin() + Pick(choices.size())));
  }
  std::string Address() {
    return Text({"203.0.113.9", "198.51.100.4", "127.0.0.1", "0", "", "-", "2001:db8::1",
                 "::ffff:10.0.0.1", "host.example", "10.0.0.0/8", "0.0.0.0"});
  }
  // Half of the logs are the full firewall text, with or without a trailing newline; the others
  // are an sshd message and a shortened bracketed text.
  std::string FullLog() {
    switch (Pick(4)) {
      case 0:
        return Json(kWafLog);
      case 1:
        return Json(kWafLog + "\n");
      case 2:
        return Json("Dec 26 sshd[1]: Failed password for root from 203.0.113.9 port 22");
      default:
        return Json("[modsecurity] [client 1] [domain d] [40] [x] [file \"f\"]");
    }
  }
  template <class V>
  void Shuffle(V& v) {
    std::shuffle(v.begin(), v.end(), rng_);
  }
  // A comma goes in once `out` holds something, so {a, b} gives `a,b` and an empty list gives an
  // empty string.
  static std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ",") + p;
    return out;
  }
  // Every choice draws from this one engine, so an added or removed draw changes all the lines
  // that follow.
  std::mt19937_64 rng_;
};

TEST(HotPath, GeneratedAndMutatedLinesAgreeWithParseJSON) {
  LineGenerator gen(424242);
  AlertScanner scanner;
  int valid = 0, refused = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string line = gen.Line();
    // Odd rounds are mutated, so 2000 of the 4000 lines go in as generated.
    if (i % 2 == 1) line = gen.Mutate(line);
    Fields want = ByParseJSON(line);
    (want.ok ? valid : refused)++;
    // Stops at the first mismatch and prints the line, which is enough to reproduce it.
    ASSERT_EQ(ByScanner(scanner, line), want) << line;
  }
  // Both kinds are well represented.
  EXPECT_GT(valid, 1000);
  // Without these floors, a generator drifting to nearly all valid or all refused lines would
  // still pass while testing little.
  EXPECT_GT(refused, 500);
  EXPECT_GT(scanner.binder_lines(), 10u);
}

}  // namespace
