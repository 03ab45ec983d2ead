/*
 * Checks a regular-expression wrapper mostly through tables of pattern, text and expected result,
 * which a loop compiles and runs one row at a time. The expected values pin down leftmost-first
 * matching, the treatment of empty matches, replacement templates, splitting, and bytes that are
 * not valid UTF-8. Search results are views into the searched text, so the tests keep that text in
 * a named variable or table row and copy the views into strings before comparing. Later tests
 * cover quoting of plain text, fixed patterns compiled on first use, copies, and very large
 * generated patterns.
 */
#include "core/regex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using core::Regex;
using core::Span;

Regex Must(std::string_view pattern) {
  auto re = Regex::Compile(pattern);
  if (!re) {
    ADD_FAILURE() << "pattern " << pattern << ": " << re.error().text();
    return *Regex::Compile("$^");
  }
  return *re;
}

// Copies the views into owned strings, so that they compare with, and print like, the expected
// lists. The text behind the views must still be alive here; an unset group comes out as "".
std::vector<std::string> Texts(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

// Results that view into a temporary string would dangle, so such calls do not compile.
template <class R>
concept FindsInTemporary = requires(const R& re) {
  // The call sits in a requires-expression on a template parameter, so a rejected overload makes
  // the concept false instead of stopping the build.
  re.Find(std::string("x"));
};
// Breaks the build, not a test run, if Find ever starts to accept a temporary string.
static_assert(!FindsInTemporary<Regex>);

TEST(RegexCompile, InvalidPatternIsAValueAndPrintsNothing) {
  // Broken syntax stands next to constructs this engine refuses: backreferences such as "(a)\1", a
  // repeat count of 1001, reused or malformed group names, and patterns that are not valid UTF-8.
  const std::vector<std::string> patterns = {
      "(abc", "abc)", "a**",       "[z-a]",      "x{1001}",          "\\8",   "(a)\\1",
      "\\Z",  "*",    "[[:foo:]]", "(?P<a-b>x)", "(?P<a>x)(?P<a>y)", "a\xff", "(?P<>x)",
      "a\xed\xa0\x80", "[\xed\xbf\xbf]",  // an encoded surrogate is no character here either
  };
  for (const auto& pattern : patterns) {
    testing::internal::CaptureStderr();
    auto re = Regex::Compile(pattern);
    // The capture ends before the assertions, because ASSERT_FALSE leaves the test on failure and
    // would otherwise leave stderr redirected.
    std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(re.has_value()) << pattern;
    EXPECT_NE(re.error().text().find("invalid regular expression"), std::string::npos)
        << re.error().text();
    EXPECT_EQ(printed, "") << pattern;
  }
  // The message has to name the offending group, not just say that the pattern is bad.
  auto re = Regex::Compile("(?P<a>x)(?P<a>y)");
  EXPECT_NE(re.error().text().find("duplicate capture group name a"), std::string::npos)
      << re.error().text();
}

TEST(RegexMatch, SyntaxAndFlags) {
  struct Case {
    std::string pattern, text;
    // nullopt means no match at all, while "" means a match of length zero, as for "a*?" on "aaa",
    // where the lazy star settles for nothing.
    std::optional<std::string> found;
  };
  const std::vector<Case> cases = {
      // Leftmost-first: the first alternative that matches wins, not the longest.
      {"a|ab", "ab", "a"},
      {"(a+?)(b*)", "aabb", "a"},
      {"(a|ab)(c|bcd)", "abcd", "abcd"},
      {"(a|ab)c*", "abc", "a"},
      {"a*?", "aaa", ""},
      // ^ and $ are the ends of the text unless (?m); $ does not match before a final line feed.
      {"^b", "a\nb", std::nullopt},
      {"(?m)^b", "a\nb", "b"},
      {"a$", "a\n", std::nullopt},
      {"(?m)a$", "a\nb", "a"},
      // "." crosses a line feed only with (?s).
      {"a.b", "a\nb", std::nullopt},
      {"(?s)a.b", "a\nb", "a\nb"},
      {"(?s)http.*{.*include (.*);.*}", "http {\n include x;\n}", "http {\n include x;\n}"},
      {"http.*{.*include (.*);.*}", "http {\n include x;\n}", std::nullopt},
      {"(?i)hello", "say HeLLo", "HeLLo"},
      {"(?i:a)B", "Ab AB", "AB"},
      // \d, \s, \w and \b are ASCII; classes and escapes of the usual syntax.
      {"\\d+", "\xd9\xa1\xd9\xa2 42", "42"},
      {"\\bfoo\\b", "afoo foo", "foo"},
      {"\\033\\[\\d;\\d\\dm", "x\x1b[1;31my", "\x1b[1;31m"},
      {"[a-zA-Z0-9-_/?!@#$%^&*():]*\\|:\\|", "b-1/x|:|y", "b-1/x|:|"},
      {"\\/etc\\/", "/etc/x", "/etc/"},
      {"\\pL+", "1\xc3\xa9t\xc3\xa9!", "\xc3\xa9t\xc3\xa9"},
      {"\\Qa.b\\E", "axb a.b", "a.b"},
      {"x*", "", ""},
      {"", "abc", ""},
  };
  for (const auto& c : cases) {
    Regex re = Must(c.pattern);
    auto found = re.Find(c.text);
    EXPECT_EQ(found.has_value(), c.found.has_value()) << c.pattern;
    // Match has to agree with Find on whether there is a match, including for empty ones.
    EXPECT_EQ(re.Match(c.text), c.found.has_value()) << c.pattern;
    // The expectations above do not stop the test, so both optionals are checked before either is
    // dereferenced.
    if (found && c.found) {
      EXPECT_EQ(std::string(*found), *c.found) << c.pattern;
    }
  }
}

TEST(RegexSubmatch, GroupsIndexesAndNames) {
  // Two named groups and an unnamed optional one, so that names, numbers and unset groups can be
  // checked on one pattern.
  Regex re = Must("(?P<key>\\w+)=(?P<value>\\w*)(x)?");
  EXPECT_EQ(re.NumGroups(), 3);
  // The list is one longer than NumGroups(), because entry 0 stands for the whole match. Unnamed
  // groups have an empty name.
  EXPECT_EQ(re.GroupNames(), (std::vector<std::string>{"", "key", "value", ""}));
  EXPECT_EQ(re.GroupIndex("value"), 2);
  // "x" is text inside the third group, not its name. The empty name is not found either, although
  // unnamed groups are listed with it.
  EXPECT_EQ(re.GroupIndex("x"), -1);
  EXPECT_EQ(re.GroupIndex(""), -1);

  // Spans are half-open byte offsets: in "> k=v" the match starts at 2, "k" is {2, 3} and "v" is
  // {4, 5}.
  std::string text = "> k=v";
  EXPECT_EQ(Texts(re.FindSubmatch(text)), (std::vector<std::string>{"k=v", "k", "v", ""}));
  // The unset third group and a group that matched nothing differ only in the index form.
  EXPECT_EQ(re.FindSubmatchIndex(text), (std::vector<Span>{{2, 5}, {2, 3}, {4, 5}, {-1, -1}}));
  // Here \w* takes part but matches nothing, giving {2, 2}, which counts as matched; the third
  // group takes no part and gives {-1, -1}.
  text = "k= ";
  EXPECT_EQ(re.FindSubmatchIndex(text), (std::vector<Span>{{0, 2}, {0, 1}, {2, 2}, {-1, -1}}));
  EXPECT_FALSE(re.FindSubmatchIndex(text)[3].matched());
  EXPECT_TRUE(re.FindSubmatchIndex(text)[2].matched());

  text = "no match here";
  EXPECT_TRUE(re.FindSubmatch(text).empty());
  EXPECT_TRUE(re.FindSubmatchIndex(text).empty());

  // Only the second alternative fits, so group 1 stays unset. Group numbers follow the pattern,
  // which is why "bar" is still group 2.
  Regex alternatives = Must("(foo)|(bar)baz");
  text = "barbazbla";
  EXPECT_EQ(Texts(alternatives.FindSubmatch(text)),
            (std::vector<std::string>{"barbaz", "", "bar"}));
  EXPECT_EQ(alternatives.FindSubmatchIndex(text), (std::vector<Span>{{0, 6}, {-1, -1}, {0, 3}}));

  // A repeated group keeps its last repetition; more groups than fit in a small buffer work too.
  text = "abc";
  EXPECT_EQ(Texts(Must("(\\w)+").FindSubmatch(text)), (std::vector<std::string>{"abc", "c"}));
  std::string many_pattern, many_text;
  for (int i = 0; i < 20; ++i) {
    many_pattern += "(.)";
    many_text += static_cast<char>('a' + i);
  }
  // The Regex is a temporary that is gone after this statement, so the views must refer to
  // many_text and not to the Regex. There are 21 entries, the whole match plus 20 groups, and the
  // last is 'a' + 19 = 't'.
  auto many = Must(many_pattern).FindSubmatch(many_text);
  ASSERT_EQ(many.size(), 21u);
  EXPECT_EQ(many[20], "t");

  // Each match of all matches carries its groups.
  text = "a=1 b= c=3";
  // The digit is optional, so "b=" is a match with an unset second group, and its entry still has
  // all three elements.
  auto all = Must("(\\w)=(\\d)?").FindAllSubmatch(text, -1);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(Texts(all[1]), (std::vector<std::string>{"b=", "b", ""}));
  EXPECT_EQ(Texts(all[2]), (std::vector<std::string>{"c=3", "c", "3"}));
  EXPECT_EQ(Must("(\\w)=(\\d)?").FindAllSubmatch(text, 1).size(), 1u);
}

TEST(RegexFindAll, SuccessiveMatchesAndEmptyMatchRules) {
  struct Case {
    std::string pattern, text;
    // The limit on the number of matches: a negative value means all of them and 0 means none.
    int n;
    std::vector<std::string> found;
  };
  // In "baaac" the pattern "a*" matches empty at 0, "aaa" from 1 to 4, and empty at 5. In the text
  // with the two-byte character there are five characters and so six empty matches, not seven as
  // stepping by bytes would give.
  const std::vector<Case> cases = {
      // The empty match at 4 starts where "aaa" ended and is skipped.
      {"a*", "baaac", -1, {"", "aaa", ""}},
      {"a*", "baaac", 2, {"", "aaa"}},
      {"a*", "baaac", 0, {}},
      {"", "abc", -1, {"", "", "", ""}},
      {"a.", "paranormal", -1, {"ar", "an", "al"}},
      {"a.", "paranormal", 2, {"ar", "an"}},
      {"a.", "none", -1, {}},
      {"aa", "aaaaa", -1, {"aa", "aa"}},  // no overlap
      // After an empty match the search steps over a whole character.
      {"x*", "h\xc3\xa9llo", -1, {"", "", "", "", "", ""}},
      {"\\b", "ab cd", -1, {"", "", "", ""}},
      {"(?m)$", "a\nb", -1, {"", ""}},
      {"$", "abc", -1, {""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Texts(Must(c.pattern).FindAll(c.text, c.n)), c.found)
        << c.pattern << " in " << c.text;
  }
}

// Checks how "$name" and "${name}" expand in a replacement. Without braces the name is the longest
// run of letters, digits and underscores, so "$1W" asks for a group "1W" and braces are needed to
// put a letter after group 1.
TEST(RegexReplace, TemplateExpansion) {
  struct Case {
    std::string pattern, text, replacement, result;
  };
  // For "${1}W" the text "-ab-axxb-" has two matches whose group 1 is "" and then "xx", giving
  // "-W-xxW-". An unknown group expands to nothing, whereas a "$" that starts no well-formed
  // reference stays in the output as it is.
  const std::vector<Case> cases = {
      {"a(x*)b", "-ab-axxb-", "T", "-T-T-"},
      {"a(x*)b", "-ab-axxb-", "$1", "--xx-"},
      {"a(x*)b", "-ab-axxb-", "$1W", "---"},  // the group named "1W"
      {"a(x*)b", "-ab-axxb-", "${1}W", "-W-xxW-"},
      {"a(x*)b", "-ab-axxb-", "$1-$1", "---xx-xx-"},
      {"a(x*)b", "-ab-axxb-", "$0", "-ab-axxb-"},
      {"a(x*)b", "-ab-axxb-", "${0}$0", "-abab-axxbaxxb-"},
      {"a(x*)b", "-ab-axxb-", "$$1", "-$1-$1-"},
      {"a(x*)b", "-ab-axxb-", "$$$1", "-$-$xx-"},
      {"a(x*)b", "-ab-axxb-", "$", "-$-$-"},
      {"a(x*)b", "-ab-axxb-", "$x$", "-$-$-"},
      {"a(x*)b", "-ab-axxb-", "$.", "-$.-$.-"},
      {"a(x*)b", "-ab-axxb-", "${1", "-${1-${1-"},
      {"a(x*)b", "-ab-axxb-", "${}", "-${}-${}-"},
      {"a(x*)b", "-ab-axxb-", "${1 }", "-${1 }-${1 }-"},
      {"a(x*)b", "-ab-axxb-", "$2", "---"},          // no such group
      {"a(x*)b", "-ab-axxb-", "$01", "---"},         // a leading zero makes a name
      {"a(x*)b", "-ab-axxb-", "$1\xc3\xa9", "---"},  // a letter continues the name
      {"a(x*)b", "-ab-axxb-", "$1\xd9\xa3", "---"},  // so does a decimal digit of any script
      {"a(x*)b", "-ab-axxb-", "$1\xe2\x82\xac",
       "-\xe2\x82\xac-xx\xe2\x82\xac-"},                   // a symbol ends it
      {"a(x*)b", "-ab-axxb-", "$1\xff", "-\xff-xx\xff-"},  // so does a stray byte
      {"a(x*)b", "-ab-axxb-", "\\1", "-\\1-\\1-"},         // a backslash is not special
      {"a(x*)b", "-ab-axxb-", "$10000000000", "---"},
      // Names.
      {"a(?P<1W>x*)b", "-ab-axxb-", "$1W", "--xx-"},
      {"(?P<word>\\w+)@(?P<host_1>\\w+)", "me@here, you@there", "$host_1:$word",
       "here:me, there:you"},
      {"(?P<word>\\w+)@(?P<host_1>\\w+)", "me@here, you@there", "${word}s", "mes, yous"},
      {"(?P<word>\\w+)@(?P<host_1>\\w+)", "me@here, you@there", "$words", ", "},
      {"(?P<word>\\w+)@(?P<host_1>\\w+)", "me@here, you@there", "$word.x", "me.x, you.x"},
      // A group that took no part gives nothing.
      {"(a)|(b)", "ab", "[$1$2]", "[a][b]"},
      // No match: the text unchanged.
      {"z(.)", "abc", "$1", "abc"},
      // Greedy groups keep the rest of the line around the removed sequences.
      {"(.*)\\033\\[\\d;\\d\\dm(.*)\\033\\[\\dm(.*)",
       "x\x1b[1;31mA\x1b[0m y \x1b[1;32mB\x1b[0m z\nq", "$1$2$3", "x\x1b[1;31mA\x1b[0m y B z\nq"},
      {"^([0-9\\.]*).*", "18.0.59 Update #2\nmore", "$1", "18.0.59\nmore"},
      {"TraceEnable (.*)", "#TraceEnable On\nTraceEnable Off\n", "TraceEnable off",
       "#TraceEnable off\nTraceEnable off\n"},
  };
  for (const auto& c : cases) {
    // The text outside the matches must come through unchanged, so the whole result is compared,
    // not just the replacements.
    EXPECT_EQ(Must(c.pattern).ReplaceAll(c.text, c.replacement), c.result)
        << c.pattern << " / " << c.replacement;
  }
}

TEST(RegexReplace, EmptyMatchRules) {
  struct Case {
    std::string pattern, text, replacement, result;
  };
  // With "a*" on "baaac", the empty match at 0 and "aaa" are replaced, the empty match at 4 is
  // skipped because it touches "aaa", and the one at 5 is replaced: "-b-c-". With "a|" on "xay"
  // the empty match right after "a" is skipped in the same way.
  const std::vector<Case> cases = {
      {"a*", "baaac", "-", "-b-c-"},
      {"", "abc", "-", "-a-b-c-"},
      {"a*", "", "-", "-"},
      {"b*", "abc", "X", "XaXcX"},
      {"x*", "h\xc3\xa9llo", "-", "-h-\xc3\xa9-l-l-o-"},
      {"\\b", "ab cd", "|", "|ab| |cd|"},
      {"(?m)^", "a\nb", "> ", "> a\n> b"},
      {"(?m)$", "a\nb", ";", "a;\nb;"},
      {"a|", "xay", "-", "-x-y-"},
  };
  for (const auto& c : cases) {
    Regex re = Must(c.pattern);
    EXPECT_EQ(re.ReplaceAll(c.text, c.replacement), c.result) << c.pattern;
    // No replacement in this table contains a "$", so the template and the literal form must give
    // the same result.
    EXPECT_EQ(re.ReplaceAllLiteral(c.text, c.replacement), c.result) << c.pattern;
  }
}

TEST(RegexReplace, LiteralAndFunction) {
  Regex re = Must("a(x*)b");
  // The literal form copies "$" signs as they are, and even "$$" stays two characters.
  EXPECT_EQ(re.ReplaceAllLiteral("-ab-axxb-", "$1${1}$$"), "-$1${1}$$-$1${1}$$-");
  EXPECT_EQ(re.ReplaceAllLiteral("-ab-axxb-", ""), "---");

  std::vector<std::string> seen;
  // Records its arguments as well as building the replacement, so the test can check which matches
  // the function was called for.
  auto bracket = [&](std::string_view match) {
    seen.emplace_back(match);
    return "<" + std::string(match) + ">";
  };
  EXPECT_EQ(re.ReplaceAllFunc("-ab-axxb-", bracket), "-<ab>-<axxb>-");
  // The calls for "ab" and "axxb" are dropped, so that the list below holds just those of the next
  // replacement.
  seen.clear();
  EXPECT_EQ(Must("a*").ReplaceAllFunc("baaac", bracket), "<>b<aaa>c<>");
  // Three calls, not four: the function is not called for the empty match at 4 that is skipped.
  EXPECT_EQ(seen, (std::vector<std::string>{"", "aaa", ""}));
}

TEST(RegexSplit, PiecesAndLimits) {
  struct Case {
    std::string pattern, text;
    // The greatest number of pieces: 0 gives none, a negative value sets no limit, and with a
    // positive one the last piece is the rest of the text, separators included.
    int n;
    std::vector<std::string> pieces;
  };
  // With "a*" and a limit of 5, the separators are "a", "aa", "a" and an empty match between the
  // two "c"s; the rest, "cadaaae", stays whole. An empty match at the start or end adds no empty
  // piece, as "" on "abc" shows, while a real separator there does. For an empty text, the empty
  // pattern gives no pieces but "," gives one empty piece.
  const std::vector<Case> cases = {
      {"a", "banana", 0, {}},
      {"a", "banana", -1, {"b", "n", "n", ""}},
      {"a", "apple", -1, {"", "pple"}},
      {"z+", "pizza", -1, {"pi", "a"}},
      {"z+", "pizza", 1, {"pizza"}},
      {"z+", "pizza", 2, {"pi", "a"}},
      {",", "a,b,c", 2, {"a", "b,c"}},
      {",", "a,b,", -1, {"a", "b", ""}},
      {"a*", "abaabaccadaaae", 5, {"", "b", "b", "c", "cadaaae"}},
      {"", "abc", -1, {"a", "b", "c"}},
      {"", "h\xc3\xa9", -1, {"h", "\xc3\xa9"}},
      {"", "", -1, {}},
      {",", "", -1, {""}},
      {"x*", "", -1, {""}},
      {"$", "abc", -1, {"abc"}},
      {"\\s+", "  a b  ", -1, {"", "a", "b", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Texts(Must(c.pattern).Split(c.text, c.n)), c.pieces)
        << "split " << c.text << " at " << c.pattern << " n=" << c.n;
  }
}

// A byte that belongs to no well-formed character is matched as one U+FFFD, yet the results must
// hold the original byte and count it as one.
TEST(RegexInvalidUtf8, StrayBytesAreCharactersAndResultsKeepTheBytes) {
  struct Case {
    std::string pattern, text;
    std::optional<std::string> found;
  };
  const std::vector<Case> cases = {
      {"(.*)",
       "a\xff"
       "b\nc",
       "a\xff"
       "b"},
      {"[^x]+", "\xff\xfe", "\xff\xfe"},
      {"\\x{FFFD}",
       "a\xff"
       "b",
       "\xff"},
      {"\\x{FFFD}", "a\xef\xbf\xbd", "\xef\xbf\xbd"},
      {"^..$", "\xe2\x82", "\xe2\x82"},           // a cut-off sequence: one character per byte
      {"^...$", "\xed\xa0\x80", "\xed\xa0\x80"},  // an encoded surrogate
      {"^..$", "\xc0\x80", "\xc0\x80"},           // an overlong form
      {"^.$", "\xf4\x90\x80\x80", std::nullopt},  // above U+10FFFF: four characters
      {"b",
       "\xff\xff"
       "b",
       "b"},
  };
  for (const auto& c : cases) {
    Regex re = Must(c.pattern);
    auto found = re.Find(c.text);
    // This has to stop the test on a mismatch, since the comparison below dereferences c.found
    // after checking only found.
    ASSERT_EQ(found.has_value(), c.found.has_value()) << c.pattern;
    if (found) {
      EXPECT_EQ(std::string(*found), *c.found) << c.pattern;
    }
  }

  std::string text =
      "\xff\xff"
      "b\xfe";
  // Offsets count bytes of the caller's text. If they came from a copy with each stray byte
  // written as the three-byte U+FFFD, "b" would be at 6 instead of 2.
  EXPECT_EQ(Must("b").FindSubmatchIndex(text), (std::vector<Span>{{2, 3}}));
  EXPECT_EQ(Must("(.)$").FindSubmatchIndex(text), (std::vector<Span>{{3, 4}, {3, 4}}));
  // The stray byte is stepped over as one character, so three characters give four empty matches.
  EXPECT_EQ(Must("x*").ReplaceAll("a\xff"
                                  "b",
                                  "-"),
            "-a-\xff-b-");
  // Group text is taken from the input, so "\xff" comes back as that byte and not as an encoded
  // U+FFFD.
  EXPECT_EQ(Must("(.)").ReplaceAll("\xff\xc3\xa9", "[$1]"), "[\xff][\xc3\xa9]");
  text = "\xff,\xfe";
  EXPECT_EQ(Texts(Must(",").Split(text, -1)), (std::vector<std::string>{"\xff", "\xfe"}));
}

// Random bytes (ASCII, stray bytes, well-formed and cut-off characters): nothing crashes, every
// match lies inside the text, and replacing each match by itself gives the text back.
TEST(RegexInvalidUtf8, RandomBytesNeverBreakTheRules) {
  // The fixed seed makes the sequence of texts the same in each run, so a failure can be repeated.
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // A linear congruential generator modulo 2^64 has low bits with short periods, so only the
    // upper 31 bits are used.
    return static_cast<unsigned>(state >> 33);
  };
  // Neighbouring pieces can join into one character: "\xc3" followed by "\x80" is well formed.
  // That is why characters are counted on the finished text below and not per piece.
  const std::vector<std::string> pieces = {"a",
                                           "b",
                                           "\n",
                                           " ",
                                           "\xff",
                                           "\x80",
                                           "\xc3\xa9",
                                           "\xc3",
                                           "\xe2\x82\xac",
                                           "\xe2\x82",
                                           "\xf0\x9f\x98\x80",
                                           "\xed\xa0\x80",
                                           "\xef\xbf\xbd",
                                           std::string(1, '\0')};
  // A mix of patterns that match single characters, single bytes (\C), longer runs and empty
  // strings, so the checks below also meet the rules for empty matches.
  const std::vector<std::string> patterns = {".",        "(.)(.)?", "x*", "\\b",   "[^a]+",
                                             "(?s).{2}", "\\C",     "a|", "(?m)^", "\\x{FFFD}+"};
  std::vector<Regex> compiled;
  for (const auto& p : patterns) compiled.push_back(Must(p));
  Regex dot = Must(".");
  for (int round = 0; round < 300; ++round) {
    std::string text;
    size_t characters = 0;  // what "." should find: every character but the line feed
    // Up to 23 pieces; with 0 the text is empty, which has to satisfy the same rules.
    for (unsigned k = next() % 24; k > 0; --k) {
      const std::string& piece = pieces[next() % pieces.size()];
      text += piece;
    }
    // Count characters the way the rules define them.
    for (size_t i = 0; i < text.size();) {
      // A plain char may be signed, and then bytes from 0x80 up would compare as negative numbers.
      auto c = static_cast<unsigned char>(text[i]);
      size_t len = 1;
      // Tells whether the byte j places after the lead byte exists and lies in the allowed range.
      // The bounds test comes first, so a sequence cut off at the end of the text is not read
      // past.
      auto tail = [&](size_t j, unsigned lo = 0x80, unsigned hi = 0xBF) {
        return i + j < text.size() && static_cast<unsigned char>(text[i + j]) >= lo &&
               static_cast<unsigned char>(text[i + j]) <= hi;
      };
      if (c >= 0xC2 && c <= 0xDF && tail(1)) len = 2;
      // Just the lead bytes that occur in pieces have a branch; a new piece with another one needs
      // its own. 0xED has none on purpose: it is followed by 0xA0 here, an encoded surrogate,
      // which counts as three characters.
      if (c == 0xE2 && tail(1) && tail(2)) len = 3;
      if (c == 0xEF && tail(1) && tail(2)) len = 3;
      // After 0xF0 the second byte starts at 0x90, since a lower one would be an overlong form.
      if (c == 0xF0 && tail(1, 0x90) && tail(2) && tail(3)) len = 4;
      if (c != '\n') ++characters;
      i += len;
    }
    EXPECT_EQ(dot.FindAll(text, -1).size(), characters);
    for (const Regex& re : compiled) {
      // Besides the matches, this checks the text between them: a byte lost or repeated around an
      // empty match would show up here.
      EXPECT_EQ(re.ReplaceAll(text, "$0"), text) << re.pattern();
      std::ptrdiff_t last = 0;
      for (const auto& match : re.FindAllSubmatch(text, -1)) {
        ASSERT_FALSE(match.empty());
        // This subtraction needs the view to point into text even when the match is empty.
        auto begin = match[0].data() - text.data();
        EXPECT_GE(begin, last) << re.pattern();
        EXPECT_LE(begin + static_cast<std::ptrdiff_t>(match[0].size()),
                  static_cast<std::ptrdiff_t>(text.size()));
        // The end of this match is the lower bound for the next, so matches may touch but not
        // overlap or go backwards.
        last = begin + static_cast<std::ptrdiff_t>(match[0].size());
      }
      std::string joined;
      for (auto piece : re.Split(text, -1)) joined += piece;
      // The separators are missing from the pieces, so the total can be shorter than the text, but
      // not longer.
      EXPECT_LE(joined.size(), text.size());
    }
  }
}

// Characters without a special meaning outside a class, such as "-", "/" and "#", must stay
// unescaped.
TEST(RegexQuoteMeta, EscapesExactlyTheSpecialCharacters) {
  EXPECT_EQ(core::QuoteMeta("\\.+*?()|[]{}^$"), "\\\\\\.\\+\\*\\?\\(\\)\\|\\[\\]\\{\\}\\^\\$");
  EXPECT_EQ(core::QuoteMeta("1.5-2.0?"), "1\\.5-2\\.0\\?");
  EXPECT_EQ(core::QuoteMeta("/var/www/a-b_c d#e,f:g=h!~`'\"<>%&@"),
            "/var/www/a-b_c d#e,f:g=h!~`'\"<>%&@");
  EXPECT_EQ(core::QuoteMeta(""), "");
}

TEST(RegexQuoteMeta, QuotedTextMatchesExactlyItself) {
  std::string ascii;
  // Starts at 1; the zero byte has its own entry below, where the length 8 is given because a
  // plain literal would end at the zero.
  for (int c = 1; c < 128; ++c) ascii += static_cast<char>(c);
  const std::vector<std::string> texts = {
      ascii,
      "/etc/httpd/conf.d/*.conf",
      "C:\\Windows\\System32",
      "(?i)ABC",
      "a|b",
      "x{2}",
      "\\Q\\E",
      "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
      std::string("nul\0byte", 8),
      "",
      // Bytes that are no character, searched as U+FFFD each: an encoded surrogate, a stray
      // byte, a cut-off sequence, beyond U+10FFFF.
      "\xed\xa0\x80",
      "a\xed\xbf\xbf.z",
      "\xff(\x80)",
      "caf\xc3",
      "\xf4\x90\x80\x80",
  };
  for (const auto& text : texts) {
    // The anchors force the quoted pattern to cover the whole text, while the unanchored one below
    // must pick the text out of a longer one.
    auto re = Regex::Compile("^(?:" + core::QuoteMeta(text) + ")$");
    ASSERT_TRUE(re.has_value()) << text << ": " << re.error().text();
    EXPECT_TRUE(re->Match(text)) << text;
    auto inside = Regex::Compile(core::QuoteMeta(text));
    ASSERT_TRUE(inside.has_value()) << text;
    // Kept in a variable because found is a view into it.
    const std::string longer = "<" + text + ">";
    auto found = inside->Find(longer);
    ASSERT_TRUE(found.has_value()) << text;
    EXPECT_EQ(*found, text);
  }
  // Three bytes that form no character become three escapes, matching the rule that each such byte
  // is searched as one U+FFFD.
  EXPECT_EQ(core::QuoteMeta("a\xed\xa0\x80."), "a\\x{FFFD}\\x{FFFD}\\x{FFFD}\\.");
  // Once quoted, "(?i)" is ordinary text and no longer switches off case.
  EXPECT_FALSE(Must("^" + core::QuoteMeta("(?i)ABC") + "$").Match("(?i)abc"));
  EXPECT_FALSE(Must("^" + core::QuoteMeta("a|b") + "$").Match("a"));
  EXPECT_FALSE(Must(core::QuoteMeta("a.c")).Match("abc"));
  // Joined alternatives of quoted texts match each text and nothing else.
  Regex either =
      Must("^(?:" + core::QuoteMeta("/srv/a+b") + "|" + core::QuoteMeta("/srv/[x]") + ")$");
  EXPECT_TRUE(either.Match("/srv/a+b"));
  EXPECT_TRUE(either.Match("/srv/[x]"));
  // Unquoted, "a+b" would match "aab" and "[x]" would match "x", so these two show that the
  // quoting survives the joining.
  EXPECT_FALSE(either.Match("/srv/aab"));
  EXPECT_FALSE(either.Match("/srv/x"));
}

// constinit guarantees that no code runs at program start for this object, so it does not depend
// on the order in which globals are initialised.
constinit const core::ConstRegex kSettingLine("^([a-zA-Z0-9_]*)=\"(.*?)\"$");
// Not compiled until it is used, so the bad pattern can sit here without stopping the other tests.
constinit const core::ConstRegex kBadFixedPattern("(unclosed");

TEST(RegexConstDeathTest, InvalidFixedPatternAbortsOnFirstUse) {
  // EXPECT_DEATH runs the statement in a child process, so the abort does not end the test
  // program; the message on stderr must include the pattern.
  EXPECT_DEATH(kBadFixedPattern.get(), "fixed pattern does not compile.*unclosed");
}

TEST(RegexConst, CompiledOnceAndShared) {
  // The value contains quotes itself. Although (.*?) is lazy, the closing quote must be followed
  // by the end of the text, so the group extends to the last quote.
  std::string line = "NAME=\"a \"quoted\" value\"";
  auto groups = kSettingLine->FindSubmatch(line);
  EXPECT_EQ(Texts(groups), (std::vector<std::string>{line, "NAME", "a \"quoted\" value"}));
  EXPECT_EQ(&*kSettingLine, &kSettingLine.get());

  // Not used before the threads start, so the eight of them may meet at the first compilation.
  static const core::ConstRegex local("(\\d+)");
  std::vector<const Regex*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes only its own element, so no lock is needed; i is captured by value
    // because the loop goes on changing it.
    threads.emplace_back([&seen, i] { seen[i] = &local.get(); });
  }
  // The results may be read only after all threads have finished.
  for (auto& t : threads) t.join();
  for (const Regex* re : seen) EXPECT_EQ(re, seen[0]);
  EXPECT_EQ(local->ReplaceAll("a1b22", "<$1>"), "a<1>b<22>");
}

TEST(RegexValue, CopiesShareTheCompiledPattern) {
  std::optional<Regex> original = Must("(?P<n>\\d+)");
  Regex copy = *original;
  // Destroys the original, so the copy has to keep the compiled pattern and its group names alive.
  original.reset();
  EXPECT_EQ(copy.pattern(), "(?P<n>\\d+)");
  EXPECT_EQ(copy.ReplaceAll("x12y", "[${n}]"), "x[12]y");
}

// A pattern built from data: an alternation of 100,000 addresses.
TEST(RegexCompileGenerated, HundredThousandAddresses) {
  std::uint64_t state = 42;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(state >> 33);
  };
  std::vector<std::string> addresses;
  std::string pattern = "\\b(?:";
  for (int i = 0; i < 100000; ++i) {
    std::string a = std::to_string(next() % 256) + "." + std::to_string(next() % 256) + "." +
                    std::to_string(next() % 256) + "." + std::to_string(next() % 256);
    if (i > 0) pattern += "|";
    pattern += core::QuoteMeta(a);
    // Keeps four samples, at 0, 25000, 50000 and 75000, spread over the alternation.
    if (i % 25000 == 0) addresses.push_back(a);
  }
  pattern += ")\\b";
  // Beyond what a hand-written pattern may take.
  auto small = Regex::Compile(pattern);
  ASSERT_FALSE(small.has_value());
  EXPECT_NE(small.error().text().find("pattern too large"), std::string::npos);

  auto re = Regex::CompileGenerated(pattern);
  // The message is cut to 200 characters in case it repeats the huge pattern.
  ASSERT_TRUE(re.has_value()) << re.error().text().substr(0, 200);
  for (const auto& a : addresses) {
    const std::string line = "client " + a + " denied";
    auto found = re->Find(line);
    ASSERT_TRUE(found.has_value()) << a;
    EXPECT_EQ(*found, a);
  }
  // The generated numbers end at 255, and the leading boundary prevents a match from starting at
  // the "56" inside "256".
  EXPECT_FALSE(re->Match("client 256.1.1.1 denied"));
}

}  // namespace
