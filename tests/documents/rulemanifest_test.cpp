// The rule and decoder manifest: decoder names from decoder files, rules attached to decoders
// directly, through their parent and through Post, and the written documents.
#include "documents/rulemanifest.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace documents::rulemanifest {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Builds manifests from decoder files in a scratch directory and checks the maps, the written JSON
// and what is read back. Files go in through AddFile before the rules that name their decoders go
// in through AddRule; Post then attaches rules that came ahead of their parent. Decoder and file
// records are held by pointer and shared between the lists and the maps, so some tests compare
// pointers rather than names. SetUp lays one file that names sshd twice and one whose decoder tag
// has a second attribute.
class ManifestTest : public sandbox::Test {
 protected:
  void SetUp() override {
    // An override replaces the base SetUp, so it has to be called by hand, before the sandbox is
    // used.
    sandbox::Test::SetUp();
    dir = sandbox::ScratchDir();
    sandbox::WriteFile(dir + "/sshd_decoders.xml",
                       "<!-- ssh -->\n<decoder name=\"sshd\">\n  <program_name>sshd</program_name>\n"
                       "</decoder>\n<decoder name=\"sshd-success\">\n  <parent>sshd</parent>\n</decoder>\n"
                       "<decoder name=\"sshd\">\n</decoder>\n");
    sandbox::WriteFile(dir + "/apache_decoders.xml",
                       "<decoder name=\"apache-errorlog\" type=\"web-log\">\n</decoder>\n");
  }
  std::string dir;
};

TEST_F(ManifestTest, DecoderNamesOncePerFileGreedyWithinALine) {
  auto ssh = NewDecoderFile(dir + "/sshd_decoders.xml");
  ASSERT_TRUE(ssh);
  // The directory is cut off; this bare name is also the key that GetRuleIdsByDecoderFiles takes.
  EXPECT_EQ(ssh->Path, "sshd_decoders.xml");
  // The file has three decoder tags, but the second "sshd" adds no record.
  ASSERT_EQ(ssh->Decoders.size(), 2u);
  EXPECT_EQ(ssh->Decoders[0]->Name, "sshd");
  EXPECT_EQ(ssh->Decoders[1]->Name, "sshd-success");
  auto apache = NewDecoderFile(dir + "/apache_decoders.xml");
  ASSERT_TRUE(apache);
  // The match runs to the last quote on the line, so the type attribute becomes part of the name.
  // The same long name is the key in the maps and in the written documents.
  EXPECT_EQ(apache->Decoders[0]->Name, "apache-errorlog\" type=\"web-log");
  EXPECT_FALSE(NewDecoderFile(dir + "/none.xml"));
}

TEST_F(ManifestTest, RulesAttachDirectlyThroughTheirParentAndThroughPost) {
  Manifest m = NewManifest();
  m.AddFile(dir + "/sshd_decoders.xml");
  // A file that can't be read adds nothing and does not stop the run.
  m.AddFile(dir + "/none.xml");
  EXPECT_EQ(m.DecoderFiles.size(), 1u);

  m.AddRule("", "5716", "5700");  // its parent comes later: only Post attaches it
  m.AddRule("sshd", "5700", "");
  m.AddRule("", "5715", "5700");  // after its parent: attached through DRMap
  m.AddRule("unknown", "9000", "");
  m.AddRule("", "9001", "");
  m.AddRule("", "", "5700");

  // 5716 is absent because 5700 had no decoder yet when it was added. 9000 names a decoder without
  // a record, and 9001 has neither decoder nor parent.
  EXPECT_EQ(m.DRMap, (std::map<std::string, std::string>{{"5700", "sshd"}, {"5715", "sshd"}}));
  EXPECT_THAT(m.GetRuleIdsByDecoders({"sshd"}), UnorderedElementsAre("5700", "5715"));
  // The five keys are 5716, 5700, 5715, 9000 and 9001; the rule with an empty id adds none. 5700
  // holds its two children, 5716 and 5715, whichever side of it they were added on.
  EXPECT_EQ(m.IfSidMap.size(), 5u);
  EXPECT_TRUE(m.IfSidMap.at("9000").empty());
  EXPECT_EQ(m.IfSidMap.at("5700").size(), 2u);

  m.Post();
  // Post finds 5716 through its parent 5700. A decoder without rules, such as "absent", adds
  // nothing.
  EXPECT_THAT(m.GetRuleIdsByDecoders({"sshd", "absent"}), UnorderedElementsAre("5700", "5715", "5716"));
  // The decoder record is one: what the rule added shows through the file and both maps.
  EXPECT_THAT(*m.DMap.at("sshd")->RuleIds, ElementsAre("5700", "5715"));
  EXPECT_EQ(m.DFMap.at("sshd")->Decoders[0], m.DMap.at("sshd"));
  // 5716 is missing here even after Post, which extends the lookup by decoder but not the RuleIds
  // in the decoder's own record.
  EXPECT_THAT(m.GetRuleIdsByDecoderFiles({"sshd_decoders.xml"}), UnorderedElementsAre("5700", "5715"));
}

