// HIDS rule files: reading in the dialect's raw form, the normalised text, writing and removing,
// loading directories, and the rule map.
#include "documents/rulesossec.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "documents/paths.h"
#include "documents/test_util.h"
#include "support/sandbox.h"

namespace documents::rulesossec {
namespace {

std::string FixtureDir() { return sandbox::SourceDir() + "/tests/documents/fixtures/rules"; }

TEST(RuleFileRead, Print) {
  for (const char* name : {"0100-sshd_local.xml", "0200-disabled.xml"}) {
    auto f = NewRuleFile(FixtureDir(), name);
    ASSERT_FALSE(f.Err) << f.Err->text();
    auto text = f.Value.Marshal();
    ASSERT_TRUE(text) << text.error().text();
    std::printf("=====\n%s=====\n", text->c_str());
  }
}

}  // namespace
}  // namespace documents::rulesossec
