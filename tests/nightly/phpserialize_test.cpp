// The PHP serialize encoder: a table of values and their bytes, and PHP itself reading generated
// report-shaped trees back.
#include "nightly/phpserialize.h"

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/exec.h"
#include "support/sandbox.h"

namespace {

using namespace phpserialize;

// Tests Marshal from two sides. Fixed values are compared with their exact bytes, and an
// unsupported kind has to end in an error. Then Generator builds seeded random trees, Marshal
// writes them to .ser files, one PHP run unserializes the directory and prints a dump per file,
// and Dump computes the same text from the original Value. The two dumps match only while Dump
// mirrors the encoder, so a new apostrophe rule or key order in Marshal must show up in Dump as
// well.
Value M(std::initializer_list<std::pair<Value, Value>> entries) { return Map(entries); }

TEST(PhpSerialize, ValuesToBytes) {
  struct Case {
    const char* name;
    Value value;
    std::string want;
  };
  // The shared pointer becomes a reference value; the table expects its target encoded in place,
  // as plain `i:7;`.
  auto ref = std::make_shared<const Value>(std::int64_t{7});
  // Lengths count the bytes as written: O'Brien has 7, but the added backslash makes it `s:8`. The
  // raw-bytes case gives explicit lengths because its text holds a NUL that would end a C string
  // early: 5 bytes of prefix, 6 of text and 2 of suffix make 13. Map keys come out sorted whatever
  // the insertion order, numbers by value (2 before 10) and then texts by byte (B, a, ab). A
  // record drops its lowercase field `count`, so its member count is 1, and writes `Name` as
  // `name`.
  const Case cases[] = {
      {"null", Value(), "N;"},
      {"true", true, "b:1;"},
      {"false", false, "b:0;"},
      {"int8", std::int8_t{-128}, "i:-128;"},
      {"int64 min", std::numeric_limits<std::int64_t>::min(), "i:-9223372036854775808;"},
      {"uint64 max", std::numeric_limits<std::uint64_t>::max(), "i:18446744073709551615;"},
      {"uint16", std::uint16_t{65535}, "i:65535;"},
      {"2.5", 2.5, "d:2.5;"},
      {"0.1f", 0.1f, "d:0.1;"},
      {"0.1", 0.1, "d:0.1;"},
      {"100", 100.0, "d:100;"},
      {"0.0001", 0.0001, "d:0.0001;"},
      {"1e21", 1e21, "d:1000000000000000000000;"},
      {"1e-7", 1e-7, "d:0.0000001;"},
      {"2^64", 18446744073709551616.0, "d:18446744073709552000;"},
      {"-0", -0.0, "d:-0;"},
      {"-1.25e-3", -1.25e-3, "d:-0.00125;"},
      {"16777216f", 16777216.0f, "d:16777216;"},
      {"NaN", std::nan(""), "d:NaN;"},
      {"+Inf", std::numeric_limits<double>::infinity(), "d:+Inf;"},
      {"-Inf f", -std::numeric_limits<float>::infinity(), "d:-Inf;"},
      {"empty text", "", "s:0:\"\";"},
      {"apostrophe", "O'Brien", "s:8:\"O\\'Brien\";"},
      {"raw bytes", std::string("a\"\\\n\0\xff", 6), std::string("s:6:\"a\"\\\n\0\xff\";", 13)},
      {"byte list", ByteList{0x41, 0x0a}, "s:2:\"\\x41\\x0a\";"},
      {"list", List{"a", "b", "c"}, "a:3:{i:0;s:1:\"a\";i:1;s:1:\"b\";i:2;s:1:\"c\";}"},
      {"empty list", List{}, "a:0:{}"},
      {"empty map", Map{}, "a:0:{}"},
      {"text keys", M({{"username", "u"}, {"by_ip", List{}}, {"time", std::int64_t{1}}}),
       "a:3:{s:5:\"by_ip\";a:0:{}s:4:\"time\";i:1;s:8:\"username\";s:1:\"u\";}"},
      {"numbers first", M({{std::int64_t{10}, 1}, {"a", 2}, {std::uint8_t{2}, 3}}),
       "a:3:{i:2;i:3;i:10;i:1;s:1:\"a\";i:2;}"},
      {"texts by bytes", M({{"ab", 1}, {"a", 2}, {"B", 3}}),
       "a:3:{s:1:\"B\";i:3;s:1:\"a\";i:2;s:2:\"ab\";i:1;}"},
      {"other keys by placeholder", M({{true, 1}, {"<c", 2}, {"<bool Valuf", 3}}),
       "a:3:{b:1;i:1;s:11:\"<bool Valuf\";i:3;s:2:\"<c\";i:2;}"},
      {"reference", ref, "i:7;"},
      {"null reference", Reference(), "N;"},
      {"record", Record{"Report", {{"Name", "x"}, {"count", 1}}},
       "O:6:\"Report\":1:{s:4:\"name\";s:1:\"x\";}"},
  };
  for (const Case& c : cases) {
    auto got = Marshal(c.value);
    // Stops the test before `*got` would be read from an error result.
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
  // With this option the class name and its length change, from 6 and Report to 8 and stdClass,
  // while the members stay the same.
  MarshalOptions std_class{true};
  auto got = Marshal(Record{"Report", {{"Name", "x"}}}, &std_class);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "O:8:\"stdClass\":1:{s:4:\"name\";s:1:\"x\";}");
}

TEST(PhpSerialize, UnsupportedKindAnywhereFailsWithNoBytes) {
  // The unsupported value sits under a map, a list, another map and a record, so the error has to
  // travel up through every level.
  Value deep = M({{"a", List{1, M({{"b", Record{"R", {{"F", Unsupported{"uint"}}}}}})}}});
  auto got = Marshal(deep);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "can not encode: uint");
  EXPECT_FALSE(Marshal(List{Unsupported{"func()"}}));
}

