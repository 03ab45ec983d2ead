/*
 * Checks how per-agent rule ignores become an OSSEC rules file, first as pure rendering and then
 * as a scan step over a sandboxed file system. The rendering tests build an AgentIgnores in memory
 * and compare the marshalled XML, or the error text, through Rendered. The scan tests write the
 * JSON document at kDoc, run scanOssecAgentIgnore with fix off or on, and then look at the result
 * line, the file at kFile, the restart mark and the lists of changed and removed files. The scan
 * is expected to touch kFile only in fix mode and only when the document can be turned into rules.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "c_ossec_section_scan_fixture.h"
#include "hids/c_ossec_agent_ignore.h"
#include "support/sandbox.h"

using namespace c_ossec;
using documents::agentignore::AgentIgnore;
using documents::agentignore::AgentIgnores;

namespace {

// RuleIds is engaged even for an empty list, so Ids({}) means "a set with nothing in it", which
// differs from a default AgentIgnore where the field is unset. The ids become map keys, so a
// repeated id counts once.
AgentIgnore Ids(std::vector<std::string> ids) {
  AgentIgnore a;
  a.RuleIds.emplace();
  for (auto& id : ids) (*a.RuleIds)[id] = {};
  return a;
}

// Folds both failure points into the returned string: a refusal to build comes back as "error:
// ..." and a failure to serialise as "marshal: ...". One string comparison therefore covers
// success and failure alike.
std::string Rendered(const AgentIgnores& doc) {
  auto file = agentIgnoreToXML(doc);
  if (!file) return "error: " + file.error().text();
  auto text = file->Marshal();
  return text ? *text : "marshal: " + text.error().text();
}

// Order is by bytes, not by letter or number: "Zeta" precedes "web2" because Z is 0x5A and w is
// 0x77, and 5716 comes last in the id list because the ids compare as text. "all" swallows the 5
// beside it and drops if_sid altogether. "groups-only" and "quiet" sort between the two rendered
// agents, so web2 getting 190001 proves that skipped agents use up no id.
TEST(AgentIgnoreToXML, OneRulePerAgentInByteOrder) {
  AgentIgnores doc;
  doc.Agents["web2"] = Ids({"5716", "100", "31101"});
  doc.Agents["Zeta"] = Ids({"all", "5"});
  doc.Agents["quiet"] = Ids({});  // no ids: no rule, no id used
  doc.Agents["groups-only"].RuleGroups.emplace()["sshd"] = {};
  doc.AgentGroups["ignored"] = Ids({"1"});
  EXPECT_EQ(Rendered(doc),
            "<group name=\"quv_agent_ignore\">\n"
            "  <rule id=\"190000\" level=\"0\">\n"
            "    <hostname>Zeta</hostname>\n"
            "    <description>Rule ignores for agent Zeta</description>\n"
            "                \n"
            "        </rule>\n"
            "  <rule id=\"190001\" level=\"0\">\n"
            "    <hostname>web2</hostname>\n"
            "    <if_sid>100,31101,5716</if_sid>\n"
            "    <description>Rule ignores for agent web2</description>\n"
            "                \n"
            "        </rule>\n"
            "</group>\n");
  // Nothing to ignore renders blank, as a missing file does.
  EXPECT_EQ(Rendered(AgentIgnores{}), "\n");
  // An agent whose id set is empty must render the same as no agents, not as a group element
  // without rules.
  AgentIgnores none;
  none.Agents["quiet"] = Ids({});
  EXPECT_EQ(Rendered(none), "\n");
}

TEST(AgentIgnoreToXML, RefusedNamesAndIds) {
  struct Case {
    std::string agent;
    std::vector<std::string> ids;
    std::string error;
  } cases[] = {
      {"", {"1"}, "agent \"\": name the rule file cannot hold"},
      {"a\nb", {"1"}, "agent \"a\\nb\": name the rule file cannot hold"},
      {"a<b", {"1"}, "agent \"a<b\": name the rule file cannot hold"},
      {"a\x01", {}, "agent \"a\\x01\": name the rule file cannot hold"},
      {"web", {"1", "12a"}, "agent \"web\": rule id \"12a\" is neither \"all\" nor a number"},
      {"web", {""}, "agent \"web\": rule id \"\" is neither \"all\" nor a number"},
      {"web", {"-1"}, "agent \"web\": rule id \"-1\" is neither \"all\" nor a number"},
      {"web", {"ALL"}, "agent \"web\": rule id \"ALL\" is neither \"all\" nor a number"},
  };
  // A valid agent sits beside the bad one in each case, so the expected bare error shows that one
  // bad entry refuses the whole document instead of leaving out a single rule. The "a\x01" case
  // has no ids and would give no rule, yet its name is still checked.
  for (const Case& c : cases) {
    AgentIgnores doc;
    doc.Agents["fine"] = Ids({"1"});
    doc.Agents[c.agent] = Ids(c.ids);
    EXPECT_EQ(Rendered(doc), "error: " + c.error) << c.agent;
  }
}

const std::string kDoc = "/var/quv/etc/agent_ignore_list.json";
const std::string kFile = "/var/ossec/etc/rules.d/99_zz_xog_agent_excludes.xml";

class AgentIgnoreScan : public section_scan::Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    state = {};
  }
  void Run(bool fix) { Fixture::Run(scanOssecAgentIgnore, fix); }
  // Builds the expected result line with the same formatter the scan's output is compared against.
  // The fix flag is read from ctx at the moment of the call, so call this after the Run it is
  // meant to match.
  std::string Line(const std::string& result, const std::string& status, const std::string& message) const {
    TestResult r = hxscan::NewTestResult("OSSEC Ignore rules check", "c_ossec", "", "info", ctx->Modes.Fix);
    r.SetResult(result, status, message);
    return r.Format(false, false, false, false, true);
  }
};

constexpr const char* kTwoAgents =
    R"({"Agents": {"web2": {"RuleIds": {"5716": {}, "100": {}}}, "db1": {"RuleIds": {"all": {}}}},)"
    R"( "AgentGroups": {}})";

// Walks one document through three runs: report only, write, then verify. The second run has to
// leave a file that the third accepts unchanged, otherwise every scan would rewrite it and ask for
// a restart again.
TEST_F(AgentIgnoreScan, WrittenOnceThenVerified) {
  sandbox::WriteFile(kDoc, kTwoAgents);
  Run(false);
  EXPECT_EQ(output, Line("fail", "not fixed", "not running in fix mode"));
  EXPECT_FALSE(std::filesystem::exists(kFile));
  EXPECT_FALSE(mark);

  Run(true);
  EXPECT_EQ(output, Line("pass", "fixed", ""));
  EXPECT_TRUE(mark);
  EXPECT_EQ(restart_side_files, std::vector<std::string>{kFile});
  // The 07777 mask strips the file type bits and keeps the permission, setuid, setgid and sticky
  // bits, so a stray special bit would fail here too.
  EXPECT_EQ(sandbox::StatOf(kFile).mode & 07777, 0644u);
  const std::string text = sandbox::ReadFile(kFile);
  EXPECT_NE(text.find("<rule id=\"190000\" level=\"0\">\n    <hostname>db1</hostname>"), std::string::npos) << text;
  EXPECT_NE(text.find("<if_sid>100,5716</if_sid>"), std::string::npos) << text;
  EXPECT_EQ(ctx->RBCFilesChanged.count(kFile), 1u);

  // A new context starts with empty change lists; without it the entry from the writing run would
  // still be there and hide whether the third run changed anything.
  NewContext();
  Run(true);
  EXPECT_EQ(output, Line("pass", "verified", ""));
  EXPECT_FALSE(mark);
  EXPECT_TRUE(ctx->RBCFilesChanged.empty());
  EXPECT_TRUE(restart_side_files.empty());
}

TEST_F(AgentIgnoreScan, EmptyDocumentAgainstTheFile) {
  // No document and no file: current.
  Run(true);
  EXPECT_EQ(output, Line("pass", "verified", ""));
  EXPECT_FALSE(mark);
  // A stale file goes in fix mode, and only there.
  sandbox::WriteFile(kFile, "<group name=\"quv_agent_ignore\">\n  <rule id=\"190000\" level=\"0\">\n"
                            "    <hostname>old</hostname>\n  </rule>\n</group>\n");
  Run(false);
  EXPECT_EQ(output, Line("fail", "not fixed", "not running in fix mode"));
  EXPECT_TRUE(std::filesystem::exists(kFile));
  // The run above had no document at all; this one has a document with no agents. Both count as
  // "no rules wanted", so the existing file is stale either way.
  sandbox::WriteFile(kDoc, R"({"Agents": {}, "AgentGroups": {}})");
  Run(true);
  EXPECT_EQ(output, Line("pass", "fixed", ""));
  EXPECT_TRUE(mark);
  EXPECT_FALSE(std::filesystem::exists(kFile));
  EXPECT_EQ(restart_side_files, std::vector<std::string>{kFile});
  // Deletion is recorded in the removed list, not the changed list that a write uses.
  EXPECT_EQ(ctx->RBCFilesRemoved.count(kFile), 1u);
}

// A document that cannot be used must not be mistaken for an empty one, since an empty one would
// delete the rules file. Both modes report an error and leave the old rules byte for byte.
TEST_F(AgentIgnoreScan, DocumentOrRulesItCannotGiveLeaveTheFile) {
  const std::string kept = "<group name=\"quv_agent_ignore\">\n  <rule id=\"190000\" level=\"0\">\n"
                           "    <hostname>kept</hostname>\n  </rule>\n</group>\n";
  struct Case {
    const char* what;
    std::string doc;
    std::string message_start;
  } cases[] = {
      {"not JSON", "{\"Agents\": ", kDoc + ": "},
      {"a rule id that is no number", R"({"Agents": {"web": {"RuleIds": {"57x": {}}}}})",
       "agent \"web\": rule id \"57x\" is neither \"all\" nor a number"},
      {"an empty agent name", R"({"Agents": {"": {"RuleIds": {"all": {}}}}})",
       "agent \"\": name the rule file cannot hold"},
      {"an unreadable document", "", "read "},
  };
  for (const Case& c : cases) {
    for (bool fix : {false, true}) {
      sandbox::WriteFile(kFile, kept);
      if (c.doc.empty()) {
        // A regular file left by the case before has to go first, because a directory cannot be
        // created over it. On the second pass this removes the still empty directory, which is
        // then made again.
        std::filesystem::remove(kDoc);
        std::filesystem::create_directories(kDoc);  // exists, cannot be read as a file
      } else {
        // remove_all copes with a directory at this path as well as a file, so the cases can be
        // reordered.
        std::filesystem::remove_all(kDoc);
        sandbox::WriteFile(kDoc, c.doc);
      }
      Run(fix);
      TestResult r = hxscan::NewTestResult("OSSEC Ignore rules check", "c_ossec", "", "info", fix);
      r.SetResult("fail", "error", "");
      std::string prefix = r.Format(false, false, false, false, true);
      prefix.pop_back();  // the newline after the empty message
      // Only the start of the message is compared, because the JSON and read errors go on with
      // text from the parser or the system.
      EXPECT_TRUE(output.starts_with(prefix + c.message_start)) << c.what << ": " << output;
      EXPECT_EQ(sandbox::ReadFile(kFile), kept) << c.what;
      EXPECT_FALSE(mark) << c.what;
    }
  }
}

}  // namespace
