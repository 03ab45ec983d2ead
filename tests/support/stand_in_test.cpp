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
  EXPECT_EQ(tool.Calls().size(), 4u);
}

}  // namespace
}  // namespace sandbox