// --- PHP reads the encoding back ---

// A dump both sides can write: type tags, texts in hex.
std::string Dump(const Value& v);

// Hex keeps NULs, newlines and blanks out of the line-based output. The loop variable is unsigned
// so that byte 0xff prints as `ff` and not as a negative number.
std::string DumpText(std::string_view s) {
  std::string out = "s";
  for (unsigned char c : s) out += fmt::format("{:02x}", c);
  return out + ";";
}

// Covers the kinds Generator produces: texts, 64-bit integers, lists and maps. Any other kind
// makes std::get throw.
std::string Dump(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v.v)) {
    std::string escaped;  // PHP keeps the backslash put before each apostrophe
    for (char c : *s) {
      if (c == '\'') escaped += '\\';
      escaped += c;
    }
    return DumpText(escaped);
  }
  if (const auto* i = std::get_if<std::int64_t>(&v.v)) return fmt::format("i{};", *i);
  if (const auto* l = std::get_if<List>(&v.v)) {
    std::string out = fmt::format("a{}{{", l->size());
    // PHP arrays carry their indexes as integer keys, so List{"a"} dumps as `a1{i0;s61;}`.
    for (std::size_t i = 0; i < l->size(); ++i) out += fmt::format("i{};", i) + Dump((*l)[i]);
    return out + "}";
  }
  const auto& m = std::get<Map>(v.v);
  std::vector<const std::pair<Value, Value>*> sorted;
  for (const auto& e : m) sorted.push_back(&e);
  // PHP walks an array in the order it was read, which is the encoder's sorted order and not the
  // order of insertion.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](auto* a, auto* b) { return lessValue(a->first, b->first); });
  std::string out = fmt::format("a{}{{", m.size());
  for (auto* e : sorted) out += Dump(e->first) + Dump(e->second);
  return out + "}";
}

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}
  // Picks single bytes, so a text may be empty, reach 11 bytes or hold half of a two-byte UTF-8
  // character.
  std::string Text() {
    static constexpr char kBytes[] = "ab'\"\\;:{}\n\r\t \0\xff\xc3\xa9";
    // The explicit length keeps the NUL inside the alphabet and leaves out the literal's
    // terminator.
    static const std::string alphabet(kBytes, sizeof kBytes - 1);
    std::string s;
    std::size_t n = Pick(12);
    for (std::size_t i = 0; i < n; ++i) s += alphabet[Pick(alphabet.size())];
    return s;
  }
  // Keys PHP keeps as texts (never all digits), distinct (PHP keeps the last of equal keys).
  std::string Key() { return "k" + std::to_string(keys_++) + Text(); }
  Value Entry() {
    Map m;
    for (const char* k : {"rule_id", "src_ip", "dst_ip", "timestamp", "tld", "tmp"})
      m.emplace_back(std::string(k), Text());
    return m;
  }
  Value Report() {
    Map m;
    List by_ip;
    std::size_t n = Pick(6);
    for (std::size_t i = 0; i < n; ++i) by_ip.push_back(Entry());
    m.emplace_back(std::string("by_ip"), std::move(by_ip));
    m.emplace_back(std::string("time"), static_cast<std::int64_t>(rng_()) - (1ll << 31));
    for (std::size_t i = Pick(4); i > 0; --i) m.emplace_back(Key(), Text());
    // The two Key calls may run in either order, depending on the compiler; the counter keeps the
    // keys distinct both ways.
    if (Pick(2)) m.emplace_back(Key(), M({{Key(), List{Text(), Text()}}}));
    return m;
  }

 private:
  // Needs n of at least 1, since n - 1 wraps around for 0.
  std::size_t Pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  std::mt19937_64 rng_;
  // Never reset, so keys stay distinct across the reports of one generator.
  int keys_ = 0;
};

