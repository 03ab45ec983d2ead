/*
 * Checks the text encodings, digests and random source of core against known vectors, round trips
 * and exact error texts. Calls that can fail return a result holding a value or an error, so a
 * test asserts which one it got before reading it. The tests share no state and can run in any
 * order. Those that digest files use a sandbox fixture and put their data below its scratch
 * directory.
 */
#include "core/encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "support/sandbox.h"

namespace {

using namespace std::string_literals;

TEST(Base64, KnownVectors) {
  struct Case {
    std::string bytes, text;
  };
  // Lengths one, two and three cover both amounts of padding and none. The row with zero bytes
  // needs the s suffix: a plain literal would end at its first zero and become an empty string. In
  // the row fb ff bf the 24 bits split into 62, 63, 62, 63, which gives "+/+/".
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\x00\x01\x02"s, "AAEC"},
      {"\xfb\xff\xbf", "+/+/"},  // the two symbols past the letters and digits
      {"\xff\xff\xff\xff", "/////w=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::Base64Encode(c.bytes), c.text);
    auto back = core::Base64Decode(c.text);
    // Stops here on an error, because reading *back without a value is undefined. The message
    // calls error() just when the check fails, so it is not reached on a good result.
    ASSERT_TRUE(back.has_value()) << c.text << ": " << back.error().text();
    EXPECT_EQ(*back, c.bytes) << c.text;
  }
}

// Encoders that wrap do so at 64 or 76 characters. A text of 172 characters passes both limits, so
// a wrap would show in the size as well as in the search.
TEST(Base64, LongInputHasNoLineBreaks) {
  const std::string bytes(128, '\x5a');
  const std::string text = core::Base64Encode(bytes);
  EXPECT_EQ(text.size(), 172u);  // 128 bytes: 43 groups, the last padded with one "="
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.back(), '=');
  EXPECT_EQ(core::Base64Decode(text), bytes);
}

// CR and LF may stand anywhere, even inside a group of four. "Z" is 25 (011001) and "h" is 33
// (100001): the first eight bits make 0x66, "f", and the remaining 0001 is dropped without an
// error.
TEST(Base64, DecodeSkipsLineBreaksAndIgnoresLeftoverBits) {
  EXPECT_EQ(core::Base64Decode("Zm9v\r\nYmFy\n"), "foobar");
  EXPECT_EQ(core::Base64Decode("Zm\n8="), "fo");
  EXPECT_EQ(core::Base64Decode("Zh=="), "f");  // "h" leaves bits below the padding
}

TEST(Base64, DecodeRejects) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The offset depends on the kind of error. An incomplete group reports its first byte, so
  // "Zm9vY" gives 4; misplaced padding reports the first wrong "="; the other two report the
  // offending byte itself. Blank and tab are refused although CR and LF are skipped.
  const Case cases[] = {
      {"Zg", "invalid Base64 at byte 0: incomplete group of four"},
      {"Zm9vY", "invalid Base64 at byte 4: incomplete group of four"},
      {"Zg=", "invalid Base64 at byte 0: incomplete group of four"},
      {"Z===", "invalid Base64 at byte 1: misplaced padding"},
      {"====", "invalid Base64 at byte 0: misplaced padding"},
      {"Zg=a", "invalid Base64 at byte 3: data after the padding"},
      {"Zg==Zm9v", "invalid Base64 at byte 4: data after the padding"},
      {"Zm9v Zm9v", "invalid Base64 at byte 4: not in the alphabet"},
      {"Zm9v\tYmFy", "invalid Base64 at byte 4: not in the alphabet"},
      {"Zm9-", "invalid Base64 at byte 3: not in the alphabet"},  // the URL alphabet is not taken
      {"Zm9_", "invalid Base64 at byte 3: not in the alphabet"},
      {"Zm\xc3\xa9", "invalid Base64 at byte 2: not in the alphabet"},
      {"Zm9v\0"s, "invalid Base64 at byte 4: not in the alphabet"},
  };
  for (const auto& c : cases) {
    auto got = core::Base64Decode(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().text(), c.error) << c.text;
  }
}

TEST(Md5, KnownVectors) {
  struct Case {
    std::string bytes, hex;
  };
  // The 80-digit row is longer than MD5's 64-byte block, so it also covers state carried from one
  // block to the next.
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::Md5Hex(c.bytes), c.hex) << c.bytes;
    // The raw digest is 16 binary bytes; turning it into hex here ties Md5, Md5Hex and HexEncode
    // to the same expected value.
    const std::string raw = core::Md5(c.bytes);
    ASSERT_EQ(raw.size(), 16u);
    EXPECT_EQ(core::HexEncode(raw), c.hex);
  }
}

