/*
 * Tests a hasher that looks up a function by mode name in its public table, hashHandlerMap, and
 * hands back that function's digest or error. NewHasher supplies a table with one mode, "md5"; a
 * default-built THasher starts empty and is filled by the caller.
 */
#include "core/wu_crypt.h"

#include <gtest/gtest.h>

#include <string>

#include "core/encoding.h"

namespace {

TEST(THasher, Modes) {
  const wu_crypt::THasher hasher = wu_crypt::NewHasher();
  EXPECT_EQ(hasher.hashHandlerMap.size(), 1u);

  struct Case {
    std::string data, hex;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
      {std::string("\0\xff", 2), core::Md5Hex(std::string("\0\xff", 2))},
  };
  // The row with a NUL and the byte FF takes its wanted digest from core::Md5Hex, so there the two
  // MD5 paths are checked against each other.
  for (const auto& c : cases) {
    auto digest = hasher.Hash(c.data, "md5");
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(digest->size(), 16u);  // raw bytes, not hex
    EXPECT_EQ(core::HexEncode(*digest), c.hex);
  }

  // Mode names must match exactly, including case.
  for (const char* mode : {"sha1", "MD5", ""}) {
    auto digest = hasher.Hash("data", mode);
    ASSERT_FALSE(digest.has_value()) << mode;
    EXPECT_EQ(digest.error().text(), std::string("no hash handler associated with mode ") + mode);
  }
}

TEST(THasher, RegisteredModes) {
  wu_crypt::THasher hasher;
  EXPECT_FALSE(hasher.Hash("x", "md5").has_value());  // an empty table knows no mode
  hasher.hashHandlerMap["md5"] = wu_crypt::md5hash;
  hasher.hashHandlerMap["fail"] = [](std::string_view) -> core::Result<std::string> {
    return core::Fail("broken");
  };
  EXPECT_EQ(hasher.Hash("abc", "md5"), wu_crypt::md5hash("abc"));
  auto failed = hasher.Hash("abc", "fail");
  ASSERT_FALSE(failed.has_value());
  // The function's own error comes through unchanged, with no mode name added.
  EXPECT_EQ(failed.error().text(), "broken");
}

}  // namespace