// A generated report is an array, so a false result can only mean that unserialize failed.
constexpr const char* kPhpDump = R"(<?php
function d($v) {
  if (is_array($v)) { $s = "a" . count($v) . "{"; foreach ($v as $k => $x) $s .= d($k) . d($x); return $s . "}"; }
  if (is_string($v)) return "s" . bin2hex($v) . ";";
  if (is_int($v)) return "i" . $v . ";";
  return "?";
}
foreach (glob($argv[1] . "/*.ser") as $f) {
  $v = unserialize(file_get_contents($f));
  echo basename($f), " ", $v === false ? "FAIL" : d($v), "\n";
}
)";

class PhpReadsBack : public sandbox::Test {};

TEST_F(PhpReadsBack, GeneratedReportsReadBackEqual) {
  std::string dir = sandbox::ScratchDir() + "/ser";
  sandbox::WriteFile(dir + "/dump.php", kPhpDump);
  Generator gen(20261226);
  std::map<std::string, std::string> want;
  for (int i = 0; i < 200; ++i) {
    Value report = gen.Report();
    auto bytes = Marshal(report);
    ASSERT_TRUE(bytes) << bytes.error().text();
    std::string name = fmt::format("{:03d}.ser", i);
    sandbox::WriteFile(dir + "/" + name, *bytes);
    want[name] = Dump(report);
  }
  auto run = exec::Exec({{"php", dir + "/dump.php", dir}});
  ASSERT_TRUE(exec::Succeeded(run)) << run.Stderr;
  std::map<std::string, std::string> got;
  for (const auto& line : run.Lines()) {
    // A line reads like `000.ser a2{...}`. The name has no blank, so the first one ends it.
    auto blank = line.find(' ');
    got[line.substr(0, blank)] = line.substr(blank + 1);
  }
  // Comparing sizes first catches missing or extra output lines before the lookups below, which
  // would insert an empty dump for an absent name.
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [name, dump] : want) EXPECT_EQ(got[name], dump) << name;
}

}  // namespace
