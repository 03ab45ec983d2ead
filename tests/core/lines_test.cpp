/*
 * Checks how text is cut into lines, first from strings and then from file descriptors and files.
 * The string splitter is held against literal tables, and its result then serves as the expected
 * value for the descriptor tests, so when both kinds fail, start with the tables. Each reader is
 * drained with Next until it gives nullopt, and only then does its status tell a normal end from a
 * failure. The stop and fail modes are expected to yield the same lines and to differ only in that
 * status.
 */
#include "core/lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "support/sandbox.h"

namespace {

using core::LineLimit;
using core::OverLong;
using Lines = std::vector<std::string>;

TEST(SplitLines, LineEnds) {
  struct Case {
    std::string in;
    Lines want;
  };
  // The case with NUL bytes passes explicit lengths, because a std::string made from a bare
  // literal ends at the first NUL. Its 5 bytes are a, NUL, b, LF, NUL: a line of 3 bytes, then a
  // last line of 1 byte without LF.
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"a", {"a"}},    // a last line without LF counts
      {"a\n", {"a"}},  // but a final LF starts no line
      {"a\nb", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},  // CRLF
      {"a\r\nb", {"a", "b"}},
      {"\r", {""}},  // a lone CR is an empty line
      {"\r\n", {""}},
      {"a\r", {"a"}},        // a CR at the very end is dropped too
      {"a\rb\n", {"a\rb"}},  // a CR inside stays
      {"a\r\r\n", {"a\r"}},  // only one CR is dropped
      {"\r\r", {"\r"}},
      {std::string("a\0b\n\0", 5), {std::string("a\0b", 3), std::string("\0", 1)}},
      {"\xff\xfe\n\xe2\x82\r\n", {"\xff\xfe", "\xe2\x82"}},  // bytes pass through unchanged
  };
  for (const auto& c : cases) {
    const auto got = core::SplitLines(c.in);
    EXPECT_TRUE(got.status.has_value());
    EXPECT_EQ(got.lines, c.want) << testing::PrintToString(c.in);
  }
}

TEST(SplitLines, Limit) {
  // With a limit of 4 a line may hold 3 bytes before its LF, a CR among them.
  struct Case {
    std::string in;
    Lines want;
    bool too_long;
  };
  const Case cases[] = {
      {"abc\n", {"abc"}, false},
      {"abc", {"abc"}, false},
      {"abcd\n", {}, true},
      {"abcd", {}, true},  // a last line without LF: the same rule
      {"ab\r\n", {"ab"}, false},
      {"abc\r\n", {}, true},  // the CR counts
      {"\n\n", {"", ""}, false},
      {"x\nabcd\ny\n", {"x"}, true},  // reading ends there; the lines before stand
      {"x\r\nyy\nabcdefgh", {"x", "yy"}, true},
      {"x\nabc\ndefg", {"x", "abc"}, true},
  };
  for (const auto& c : cases) {
    // With only the size given, the mode is the default one, which cuts the text short and still
    // reports success. A caller in this mode cannot learn from the status that lines were left
    // out.
    const auto stop = core::SplitLines(c.in, {.max_bytes = 4});
    EXPECT_EQ(stop.lines, c.want) << testing::PrintToString(c.in);
    EXPECT_TRUE(stop.status.has_value()) << testing::PrintToString(c.in);

    // Failing mode must keep the same lines as stopping mode, so the lines read before the long
    // one are not lost with the error.
    const auto fail = core::SplitLines(c.in, {.max_bytes = 4, .over_long = OverLong::kFail});
    EXPECT_EQ(fail.lines, c.want) << testing::PrintToString(c.in);
    EXPECT_EQ(fail.status.has_value(), !c.too_long) << testing::PrintToString(c.in);
  }
}

TEST(SplitLines, DefaultLimitIs64KiBWithTheLineEnd) {
  const std::string longest(65535, 'a');
  const std::string too_long(65536, 'b');
  struct Case {
    std::string in;
    std::size_t lines;
    bool too_long;
  };
  // The limit is 65536 bytes. 65535 letters and an LF just fit, as do 65534 letters with CR and
  // LF; 65535 letters with CR and LF make 65537 and do not.
  const Case cases[] = {
      {longest + "\n" + "z\n", 2, false},
      {"z\n" + longest, 2, false},
      {longest.substr(1) + "\r\nz", 2, false},
      {"z\n" + too_long + "\nz\n", 1, true},
      {"z\n" + too_long, 1, true},
      {"z\n" + longest + "\r\n", 1, true},
  };
  for (const auto& c : cases) {
    const auto got = core::SplitLines(c.in, {.over_long = OverLong::kFail});
    EXPECT_EQ(got.lines.size(), c.lines);
    EXPECT_EQ(got.status.has_value(), !c.too_long);
  }
  EXPECT_EQ(core::SplitLines(longest).lines, Lines{longest});
}

