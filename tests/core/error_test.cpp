/*
 * Checks how context is put in front of an error, how a result passes on a value or an error, and
 * how system error numbers become text.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

core::Result<int> Half(int n) {
  if (n % 2 != 0) return core::Fail("odd number {}", n);
  return n / 2;
}

core::Result<int> Quarter(int n) {
  auto half = Half(n);
  // Only the first step adds context. Quarter(5) fails here and gets the prefix; Quarter(6) halves
  // to 3 and returns the second error as it is.
  if (!half) return core::WrapFail(half.error(), "quarter");
  return Half(*half);
}

TEST(Error, WrapPutsContextColonBlankInFront) {
  EXPECT_EQ(core::Wrap(core::Error("inner"), "outer").text(), "outer: inner");
  EXPECT_EQ(core::Wrap(core::Wrap(core::Error("a"), "b"), "c").text(), "c: b: a");
  EXPECT_EQ(fmt::format("{}", core::Error("shown")), "shown");
}

TEST(Error, ResultCarriesValueOrError) {
  EXPECT_EQ(Quarter(8).value(), 2);
  ASSERT_FALSE(Quarter(6).has_value());
  EXPECT_EQ(Quarter(6).error().text(), "odd number 3");
  ASSERT_FALSE(Quarter(5).has_value());
  EXPECT_EQ(Quarter(5).error().text(), "quarter: odd number 5");
}

TEST(Error, ErrnoTextIsTheSystemsTextInLowerCase) {
  struct Case {
    int error;
    const char* text;
  };
  // A number the system has no text for falls back to "errno" and the number.
  const Case cases[] = {
      {ENOENT, "no such file or directory"},
      {EACCES, "permission denied"},
      {EIO, "input/output error"},
      {ELOOP, "too many levels of symbolic links"},
      {99999, "errno 99999"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::ErrnoText(c.error), c.text) << c.error;
}

}  // namespace
