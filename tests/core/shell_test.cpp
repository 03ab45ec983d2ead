/*
 * Checks that words quoted for the shell have the expected spelling and that a real sh reads them
 * back unchanged.
 */
#include "core/shell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sandbox.h"

namespace {

TEST(ShellQuote, Cases) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", "''"},
      {"plain", "'plain'"},
      {"a b", "'a b'"},
      {"it's", R"('it'\''s')"},
      {"''", R"(''\'''\''')"},
      {"$HOME `id` $(id) \\ \"x\" *?[a] ~ ; | & > <",
       "'$HOME `id` $(id) \\ \"x\" *?[a] ~ ; | & > <'"},
      {"line\nbreak\ttab", "'line\nbreak\ttab'"},
      {"Grüße \xff", "'Grüße \xff'"},  // bytes pass through
  };
  // A single quote cannot appear inside single quotes, so it closes them, adds \' and reopens
  // them: it's becomes 'it'\''s'.
  for (const auto& c : cases) EXPECT_EQ(core::ShellQuote(c.in), c.want) << c.in;
}

TEST(ShellJoin, Cases) {
  EXPECT_EQ(core::ShellJoin({}), "");
  // An empty word must still yield '', or the shell would drop it and the later arguments would
  // move up.
  EXPECT_EQ(core::ShellJoin(std::vector<std::string>{""}), "''");
  EXPECT_EQ(core::ShellJoin(std::vector<std::string>{"rpm", "-q", "it's"}),
            R"('rpm' '-q' 'it'\''s')");
}

// The shell itself must give back every word unchanged.
TEST(ShellJoin, ShellReadsTheWordsBack) {
  const std::vector<std::string> words{"",  "it's", "$HOME", "`id`", "a  b", "\\n",
                                       "*", "x\ny", "'",     "\"",   "-e"};
  std::string output;
  // printf repeats its format for each further argument, so the output shows where every word
  // begins and ends; the empty first word gives "<>".
  ASSERT_EQ(sandbox::Run({"sh", "-c", "printf '<%s>' " + core::ShellJoin(words)}, &output), 0)
      << output;
  std::string want;
  for (const auto& w : words) want += "<" + w + ">";
  EXPECT_EQ(output, want);
}

}  // namespace