TEST(SplitLines, OverLongErrorNamesTheLine) {
  // "a" and "b" take 2 bytes each with their LF, while "long" takes 5 against a limit of 3. The
  // line number in the error counts from 1.
  const auto got = core::SplitLines("a\nb\nlong\n", {.max_bytes = 3, .over_long = OverLong::kFail});
  EXPECT_EQ(got.lines, (Lines{"a", "b"}));
  ASSERT_FALSE(got.status.has_value());
  EXPECT_EQ(got.status.error().text(), "line 3 too long (limit 3 bytes with its line end)");
}

TEST(LineReader, EndsForGood) {
  // "c" would fit the limit of 4, so it shows that the reader does not skip the long line and
  // carry on.
  core::LineReader reader("a\nbbbbbb\nc\n", {.max_bytes = 4});
  EXPECT_EQ(reader.Next(), "a");
  EXPECT_EQ(reader.Next(), std::nullopt);
  EXPECT_EQ(reader.Next(), std::nullopt);  // no line after the over-long one, ever
  EXPECT_TRUE(reader.status().has_value());
}

// A text with empty lines, CRLF, a lone CR, malformed bytes and lines of many lengths around the
// read sizes, so that lines cross the reader's reads and make its buffer grow.
std::string MixedText(int count = 3000) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    // 7919 and 3000 share no factor, so 3000 rounds give each length from 0 to 2999 once, in
    // scattered order: 0, 1919, 838, 2757 and so on.
    const std::size_t length = (static_cast<std::size_t>(i) * 7919u) % 3000u;
    text.append(length, static_cast<char>('a' + i % 26));
    if (i % 5 == 0) text.push_back('\r');
    if (i % 11 == 0) text.append("\xff\r");
    text.push_back('\n');
    if (i % 13 == 0) text.push_back('\n');
  }
  text.append(70000, 'x');  // a long line, and a last line without LF
  text.append("\ntail");
  return text;
}