TEST(HexEncode, Cases) {
  EXPECT_EQ(core::HexEncode(""), "");
  EXPECT_EQ(core::HexEncode("\x00\x0f\xa0\xff"s), "000fa0ff");
}

class Md5FileTest : public sandbox::Test {};

TEST_F(Md5FileTest, DigestOfFileMatchesDigestOfText) {
  // Larger than one read, and not a multiple of it.
  std::string content;
  // Numbered lines make the content differ throughout, so a lost, repeated or swapped chunk
  // changes the digest. The numbers below 10,000 take 48,890 bytes and 25,185 further lines of six
  // bytes end the loop at exactly 200,000.
  for (int i = 0; content.size() < 200'000; ++i) content += std::to_string(i) + "\n";
  const std::string path = sandbox::ScratchDir() + "/data";
  sandbox::WriteFile(path, content);
  EXPECT_EQ(core::Md5File(path), core::Md5(content));
  EXPECT_EQ(core::Md5FileHex(path), core::Md5Hex(content));

  // An empty file is no error: it has the digest of zero bytes.
  sandbox::WriteFile(path, "");
  EXPECT_EQ(core::Md5FileHex(path), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(Md5FileTest, Errors) {
  const std::string missing = sandbox::ScratchDir() + "/missing";
  auto got = core::Md5File(missing);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "open " + missing + ": no such file or directory");

  // A directory can be opened for reading but not read, so the error names the second step instead
  // of "open".
  auto dir = core::Md5FileHex(sandbox::ScratchDir());
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().text(), "read " + sandbox::ScratchDir() + ": is a directory");
}

TEST(RandomBytes, GivesTheCountAskedFor) {
  for (std::size_t n : {0u, 1u, 16u, 128u, 5000u}) {
    auto got = core::RandomBytes(n);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), n);
  }
  // Two draws of 32 bytes are equal by chance with probability 2^-256.
  EXPECT_NE(core::RandomBytes(32), core::RandomBytes(32));
  // Not all zero, as an unfilled buffer would be.
  EXPECT_NE(*core::RandomBytes(64), std::string(64, '\0'));
}

TEST(FormEscape, Cases) {
  struct Case {
    std::string in, want;
  };
  // A blank becomes "+", so a real "+" has to become "%2B" or the receiver would read it as a
  // blank.
  const Case cases[] = {
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a+b"},
      {"a+b", "a%2Bb"},
      {"a=b&c", "a%3Db%26c"},
      {"/rpc/rep_in.php?x", "%2Frpc%2Frep_in.php%3Fx"},
      {"100%", "100%25"},
      {"\u00e9", "%C3%A9"},  // byte by byte, upper-case hex
      {"\n\t\x7f", "%0A%09%7F"},
      {"\x00"s, "%00"},
      {"!*'();:@$,[]", "%21%2A%27%28%29%3B%3A%40%24%2C%5B%5D"},
      {"Zm9v+/==", "Zm9v%2B%2F%3D%3D"},  // a Base64 report body
  };
  for (const auto& c : cases) EXPECT_EQ(core::FormEscape(c.in), c.want) << c.in;
}

TEST(FormEncode, SortsKeysKeepsValueOrder) {
  struct Case {
    core::FormFields fields;
    std::string want;
  };
  // Fields are sorted by their raw bytes before escaping: "ab" comes before "a\xff", although the
  // escaped "a%FF" would sort ahead of "ab". Equal keys keep the order given, hence b=2 before
  // b=1. Empty keys and values still write their "=".
  const Case cases[] = {
      {{}, ""},
      {{{"host", "web 1"}, {"data", "Zm9v+/=="}}, "data=Zm9v%2B%2F%3D%3D&host=web+1"},
      {{{"b", "2"}, {"a", "1"}, {"b", "1"}, {"a", "2"}}, "a=1&a=2&b=2&b=1"},
      {{{"", ""}}, "="},
      {{{"k", ""}, {"K", "v"}}, "K=v&k="},  // byte order: upper case first
      {{{"a b", "c&d"}}, "a+b=c%26d"},
      {{{"ab", "1"}, {"a", "2"}, {"a\xff", "3"}}, "a=2&ab=1&a%FF=3"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::FormEncode(c.fields), c.want) << c.want;
}

}  // namespace
