/*
 * Pins down the exact results of the core text helpers: trimming and splitting, strict integer
 * parsing, padding, quoting, default forms and durations. The tests share no state, so their order
 * does not matter. A typical test builds a local table of inputs and wanted texts, and one loop
 * feeds the rows to the helper. Many rows mix whole UTF-8 characters with malformed bytes, to fix
 * how a helper steps over bytes that form no character. Module and its AppendDefaultForm show how
 * a type from outside core takes part in the default form.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(TrimSpace, Cases) {
  struct Case {
    std::string in, want;
  };
  // Trimming works on whole characters from both ends. U+3000 is the bytes E3 80 80, so in "x
  // \xe3\x80" the last two bytes form no character, trimming stops there, and the blank before
  // them stays too. In "\xe2\xc2\xa0" the end C2 A0 is a whole no-break space and goes, while the
  // lone E2 stays.
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\r\nline\r\n", "line"},
      {"\u00a0x\u3000", "x"},              // no-break and ideographic space
      {"\u2000\u200ax\u2028\u2029", "x"},  // the U+2000 block and the separators
      {"\u0085x\u202f\u205f", "x"},
      {"\u1680x", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is no white space
      {"\ufeffx", "\ufeffx"},
      {"\u180ex", "\u180ex"},
      {" \xff ", "\xff"},            // a malformed byte stops trimming and stays
      {" \xc2 ", "\xc2"},            // a truncated sequence too
      {"x \xe3\x80", "x \xe3\x80"},  // a truncated U+3000 at the end is not white space
      {"\xe2\xc2\xa0", "\xe2"},      // a stray lead byte before a whole no-break space
      {"a\x80\u00a0", "a\x80"},
  };
  // The input is printed quoted because white space and broken bytes would be unreadable in the
  // failure message.
  for (const auto& c : cases) EXPECT_EQ(core::TrimSpace(c.in), c.want) << core::Quote(c.in);
}

TEST(Fields, Cases) {
  struct Case {
    std::string in;
    std::vector<std::string> want;
  };
  // A run of white space of any length is one separator, and edges yield no empty field, so blank
  // text gives an empty list, not a list with one empty text. In "x\xc2 y" the lead byte C2 must
  // not swallow the blank after it: the blank still separates.
  const Case cases[] = {
      {"", {}},
      {" \t ", {}},
      {"a", {"a"}},
      {"  tcp  0 0\t127.0.0.1:22 \n", {"tcp", "0", "0", "127.0.0.1:22"}},
      {"a\u00a0b\u3000c", {"a", "b", "c"}},
      {"a\u200bb", {"a\u200bb"}},
      {"\xff \xfe", {"\xff", "\xfe"}},
      {"x\xc2 y", {"x\xc2", "y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(core::Fields(c.in), c.want) << core::Quote(c.in);
}

TEST(ParseInt64, Accepts) {
  struct Case {
    std::string in;
    std::int64_t want;
  };
  // The minimum has a magnitude one above the maximum, so a parser that first builds the positive
  // value in 64 signed bits would overflow on it. The row with many leading zeros shows that the
  // value counts, not the number of digits.
  const Case cases[] = {
      {"0", 0},
      {"+0", 0},
      {"-0", 0},
      {"007", 7},
      {"-42", -42},
      {"+42", 42},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"00000000000000000000009223372036854775807", std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) {
    auto got = core::ParseInt64(c.in);
    // Stops the test before the value is read, since a failed result holds none.
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(ParseInt64, Rejects) {
  struct Case {
    std::string in;
    std::string error;
  };
  const Case cases[] = {
      {"", R"(parsing "": not a decimal integer)"},
      {"+", R"(parsing "+": not a decimal integer)"},
      {"-", R"(parsing "-": not a decimal integer)"},
      {" 7", R"(parsing " 7": not a decimal integer)"},
      {"7 ", R"(parsing "7 ": not a decimal integer)"},
      {"0x10", R"(parsing "0x10": not a decimal integer)"},
      {"1_000", R"(parsing "1_000": not a decimal integer)"},
      {"--1", R"(parsing "--1": not a decimal integer)"},
      {"+-1", R"(parsing "+-1": not a decimal integer)"},
      {"1.5", R"(parsing "1.5": not a decimal integer)"},
      {"1e3", R"(parsing "1e3": not a decimal integer)"},
      {"\u0661", "parsing \"\u0661\": not a decimal integer"},  // Arabic-Indic digit one
      {"7\n", R"(parsing "7\n": not a decimal integer)"},
      {"9223372036854775808", R"(parsing "9223372036854775808": out of range)"},
      {"-9223372036854775809", R"(parsing "-9223372036854775809": out of range)"},
      {"99999999999999999999", R"(parsing "99999999999999999999": out of range)"},
      // Syntax is judged on the whole text, also past the point of overflow.
      {"99999999999999999999x", R"(parsing "99999999999999999999x": not a decimal integer)"},
  };
  for (const auto& c : cases) {
    auto got = core::ParseInt64(c.in);
    // The streamed part is evaluated only when the assertion fails, which is when a value exists,
    // so reading *got here is valid.
    ASSERT_FALSE(got.has_value()) << c.in << " gave " << *got;
    EXPECT_EQ(got.error().text(), c.error);
  }
}

TEST(Cut, Cases) {
  struct Case {
    std::string in, sep, before, after;
    bool found;
  };
  // A missing separator leaves the whole text in before and nothing in after. Cutting "x=" at "="
  // gives the same pair as cutting "x", so only found tells the two apart.
  const Case cases[] = {
      {"key=value", "=", "key", "value", true},
      {"a=b=c", "=", "a", "b=c", true},  // the first separator
      {"=x", "=", "", "x", true},
      {"x=", "=", "x", "", true},
      {"none", "=", "none", "", false},
      {"", "=", "", "", false},
      {"a||b||c", "||", "a", "b||c", true},
      {"abc", "", "", "abc", true},  // the empty separator is found at the start
  };
  for (const auto& c : cases) {
    const auto got = core::Cut(c.in, c.sep);
    EXPECT_EQ(got.before, c.before) << c.in;
    EXPECT_EQ(got.after, c.after) << c.in;
    EXPECT_EQ(got.found, c.found) << c.in;
  }
}

// A well-formed UTF-8 sequence counts as one character and a byte outside such a sequence counts
// as one by itself. PadRight and Center measure their text the same way.
TEST(Columns, CountPadCenter) {
  EXPECT_EQ(core::CharCount(""), 0u);
  EXPECT_EQ(core::CharCount("abc"), 3u);
  EXPECT_EQ(core::CharCount("Grüße"), 5u);
  EXPECT_EQ(core::CharCount("日本"), 2u);
  EXPECT_EQ(core::CharCount("\U0001F600"), 1u);
  EXPECT_EQ(core::CharCount("\xe2\x82"), 2u);  // each byte of a truncated sequence counts
  EXPECT_EQ(core::CharCount("a\xff"), 2u);

  struct Case {
    std::string in;
    std::size_t width;
    std::string right, center;
  };
  // An odd number of spare blanks puts the extra one on the right: "error" in 8 leaves 3, so 1
  // goes before and 2 after. "Grüße" takes 7 bytes, so padding to 7 by bytes would add nothing,
  // while its 5 characters need 2 blanks.
  const Case cases[] = {
      {"", 8, "        ", "        "},
      {"pass", 8, "pass    ", "  pass  "},
      {"error", 8, "error   ", " error  "},
      {"low", 8, "low     ", "  low   "},
      {"critical", 8, "critical", "critical"},
      {"moderate!", 8, "moderate!", "moderate!"},  // longer text stays whole
      {"Grüße", 7, "Grüße  ", " Grüße "},          // by characters, not bytes
      {"日本", 4, "日本  ", " 日本 "},             // not by display columns either
      {"\xff", 3, "\xff  ", " \xff "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::PadRight(c.in, c.width), c.right) << c.in;
    EXPECT_EQ(core::Center(c.in, c.width), c.center) << c.in;
  }
}

TEST(Columns, CheckResultLine) {
  // The check result line puts a centred label and left-aligned columns together.
  const std::string line =
      fmt::format("  [{}] {}: {} {}\n", core::PadRight(core::Center("pass", 8), 8),
                  core::PadRight("Prüfung", 43), core::PadRight("ok", 10), "msg");
  // Centring already fills the label to 8, so the outer PadRight adds nothing to "pass". "Prüfung"
  // has 7 characters and gets 36 blanks before the colon; "ok" gets 8, and the format string adds
  // one more.
  EXPECT_EQ(line, "  [  pass  ] Prüfung                                    : ok         msg\n");
}

TEST(Quote, Text) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"it's", R"("it's")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1b\x1f\x7f", 5), R"("\x00\x01\x1b\x1f\x7f")"},
      {"Grüße 日本 \U0001F600 é", "\"Grüße 日本 \U0001F600 é\""},  // printable as is
      {"\u0301", "\"\u0301\""},                                    // a combining mark
      {"\ufffd", "\"\ufffd\""},                                    // the replacement character
      {"\u0080\u009f", R"("\u0080\u009f")"},                       // C1 controls
      {"a\u00a0b", R"("a\u00a0b")"},                               // white space but the blank
      {"\u3000\u2028\u2029", R"("\u3000\u2028\u2029")"},
      {"\u00ad", R"("\u00ad")"},
      {"\u200b\u200f\u202e\u2060\u2066\ufeff", R"("\u200b\u200f\u202e\u2060\u2066\ufeff")"},
      {"\ufff9\ufffb", R"("\ufff9\ufffb")"},
      {"\ufffc", "\"\ufffc\""},               // the object replacement is a symbol
      {"\ue000\uf8ff", R"("\ue000\uf8ff")"},  // private use
      {"\uf900", "\"\uf900\""},               // just after private use
      {"\ufdd0\ufdef\ufffe\uffff", R"("\ufdd0\ufdef\ufffe\uffff")"},  // noncharacters
      {"\U0001fffe\U0010ffff", R"("\U0001fffe\U0010ffff")"},
      {"\U000e0001\U000f0000", R"("\U000e0001\U000f0000")"},
      {"\U000110bd\U0001d173", R"("\U000110bd\U0001d173")"},
      {"\U0001d172", "\"\U0001d172\""},  // a musical symbol beside them
      // Unassigned code points, beside assigned ones (Unicode 15.0).
      {"\u0378\u038f", "\"\\u0378\u038f\""},
      {"\u05ff\u2065", R"("\u05ff\u2065")"},
      {"\U0001faf9\U00040000\U000e0080\U000e01f0", R"("\U0001faf9\U00040000\U000e0080\U000e01f0")"},
      {"\u0870\U0001e030\U00031350\U00010efd\U000e0100",  // assigned in 14.0 and 15.0
       "\"\u0870\U0001e030\U00031350\U00010efd\U000e0100\""},
      // Malformed UTF-8: every byte that is not part of a well-formed sequence.
      {"\xff", R"("\xff")"},
      {"a\x80z", R"("a\x80z")"},
      {"\xe2\x82", R"("\xe2\x82")"},  // truncated
      {"\xe2\x82z", R"("\xe2\x82z")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong "/"
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},          // overlong, three bytes
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // an encoded surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\xf5\x80", R"("\xf5\x80")"},
      {"\xc3\xa9\xc3", "\"\u00e9\\xc3\""},  // a whole character, then a lone lead byte
  };
  // The wanted text labels the row: it is already escaped, and quoting the input would call the
  // function under test.
  for (const auto& c : cases) EXPECT_EQ(core::Quote(c.in), c.want) << c.want;
}

// Items are quoted one by one and parted by a single blank, so [""], one empty text, stays
// distinct from [], no text. A blank inside an item cannot be taken for a separator, as "a b"
// shows.
TEST(Quote, List) {
  EXPECT_EQ(core::Quote(std::vector<std::string>{}), "[]");
  EXPECT_EQ(core::Quote(std::vector<std::string>{""}), R"([""])");
  EXPECT_EQ(core::Quote(std::vector<std::string>{"zib", "a b", "x\"y\n"}),
            R"(["zib" "a b" "x\"y\n"])");
  // A list of views is accepted as well as a list of strings.
  const std::vector<std::string_view> views{"/var/ossec/etc/decoders/a.xml"};
  EXPECT_EQ(fmt::format("ruleManifestGenerate:files:{}", core::Quote(views)),
            R"(ruleManifestGenerate:files:["/var/ossec/etc/decoders/a.xml"])");
}

struct Module {
  std::string name;
  bool enabled = false;
};
// FormatV reaches this through argument-dependent lookup, so it must keep its name and stay in the
// namespace of Module. It appends to out and leaves earlier text alone, which lets a record stand
// inside a list or a map.
void AppendDefaultForm(std::string& out, const Module& m) {
  out.append("{").append(m.name).append(" ");
  core::AppendV(out, m.enabled);
  out.append("}");
}

// Text goes out unquoted and unescaped here, unlike in Quote. The 64-bit limits check that neither
// signed nor unsigned values pass through a narrower type.
TEST(DefaultForm, Values) {
  EXPECT_EQ(core::FormatT(true), "true");
  EXPECT_EQ(core::FormatT(false), "false");
  EXPECT_EQ(core::FormatV(true), "true");
  EXPECT_EQ(core::FormatV(0), "0");
  EXPECT_EQ(core::FormatV(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(core::FormatV(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(core::FormatV(std::uint8_t{200}), "200");  // a byte is a number
  EXPECT_EQ(core::FormatV(std::string("as is \"x\"")), "as is \"x\"");
  EXPECT_EQ(core::FormatV("literal"), "literal");
  EXPECT_EQ(core::FormatV(core::Error("sqlite3 global.db: timeout")), "sqlite3 global.db: timeout");
}

TEST(DefaultForm, ListsAndMaps) {
  EXPECT_EQ(core::FormatV(std::vector<std::string>{}), "[]");
  EXPECT_EQ(core::FormatV(std::vector<std::string>{"rpm -qa | grep ossec-hids"}),
            "[rpm -qa | grep ossec-hids]");
  // An empty item leaves just its two separators, hence two blanks. The form is for reading: the
  // list cannot be recovered from it.
  EXPECT_EQ(core::FormatV(std::vector<std::string>{"a", "", "b"}), "[a  b]");
  EXPECT_EQ(core::FormatV(std::vector<int>{1, -2, 3}), "[1 -2 3]");
  // The elements of vector<bool> are proxy objects, not bool references, so this row covers a case
  // that the other lists do not.
  EXPECT_EQ(core::FormatV(std::vector<bool>{true, false}), "[true false]");
  EXPECT_EQ(core::FormatV(std::vector<std::vector<int>>{{1, 2}, {}}), "[[1 2] []]");

  EXPECT_EQ(core::FormatV(std::map<std::string, std::string>{}), "map[]");
  // Key order is byte order: upper case before lower case, "é" after "z".
  EXPECT_EQ(core::FormatV(std::map<std::string, std::string>{
                {"b", "2"}, {"a", "1"}, {"B", ""}, {"é", "x"}, {"z", "y"}}),
            "map[B: a:1 b:2 z:y é:x]");
  EXPECT_EQ(core::FormatV(std::map<std::string, std::int64_t>{{"x", -1}, {"w", 10}}),
            "map[w:10 x:-1]");
  // Number keys sort by value, so 9 comes before 10; sorted as texts they would be the other way
  // round.
  EXPECT_EQ(core::FormatV(std::map<int, std::string>{{10, "ten"}, {9, "nine"}}),
            "map[9:nine 10:ten]");
  EXPECT_EQ(
      core::FormatV(std::map<std::string, std::vector<std::string>>{{"k", {"a", "b"}}, {"e", {}}}),
      "map[e:[] k:[a b]]");
  // A record's own form, inside a map and a list.
  EXPECT_EQ(core::FormatV(std::map<std::string, Module>{{"security2", {"mod_security2.so", true}},
                                                        {"evasive", {"", false}}}),
            "map[evasive:{ false} security2:{mod_security2.so true}]");
  EXPECT_EQ(core::FormatV(std::vector<Module>{{"m", false}}), "[{m false}]");
  EXPECT_EQ(fmt::format("cmd: {}, err: {}", core::FormatV(std::vector<std::string>{"x"}),
                        core::FormatV(core::Error("e"))),
            "cmd: [x], err: e");
}

TEST(FormatDuration, Cases) {
  struct Case {
    std::chrono::nanoseconds in;
    std::string want;
  };
  // Below one second a single unit is used, with a decimal fraction; from one second on, the parts
  // are h, m and s. Leading zero parts are dropped, but those after the first stay: 1h gives
  // "1h0m0s". Fractions lose trailing zeros, so 64200ms is one minute and 4.2 seconds, "1m4.2s".
  // The smallest value has no positive counterpart in 64 bits, so negating it as a signed number
  // would overflow; its last digit is 8 where the maximum has 7.
  const Case cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1us, "1\u00b5s"},
      {1500ns, "1.5\u00b5s"},
      {999999ns, "999.999\u00b5s"},
      {1ms, "1ms"},
      {830500us, "830.5ms"},
      {830ms, "830ms"},
      {250ms, "250ms"},
      {999999999ns, "999.999999ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {2503127446ns, "2.503127446s"},
      {1000000001ns, "1.000000001s"},
      {59s, "59s"},
      {60s, "1m0s"},
      {64200ms, "1m4.2s"},
      {3599s, "59m59s"},
      {1h, "1h0m0s"},
      {1h + 2min + 3s, "1h2m3s"},
      {1h + 30min, "1h30m0s"},
      {100h + 1ns, "100h0m0.000000001s"},
      {-1ns, "-1ns"},
      {-830500us, "-830.5ms"},
      {-(1min + 4200ms), "-1m4.2s"},
      {std::chrono::nanoseconds::max(), "2562047h47m16.854775807s"},
      {std::chrono::nanoseconds::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::FormatDuration(c.in), c.want) << c.in.count();
}

}  // namespace
