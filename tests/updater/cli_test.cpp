#include "updater/cli.h"

#include <gtest/gtest.h>

namespace zib {
namespace {

TEST(ParseCLI, Table) {
  using V = std::vector<std::string>;
  struct Case {
    V args;
    CLI want;
  } cases[] = {
      {{"zib"}, {}},
      {{"zib", "-h"}, {.Command = "help"}},
      {{"zib", "--help"}, {.Command = "help"}},
      {{"zib", "-f"}, {.Fix = true}},
      {{"zib", "-q", "-u"}, {.Command = "update", .Quiet = true}},
      {{"zib", "-silent", "-list"}, {.Command = "list", .Quiet = true}},
      {{"zib", "-ck"}, {.Command = "list"}},
      {{"zib", "-info"}, {.Command = "info"}},
      {{"zib", "-configure"}, {.Command = "configure"}},
      {{"zib", "-u", "ossec", "clamav"}, {.Command = "update", .Items = {"ossec", "clamav"}}},
      {{"zib", "-u", "ossec", "clamav", "-u", "modsec"}, {.Command = "update", .Items = {"modsec"}}},
      {{"zib", "-uf", "ossec"}, {.Command = "update", .Fix = true}},
      {{"zib", "-u", "ossec", "-uf"}, {.Command = "update", .Items = {"ossec"}, .Fix = true}},
      {{"zib", "---u", "ossec"}, {.Command = "update", .Items = {"ossec"}}},
      {{"zib", "-u", "", "-"}, {.Command = "update", .Items = {"", "-"}}},
      {{"zib", "ossec", "-u"}, {.Command = "update"}},
      {{"zib", "-u", "a", "--", "b"}, {.Command = "update", .Items = {"a"}}},
      {{"zib", "-f", "-u", "modsec"}, {.Command = "update", .Items = {"modsec"}, .Fix = true}},
      {{"zib", "-loglevel", "4"}, {.LogLevel = 4}},
      {{"zib", "-loglevel", "9"}, {.LogLevel = 9}},
      {{"zib", "-loglevel", "x"}, {}},
      {{"zib", "-loglevel", "2", "3"}, {}},
      {{"zib", "-loglevel"}, {}},
      {{"zib", "-channel", "beta"}, {.Channel = "beta"}},
      {{"zib", "-channel", "beta", "testing"}, {}},
      {{"zib", "-update", "-fix", "-quiet2"}, {}},
      // Several commands: the key given last wins.
      {{"zib", "-u", "ossec", "-list"}, {.Command = "list", .Items = {"ossec"}}},
      {{"zib", "-list", "-h"}, {.Command = "help"}},
      {{"zib", "-h", "-list", "-h"}, {.Command = "help"}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += "[" + a + "]";
    EXPECT_EQ(parseCLI(c.args), c.want) << line;
  }
}

}  // namespace
}  // namespace zib