TEST_F(ManifestTest, WrittenManifestAndDefaultConfig) {
  Manifest m = NewManifest();
  m.AddFile(dir + "/sshd_decoders.xml");
  m.AddFile(dir + "/apache_decoders.xml");
  m.AddRule("sshd-success", "5715", "");
  // Sorting moves the apache file ahead of the sshd file, though it was added second; the text
  // expected below relies on that.
  m.Sort();
  ASSERT_TRUE(m.Write(dir + "/rdmanifest.json"));
  // This block is used three times, under DecoderFiles and for each of the two decoders in DFMap,
  // always at the same depth. Lists without entries are written as null, maps without entries as
  // {}.
  const std::string sshd_file = R"({
      "Path": "sshd_decoders.xml",
      "Decoders": [
        {
          "Name": "sshd",
          "Files": null,
          "RuleIds": null,
          "RMap": {}
        },
        {
          "Name": "sshd-success",
          "Files": null,
          "RuleIds": [
            "5715"
          ],
          "RMap": {
            "5715": {}
          }
        }
      ]
    })";
  // The comparison is exact, so indentation, key order, escaped quotes and the lack of a final
  // newline all count.
  EXPECT_EQ(sandbox::ReadFile(dir + "/rdmanifest.json"), R"({
  "DecoderFiles": [
    {
      "Path": "apache_decoders.xml",
      "Decoders": [
        {
          "Name": "apache-errorlog\" type=\"web-log",
          "Files": null,
          "RuleIds": null,
          "RMap": {}
        }
      ]
    },
    )" + sshd_file + R"(
  ],
  "DFMap": {)" R"(
    "apache-errorlog\" type=\"web-log": {
      "Path": "apache_decoders.xml",
      "Decoders": [
        {
          "Name": "apache-errorlog\" type=\"web-log",
          "Files": null,
          "RuleIds": null,
          "RMap": {}
        }
      ]
    },
    "sshd": )" + sshd_file + R"(,
    "sshd-success": )" + sshd_file + R"(
  },
  "DMap": {
    "apache-errorlog\" type=\"web-log": {
      "Name": "apache-errorlog\" type=\"web-log",
      "Files": null,
      "RuleIds": null,
      "RMap": {}
    },
    "sshd": {
      "Name": "sshd",
      "Files": null,
      "RuleIds": null,
      "RMap": {}
    },
    "sshd-success": {
      "Name": "sshd-success",
      "Files": null,
      "RuleIds": [
        "5715"
      ],
      "RMap": {
        "5715": {}
      }
    }
  },
  "IfSidMap": {
    "5715": {}
  },
  "DRMap": {
    "5715": "sshd-success"
  },
  "RDMap": {
    "sshd-success": {
      "5715": {}
    }
  },
  "RFMap": {}
})");

  // Each file and decoder starts out enabled, and the order follows the sorted manifest.
  m.DefaultConfigGenerate(dir + "/rdconfig.json");
  EXPECT_EQ(sandbox::ReadFile(dir + "/rdconfig.json"), R"([
  {
    "Path": "apache_decoders.xml",
    "Enabled": true,
    "Decoders": [
      {
        "Name": "apache-errorlog\" type=\"web-log",
        "Enabled": true,
        "Files": null
      }
    ]
  },
  {
    "Path": "sshd_decoders.xml",
    "Enabled": true,
    "Decoders": [
      {
        "Name": "sshd",
        "Enabled": true,
        "Files": null
      },
      {
        "Name": "sshd-success",
        "Enabled": true,
        "Files": null
      }
    ]
  }
])");

  // Read back, the records named in several places are one again.
  auto back = NewManifestFromFile(dir + "/rdmanifest.json");
  ASSERT_FALSE(back.Err);
  // Index 1 is the sshd file, since the manifest was sorted before it was written.
  EXPECT_EQ(back.Value.DFMap.at("sshd"), back.Value.DecoderFiles[1]);
  EXPECT_EQ(back.Value.DMap.at("sshd-success"), back.Value.DecoderFiles[1]->Decoders[1]);
  ASSERT_TRUE(back.Value.Write(dir + "/again.json"));
  // Equal bytes show that the round trip loses nothing that Write puts out.
  EXPECT_EQ(sandbox::ReadFile(dir + "/again.json"), sandbox::ReadFile(dir + "/rdmanifest.json"));
}

TEST_F(ManifestTest, DecoderConfigMaps) {
  auto missing = NewConfigsFromFile(dir + "/none.json");
  EXPECT_TRUE(missing.Err);
  // On error the value is still there, as an empty list.
  EXPECT_TRUE(missing.Value.list.empty());
  sandbox::WriteFile(dir + "/rdconfig.json", R"([
    {"Path":"a.xml","Enabled":false,"Decoders":[{"Name":"d1","Enabled":false,
      "Files":[{"Path":"f","Enabled":true}]}]},
    {"Path":"a.xml","Enabled":true,"Decoders":null}])");
  auto got = NewConfigsFromFile(dir + "/rdconfig.json");
  ASSERT_FALSE(got.Err);
  ConfigMaps maps = got.Value.ToMap();
  // "a.xml" occurs twice, first off and then on, and the later entry wins. Its null Decoders leave
  // "d1" from the first entry as it was.
  EXPECT_EQ(maps.files, (std::map<std::string, bool>{{"a.xml", true}}));
  EXPECT_EQ(maps.decoders, (std::map<std::string, bool>{{"d1", false}}));
  EXPECT_EQ(maps.decoder_files, (std::map<std::string, bool>{{"f", true}}));
  // A configuration has to be an array at the top level.
  sandbox::WriteFile(dir + "/bad.json", "{}");
  EXPECT_TRUE(NewConfigsFromFile(dir + "/bad.json").Err);
  EXPECT_TRUE(NewManifestFromFile(dir + "/none.json").Err);
}

}  // namespace
}  // namespace documents::rulemanifest
