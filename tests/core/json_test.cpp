/*
 * Exercises core::json from both ends: C++ values are written to text and compared whole, and
 * texts are read over values that often already hold something, to show what is kept and what is
 * replaced. The records describe themselves with a JsonFields tuple of keys and member pointers,
 * and the same description serves writing, reading and json::Equal. Results are turned into plain
 * strings first, so a wanted error is compared in the same way as a wanted text. Later parts cover
 * the generic Value, the agreement between the simdjson reader and the second reader, and round
 * trips of whole and recursive records. Cases that spell out a time in the wanted text switch the
 * process to UTC first.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"

namespace {

namespace json = core::json;
using json::Bytes;
using json::Value;

// Times are written in the process's zone, so wanted texts that end in Z need it to be UTC. The
// setting is not undone and stays in force for the tests that run afterwards in the same process.
void UseUtc() {
  setenv("TZ", "UTC", 1);
  tzset();
}

// A failure comes back as a string that starts with "error: ", so one EXPECT_EQ handles both
// outcomes, and an unexpected failure prints its message instead of dereferencing an empty result.
std::string Text(const core::Result<std::string>& r) {
  return r ? *r : "error: " + r.error().text();
}

// Success is the word "ok"; a failure is the bare message, without the "error: " that Text puts in
// front.
std::string StatusText(const core::Status& s) { return s ? "ok" : s.error().text(); }

// --- Records the tests bind ---

struct Inner {
  std::string a;
  std::int32_t b = 0;

  // Each Field ties a JSON key to a member. The order in the tuple is the order in which the
  // members are written, which the wanted texts below rely on.
  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("a", &Inner::a), Field("b", &Inner::b)};
  }
};

// One member for each kind of type the tests bind, so a single record can show how reading one
// member leaves the others alone. Every member has a default, because many cases check that a
// member was not touched.
struct All {
  bool flag = false;
  std::int8_t i8 = 0;
  std::int16_t i16 = 0;
  std::int32_t i32 = 0;
  std::int64_t i64 = 0;
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  double d = 0;
  float f = 0;
  std::string s;
  // Kept apart from std::string because its content is written as Base64 text, not as escaped
  // characters.
  Bytes bytes;
  // The zero time is the year 1, written as 0001-01-01T00:00:00Z, and not the Unix epoch.
  core::TimePoint t = core::kZeroTime;
  Inner inner;
  std::vector<int> list;
  // The optional around the list tells an absent list, written as null, from a present empty one,
  // written as []. The plain list above has only the second form.
  std::optional<std::vector<std::string>> opt_list;
  std::map<std::string, int> smap;
  std::map<std::int64_t, std::string> imap;
  std::optional<int> opt;
  std::optional<Inner> opt_inner;
  Value any;

  // Adding or moving a field here changes the text that AbsentAndEmptyLists and WriteThenRead
  // expect, since both match runs of neighbouring members.
  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("flag", &All::flag),         Field("i8", &All::i8),
                      Field("i16", &All::i16),           Field("i32", &All::i32),
                      Field("i64", &All::i64),           Field("u8", &All::u8),
                      Field("u16", &All::u16),           Field("u32", &All::u32),
                      Field("u64", &All::u64),           Field("d", &All::d),
                      Field("f", &All::f),               Field("s", &All::s),
                      Field("bytes", &All::bytes),       Field("t", &All::t),
                      Field("inner", &All::inner),       Field("list", &All::list),
                      Field("opt_list", &All::opt_list), Field("smap", &All::smap),
                      Field("imap", &All::imap),         Field("opt", &All::opt),
                      Field("opt_inner", &All::opt_inner), Field("any", &All::any)};
  }
};

// The same members, each left out when empty.
struct Omit {
  bool flag = false;
  std::int64_t n = 0;
  double d = 0;
  std::string s;
  Bytes bytes;
  std::vector<int> list;
  std::optional<std::vector<int>> opt_list;
  std::map<std::string, int> map;
  std::optional<std::map<std::string, int>> opt_map;
  std::optional<std::string> opt_s;
  Value any;
  Inner inner;
  core::TimePoint t = core::kZeroTime;

  // Each field carries OmitEmpty, but inner and t are written all the same: a record and a time do
  // not count as empty, even with all their defaults.
  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("flag", &Omit::flag, OmitEmpty),   Field("n", &Omit::n, OmitEmpty),
                      Field("d", &Omit::d, OmitEmpty),         Field("s", &Omit::s, OmitEmpty),
                      Field("bytes", &Omit::bytes, OmitEmpty), Field("list", &Omit::list, OmitEmpty),
                      Field("opt_list", &Omit::opt_list, OmitEmpty),
                      Field("map", &Omit::map, OmitEmpty),
                      Field("opt_map", &Omit::opt_map, OmitEmpty),
                      Field("opt_s", &Omit::opt_s, OmitEmpty), Field("any", &Omit::any, OmitEmpty),
                      Field("inner", &Omit::inner, OmitEmpty), Field("t", &Omit::t, OmitEmpty)};
  }
};

// A record without fields is written as {}. As the value type of a map it turns the map into a set
// of keys.
struct Empty {
  static constexpr auto JsonFields() { return std::tuple{}; }
};

// --- Writing ---

TEST(JsonWrite, ScalarForms) {
  UseUtc();
  struct Case {
    core::Result<std::string> got;
    std::string want;
  };
  using I64 = std::numeric_limits<std::int64_t>;
  // The Base64 cases can be traced by hand: bytes 00 01 02 split into the six-bit groups 0, 0, 4,
  // 2, which are the letters AAEC. The byte string is built with an explicit length because its
  // first byte is a NUL. Eight-bit integers must come out as numbers, not as characters, and 250
  // ms is written as .25, without the trailing zero.
  const Case cases[] = {
      {json::Write(true), "true"},
      {json::Write(false), "false"},
      {json::Write(std::int8_t{-128}), "-128"},
      {json::Write(std::uint8_t{255}), "255"},
      {json::Write(std::int16_t{-32768}), "-32768"},
      {json::Write(std::uint16_t{65535}), "65535"},
      {json::Write(std::int32_t{-2147483647 - 1}), "-2147483648"},
      {json::Write(std::uint32_t{4294967295u}), "4294967295"},
      {json::Write(I64::min()), "-9223372036854775808"},
      {json::Write(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {json::Write(std::string("a b")), "\"a b\""},
      {json::Write(Bytes{}), "\"\""},
      {json::Write(Bytes{std::string("\x00\x01\x02", 3)}), "\"AAEC\""},
      {json::Write(Bytes{"\xff\xfe"}), "\"//4=\""},
      {json::Write(core::FromUnixSeconds(1714564800)), "\"2024-05-01T12:00:00Z\""},
      {json::Write(core::FromUnixSeconds(1714564800) + std::chrono::milliseconds(250)),
       "\"2024-05-01T12:00:00.25Z\""},
      {json::Write(core::kZeroTime), "\"0001-01-01T00:00:00Z\""},
      {json::Write(Inner{"x", 7}), R"({"a":"x","b":7})"},
      {json::Write(Empty{}), "{}"},
      {json::Write(std::vector<int>{}), "[]"},
      {json::Write(std::vector<int>{1, -2, 3}), "[1,-2,3]"},
      {json::Write(std::vector<bool>{true, false}), "[true,false]"},
      {json::Write(std::optional<int>{}), "null"},
      {json::Write(std::optional<int>{0}), "0"},
      {json::Write(std::optional<std::vector<int>>{}), "null"},
      {json::Write(std::optional<std::vector<int>>{std::vector<int>{}}), "[]"},
      {json::Write(std::map<std::string, int>{}), "{}"},
      {json::Write(std::optional<std::map<std::string, int>>{}), "null"},
      {json::Write(std::vector<Inner>{{"p", 1}, {"q", 2}}), R"([{"a":"p","b":1},{"a":"q","b":2}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.got), c.want);
}

TEST(JsonWrite, FloatingPoint) {
  struct Case {
    double in;
    std::string want;
  };
  // Numbers from 1e-6 up to but not including 1e21 are written without an exponent: 1e20 is
  // spelled out and 1e21 becomes 1e+21, while 0.000001 stays plain and the next power down becomes
  // 1e-7. The literal 9007199254740993 is 2^53 + 1, which a double cannot hold, so it is already
  // 2^53 before the writer sees it. For 2^64 the 17 digits 18446744073709552 are enough to
  // identify the double, and three zeros fill up its 20 places.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1.0, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {100, "100"},
      {123456789.125, "123456789.125"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {-1e21, "-1e+21"},
      {1e300, "1e+300"},
      {1e-6, "0.000001"},
      {1.25e-6, "0.00000125"},
      {1e-7, "1e-7"},
      {-2.5e-7, "-2.5e-7"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {9007199254740993.0, "9007199254740992"},
      // Past 2^53 the shortest digits are padded with zeros.
      {18446744073709551616.0, "18446744073709552000"},
      {123456789012345680000.0, "123456789012345680000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(json::Write(c.in)), c.want) << c.in;
    // The text reads back as the same number.
    EXPECT_EQ(std::strtod(c.want.c_str(), nullptr), c.in) << c.want;
  }

  // Single precision: the shortest text of the float itself, not of its double.
  EXPECT_EQ(Text(json::Write(0.1f)), "0.1");
  // Widened to double, 0.3f is about 0.3000000119, so writing floats by way of double would show
  // those extra digits. The limits for exponent form are the same as for doubles.
  EXPECT_EQ(Text(json::Write(std::vector<float>{0.3f, 16777216.0f, 1e21f, 1e-7f})),
            "[0.3,16777216,1e+21,1e-7]");

  // Not numbers in JSON: the write fails and names where.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Infinity and NaN have no JSON form. At the top the message has no path; inside a container it
  // says where the value sits.
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Text(json::Write(nan)), "error: json: unsupported value NaN");
  EXPECT_EQ(Text(json::Write(-inf)), "error: json: unsupported value -Inf");
  All a;
  a.opt_inner = Inner{};
  // The path is joined from the member, the object key and the index counted from zero: 1.0 is
  // element 0 and passes, the infinity is element 1, hence any.k[1].
  a.any = Value::Object{{"k", Value::Array{1.0, inf}}};
  EXPECT_EQ(Text(json::Write(a)), "error: json: any.k[1]: unsupported value +Inf");
  std::map<std::string, std::vector<float>> m{{"load", {1, std::nanf("")}}};
  EXPECT_EQ(Text(json::WriteIndented(m, "", "  ")), "error: json: load[1]: unsupported value NaN");
}

TEST(JsonWrite, Escaping) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"\"quoted\"", R"("\"quoted\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("\x00\x01\x08\x0b\x0c\x1f", 6), R"("\u0000\u0001\u0008\u000b\u000c\u001f")"},
      {"\x7f", "\"\x7f\""},                                  // DEL stands as it is
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"/path/", R"("/path/")"},
      {"caf\u00e9 \u20ac \U0001F600", "\"caf\u00e9 \u20ac \U0001F600\""},
      {"line\u2028para\u2029end", R"("line\u2028para\u2029end")"},
      {"\u2027\u202a", "\"\u2027\u202a\""},                  // the neighbours are not escaped
      {"\ufffd", "\"\ufffd\""},                              // a real U+FFFD stays
      // Each byte that does not begin well-formed UTF-8 becomes \ufffd.
      {"a\xffz", R"("a\ufffdz")"},
      {"\x80\xbf", R"("\ufffd\ufffd")"},                     // stray continuation bytes
      {"\xe2\x82", R"("\ufffd\ufffd")"},                     // truncated at the end
      {"\xe2\x82x", R"("\ufffd\ufffdx")"},                   // truncated in the middle
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                     // overlong
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},           // overlong, three bytes
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},           // an encoded surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"}, // above U+10FFFF
      {"\xf5", R"("\ufffd")"},
      {"\xf0\x9f\x98\x80\xf0\x9f", "\"\U0001F600\\ufffd\\ufffd\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(json::Write(c.in)), c.want);
    // Keys take the same escaping.
    EXPECT_EQ(Text(json::Write(std::map<std::string, int>{{c.in, 1}})), "{" + c.want + ":1}");
  }
}

TEST(JsonWrite, MapKeysInByteOrder) {
  // The order is that of the bytes: the empty key first, then B (0x42) before a (0x61), and é last
  // because its UTF-8 form begins with 0xC3.
  std::map<std::string, int> text_keys{{"b", 1}, {"B", 2}, {"a", 3}, {"\u00e9", 4}, {"", 5}};
  EXPECT_EQ(Text(json::Write(text_keys)), R"({"":5,"B":2,"a":3,"b":1,"é":4})");

  // Integer keys are ordered as their texts are.
  std::map<std::int64_t, int> int_keys{{9, 1}, {10, 2}, {-1, 3}, {100, 4}, {0, 5}};
  // The map itself runs -1, 0, 9, 10, 100, so the writer cannot simply follow it. As texts, "-1"
  // comes first because '-' is below the digits, and "10" and "100" come before "9".
  EXPECT_EQ(Text(json::Write(int_keys)), R"({"-1":3,"0":5,"10":2,"100":4,"9":1})");
  std::map<std::uint64_t, int> big{{18446744073709551615u, 1}, {2, 2}};
  // The largest uint64 key must not pass through a signed type. It also sorts before 2, since '1'
  // is below '2'.
  EXPECT_EQ(Text(json::Write(big)), R"({"18446744073709551615":1,"2":2})");

  // A set written as an object of empty objects.
  std::map<int, Empty> set{{5402, {}}, {100, {}}};
  EXPECT_EQ(Text(json::Write(set)), R"({"100":{},"5402":{}})");
}

TEST(JsonWrite, OmitEmpty) {
  UseUtc();
  // Everything empty: only the record and the time remain.
  EXPECT_EQ(Text(json::Write(Omit{})), R"({"inner":{"a":"","b":0},"t":"0001-01-01T00:00:00Z"})");

  // Each case fills one member of an otherwise empty Omit.
  struct Case {
    std::string name;
    void (*fill)(Omit&);
    std::string want;  // the member as written, in front of "inner"
  };
  // A list or map that holds only a zero counts as filled and is written. An optional list or map
  // that is present but empty is left out just as an absent one is, so OmitEmpty loses that
  // difference. A Value is written even when it holds {} or false; the null it starts with is left
  // out.
  const Case cases[] = {
      {"flag", [](Omit& o) { o.flag = true; }, R"("flag":true)"},
      {"n", [](Omit& o) { o.n = -1; }, R"("n":-1)"},
      {"d", [](Omit& o) { o.d = 0.5; }, R"("d":0.5)"},
      {"s", [](Omit& o) { o.s = " "; }, R"("s":" ")"},
      {"bytes", [](Omit& o) { o.bytes.data = "x"; }, R"("bytes":"eA==")"},
      {"list", [](Omit& o) { o.list = {0}; }, R"("list":[0])"},
      {"opt_list empty", [](Omit& o) { o.opt_list.emplace(); }, ""},
      {"opt_list", [](Omit& o) { o.opt_list = std::vector<int>{0}; }, R"("opt_list":[0])"},
      {"map", [](Omit& o) { o.map["k"] = 0; }, R"("map":{"k":0})"},
      {"opt_map empty", [](Omit& o) { o.opt_map.emplace(); }, ""},
      {"opt_map", [](Omit& o) { o.opt_map = std::map<std::string, int>{{"", 0}}; },
       R"("opt_map":{"":0})"},
      // A present optional is written even when what it holds is empty.
      {"opt_s", [](Omit& o) { o.opt_s = ""; }, R"("opt_s":"")"},
      {"any", [](Omit& o) { o.any = Value::Object(); }, R"("any":{})"},
      {"any false", [](Omit& o) { o.any = false; }, R"("any":false)"},
  };
  for (const auto& c : cases) {
    Omit o;
    c.fill(o);
    // inner and t follow in every case, so the member under test needs a comma only when it is
    // written at all.
    std::string want = "{" + (c.want.empty() ? "" : c.want + ",") +
                       R"("inner":{"a":"","b":0},"t":"0001-01-01T00:00:00Z"})";
    EXPECT_EQ(Text(json::Write(o)), want) << c.name;
  }
}

TEST(JsonWrite, AbsentAndEmptyLists) {
  All a;
  // The match starts at "list" and runs to the closing brace. The time member stands before it and
  // stays out of the comparison, so the zone does not matter in this test.
  std::string text = Text(json::Write(a));
  EXPECT_NE(text.find(R"("list":[],"opt_list":null,"smap":{},"imap":{},"opt":null,)"
                      R"("opt_inner":null,"any":null})"),
            std::string::npos)
      << text;
  // emplace without arguments makes the optional present with an empty list inside, which turns
  // null into [].
  a.opt_list.emplace();
  a.opt = 0;
  a.opt_inner.emplace();
  a.any = Value::Array();
  text = Text(json::Write(a));
  EXPECT_NE(text.find(R"("opt_list":[],"smap":{},"imap":{},"opt":0,)"
                      R"("opt_inner":{"a":"","b":0},"any":[]})"),
            std::string::npos)
      << text;
}

// Holds the shapes where the layout can go wrong: an absent list, records inside a list, a map
// with both an empty and a filled list, and an empty list as the last member.
struct Group {
  std::string name;
  std::optional<std::vector<std::string>> agents;
  std::vector<Inner> items;
  std::map<std::string, std::vector<int>> sets;
  std::vector<int> none;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("name", &Group::name), Field("agents", &Group::agents),
                      Field("items", &Group::items), Field("sets", &Group::sets),
                      Field("none", &Group::none)};
  }
};

TEST(JsonWrite, IndentedLayout) {
  // Filled lists and objects put each item on a line of its own, one level deeper. Empty ones stay
  // closed on the line of their key, as "a" and "none" show, and so does null.
  Group g{"web", std::nullopt, {{"x", 1}, {"y", 2}}, {{"a", {}}, {"b", {1, 2}}}, {}};
  EXPECT_EQ(Text(json::WriteIndented(g, "", "  ")),
            "{\n"
            "  \"name\": \"web\",\n"
            "  \"agents\": null,\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"a\": \"x\",\n"
            "      \"b\": 1\n"
            "    },\n"
            "    {\n"
            "      \"a\": \"y\",\n"
            "      \"b\": 2\n"
            "    }\n"
            "  ],\n"
            "  \"sets\": {\n"
            "    \"a\": [],\n"
            "    \"b\": [\n"
            "      1,\n"
            "      2\n"
            "    ]\n"
            "  },\n"
            "  \"none\": []\n"
            "}");

  // The prefix begins every line but the first; four blanks per level.
  Group small{"n", std::vector<std::string>{"a"}, {}, {}, {}};
  EXPECT_EQ(Text(json::WriteIndented(small, "> ", "    ")),
            "{\n"
            ">     \"name\": \"n\",\n"
            ">     \"agents\": [\n"
            ">         \"a\"\n"
            ">     ],\n"
            ">     \"items\": [],\n"
            ">     \"sets\": {},\n"
            ">     \"none\": []\n"
            "> }");

  EXPECT_EQ(Text(json::WriteIndented(Empty{}, "", "  ")), "{}");
  // With an empty prefix and a tab per level, the members stand behind one tab and those of inner
  // behind two. The wanted time is made with FormatRFC3339 because this test does not set the
  // zone, and the local form of the epoch depends on it.
  Omit epoch;
  epoch.t = core::FromUnixSeconds(0);
  EXPECT_EQ(Text(json::WriteIndented(epoch, "", "\t")),
            "{\n\t\"inner\": {\n\t\t\"a\": \"\",\n\t\t\"b\": 0\n\t},\n\t\"t\": \"" +
                core::FormatRFC3339(core::FromUnixSeconds(0)) + "\"\n}");
  EXPECT_EQ(Text(json::WriteIndented(std::vector<int>{1}, "", "  ")), "[\n  1\n]");
  // A single number has nothing to break, so the indented form equals the compact one.
  EXPECT_EQ(Text(json::WriteIndented(7, "", "  ")), "7");
  // Empty prefix and indent still break lines.
  EXPECT_EQ(Text(json::WriteIndented(Inner{"", 1}, "", "")), "{\n\"a\": \"\",\n\"b\": 1\n}");
}

// --- Reading ---

TEST(JsonRead, ScalarForms) {
  UseUtc();
  // The integers sit at the edges of their types, so a detour through a narrower type or through
  // double would change them.
  All a;
  ASSERT_EQ(StatusText(json::Read(
                R"({"flag":true,"i8":-128,"i16":32767,"i32":-2147483648,"i64":-9223372036854775808,
                    "u8":255,"u16":65535,"u32":4294967295,"u64":18446744073709551615,
                    "d":-1.5e-3,"f":0.25,"s":"\u00e9\n\ud83d\ude00 \u003c","bytes":"AAEC",
                    "t":"2024-05-01T14:00:00.5+02:00","inner":{"a":"x","b":3},
                    "list":[3,2,1],"opt_list":["p"],"smap":{"k":1},"imap":{"-5":"m","07":"n"},
                    "opt":4,"opt_inner":{"b":9},"any":{"z":[1,2.5,"s",null,true]}})",
                a)),
            "ok");
  EXPECT_TRUE(a.flag);
  EXPECT_EQ(a.i8, -128);
  EXPECT_EQ(a.i16, 32767);
  EXPECT_EQ(a.i32, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(a.i64, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(a.u8, 255);
  EXPECT_EQ(a.u16, 65535);
  EXPECT_EQ(a.u32, 4294967295u);
  EXPECT_EQ(a.u64, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(a.d, -1.5e-3);
  EXPECT_EQ(a.f, 0.25f);
  EXPECT_EQ(a.s, "\u00e9\n\U0001F600 <");
  EXPECT_EQ(a.bytes.data, std::string("\x00\x01\x02", 3));
  // The document says 14:00:00.5 at +02:00, which is 12:00:00.5 UTC. Points in time are compared,
  // so the offset itself is not kept.
  EXPECT_EQ(a.t, core::FromUnixSeconds(1714564800) + std::chrono::milliseconds(500));
  EXPECT_EQ(a.inner.a, "x");
  EXPECT_EQ(a.inner.b, 3);
  EXPECT_EQ(a.list, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(a.opt_list, (std::vector<std::string>{"p"}));
  EXPECT_EQ(a.smap, (std::map<std::string, int>{{"k", 1}}));
  // Integer keys are parsed as numbers, so a leading zero is accepted and "07" becomes 7.
  EXPECT_EQ(a.imap, (std::map<std::int64_t, std::string>{{-5, "m"}, {7, "n"}}));
  EXPECT_EQ(a.opt, 4);
  ASSERT_TRUE(a.opt_inner);
  EXPECT_EQ(a.opt_inner->b, 9);
  EXPECT_EQ(a.any, (Value::Object{{"z", Value::Array{1, 2.5, "s", nullptr, true}}}));

  // Integers read into floating-point members.
  ASSERT_TRUE(json::Read(R"({"d":12345678901234567890,"f":-3})", a));
  // The number is above the largest int64, yet a floating-point member takes it and rounds it to
  // the nearest double.
  EXPECT_EQ(a.d, 12345678901234567890.0);
  EXPECT_EQ(a.f, -3.0f);
}

TEST(JsonRead, NumbersThatDoNotFit) {
  struct Case {
    std::string doc, want;
  };
  // The message quotes the number as the reader holds it, not as the document spells it.
  // 9223372036854775808 still fits an unsigned 64-bit integer and is quoted exactly;
  // 18446744073709551616 does not, and appears with the digits of its double, ...552000. For the
  // same reason 1.0 is quoted as 1 and 1e2 as 100. The target is named by its type in the record,
  // and int reports as int32.
  const Case cases[] = {
      {R"({"i8":128})", "json: i8: cannot read number 128 into int8"},
      {R"({"i8":-129})", "json: i8: cannot read number -129 into int8"},
      {R"({"u8":256})", "json: u8: cannot read number 256 into uint8"},
      {R"({"u8":-1})", "json: u8: cannot read number -1 into uint8"},
      {R"({"u64":-1})", "json: u64: cannot read number -1 into uint64"},
      {R"({"u32":4294967296})", "json: u32: cannot read number 4294967296 into uint32"},
      {R"({"i64":9223372036854775808})",
       "json: i64: cannot read number 9223372036854775808 into int64"},
      {R"({"u64":18446744073709551616})",
       "json: u64: cannot read number 18446744073709552000 into uint64"},
      // A fraction or an exponent is no integer, even when the value is whole.
      {R"({"i32":1.5})", "json: i32: cannot read number 1.5 into int32"},
      {R"({"i32":1.0})", "json: i32: cannot read number 1 into int32"},
      {R"({"i32":1e2})", "json: i32: cannot read number 100 into int32"},
      {R"({"f":1e39})", "json: f: cannot read number 1e+39 into float"},
      {R"({"list":[1,2.5]})", "json: list[1]: cannot read number 2.5 into int32"},
      {R"({"imap":{"x":"a"}})", "json: imap.x: cannot read key into int64"},
      {R"({"imap":{"1.5":"a"}})", "json: imap.1.5: cannot read key into int64"},
      {R"({"imap":{"":"a"}})", "json: imap.: cannot read key into int64"},
      {R"({"imap":{"99999999999999999999":"a"}})",
       "json: imap.99999999999999999999: cannot read key into int64"},
  };
  for (const auto& c : cases) {
    All a;
    // Set to a value that no case contains, so a number that was cut down and stored anyway would
    // show: 256 squeezed into a uint8 would leave 0 here.
    a.i8 = a.i32 = 5;
    a.u8 = a.u32 = a.u64 = 5;
    a.i64 = 5;
    EXPECT_EQ(StatusText(json::Read(c.doc, a)), c.want) << c.doc;
    // The member keeps its value.
    EXPECT_EQ(a.i8, 5);
    EXPECT_EQ(a.i32, 5);
    EXPECT_EQ(a.u8, 5);
    EXPECT_EQ(a.u32, 5u);
    EXPECT_EQ(a.u64, 5u);
    EXPECT_EQ(a.i64, 5);
    EXPECT_EQ(a.f, 0.0f);
    EXPECT_TRUE(a.imap.empty());
  }

  // Signs in integer keys: a sign for signed types, none for unsigned ones.
  std::map<std::uint32_t, int> u;
  // An unsigned key takes no sign at all, so "-0" is refused even though its value would fit.
  EXPECT_EQ(StatusText(json::Read(R"({"+1":1})", u)), "json: +1: cannot read key into uint32");
  EXPECT_EQ(StatusText(json::Read(R"({"-0":1})", u)), "json: -0: cannot read key into uint32");
  std::map<std::int8_t, int> s;
  // "+1" and "1" are the same key once read, and the later entry wins, so the map ends with two
  // entries and 1 maps to 3.
  EXPECT_EQ(StatusText(json::Read(R"({"+1":1,"-128":2,"1":3})", s)), "ok");
  EXPECT_EQ(s, (std::map<std::int8_t, int>{{-128, 2}, {1, 3}}));
  EXPECT_EQ(StatusText(json::Read(R"({"+-1":1})", s)), "json: +-1: cannot read key into int8");
  EXPECT_EQ(StatusText(json::Read(R"({"128":1})", s)), "json: 128: cannot read key into int8");
}

TEST(JsonRead, FloatsFromTheirOwnText) {
  // A float member is rounded once from the number's text; through double, the texts next to a
  // point halfway between two floats round the wrong way.
  const float one_up = std::nextafter(1.0f, 2.0f);
  struct Case {
    std::string text;
    float want;
  };
  // The float after 1 is 1 + 2^-23, and the halfway point is 1 + 2^-24 =
  // 1.000000059604644775390625. The nearest double to 1.0000000596046448 is exactly that halfway
  // point, so a second rounding to float would go to the even neighbour 1.0, although the text
  // lies above halfway. The integer case works the same way: floats near 2^60 are 2^37 apart, 2^60
  // + 2^36 is halfway, and the final + 1 that decides the direction is lost in a double.
  const Case cases[] = {
      {"0.1", 0.1f},
      {"1.0000000596046448", one_up},              // just above halfway: up
      {"1.0000000596046447", 1.0f},                // just below: down
      {"1.000000059604644775390625", 1.0f},        // halfway: to even
      {"1152921573326323713", 1152921642045800448.0f},  // 2^60 + 2^36 + 1: up
      {"16777217", 16777216.0f},
      {"-2.5e-3", -2.5e-3f},
      {"1e-50", 0.0f},                             // too small for a float: zero
      {"3.4028234663852886e38", std::numeric_limits<float>::max()},
  };
  for (const auto& c : cases) {
    All a;
    ASSERT_EQ(StatusText(json::Read(R"({"f":)" + c.text + "}", a)), "ok") << c.text;
    EXPECT_EQ(a.f, c.want) << c.text;
    // List elements take another path than record members, and have to round from the text as
    // well.
    std::vector<float> list;
    ASSERT_TRUE(json::Read("[" + c.text + "]", list)) << c.text;
    EXPECT_EQ(list, std::vector<float>{c.want}) << c.text;
  }
  All a;
  ASSERT_TRUE(json::Read(R"({"f":-1e-50})", a));
  // The value is too small for a float and becomes a negative zero. Comparing with == could not
  // tell it from 0, so the sign bit is checked.
  EXPECT_TRUE(std::signbit(a.f));
  // Doubles from the same texts.
  ASSERT_TRUE(json::Read(R"({"d":1.0000000596046448})", a));
  EXPECT_EQ(a.d, 1.0000000596046448);
  ASSERT_TRUE(json::Read(R"({"d":1e-400})", a));
  EXPECT_EQ(a.d, 0.0);
}

TEST(JsonRead, WrongTypes) {
  struct Case {
    std::string doc, want;
  };
  // Each message gives the path, the kind of JSON value found and the type wanted. An optional is
  // named by what it holds, so opt reports int32 and opt_list reports list. The path uses the
  // document's spelling of a key, as in OPT_INNER.A, not that of the declared field.
  const Case cases[] = {
      {R"({"flag":1})", "json: flag: cannot read number into bool"},
      {R"({"flag":"true"})", "json: flag: cannot read string into bool"},
      {R"({"i32":"1"})", "json: i32: cannot read string into int32"},
      {R"({"u16":true})", "json: u16: cannot read bool into uint16"},
      {R"({"d":"1.5"})", "json: d: cannot read string into double"},
      {R"({"s":1})", "json: s: cannot read number into string"},
      {R"({"s":["a"]})", "json: s: cannot read array into string"},
      {R"({"bytes":7})", "json: bytes: cannot read number into bytes"},
      {R"({"t":0})", "json: t: cannot read number into time"},
      {R"({"inner":[]})", "json: inner: cannot read array into record"},
      {R"({"inner":{"b":"x"}})", "json: inner.b: cannot read string into int32"},
      {R"({"list":{}})", "json: list: cannot read object into list"},
      {R"({"list":[1,"2"]})", "json: list[1]: cannot read string into int32"},
      {R"({"opt_list":"a"})", "json: opt_list: cannot read string into list"},
      {R"({"opt_list":["a",["b"]]})", "json: opt_list[1]: cannot read array into string"},
      {R"({"smap":[]})", "json: smap: cannot read array into map"},
      {R"({"smap":{"k":{}}})", "json: smap.k: cannot read object into int32"},
      {R"({"opt":false})", "json: opt: cannot read bool into int32"},
      {R"({"opt_inner":"x"})", "json: opt_inner: cannot read string into record"},
      {R"({"OPT_INNER":{"A":1}})", "json: OPT_INNER.A: cannot read number into string"},
  };
  for (const auto& c : cases) {
    All a;
    EXPECT_EQ(StatusText(json::Read(c.doc, a)), c.want) << c.doc;
  }

  // Texts that are not Base64 or RFC 3339.
  All a;
  // One Base64 character carries only six bits, less than a byte. Just the start of the message is
  // compared, because the reason after it comes from the decoder.
  auto s = json::Read(R"({"bytes":"A"})", a);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text().starts_with("json: bytes: cannot read string into bytes: "))
      << s.error().text();
  // RFC 3339 needs an offset or a Z at the end, which this text does not have.
  s = json::Read(R"({"t":"2024-05-01 12:00:00"})", a);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text().starts_with("json: t: cannot read string into time: "))
      << s.error().text();

  // At the top: the whole value has the wrong type.
  EXPECT_EQ(StatusText(json::Read("[]", a)), "json: cannot read array into record");
  std::vector<Inner> list;
  EXPECT_EQ(StatusText(json::Read(R"({"a":1})", list)), "json: cannot read object into list");
  // The path can start with an index when the document is a list.
  EXPECT_EQ(StatusText(json::Read(R"([{"a":1}])", list)), "json: [0].a: cannot read number into string");
}

TEST(JsonRead, WrongTypeKeepsReading) {
  // Every other member is still read; the first error is the one returned; a member of the wrong
  // type keeps what it held.
  All a;
  a.s = "before";
  a.opt = 1;
  a.opt_list = std::vector<std::string>{"old"};
  a.list = {9};
  // Six values have the wrong type: s, list[1], opt, opt_list, inner.a and opt_inner.b. Only the
  // one for s is returned, as the first in the document, while the good values between and after
  // them are still stored.
  auto s = json::Read(R"({"i8":1,"s":2,"i16":3,"list":[1,"x",3],"opt":"y","opt_list":7,
                          "inner":{"a":false,"b":4},"opt_inner":{"a":"in","b":"bad"},"u8":5})",
                      a);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "json: s: cannot read number into string");
  EXPECT_EQ(a.i8, 1);
  EXPECT_EQ(a.s, "before");
  EXPECT_EQ(a.i16, 3);
  EXPECT_EQ(a.list, (std::vector<int>{1, 0, 3}));  // the element of the wrong type stays 0
  EXPECT_EQ(a.opt, 1);
  EXPECT_EQ(a.opt_list, std::vector<std::string>{"old"});
  EXPECT_EQ(a.inner.a, "");
  EXPECT_EQ(a.inner.b, 4);
  ASSERT_TRUE(a.opt_inner);  // an object came, so the optional holds what could be read
  EXPECT_EQ(a.opt_inner->a, "in");
  EXPECT_EQ(a.u8, 5);

  // An absent optional given a value of the wrong type stays absent; a map entry of the wrong
  // type is not added.
  All b;
  // The status is false for both mistakes together, yet the entries on either side of the bad "b"
  // are in the map.
  EXPECT_FALSE(json::Read(R"({"opt_inner":[],"smap":{"a":1,"b":"x","c":3}})", b));
  EXPECT_FALSE(b.opt_inner);
  EXPECT_EQ(b.smap, (std::map<std::string, int>{{"a", 1}, {"c", 3}}));
}

// id and ID differ only in case, so both exact matching and case folding can be observed. The key
// "Name" is deliberately unlike its member's spelling: keys are matched against the Field text,
// not the C++ name.
struct Keys {
  std::string id;
  std::string ID;
  std::string name;
  std::string skip;
  std::string ks;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("id", &Keys::id), Field("ID", &Keys::ID), Field("Name", &Keys::name),
                      Field("skip", &Keys::skip), Field("ks", &Keys::ks)};
  }
};

TEST(JsonRead, KeyMatching) {
  struct Case {
    std::string doc;
    Keys want;
  };
  // The wanted values stand in the order id, ID, name, skip, ks. In {"iD":"x","ID":"y"} the first
  // key matches neither field exactly and folds to both, so it goes to id, the one declared first;
  // the second key matches ID exactly and does not touch id.
  const Case cases[] = {
      {R"({"id":"1","ID":"2","Name":"3"})", {"1", "2", "3", "", ""}},
      // Exact matches go to their own field, whatever the order.
      {R"({"ID":"2","id":"1"})", {"1", "2", "", "", ""}},
      // Without an exact match, the first declared field that folds equal.
      {R"({"Id":"x"})", {"x", "", "", "", ""}},
      {R"({"iD":"x","ID":"y"})", {"x", "y", "", "", ""}},
      {R"({"name":"a"})", {"", "", "a", "", ""}},
      {R"({"NAME":"a"})", {"", "", "a", "", ""}},
      // Of several keys for one field, the later one in the document wins.
      {R"({"Name":"a","name":"b"})", {"", "", "b", "", ""}},
      {R"({"name":"b","Name":"a"})", {"", "", "a", "", ""}},
      {R"({"Name":"a","Name":"b"})", {"", "", "b", "", ""}},
      // Unknown keys, and keys that differ by more than case, are ignored.
      {R"({"nam":"a","names":"b","other":{"Name":"c"},"n ame":"d"})", {"", "", "", "", ""}},
      {"{\"na\u00efme\":\"a\"}", {"", "", "", "", ""}},
      // Long s and the Kelvin sign fold to s and k.
      {"{\"\u017fkip\":\"a\",\"\u212a\u017f\":\"b\"}", {"", "", "", "a", "b"}},
      {"{\"\u017fkip\":\"a\",\"SKIP\":\"c\"}", {"", "", "", "c", ""}},
  };
  for (const auto& c : cases) {
    Keys k;
    ASSERT_TRUE(json::Read(c.doc, k)) << c.doc;
    EXPECT_EQ(k.id, c.want.id) << c.doc;
    EXPECT_EQ(k.ID, c.want.ID) << c.doc;
    EXPECT_EQ(k.name, c.want.name) << c.doc;
    EXPECT_EQ(k.skip, c.want.skip) << c.doc;
    EXPECT_EQ(k.ks, c.want.ks) << c.doc;
  }
}

TEST(JsonRead, Null) {
  // Every member starts with something other than its default, apart from the content of
  // opt_inner. That way a member that null leaves alone can be told from one that null resets.
  All a;
  a.flag = true;
  a.i32 = 3;
  a.d = 1.5;
  a.s = "s";
  a.bytes.data = "b";
  a.t = core::FromUnixSeconds(5);
  a.inner = {"x", 1};
  a.list = {1};
  a.opt_list = std::vector<std::string>{"x"};
  a.smap = {{"k", 1}};
  a.imap = {{1, "v"}};
  a.opt = 2;
  a.opt_inner = Inner{};
  a.any = 1;
  ASSERT_TRUE(json::Read(R"({"flag":null,"i32":null,"d":null,"s":null,"bytes":null,"t":null,
                             "inner":null,"list":null,"opt_list":null,"smap":null,"imap":null,
                             "opt":null,"opt_inner":null,"any":null})",
                         a));
  // Plain members keep their values...
  EXPECT_TRUE(a.flag);
  EXPECT_EQ(a.i32, 3);
  EXPECT_EQ(a.d, 1.5);
  EXPECT_EQ(a.s, "s");
  EXPECT_EQ(a.bytes.data, "b");
  EXPECT_EQ(a.t, core::FromUnixSeconds(5));
  EXPECT_EQ(a.inner.a, "x");
  // ...lists and maps become empty, optionals absent, values null.
  EXPECT_TRUE(a.list.empty());
  EXPECT_FALSE(a.opt_list);
  EXPECT_TRUE(a.smap.empty());
  EXPECT_TRUE(a.imap.empty());
  EXPECT_FALSE(a.opt);
  EXPECT_FALSE(a.opt_inner);
  EXPECT_TRUE(a.any.is_null());

  // Inside lists.
  std::vector<std::optional<int>> opts{1};
  // Here null is a value of its own: the element is an absent optional.
  ASSERT_TRUE(json::Read("[1,null,3]", opts));
  EXPECT_EQ(opts, (std::vector<std::optional<int>>{1, std::nullopt, 3}));
  std::vector<int> ints;
  ASSERT_TRUE(json::Read("[1,null,3]", ints));
  // An int has no absent state. The list was empty before, so the second element is new, and null
  // leaves it at its default 0.
  EXPECT_EQ(ints, (std::vector<int>{1, 0, 3}));

  // A document that is only null leaves the record as it was.
  Inner in{"keep", 1};
  // Blanks and line breaks around the value are allowed.
  ASSERT_TRUE(json::Read(" null\n", in));
  EXPECT_EQ(in.a, "keep");
}

TEST(JsonRead, IntoExistingValues) {
  // A record is read into: members the document does not name keep their values, also inside a
  // present optional. A list takes the array's length; a map gains the entries read.
  All a;
  a.s = "kept";
  a.inner = {"x", 1};
  a.opt_inner = Inner{"y", 2};
  a.list = {1, 2, 3};
  a.smap = {{"a", 1}, {"b", 2}};
  ASSERT_TRUE(json::Read(
      R"({"inner":{"b":5},"opt_inner":{"a":"z"},"list":[7],"smap":{"b":3,"c":4}})", a));
  EXPECT_EQ(a.s, "kept");
  EXPECT_EQ(a.inner.a, "x");
  EXPECT_EQ(a.inner.b, 5);
  EXPECT_EQ(a.opt_inner->a, "z");
  EXPECT_EQ(a.opt_inner->b, 2);
  EXPECT_EQ(a.list, std::vector<int>{7});
  EXPECT_EQ(a.smap, (std::map<std::string, int>{{"a", 1}, {"b", 3}, {"c", 4}}));

  // A map entry is read fresh, not into the entry it replaces.
  std::map<std::string, Inner> m{{"k", {"old", 1}}};
  // Only b is in the document, so a ends up empty although the replaced entry held "old". Reading
  // into a present optional, as above, would have kept it.
  ASSERT_TRUE(json::Read(R"({"k":{"b":2}})", m));
  EXPECT_EQ(m["k"].a, "");
  EXPECT_EQ(m["k"].b, 2);
}

TEST(JsonRead, ListsReadOverTheirElements) {
  // Element i is read into the element i the list holds, as documents are read over their
  // defaults; elements past the old length start from their defaults, and the list ends where
  // the array ends.
  struct Case {
    std::string name, doc;
    std::vector<Inner> want;
  };
  // Each result can be traced by index: reading [{"b":5},{"a":"w"},{}] over these three gives
  // {"x",5}, {"w",2} and an untouched {"z",3}. With a fourth element there is nothing to read
  // over, so {"b":4} leaves its a empty.
  const std::vector<Inner> defaults{{"x", 1}, {"y", 2}, {"z", 3}};
  const Case cases[] = {
      {"same length", R"([{"b":5},{"a":"w"},{}])", {{"x", 5}, {"w", 2}, {"z", 3}}},
      {"shorter", R"([{"b":5},{"a":"w"}])", {{"x", 5}, {"w", 2}}},
      {"longer", R"([{},{},{},{"b":4}])", {{"x", 1}, {"y", 2}, {"z", 3}, {"", 4}}},
      {"null elements", R"([null,{"a":"v"},null])", {{"x", 1}, {"v", 2}, {"z", 3}}},
      {"empty", "[]", {}},
  };
  for (const auto& c : cases) {
    std::vector<Inner> list = defaults;
    ASSERT_TRUE(json::Read(c.doc, list)) << c.name;
    EXPECT_TRUE(json::Equal(list, c.want)) << c.name << ": " << Text(json::Write(list));

    // The same inside a record and inside a present optional.
    struct Holder {
      std::vector<Inner> list;
      std::optional<std::vector<Inner>> opt;
      static constexpr auto JsonFields() {
        using namespace core::json::fields;
        return std::tuple{Field("list", &Holder::list), Field("opt", &Holder::opt)};
      }
    };
    // Both members start from the same three records, so the plain and the optional list must end
    // up the same as the list read on its own.
    Holder h{defaults, defaults};
    ASSERT_TRUE(json::Read(R"({"list":)" + c.doc + R"(,"opt":)" + c.doc + "}", h)) << c.name;
    EXPECT_TRUE(json::Equal(h.list, c.want)) << c.name;
    ASSERT_TRUE(h.opt);
    EXPECT_TRUE(json::Equal(*h.opt, c.want)) << c.name;
  }

  // Scalars too: null keeps the element, as it keeps a member.
  std::vector<int> ints{1, 2, 3};
  // The first element keeps its 1 through the null, the second becomes 5, and the third goes
  // because the array has only two.
  ASSERT_TRUE(json::Read("[null,5]", ints));
  EXPECT_EQ(ints, (std::vector<int>{1, 5}));
  std::vector<bool> flags{true, true};
  ASSERT_TRUE(json::Read("[null,false,null]", flags));
  // The first null keeps true, but the third element lies past the old length and starts as false.
  // vector<bool> packs its elements and offers no bool& to them, so it cannot be read in place
  // like other lists.
  EXPECT_EQ(flags, (std::vector<bool>{true, false, false}));
  // Lists of lists, element by element.
  std::vector<std::vector<Inner>> nested{{{"a", 1}, {"b", 2}}};
  // The inner list at index 0 is shortened to one record, which keeps its a and takes the new b.
  // The list at index 1 is new, so b is 0 there.
  ASSERT_TRUE(json::Read(R"([[{"b":7}],[{"a":"n"}]])", nested));
  EXPECT_TRUE(json::Equal(nested, std::vector<std::vector<Inner>>{{{"a", 7}}, {{"n", 0}}}));
}

TEST(JsonRead, AbsentAndEmpty) {
  // Optional containers only, to follow null, an empty container and an absent key through reading
  // and writing.
  struct Doc {
    std::optional<std::vector<std::string>> fa;
    std::optional<std::vector<std::string>> list;
    std::optional<std::map<std::string, Empty>> set;

    static constexpr auto JsonFields() {
      using namespace core::json::fields;
      return std::tuple{Field("fa", &Doc::fa), Field("list", &Doc::list), Field("set", &Doc::set)};
    }
  };
  auto d = json::Parse<Doc>(R"({"fa":null,"list":[]})");
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->fa);
  ASSERT_TRUE(d->list);
  EXPECT_TRUE(d->list->empty());
  EXPECT_FALSE(d->set);
  EXPECT_EQ(Text(json::Write(*d)), R"({"fa":null,"list":[],"set":null})");

  // Parse starts from a new Doc, so nothing of the earlier one is left. Keys that are not in the
  // document end up as absent as those given as null, and are written as null.
  d = json::Parse<Doc>(R"({"set":{"5402":{}}})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->set->size(), 1u);
  EXPECT_EQ(Text(json::Write(*d)), R"({"fa":null,"list":null,"set":{"5402":{}}})");
}

TEST(JsonRead, DocumentErrors) {
  struct Case {
    std::string doc;
    std::string want_start;
  };
  // Lines and columns count from 1. Three blanks with nothing behind them fail at column 4, just
  // past the end, and after the nine characters of {"a":"x"} and a blank, the second object begins
  // at column 11. Where only "json: parse error" is given, the position is left open.
  const Case cases[] = {
      {"", "json: parse error at line 1, column 1"},
      {"   ", "json: parse error at line 1, column 4"},
      {"nul", "json: parse error"},
      {"{\"a\":\"x\"} {}", "json: parse error at line 1, column 11"},
      {"{} x", "json: parse error"},
      {"[1,]", "json: parse error"},
      {"{\"a\":1,}", "json: parse error"},
      {"{'a':1}", "json: parse error"},
      {"{\"a\":\"tab\there\"}", "json: parse error"},  // raw control character in a text
      {"{\"a\":01}", "json: parse error"},
      {"// note\n{}", "json: parse error"},
      {"{\"a\":1e400}", "json: number overflow"},
      {"\xff", "json: parse error"},
      {std::string(10001, '[') + std::string(10001, ']'),
       "json: nesting deeper than 10000 levels"},
      // A byte-order mark is no part of JSON.
      {"\xEF\xBB\xBF{}", "json: parse error at line 1, column 1"},
      {"\xEF\xBB\xBF", "json: parse error at line 1, column 1"},
      {"\xEF\xBB\xBF\"a\"", "json: parse error at line 1, column 1"},
      {" \xEF\xBB\xBF{}", "json: parse error"},
  };
  for (const auto& c : cases) {
    // Some of the texts begin with a complete object, such as {"a":"x"} {}. The record must still
    // be unchanged, so the whole text has to be accepted before any member is stored.
    Inner in{"keep", 1};
    auto s = json::Read(c.doc, in);
    ASSERT_FALSE(s) << c.doc;
    EXPECT_TRUE(s.error().text().starts_with(c.want_start)) << s.error().text();
    // Nothing is bound from a text that is not JSON.
    EXPECT_EQ(in.a, "keep");
    // A generic Value accepts every type, so a failure here can only come from the text itself.
    Value v;
    EXPECT_FALSE(json::Read(c.doc, v)) << c.doc;
  }
  // Nesting up to the limit is fine.
  Value deep;
  EXPECT_TRUE(json::Read(std::string(10000, '[') + std::string(10000, ']'), deep));
  EXPECT_TRUE(json::Read("\r\n\t {\"a\":\"x\"} \n", deep));
  // Brackets inside texts do not count.
  EXPECT_TRUE(json::Read("\"" + std::string(2000, '[') + "\"", deep));
}

TEST(JsonRead, MalformedUtf8BecomesReplacement) {
  struct Case {
    std::string doc, want;
  };
  const Case cases[] = {
      {"\"a\xffz\"", "a\ufffdz"},
      {"\"\xe2\x82\"", "\ufffd\ufffd"},
      {"\"\xed\xa0\x80\"", "\ufffd\ufffd\ufffd"},
      {"\"\xc3\xa9\"", "\u00e9"},
      {R"("\ud800")", "\ufffd"},                // a lone high surrogate
      {R"("\udc00x")", "\ufffdx"},              // a lone low surrogate
      {R"("\ud800\u0041")", "\ufffdA"},         // high surrogate before an ordinary escape
      {R"("\ud800\ud800\udc00")", "\ufffd\U00010000"},
      {R"("\ud83d\ude00")", "\U0001F600"},
      {R"("\\ud800")", "\\ud800"},              // an escaped backslash, no escape
  };
  for (const auto& c : cases) {
    std::string s;
    ASSERT_EQ(StatusText(json::Read(c.doc, s)), "ok") << c.doc;
    EXPECT_EQ(s, c.want) << c.doc;
    // In keys too.
    std::map<std::string, int> m;
    // The same quoted text is used as a key of an object, so keys must go through the same
    // replacement.
    ASSERT_TRUE(json::Read("{" + c.doc + ":1}", m)) << c.doc;
    EXPECT_EQ(m.begin()->first, c.want);
  }
}

// --- Generic values ---

TEST(JsonValue, WrittenBack) {
  struct Case {
    std::string in, want;
  };
  // The integer -0 loses its sign, while -1e-400, which is read as a floating-point number,
  // underflows to a zero that keeps it. Object keys come out in byte order whatever their order in
  // the document, and of two equal keys the later one stays.
  const Case cases[] = {
      {"null", "null"},
      {"true", "true"},
      {"-0", "0"},
      // Numbers are doubles: integers past 2^53 come back as their double's shortest digits.
      {"12345678901234567890", "12345678901234567000"},
      {"-9223372036854775808", "-9223372036854776000"},
      {"18446744073709551616", "18446744073709552000"},
      {"9007199254740993", "9007199254740992"},
      {"[1e-400,-1e-400]", "[0,-0]"},
      {"1.50", "1.5"},
      {"1e2", "100"},
      {"1E21", "1e+21"},
      {"0.0000001", "1e-7"},
      {R"("<&>\u2028")", R"("\u003c\u0026\u003e\u2028")"},
      {R"({"b":1,"a":{"d":[],"c":{}},"B":null,"":"e"})", R"({"":"e","B":null,"a":{"c":{},"d":[]},"b":1})"},
      {R"({"k":1,"k":2})", R"({"k":2})"},
      {R"([3,"x",[true,false]])", R"([3,"x",[true,false]])"},
  };
  for (const auto& c : cases) {
    auto v = json::Parse<Value>(c.in);
    ASSERT_TRUE(v) << c.in;
    EXPECT_EQ(Text(json::Write(*v)), c.want) << c.in;
    // The same through a record member.
    All a;
    ASSERT_TRUE(json::Read(R"({"any":)" + c.in + "}", a)) << c.in;
    EXPECT_EQ(Text(json::Write(a.any)), c.want) << c.in;
  }

  // The document has z before a and y before x; the written text has them sorted at both levels.
  auto v = json::Parse<Value>(R"({"z":[1,{"y":2,"x":{}}],"a":"s"})");
  ASSERT_TRUE(v);
  EXPECT_EQ(Text(json::WriteIndented(*v, "", "  ")),
            "{\n"
            "  \"a\": \"s\",\n"
            "  \"z\": [\n"
            "    1,\n"
            "    {\n"
            "      \"x\": {},\n"
            "      \"y\": 2\n"
            "    }\n"
            "  ]\n"
            "}");

  // Inside an indented record, the value continues the record's indentation.
  std::map<std::string, Value> overrides{{"o", *v}};
  // At one blank per level, the members of the value stand two blanks in, because the value itself
  // is already one level down under "o".
  EXPECT_EQ(Text(json::WriteIndented(overrides, "", " ")),
            "{\n \"o\": {\n  \"a\": \"s\",\n  \"z\": [\n   1,\n   {\n    \"x\": {},\n"
            "    \"y\": 2\n   }\n  ]\n }\n}");
}

TEST(JsonValue, CopiesAndCompares) {
  Value a;
  EXPECT_TRUE(a.is_null());
  // A braced list of pairs makes an object, and the plain texts inside it turn into Values.
  Value b = Value::Object{{"k", "v"}};
  Value c = b;
  EXPECT_EQ(b, c);
  c["k"] = "w";
  EXPECT_EQ(b["k"], Value("v"));  // a copy is a deep copy
  EXPECT_FALSE(b == c);
  EXPECT_EQ(a, Value(nullptr));
  Value moved = std::move(c);
  EXPECT_EQ(moved["k"], Value("w"));

  // Numbers are doubles, however they are made.
  EXPECT_EQ(Value(std::uint64_t{1} << 63), Value(9223372036854775808.0));
  EXPECT_EQ(Value(3), Value(3.0));
  // Values of different types are unequal even where C++ would convert one into the other, as with
  // 0 and false, or "1" and 1.
  EXPECT_FALSE(Value(0) == Value(false));
  EXPECT_FALSE(Value("1") == Value(1));
  EXPECT_FALSE(Value(Value::Array{}) == Value(Value::Object{}));
  EXPECT_FALSE(Value(Value::Array{1, 2}) == Value(Value::Array{1}));
}

TEST(JsonValue, LooksInside) {
  auto v = json::Parse<Value>(R"({"n":12,"s":"t","b":true,"l":[1,"x"],"o":{"k":null}})");
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->is_object());
  EXPECT_EQ(v->as_object().size(), 5u);
  EXPECT_EQ(v->find("n")->type(), Value::Type::kNumber);
  EXPECT_EQ(v->find("n")->as_number(), 12.0);
  EXPECT_EQ(v->find("s")->as_string(), "t");
  EXPECT_TRUE(v->find("b")->as_bool());
  EXPECT_EQ(v->find("l")->as_array().size(), 2u);
  EXPECT_TRUE(v->find("o")->find("k")->is_null());
  // find returns a pointer, null both for an unknown key and on a value that is not an object. The
  // chained calls in this test dereference it directly only where the key is known to exist.
  EXPECT_EQ(v->find("missing"), nullptr);
  EXPECT_EQ(v->find("s")->find("k"), nullptr);  // not an object
  // Another type's content is empty, never a failure.
  const Value& s = *v->find("s");
  EXPECT_FALSE(s.as_bool());
  EXPECT_EQ(s.as_number(), 0.0);
  EXPECT_TRUE(s.as_array().empty());
  EXPECT_TRUE(s.as_object().empty());
  EXPECT_EQ(v->find("n")->as_string(), "");

  // Building: a value turns into the container it is used as.
  Value built;
  // built starts as null. Indexing it with a key makes it an object, and array() makes the new
  // member a list; the next line finds that list and appends to it.
  built["list"].array().push_back("a");
  built["list"].array().push_back(2);
  built["text"].string() = "x";
  built["text"].string() += "y";
  EXPECT_EQ(Text(json::Write(built)), R"({"list":["a",2],"text":"xy"})");
  // Assigning replaces the member whole, list and all, and leaves "text" as it was.
  built["list"] = 5;  // a member replaced by a value of another type
  EXPECT_EQ(Text(json::Write(built)), R"({"list":5,"text":"xy"})");
}

TEST(JsonValue, DeepNesting) {
  // 10000 levels are read, copied, compared, written and destroyed without running out of stack.
  std::string arrays = std::string(10000, '[') + std::string(10000, ']');
  std::string objects;
  // The number inside adds no level of its own, so this is 10000 levels, the same as the arrays
  // and exactly the limit.
  for (int i = 0; i < 10000; ++i) objects += R"({"k":)";
  objects += "1";
  objects += std::string(10000, '}');
  for (const std::string& text : {arrays, objects}) {
    auto v = json::Parse<Value>(text);
    ASSERT_TRUE(v) << v.error().text();
    Value copy = *v;
    EXPECT_EQ(copy, *v);
    // Both texts hold no blanks and one key per object, so the compact writer must give back the
    // very same characters.
    EXPECT_EQ(Text(json::Write(copy)), text);
    auto back = json::Parse<Value>(*json::Write(copy));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *v);
  }
  // Deep values in members a record does not have are skipped.
  Inner in;
  // The enclosing object is a level too: with 9999 arrays inside it the document is 10000 deep and
  // still accepted.
  const std::string below = std::string(9999, '[') + std::string(9999, ']');
  ASSERT_TRUE(json::Read(R"({"deep":)" + below + R"(,"a":"after"})", in));
  EXPECT_EQ(in.a, "after");
  // One level more cannot be written, so what is written can be read.
  Value deeper = *json::Parse<Value>(arrays);
  Value outer = Value::Array{};
  // Wrapping the 10000 levels in one more array gives 10001. Such a value can be built in memory;
  // it is the writer that refuses it.
  outer.array().push_back(std::move(deeper));
  auto written = json::Write(outer);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().text().ends_with("nesting deeper than 10000 levels"));
}

// --- The two readers ---

// Reads through simdjson, or through the second reader only, straight into T.
template <class T>
std::string ReadBy(bool simdjson, std::string_view text, T& out) {
  json::detail::Document doc;
  core::Status parsed = simdjson ? doc.Parse(text) : doc.ParseKeepingText(text);
  if (!parsed) return parsed.error().text();
  // Parse can hand a text over to the second reader. Without this check a comparison of the two
  // readers could silently compare the second one with itself.
  if (doc.by_simdjson() != simdjson) return "read by the other reader";
  json::detail::Reader reader;
  // Wrong types do not stop the codec; the Reader collects them and Finish gives the result, so
  // out may be partly filled when an error is returned.
  json::detail::Codec<T>::Read(doc.Root(), out, reader);
  return StatusText(reader.Finish());
}

TEST(JsonReaders, GiveTheSameRecordsAndErrors) {
  // Texts that simdjson takes: both readers give the same records, values and errors.
  UseUtc();
  // All of these are valid JSON, including those with wrong types, repeated keys and keys in
  // another case. Any difference between the readers therefore lies in how numbers, texts and
  // members are handed over, not in whether the text is accepted.
  const std::string texts[] = {
      R"({"flag":true,"i8":-128,"i16":32767,"i32":-2147483648,"i64":-9223372036854775808,
          "u8":255,"u16":65535,"u32":4294967295,"u64":18446744073709551615,"d":-1.5e-3,
          "f":0.25,"s":"\u00e9\n\ud83d\ude00 \u003c \u0000 \/","bytes":"AAEC",
          "t":"2024-05-01T14:00:00.5+02:00","inner":{"a":"x","b":3},"list":[3,2,1],
          "opt_list":["p"],"smap":{"k":1,"":2},"imap":{"-5":"m","07":"n"},"opt":4,
          "opt_inner":{"b":9},"any":{"z":[1,2.5,"s",null,true,{}],"y":[]}})",
      R"({"d":5e-324,"f":1e-50,"u64":0,"i64":-0,"u8":-0,"list":[],"smap":{},"any":-0.0})",
      R"({"d":1.7976931348623157e308,"f":3.4028234663852886e38,"i32":1e2,"any":1e300})",
      R"({"D":1,"I32":2,"S":"case","INNER":{"A":"x"},"inner":{"a":"y","a":"z"}})",
      R"({"i8":"x","s":1,"list":[1,"2",3.5],"opt":[],"t":"bad","bytes":"A","u8":256})",
      R"({"imap":{"x":"a","1":"b"},"smap":{"k":{}},"inner":[],"any":[[[]]]})",
      " \r\n\t{\"opt_list\":null,\"opt\":null,\"opt_inner\":null} \n",
  };
  for (const auto& text : texts) {
    All fast, kept;
    // Both records start with the same four elements, so reading over existing elements and
    // cutting the list to length are compared as well.
    fast.list = kept.list = {7, 8, 9, 10};
    std::string fast_status = ReadBy(true, text, fast);
    std::string kept_status = ReadBy(false, text, kept);
    // This also catches a text that simdjson did not take, since fast_status would then hold
    // ReadBy's own message.
    EXPECT_EQ(fast_status, kept_status) << text;
    EXPECT_EQ(Text(json::Write(fast)), Text(json::Write(kept))) << text;
    EXPECT_TRUE(json::Equal(fast, kept)) << text;

    Value fast_value, kept_value;
    // A Value has no type to violate, so texts that fail for the record must read cleanly here.
    EXPECT_EQ(ReadBy(true, text, fast_value), "ok") << text;
    EXPECT_EQ(ReadBy(false, text, kept_value), "ok") << text;
    EXPECT_EQ(fast_value, kept_value) << text;
  }

  // What simdjson refuses, the second reader takes or words as an error.
  const std::string refused[] = {
      "\"a\xffz\"", R"("\ud800")", "[18446744073709551616]", "[-9223372036854775809]", "[1e400]",
      "[1,]", "", std::string(10001, '[') + std::string(10001, ']'),
  };
  for (const auto& text : refused) {
    json::detail::Document doc, kept;
    // Parse must end with the same result as the second reader used directly. For some texts that
    // is success, such as the one with the stray byte FF, and for others an error, such as "[1,]".
    core::Status parsed = doc.Parse(text);
    EXPECT_FALSE(doc.by_simdjson()) << text;
    EXPECT_EQ(StatusText(parsed), StatusText(kept.ParseKeepingText(text))) << text;
  }

  // A float member whose double is halfway between two floats is read again from the text; the
  // second read over the first gives what one read gives.
  All a;
  // These start values would betray a second read that did not behave like the first. Over {1, 2,
  // 3} the array [null,5] gives {1, 5}, and reading it again over {1, 5} gives the same; the map
  // keeps "old" and has "new" once. The error for inner.b must also survive the repetition.
  a.list = {1, 2, 3};
  a.smap = {{"old", 1}};
  a.opt_list = std::vector<std::string>{"x", "y"};
  ASSERT_EQ(StatusText(json::Read(
                R"({"list":[null,5],"smap":{"new":2},"opt_list":["z"],"f":1.0000000596046448,
                    "inner":{"b":"wrong"},"s":"s"})",
                a)),
            "json: inner.b: cannot read string into int32");
  EXPECT_EQ(a.f, std::nextafter(1.0f, 2.0f));
  EXPECT_EQ(a.list, (std::vector<int>{1, 5}));
  EXPECT_EQ(a.smap, (std::map<std::string, int>{{"new", 2}, {"old", 1}}));
  EXPECT_EQ(a.opt_list, std::vector<std::string>{"z"});
  EXPECT_EQ(a.s, "s");
}

// --- Round trips and comparing ---

All Filled() {
  // The numbers and texts differ from their defaults, so a member lost on the way would be
  // noticed. The optionals are the opposite: present, but holding an empty list, 0 and an empty
  // record, which must not come back as absent.
  All a;
  a.flag = true;
  a.i8 = -8;
  a.i16 = -16;
  a.i32 = -32;
  a.i64 = -64;
  a.u8 = 8;
  a.u16 = 16;
  a.u32 = 32;
  a.u64 = 64;
  a.d = 0.1;
  a.f = 0.2f;
  a.s = "text <&> \"q\" \u00e9\n";
  // The explicit length keeps the NUL at the start; from the literal alone the string would be
  // empty.
  a.bytes.data = std::string("\x00\xff\x10", 3);
  a.t = core::FromUnixSeconds(1714564800) + std::chrono::nanoseconds(123456789);
  a.inner = {"in", 3};
  a.list = {3, 1, 2};
  a.opt_list = std::vector<std::string>{};
  a.smap = {{"z", 1}, {"a", 2}};
  a.imap = {{10, "ten"}, {9, "nine"}, {-3, "minus"}};
  a.opt = 0;
  a.opt_inner = Inner{"", 0};
  a.any = *json::Parse<Value>(R"({"n":[1,2.5,null],"s":"x"})");
  return a;
}

TEST(JsonRoundTrip, WriteThenRead) {
  UseUtc();
  All a = Filled();
  // The two indented forms and the compact one differ only in white space, so all three must read
  // back to the same record.
  for (const auto& text : {json::Write(a), json::WriteIndented(a, "", "  "),
                           json::WriteIndented(a, "\t", "    ")}) {
    ASSERT_TRUE(text) << text.error().text();
    auto back = json::Parse<All>(*text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_TRUE(json::Equal(a, *back)) << *text;
    // Writing the record again compares more than Equal alone does, since it would show a
    // difference that Equal overlooked.
    EXPECT_EQ(Text(json::Write(*back)), Text(json::Write(a)));
  }
  // In "AP8Q" the bytes 00 FF 10 appear as the six-bit groups 0, 15, 60 and 16.
  EXPECT_EQ(Text(json::Write(a)),
            R"({"flag":true,"i8":-8,"i16":-16,"i32":-32,"i64":-64,"u8":8,"u16":16,"u32":32,)"
            R"("u64":64,"d":0.1,"f":0.2,"s":"text \u003c\u0026\u003e \"q\" é\n","bytes":"AP8Q",)"
            R"("t":"2024-05-01T12:00:00.123456789Z","inner":{"a":"in","b":3},"list":[3,1,2],)"
            R"("opt_list":[],"smap":{"a":2,"z":1},"imap":{"-3":"minus","10":"ten","9":"nine"},)"
            R"("opt":0,"opt_inner":{"a":"","b":0},"any":{"n":[1,2.5,null],"s":"x"}})");
}

TEST(JsonEqual, ByDescription) {
  const All base = Filled();
  struct Case {
    std::string name;
    void (*change)(All&);
  };
  // Each function changes one member, mostly by the smallest step there is: 0.10000000000000002 is
  // the next double after 0.1, and the time moves by one nanosecond. The map key case removes one
  // entry and adds another with the same value, so the size alone does not give it away.
  const Case cases[] = {
      {"flag", [](All& a) { a.flag = false; }},
      {"u64", [](All& a) { a.u64 = 65; }},
      {"d", [](All& a) { a.d = 0.10000000000000002; }},
      {"s", [](All& a) { a.s += " "; }},
      {"bytes", [](All& a) { a.bytes.data.pop_back(); }},
      {"t", [](All& a) { a.t += std::chrono::nanoseconds(1); }},
      {"inner", [](All& a) { a.inner.b = 4; }},
      {"list order", [](All& a) { a.list = {1, 2, 3}; }},
      {"absent vs empty list", [](All& a) { a.opt_list.reset(); }},
      {"map value", [](All& a) { a.smap["z"] = 0; }},
      {"map key", [](All& a) { a.imap.erase(9); a.imap[8] = "nine"; }},
      {"opt", [](All& a) { a.opt.reset(); }},
      {"opt_inner", [](All& a) { a.opt_inner->a = "x"; }},
      {"any", [](All& a) { a.any["n"].array()[0] = 2; }},
  };
  // The unchanged record must compare equal first; otherwise the failures expected below would
  // prove nothing.
  EXPECT_TRUE(json::Equal(base, Filled()));
  for (const auto& c : cases) {
    All changed = Filled();
    c.change(changed);
    EXPECT_FALSE(json::Equal(base, changed)) << c.name;
    // Compared the other way round too, so a comparison that looks only at what the left side
    // holds would be noticed.
    EXPECT_FALSE(json::Equal(changed, base)) << c.name;
  }
  EXPECT_TRUE(json::Equal(Empty{}, Empty{}));
  EXPECT_FALSE(json::Equal(std::optional<std::vector<int>>{}, std::optional<std::vector<int>>{
                                                                  std::vector<int>{}}));
}

// A record that contains itself, directly in a list and through an optional map. Both are left out
// when empty, so a leaf is written as its name alone and the round trip can compare texts exactly.
struct Tree {
  std::string name;
  std::vector<Tree> children;
  std::optional<std::map<std::string, Tree>> named;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("name", &Tree::name), Field("children", &Tree::children, OmitEmpty),
                      Field("named", &Tree::named, OmitEmpty)};
  }
};

TEST(JsonRoundTrip, RecursiveRecord) {
  const std::string text =
      R"({"name":"root","children":[{"name":"a","children":[{"name":"a1"}]},{"name":"b"}],)"
      R"("named":{"x":{"name":"x"}}})";
  auto tree = json::Parse<Tree>(text);
  ASSERT_TRUE(tree) << tree.error().text();
  ASSERT_EQ(tree->children.size(), 2u);
  EXPECT_EQ(tree->children[0].children[0].name, "a1");
  EXPECT_EQ(Text(json::Write(*tree)), text);

  // As deep as the reader goes: an object and a list a level.
  std::string deep;
  // Each of the 4999 steps opens an object and a list, 9998 levels, and the leaf object makes it
  // 9999. One more step would make 10001 and pass the limit of 10000.
  for (int i = 0; i < 4999; ++i) deep += R"({"name":"t","children":[)";
  deep += R"({"name":"leaf"})";
  for (int i = 0; i < 4999; ++i) deep += "]}";
  tree = json::Parse<Tree>(deep);
  ASSERT_TRUE(tree) << tree.error().text();
  EXPECT_EQ(Text(json::Write(*tree)), deep);
}

// --- Documents in the shapes the product keeps ---

struct Cidr {
  std::string ip_string;
  std::uint32_t ip_count = 0;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("ip_string", &Cidr::ip_string), Field("ip_count", &Cidr::ip_count)};
  }
};

// expiration is a plain text and is left out when empty. listed_time is not marked that way, so a
// record without one is written with the zero time.
struct Address {
  std::string ip;
  bool is_cidr = false;
  Cidr cidr;
  core::TimePoint listed_time = core::kZeroTime;
  std::string expiration;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("ip", &Address::ip), Field("is_cidr", &Address::is_cidr),
                      Field("cidr", &Address::cidr), Field("listed_time", &Address::listed_time),
                      Field("expiration", &Address::expiration, OmitEmpty)};
  }
};

TEST(JsonDocuments, BareArrayOfRecords) {
  UseUtc();
  // The document is an array at the top, not an object. In its second record "IP" reaches the
  // field ip by case folding, "Reason" belongs to no field, and everything else stays at its
  // default.
  auto list = json::Parse<std::vector<Address>>(
      R"([{"ip":"10.0.0.0/8","is_cidr":true,"cidr":{"ip_string":"10.0.0.0/8","ip_count":16777216},
           "listed_time":"2024-05-01T12:00:00Z","expiration":"2030-01-01T00:00:00Z"},
          {"IP":"127.0.0.1","Reason":"ignored"}])");
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].cidr.ip_count, 16777216u);
  EXPECT_EQ((*list)[1].ip, "127.0.0.1");
  EXPECT_EQ((*list)[1].listed_time, core::kZeroTime);
  // What is written follows the record and not the document: the key is "ip" again, "Reason" is
  // gone, and the members that were not given appear with their defaults, except the empty
  // expiration.
  EXPECT_EQ(Text(json::Write(*list)),
            R"([{"ip":"10.0.0.0/8","is_cidr":true,"cidr":{"ip_string":"10.0.0.0/8",)"
            R"("ip_count":16777216},"listed_time":"2024-05-01T12:00:00Z",)"
            R"("expiration":"2030-01-01T00:00:00Z"},{"ip":"127.0.0.1","is_cidr":false,)"
            R"("cidr":{"ip_string":"","ip_count":0},"listed_time":"0001-01-01T00:00:00Z"}])");
  EXPECT_EQ(Text(json::Write(std::vector<Address>{})), "[]");
}

}  // namespace
