// The isolation list, the agent ignore document and the agent inventory map.
#include <string>

#include <gtest/gtest.h>

#include "documents/agentdatabasemap.h"
#include "documents/agentignore.h"
#include "documents/isolate.h"
#include "documents/test_util.h"
#include "support/sandbox.h"

namespace documents {
namespace {

using documents::testing::ModeOf;

// These tests write small JSON documents into a scratch directory, load them through isolate,
// agentignore or agentdatabasemap, and check both halves of the result, Err and Value. The loaders
// differ on a missing file: the isolation list is created, the ignore document reports an error,
// and the inventory map comes back empty without one. A failed load can still carry a value, so
// the tests look at Value after an error too. Several tests reuse one path, so each load sees the
// text written last.
class AgentDocuments : public sandbox::Test {
 protected:
  std::string Path(const char* name) { return sandbox::ScratchDir() + "/" + name; }
};

TEST_F(AgentDocuments, IsolationListIsCreatedWhenMissingAndReadBack) {
  const std::string path = Path("isolate.json");
  auto created = isolate::NewIsolate(path);
  EXPECT_FALSE(created.Err);
  EXPECT_EQ(created.Value, isolate::Isolate{});
  // The new document holds null for both lists rather than empty arrays, and the second load must
  // turn those nulls back into an equal Isolate.
  EXPECT_EQ(sandbox::ReadFile(path), R"({"fa":null,"list":null})");
  EXPECT_EQ(ModeOf(path), 0600u);
  auto again = isolate::NewIsolate(path);
  EXPECT_FALSE(again.Err);
  EXPECT_EQ(again.Value, isolate::Isolate{});

  sandbox::WriteFile(path, R"({"fa":["10.0.0.9"],"list":[{"name":"web1","id":"003","date":"2024-06-01"}]})");
  auto read = isolate::NewIsolate(path);
  EXPECT_FALSE(read.Err);
  ASSERT_TRUE(read.Value.Agents);
  EXPECT_EQ(*read.Value.Agents, (std::vector<isolate::Agent>{{"web1", "003", "2024-06-01"}}));
}

TEST_F(AgentDocuments, IsolationListThatCannotBeReadIsNeverWiped) {
  const std::string path = Path("isolate.json");
  // The text breaks off inside an object. The file exists, so this must be an error that leaves
  // its bytes alone; creating a default here would lose the stored list.
  sandbox::WriteFile(path, R"({"list":[{"name":"web1",)");
  auto invalid = isolate::NewIsolate(path);
  EXPECT_TRUE(invalid.Err);
  EXPECT_EQ(sandbox::ReadFile(path), R"({"list":[{"name":"web1",)");

  // A path that cannot be examined (a file where a directory should be) is not written either.
  sandbox::WriteFile(Path("plain"), "x");
  auto unexaminable = isolate::NewIsolate(Path("plain/isolate.json"));
  EXPECT_TRUE(unexaminable.Err);
  EXPECT_EQ(sandbox::ReadFile(Path("plain")), "x");
}

TEST_F(AgentDocuments, AgentIgnores) {
  auto missing = agentignore::NewAgentIgnores(Path("none.json"));
  EXPECT_TRUE(missing.Err);
  EXPECT_TRUE(missing.Value.Agents.empty() && missing.Value.AgentGroups.empty());

  // The lower-case "agents" still fills Agents, the unknown key "Other" is passed over, and a null
  // AgentGroups reads as an empty map.
  sandbox::WriteFile(Path("ignore.json"),
                     R"({"agents":{"web1":{"RuleIds":{"5402":{}}}},"Other":1,"AgentGroups":null})");
  auto got = agentignore::NewAgentIgnores(Path("ignore.json"));
  EXPECT_FALSE(got.Err);
  ASSERT_EQ(got.Value.Agents.size(), 1u);
  const auto& web1 = got.Value.Agents.at("web1");
  ASSERT_TRUE(web1.RuleIds);
  EXPECT_EQ(web1.RuleIds->size(), 1u);
  EXPECT_TRUE(web1.RuleIds->contains("5402"));
  // An absent set is distinct from an empty one: RuleGroups is unset here, while the entry written
  // below has an empty set and prints it as {}.
  EXPECT_FALSE(web1.RuleGroups);
  EXPECT_TRUE(got.Value.AgentGroups.empty());
  got.Value.Lock();
  got.Value.Unlock();

  agentignore::AgentIgnore entry{agentignore::Set{{"5402", {}}}, agentignore::Set{}};
  EXPECT_EQ(*core::json::Write(entry), R"({"RuleIds":{"5402":{}},"RuleGroups":{}})");

  // AgentGroups is an array where an object is needed, so the load fails, yet the agent decoded
  // before it stays in Value.
  sandbox::WriteFile(Path("bad.json"), R"({"Agents":{"web1":{"RuleIds":{"5402":{}}}},"AgentGroups":[]})");
  auto partly = agentignore::NewAgentIgnores(Path("bad.json"));
  EXPECT_TRUE(partly.Err);
  EXPECT_EQ(partly.Value.Agents.size(), 1u);
}

TEST_F(AgentDocuments, AgentInventoryMap) {
  auto missing = agentdatabasemap::NewFromFile(Path("none.json"));
  EXPECT_FALSE(missing.Err);
  EXPECT_FALSE(missing.Value.CurrentClientKeysMD5);
  ASSERT_TRUE(missing.Value.InventoryMap);
  EXPECT_TRUE(missing.Value.InventoryMap->empty());

  sandbox::WriteFile(Path("map.json"), R"({"CurrentClientKeysMD5":"AAEC"})");
  auto digest = agentdatabasemap::NewFromFile(Path("map.json"));
  EXPECT_FALSE(digest.Err);
  ASSERT_TRUE(digest.Value.CurrentClientKeysMD5);
  // "AAEC" is base64 for the bytes 0, 1, 2. The explicit length 3 is needed because the leading
  // zero byte would end a C string at once.
  EXPECT_EQ(digest.Value.CurrentClientKeysMD5->data, std::string("\0\1\2", 3));
  // A document without InventoryMap leaves the map unset, unlike a missing file, which gives an
  // empty one, so callers must test it before use.
  EXPECT_FALSE(digest.Value.InventoryMap);

  sandbox::WriteFile(Path("map.json"), R"({"InventoryMap":{"001":{"architecture":"x86_64",
      "architecture_alt":"amd64","os_platform":"ubuntu","os_codename":"jammy"}}})");
  auto facts = agentdatabasemap::NewFromFile(Path("map.json"));
  ASSERT_TRUE(facts.Value.InventoryMap);
  const auto& agent = facts.Value.InventoryMap->at("001");
  EXPECT_EQ(agent.OssecAgentArchitecture, "x86_64");
  EXPECT_EQ(agent.SystemArchhitectureAlt, "amd64");
  EXPECT_EQ(agent.OsCodeName, "jammy");

  sandbox::WriteFile(Path("map.json"), R"({"InventoryMap":{"001":{"architecture":5}}})");
  auto bad = agentdatabasemap::NewFromFile(Path("map.json"));
  EXPECT_TRUE(bad.Err);
  ASSERT_TRUE(bad.Value.InventoryMap);
  // One field of the wrong type drops the whole "001" entry, not just that field; the map itself
  // is still present.
  EXPECT_TRUE(bad.Value.InventoryMap->empty());
}

}  // namespace
}  // namespace documents