// Returns a descriptor for an in-memory file, which the caller must close. The checks are EXPECT
// because ASSERT can only be used in functions that return void.
int MemFile(const std::string& content) {
  const int fd = ::memfd_create("lines", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  // Writing left the position at the end of the file, where a reader would find nothing.
  EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  return fd;
}

core::LinesRead ReadAll(core::LineReader& reader) {
  core::LinesRead read;
  while (auto line = reader.Next()) read.lines.emplace_back(*line);
  // Taken after the loop, since nullopt alone does not say whether the text ended, a line was too
  // long or a read failed.
  read.status = reader.status();
  return read;
}

TEST(LineReader, DescriptorReadsAsTheText) {
  const std::string text = MixedText();
  // The limits sit on the edges of the text. Round 1321 of MixedText writes 2999 letters and an
  // LF, so a limit of 2999 ends there and 3000 lets it by. The run of 70000 x needs 70001 with its
  // LF, so only that limit reaches the tail.
  for (std::size_t max : {std::size_t{2999}, std::size_t{3000}, std::size_t{3003},
                          std::size_t{70000}, std::size_t{70001}, core::kDefaultMaxLine}) {
    for (OverLong mode : {OverLong::kStop, OverLong::kFail}) {
      const LineLimit limit{.max_bytes = max, .over_long = mode};
      const auto want = core::SplitLines(text, limit);
      // Each round needs a fresh file, as the previous reader has moved the position of its own.
      const int fd = MemFile(text);
      auto reader = core::LineReader::FromFd(fd, limit);
      const auto got = ReadAll(reader);
      ::close(fd);
      EXPECT_EQ(got.lines, want.lines) << "limit " << max;
      EXPECT_EQ(got.status.has_value(), want.status.has_value()) << "limit " << max;
    }
  }
  // The largest limit reads everything.
  EXPECT_EQ(core::SplitLines(text, {.max_bytes = 70001}).lines.back(), "tail");
}

TEST(LineReader, DescriptorInSmallPieces) {
  // A pipe fed a few bytes at a time: every line arrives in several reads.
  const std::string text = MixedText(600);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The text is larger than a pipe usually holds, so writing it all before reading would block for
  // good. The thread also closes the write end, which is what lets the reader see the end of the
  // text.
  std::thread writer([&] {
    for (std::size_t pos = 0; pos < text.size();) {
      // Pieces run from 1 to 61 bytes depending on the position: 1 byte at 0, 2 at 1, 4 at 3, 8 at
      // 7. The last one is cut to what is left.
      const std::size_t n = std::min<std::size_t>(1 + pos % 61, text.size() - pos);
      if (::write(fds[1], text.data() + pos, n) != static_cast<ssize_t>(n)) break;
      pos += n;
    }
    ::close(fds[1]);
  });
  // The limit must let the longest line through. A reader that stopped early would leave the
  // writer blocked on a full pipe, and the join below would never return.
  auto reader = core::LineReader::FromFd(fds[0], {.max_bytes = 70001});
  const auto got = ReadAll(reader);
  writer.join();
  ::close(fds[0]);
  EXPECT_EQ(got.lines, core::SplitLines(text, {.max_bytes = 70001}).lines);
  EXPECT_TRUE(got.status.has_value());
}

TEST(LineReader, DescriptorFromItsPosition) {
  const int fd = MemFile("skip\nfirst\r\nsecond");
  // Offset 5 is just past "skip" and its LF, so reading must start at the current position and not
  // at the start of the file.
  ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
  auto reader = core::LineReader::FromFd(fd);
  EXPECT_EQ(ReadAll(reader).lines, (Lines{"first", "second"}));
  ::close(fd);
}

TEST(LineReader, ReadErrorsInEitherMode) {
  for (OverLong mode : {OverLong::kStop, OverLong::kFail}) {
    // Stopping mode forgives only long lines; a failed read is an error in both modes. A reader
    // made from a descriptor has no path to put in the message.
    auto bad = core::LineReader::FromFd(-1, {.over_long = mode});
    EXPECT_EQ(bad.Next(), std::nullopt);
    ASSERT_FALSE(bad.status().has_value());
    EXPECT_EQ(bad.status().error().text(), "read: bad file descriptor");

    // A directory opens but cannot be read.
    const auto dir = core::ReadFileLines("/", {.over_long = mode});
    EXPECT_TRUE(dir.lines.empty());
    ASSERT_FALSE(dir.status.has_value());
    EXPECT_EQ(dir.status.error().text(), "read /: is a directory");
  }
}

class ReadFileLinesTest : public sandbox::Test {};

TEST_F(ReadFileLinesTest, File) {
  const std::string path = sandbox::ScratchDir() + "/settings";
  sandbox::WriteFile(path, "A=\"1\"\r\n\nB=\"2\"");
  const auto got = core::ReadFileLines(path);
  EXPECT_EQ(got.lines, (Lines{"A=\"1\"", "", "B=\"2\""}));
  EXPECT_TRUE(got.status.has_value());

  // The first line takes 7 bytes with CR and LF, over the limit of 5. Opening still succeeds,
  // because the limit counts only once Next reads.
  auto reader = core::LineReader::Open(path, {.max_bytes = 5, .over_long = OverLong::kFail});
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->Next(), std::nullopt);
  ASSERT_FALSE(reader->status().has_value());
  EXPECT_EQ(reader->status().error().text(),
            path + ": line 1 too long (limit 5 bytes with its line end)");
}

TEST_F(ReadFileLinesTest, Empty) {
  const std::string path = sandbox::ScratchDir() + "/empty";
  sandbox::WriteFile(path, "");
  const auto got = core::ReadFileLines(path);
  EXPECT_TRUE(got.lines.empty());
  EXPECT_TRUE(got.status.has_value());
}

TEST_F(ReadFileLinesTest, Missing) {
  const std::string path = sandbox::ScratchDir() + "/missing";
  const auto got = core::ReadFileLines(path);
  EXPECT_TRUE(got.lines.empty());
  ASSERT_FALSE(got.status.has_value());
  EXPECT_EQ(got.status.error().text(), "open " + path + ": no such file or directory");
  // Here the failure is in the result of Open itself and there is no reader to ask, while
  // ReadFileLines reports the same failure through its status.
  EXPECT_FALSE(core::LineReader::Open(path).has_value());
}

}  // namespace
