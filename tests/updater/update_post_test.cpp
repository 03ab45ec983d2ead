#include "updater/update_post.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "updater/recording_logger.h"

namespace zib {
namespace {

using Recorder = testing::RecordingLogger;

class Manifest : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    context = protocol::NewInteractionInternal(false, logger, nullptr);
    dir = sandbox::ScratchDir();
  }
  std::shared_ptr<Recorder> logger = std::make_shared<Recorder>();
  std::unique_ptr<protocol::Interaction> context;
  std::string dir;
};

TEST_F(Manifest, DecodersRulesAndDerivedRules) {
  sandbox::WriteFile(dir + "/etc/b_decoders.xml",
                     "<decoder name=\"sshd\">\n  <program_name>sshd</program_name>\n</decoder>\n");
  sandbox::WriteFile(dir + "/etc/a_decoders.xml",
                     "<decoder name=\"web\">\n  <program_name>web</program_name>\n</decoder>\n");
  std::filesystem::create_directories(dir + "/etc/sub.xml");
  // 200 and 201 come before their parent 100 and have no decoder of their own; 300 names two
  // parents with a blank after the comma.
  sandbox::WriteFile(dir + "/rules/r.xml",
                     "<group name=\"g\">\n"
                     "  <rule id=\"200\" level=\"3\">\n    <if_sid>100</if_sid>\n  </rule>\n"
                     "  <rule id=\"201\" level=\"3\">\n    <if_matched_sid>100</if_matched_sid>\n  </rule>\n"
                     "  <rule id=\"100\" level=\"3\">\n    <decoded_as>sshd</decoded_as>\n  </rule>\n"
                     "  <rule id=\"300\" level=\"3\">\n    <decoded_as>web</decoded_as>\n"
                     "    <if_sid>100, 101</if_sid>\n  </rule>\n"
                     "  <rule id=\"400\" level=\"3\">\n  </rule>\n"
                     "</group>\n");
  std::string out = dir + "/rdmanifest.json";
  ASSERT_TRUE(ruleManifestGenerate(*context, dir + "/etc", dir + "/rules", out));
  std::string got = sandbox::ReadFile(out);
  EXPECT_EQ(got, sandbox::ReadFile(sandbox::SourceDir() + "/tests/updater/rdmanifest.golden.json")) << got;
  EXPECT_EQ(logger->lines.at(1), "ruleManifestGenerate:files:[\"" + dir + "/etc/a_decoders.xml\" \"" + dir +
                                     "/etc/b_decoders.xml\" \"" + dir + "/etc/sub.xml\"]");
}

TEST_F(Manifest, RuleDirectoryThatCannotBeRead) {
  sandbox::WriteFile(dir + "/rules/bad.xml", "<group name=\"g\"><rule id=\"1\">");
  auto s = ruleManifestGenerate(*context, dir + "/etc", dir + "/rules", dir + "/m.json");
  ASSERT_FALSE(s);
  EXPECT_EQ(logger->lines.back(), "ruleManifestGenerate:error:" + s.error().text());
  EXPECT_FALSE(std::filesystem::exists(dir + "/m.json"));
}

}  // namespace
}  // namespace zib
