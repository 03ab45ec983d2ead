/*
 * Checks that UserinfoEscape keeps letters, digits and "-_.~", and writes the other bytes as "%"
 * and two upper-case hex digits, so two-byte "é" gives "%C3%A9".
 */
#include "core/userinfo.h"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(UserinfoEscape, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"admin", "admin"},
      {"Az09-_.~", "Az09-_.~"},
      {"p w", "p%20w"},
      {"a+b", "a%2Bb"},
      {"u:p@h/x?y#z%", "u%3Ap%40h%2Fx%3Fy%23z%25"},
      {"\"q\";\n", "%22q%22%3B%0A"},
      {"\xc3\xa9", "%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(UserinfoEscape(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace core
