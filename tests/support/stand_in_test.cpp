#include "support/stand_in.h"

#include <signal.h>

#include <chrono>

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace sandbox {
namespace {

class StandIn : public sandbox::Test {};

TEST_F(StandIn, RecordsAndAnswers) {
  RecordingStandIn tool("/opt/tools/bin/tool", {.stdout_text = "out\xff\n", .stderr_text = "err\n", .exit = 4});
  std::string out;
  EXPECT_EQ(sandbox::Run({"sh", "-c", "printf 'in\\001put' | FOO=bar /opt/tools/bin/tool a 'b c' ''"}, &out), 4);
  EXPECT_NE(out.find("out\xff\n"), std::string::npos) << out;
  EXPECT_NE(out.find("err\n"), std::string::npos);
  auto calls = tool.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"/opt/tools/bin/tool", "a", "b c", ""}));
  EXPECT_EQ(calls[0].stdin_text, "in\001put");
  EXPECT_EQ(calls[0].env.at("FOO"), "bar");

  tool.Answer({.signal = SIGTERM});
  EXPECT_EQ(sandbox::Run({"/opt/tools/bin/tool"}), -1);
  tool.Answer({.delay_ms = 200});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sandbox::Run({"/opt/tools/bin/tool"}), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  tool.CannotStart();
  EXPECT_EQ(sandbox::Run({"/opt/tools/bin/tool"}), -1);
  tool.Restore();
  EXPECT_EQ(sandbox::Run({"/opt/tools/bin/tool"}), 0);
  // Five runs but four records: the run under CannotStart started no process, so it left nothing
  // behind.
  EXPECT_EQ(tool.Calls().size(), 4u);
}

TEST_F(StandIn, KeepsTheBytesOfAGivenFile) {
  RecordingStandIn tool("/opt/tools/bin/check");
  sandbox::WriteFile("/tmp/given", "first\xff\n");
  EXPECT_EQ(sandbox::Run({"/opt/tools/bin/check", "-f", "/tmp/given"}), 0);
  tool.CaptureFileAfter("-f");
  // Neither the absent /tmp/none nor the last -f, which has no argument after it, adds an entry to
  // files.
  EXPECT_EQ(sandbox::Run({"/opt/tools/bin/check", "-f", "/tmp/given", "-f", "/tmp/none", "-f"}), 0);
  sandbox::WriteFile("/tmp/given", "second\n");  // what the call saw stays recorded
  auto calls = tool.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].files.empty());
  EXPECT_EQ(calls[1].files, (std::map<std::string, std::string>{{"/tmp/given", "first\xff\n"}}));
}

}  // namespace
}  // namespace sandbox
