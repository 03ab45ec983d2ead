/*
 * Pins down when two configuration records count as equal, how AddAR merges an active response
 * into a template's list, and how templates are loaded from JSON and XML files. The comparisons
 * are looser than member by member equality and some depend on which record comes first, so they
 * are written as tables of named rows that one loop runs in order. The merge cases rest on those
 * same comparison rules. The loading tests write a file first and then read it back, including
 * broken and missing ones.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hids/c_ossec_typedef_compare.h"
#include "hids/c_ossec_typedef_templates.h"
#include "support/sandbox.h"

using namespace c_ossec_typedef;

namespace {

// Sets just the three members that most rows vary; the rest keep their defaults, so two records
// built from the same arguments differ in nothing until a row edits one.
TConfigActiveResponse AR(std::string command, std::vector<std::string> rules = {},
                         std::string key = {}) {
  TConfigActiveResponse r;
  r.Command = std::move(command);
  r.RulesID = std::move(rules);
  r.MatchKey = std::move(key);
  return r;
}

// The comparison is stored as a call and runs inside RunTable, not while the table is built, so a
// row can change captured records before comparing them.
struct Compare {
  const char* what;
  std::function<bool()> run;
  bool want;
};

void RunTable(const std::vector<Compare>& rows) {
  for (const auto& r : rows) {
    // Adds the row's name to a failure, which would otherwise point at the same line for every
    // row.
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.run(), r.want);
  }
}

// The first argument acts as the receiver, and swapping the two can change the answer: one empty
// id against no ids is equal, no ids against one empty id is not.
TEST(Comparers, ActiveResponse) {
  // Edits a new copy of the base record, so a row differs from base in exactly the member its
  // lambda touches.
  auto with = [](auto edit) {
    TConfigActiveResponse r = AR("drop", {"1", "2"});
    edit(r);
    return r;
  };
  TConfigActiveResponse base = AR("drop", {"1", "2"});
  RunTable({
      {"rules_id in another order", [&] { return IsEqual(base, AR("drop", {"2", "1"})); }, true},
      {"one id twice against two ids", [&] { return IsEqual(AR("drop", {"1", "1"}), base); }, false},
      {"one empty id against none, as receiver", [&] { return IsEqual(AR("drop", {""}), AR("drop")); }, true},
      {"none against one empty id", [&] { return IsEqual(AR("drop"), AR("drop", {""})); }, false},
      {"match key not compared", [&] { return IsEqual(base, with([](auto& r) { r.MatchKey = "k"; })); }, true},
      {"location differs", [&] { return IsEqual(base, with([](auto& r) { r.Location = "local"; })); }, false},
      {"level differs", [&] { return IsEqual(base, with([](auto& r) { r.Level = "7"; })); }, false},
      {"rules_group of another length",
       [&] { return IsEqual(base, with([](auto& r) { r.RulesGroup = {"a"}; })); }, false},
      {"same command and rules, other timeout",
       [&] { return IsSameCommandAndRules(base, with([](auto& r) { r.Timeout = "600"; })); }, true},
      {"same command, other rules", [&] { return IsSameCommandAndRules(base, AR("drop", {"1"})); }, false},
  });
}

TEST(Comparers, DocumentsRemoteSyscheckAndVulnerability) {
  TConfig a, b;
  a.Command = {{"n", "e", "", "yes"}};
  // The same command stands once in a and twice in b. Each entry has a match on the other side, so
  // the documents compare equal although the lengths are 1 and 2.
  b.Command = {{"n", "e", "", "yes"}, {"n", "e", "", "yes"}};
  TConfigRemote one, two;
  one.AllowedIPs = {"10.0.0.1"};
  two.AllowedIPs = {"10.0.0.1", "10.0.0.2"};
  TConfigSyscheck s1, s2;
  TConfigSyscheckDirectories d;
  d.Value = "/etc";
  // The directory is copied into s1 before the tag is set, so only the copy in s2 carries it.
  s1.Directories = {d};
  d.Tags = "x";
  s2.Directories = {d};
  s2.ScanOnStart = "yes";
  TConfigSyscheckRuntimeTelemetry t1, t2;
  t1.Ignores = {{"comm", "", "a"}, {"comm", "", "b"}};
  t2.Ignores = {{"comm", "", "b"}, {"comm", "", "a"}};
  TConfigProvider p, q;
  // The providers share a name but differ in enabled and in the os allow value; the rows below
  // show which of these differences count under which flags.
  p.Name = q.Name = "canonical";
  p.Enabled = "yes";
  q.Enabled = "no";
  p.OS = {{"focal", "", "yes"}};
  q.OS = {{"focal", "", "no"}};
  TConfigVulnerabilityDetector v1, v2;
  v1.Provider = {p};
  v2.Provider = {q};
  // The rows share the records above and run from top to bottom. The second one changes b's second
  // command to expect srcip and leaves it so, which means a commands row that needs a and b equal
  // has to stand before it. In the vulnerability and provider rows the first flag leaves enabled
  // out of the comparison and the second leaves out the update interval.
  RunTable({
      {"commands found both ways, lengths not compared", [&] { return IsEqualCommand(a, b); }, true},
      {"commands differ", [&] { b.Command[1].Expect = "srcip"; return IsEqualCommand(a, b); }, false},
      {"active responses found both ways",
       [&] {
         // One empty id against none is equal in this direction and unequal in the other; because
         // both directions must hold, the documents differ.
         a.ActiveResponse = {AR("x", {""})};
         b.ActiveResponse = {AR("x")};
         return IsEqualActiveResponse(a, b);
       },
       false},
      {"remote: a's addresses found in b's", [&] { return IsEqual(one, two); }, true},
      {"remote reversed", [&] { return IsEqual(two, one); }, false},
      {"syscheck: scan_on_start and tags not compared", [&] { return IsEqual(s1, s2); }, true},
      {"syscheck: realtime compared",
       [&] {
         // Works on a copy so that s1 stays as the other syscheck row needs it.
         TConfigSyscheck s3 = s1;
         s3.Directories[0].Realtime = "yes";
         return IsEqual(s1, s3);
       },
       false},
      {"telemetry: both absent", [] { return runtimeTelemetryEqual(std::nullopt, std::nullopt); }, true},
      {"telemetry: one absent", [&] { return runtimeTelemetryEqual(t1, std::nullopt); }, false},
      {"telemetry: order matters", [&] { return runtimeTelemetryEqual(t1, t2); }, false},
      {"vulnerability: absent receiver", [&] { return IsEqual(nullptr, true, true, v2); }, false},
      {"vulnerability: enabled ignored, os allow not compared",
       [&] { return IsEqual(&v1, true, false, v2); }, true},
      {"vulnerability: enabled compared", [&] { return IsEqual(&v1, false, false, v2); }, false},
      {"provider: interval ignored",
       [&] {
         TConfigProvider r = p;
         r.UpdateInterval = "1h";
         return IsEqual(p, false, true, r);
       },
       true},
  });
}

// An equal entry ends the merge with the list untouched, even if its key differs. Otherwise a
// matching key, or the same command and rules, replaces the entry in its place, and only an
// unmatched record is appended. Two empty keys match each other, so adding c to a and b overwrites
// a and leaves b alone.
TEST(Templates, AddAR) {
  struct Case {
    const char* what;
    std::vector<TConfigActiveResponse> start;
    TConfigActiveResponse add;
    std::vector<TConfigActiveResponse> want;
  };
  // Sets the timeout that AR has no parameter for. In the row using it, the 60 is what makes the
  // records unequal: the keys k1 and k2 are not compared, so without it the entry would count as
  // equal and stay as it was.
  auto timed = [](TConfigActiveResponse r, std::string t) {
    r.Timeout = std::move(t);
    return r;
  };
  const Case cases[] = {
      {"equal entry: nothing changes", {AR("a", {"1"}, "k")}, AR("a", {"1"}, "other"),
       {AR("a", {"1"}, "k")}},
      {"same key replaces", {AR("a", {"1"}, "k"), AR("b")}, AR("c", {}, "k"), {AR("c", {}, "k"), AR("b")}},
      {"empty keys count as equal: the first unequal entry is replaced",
       {AR("a"), AR("b")}, AR("c"), {AR("c"), AR("b")}},
      {"same command and rules replaces", {AR("a", {"1"}, "k1")}, timed(AR("a", {"1"}, "k2"), "60"),
       {timed(AR("a", {"1"}, "k2"), "60")}},
      {"nothing matches: appended", {AR("a", {"1"}, "k1")}, AR("b", {"2"}, "k2"),
       {AR("a", {"1"}, "k1"), AR("b", {"2"}, "k2")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTemplateAR t;
    t.ActiveResponses = c.start;
    t.AddAR(c.add);
    EXPECT_EQ(t.ActiveResponses, c.want);
  }
}

class TemplateFiles : public sandbox::Test {};

TEST_F(TemplateFiles, ActiveResponseDocument) {
  const std::string path = "/var/quv/data/templates/template.ossec.ar.json";
  sandbox::WriteFile(path, R"([{"condition": "OSSEC_ACTIVE_RESPONSE",
    "command": {"name": "firewall-drop", "executable": "firewall-drop", "timeout_allowed": "yes"},
    "active_response": [{"command": "firewall-drop", "location": "local", "rules_id": ["5712", "5720"],
                         "timeout": "600", "key": "sshd"}]}])");
  // The same object is used for all three reads, so the later checks can tell whether a failed
  // read kept the template loaded first.
  TTemplateARs t;
  ASSERT_TRUE(t.FromFile(path));
  // The size is asserted before indexing, because reading past the end of an empty vector is
  // undefined behaviour.
  ASSERT_EQ(t.Templates.size(), 1u);
  EXPECT_EQ(t.Templates[0].Condition, "OSSEC_ACTIVE_RESPONSE");
  EXPECT_EQ(t.Templates[0].Command.Executable, "firewall-drop");
  ASSERT_EQ(t.Templates[0].ActiveResponses.size(), 1u);
  EXPECT_EQ(t.Templates[0].ActiveResponses[0].RulesID, (std::vector<std::string>{"5712", "5720"}));
  // The document's key member arrives as MatchKey, the value AddAR matches entries on.
  EXPECT_EQ(t.Templates[0].ActiveResponses[0].MatchKey, "sshd");
  // A broken document leaves the list as it was.
  sandbox::WriteFile(path, "[{\"condition\": ");
  EXPECT_FALSE(t.FromFile(path));
  EXPECT_EQ(t.Templates.size(), 1u);
  EXPECT_FALSE(t.FromFile("/var/quv/data/templates/missing.json"));
  EXPECT_EQ(t.Templates.size(), 1u);
}

TEST_F(TemplateFiles, SectionTemplates) {
  struct Case {
    const char* what;
    std::string text;
    bool ok;
  };
  const std::string sca_path = "/var/quv/data/templates/template.ossec.sca.xml";
  // Only a document whose root is the section itself is accepted; a well-formed wodle fails just
  // as unclosed XML does.
  const Case sca_cases[] = {
      {"sca", "<sca><enabled>yes</enabled><policies><policy>a.yml</policy><policy>b.yml</policy>"
              "</policies></sca>", true},
      {"another root", "<wodle><enabled>yes</enabled></wodle>", false},
      {"not XML", "<sca><enabled>", false},
  };
  for (const Case& c : sca_cases) {
    SCOPED_TRACE(c.what);
    sandbox::WriteFile(sca_path, c.text);
    // A new record for each case keeps the values of the first row away from the later ones.
    TConfigSca sca;
    EXPECT_EQ(FromFile(sca, sca_path).has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(sca.Enabled, "yes");
      EXPECT_EQ(sca.Policies.Policy, (std::vector<std::string>{"a.yml", "b.yml"}));
    }
  }
  const std::string vd_path = "/var/quv/data/templates/template.ossec.vulnerability-detector.xml";
  // Covers both ways a value is stored in XML: name and allow are attributes, while focal is the
  // text of the os element and goes to Value.
  sandbox::WriteFile(vd_path,
                     "<vulnerability-detector><enabled>yes</enabled><provider name=\"canonical\">"
                     "<os path=\"/x\" allow=\"y\">focal</os><update_interval>1h</update_interval>"
                     "</provider></vulnerability-detector>");
  TConfigVulnerabilityDetector vd;
  ASSERT_TRUE(FromFile(vd, vd_path));
  ASSERT_EQ(vd.Provider.size(), 1u);
  EXPECT_EQ(vd.Provider[0].Name, "canonical");
  ASSERT_EQ(vd.Provider[0].OS.size(), 1u);
  EXPECT_EQ(vd.Provider[0].OS[0].Value, "focal");
  EXPECT_EQ(vd.Provider[0].OS[0].Allow, "y");
  EXPECT_FALSE(FromFile(vd, "/var/quv/data/templates/none.xml"));
}

}  // namespace
