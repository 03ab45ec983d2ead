/*
 * Tests the XML mapping layer by moving plain structs to and from text. Each struct gets a Fields
 * list, or a Codec with its own Read and Write, and Decode and Encode walk that description in
 * opposite directions, so one list fixes both what is recognised and the order of the output.
 * MustDecode and MustEncode wrap the two calls and record a failure with the offending text. Fixed
 * tables pin escaping, layout, error wording and merging, and round trips over hand-made and
 * generated documents then check that reading, writing and reading again settles. The raw option
 * has to match on both sides, since it decides whether values in memory are decoded or still in
 * source form.
 */
#include "core/xml.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace xml = core::xml;

namespace {

// A leaf with attributes and character data.
struct Dir {
  // Tests fill this by position, so Dir{"/etc", "yes", ""} means text, realtime, check_all.
  // Reordering the members would silently change those tests.
  std::string Value, Realtime, CheckAll;
};

// Nested records, lists, optional, always-written members, flags and kept unknowns.
struct Limit {
  std::string Enabled, Entries;
};
struct Section {
  std::string Disabled, Frequency;
  std::vector<Dir> Directories;
  std::vector<std::string> Ignore;
  // Two levels of absence: no element leaves this disengaged, while an empty element engages it
  // with both strings empty.
  std::optional<Limit> FileLimit;
  // Bound without OmitEmpty, so a default Limit still comes out as an empty element.
  Limit Always;
  std::string Expect;
  // Tells a missing element from an empty one, which a plain string cannot do.
  std::optional<std::string> Maybe;
  bool DoNotDelay = false;
  // Declared late but bound first: output order follows the Fields list and not the order of the
  // members here.
  std::string Mode;
  xml::Unknown Rest;
};

// Numbers, flags as text, raw inner XML.
struct Rule {
  std::string Id;
  int NoAlert = 0;
  // Narrower than int so that the range check of the reader shows: 255 fits, 256 and -1 are
  // refused.
  std::uint8_t Small = 0;
  bool On = false;
  std::vector<std::string> Match;  // raw
  std::string Description;
};
struct MatchRaw {
  std::string Raw;
};
// The raw string is wrapped in a record of its own because InnerXml describes the content of an
// element, while the list here needs one such element per entry.
struct RuleRaw {
  std::vector<MatchRaw> Match;
};

// A custom form: one element name, the record kind chosen by its name attribute.
struct KindA {
  std::string Name, Interval;
};
struct KindB {
  std::string Enabled;  // no name member: the name is given on writing
};
// Collects every plugin element of the parent. LastName is overwritten at each one, so after
// reading it holds the name met last, and writing ignores it.
struct Plugins {
  std::string LastName;
  std::vector<KindA> A;
  std::vector<KindB> B;
};
struct Config {
  std::string Head;
  // One optional record serves all repeated plugin elements: later ones are read into the same
  // Plugins object, which is how its vectors can grow past one entry.
  std::optional<Plugins> Plugin;
  std::string Tail;
};

// Every kind of member at once, nested: what the round trips below read and write.
struct Inner {
  std::string Raw;
  bool operator==(const Inner&) const = default;
};
// Contains a vector of itself, so any depth of c elements can be modelled. The defaulted
// comparison covers all members, including the kept unknowns, and the round trips rely on that to
// notice any loss.
struct Tree {
  std::string Id;
  std::vector<Tree> Child;
  std::vector<Inner> In;
  std::string Text;  // after the children in member order
  xml::Unknown Rest;
  bool operator==(const Tree&) const = default;
};

}  // namespace

// Specialisations of core::xml templates must stand in a namespace that encloses core::xml, so the
// unnamed namespace is closed before them and reopened after. They must also come before the first
// Decode or Encode that uses the type.
template <>
struct core::xml::Fields<Dir> {
  static constexpr auto list =
      std::tuple{xml::CharData(&Dir::Value), xml::Attr("realtime", &Dir::Realtime, xml::OmitEmpty),
                 xml::Attr("check_all", &Dir::CheckAll, xml::OmitEmpty)};
};
template <>
struct core::xml::Fields<Limit> {
  static constexpr auto list = std::tuple{xml::Child("enabled", &Limit::Enabled, xml::OmitEmpty),
                                          xml::Child("entries", &Limit::Entries, xml::OmitEmpty)};
};
template <>
struct core::xml::Fields<Section> {
  // The list is the output order. Members with OmitEmpty vanish when empty, whereas mode, always
  // and expect are written regardless. Keep gathers the attributes and elements that no other
  // entry claims, and its elements come out after the modelled ones.
  static constexpr auto list =
      std::tuple{xml::Attr("mode", &Section::Mode),
                 xml::Child("disabled", &Section::Disabled, xml::OmitEmpty),
                 xml::Child("frequency", &Section::Frequency, xml::OmitEmpty),
                 xml::Child("directories", &Section::Directories),
                 xml::Child("ignore", &Section::Ignore),
                 xml::Child("file_limit", &Section::FileLimit),
                 xml::Child("always", &Section::Always),
                 xml::Child("expect", &Section::Expect),
                 xml::Child("maybe", &Section::Maybe),
                 xml::Flag("do_not_delay", &Section::DoNotDelay, xml::SelfClose),
                 xml::Keep(&Section::Rest)};
};
template <>
struct core::xml::Fields<Rule> {
  // OmitEmpty on numbers and flags treats 0 and false as empty, so an explicit noalert="0" that
  // was read is not written back.
  static constexpr auto list = std::tuple{
      xml::Attr("id", &Rule::Id, xml::OmitEmpty),
      xml::Attr("noalert", &Rule::NoAlert, xml::OmitEmpty),
      xml::Attr("small", &Rule::Small, xml::OmitEmpty), xml::Attr("on", &Rule::On, xml::OmitEmpty),
      xml::Child("description", &Rule::Description, xml::OmitEmpty)};
};
template <>
struct core::xml::Fields<MatchRaw> {
  static constexpr auto list = std::tuple{xml::InnerXml(&MatchRaw::Raw)};
};
template <>
struct core::xml::Fields<RuleRaw> {
  static constexpr auto list = std::tuple{xml::Child("match", &RuleRaw::Match)};
};
template <>
struct core::xml::Fields<KindA> {
  static constexpr auto list = std::tuple{xml::Attr("name", &KindA::Name, xml::OmitEmpty),
                                          xml::Child("interval", &KindA::Interval, xml::OmitEmpty)};
};
template <>
struct core::xml::Fields<KindB> {
  static constexpr auto list = std::tuple{xml::Child("enabled", &KindB::Enabled, xml::OmitEmpty)};
};
template <>
struct core::xml::Codec<Plugins> {
  // Runs once for each plugin element and adds to what v already holds. The entry is appended
  // before it is bound, so a failing Bind leaves a partly filled entry behind. A missing name
  // attribute becomes "" and ends in the failure below, like an unknown name.
  static core::Status Read(const xml::Node& e, Plugins& v) {
    std::string name(e.AttributeValue("name").value_or(""));
    v.LastName = name;
    if (name == "a") return xml::Bind(e, v.A.emplace_back());
    if (name == "b") return xml::Bind(e, v.B.emplace_back());
    return core::Fail("plugin element named \"{}\" was not consumed", name);
  }
  // Writes all of A and then all of B, so the interleaving of the input is lost. Input ordered b,
  // a, a comes out as a, a, b. With both vectors empty nothing is written.
  static core::Status Write(xml::Writer& w, std::string_view name, const Plugins& v) {
    for (const auto& a : v.A) {
      // KindA binds its own name attribute, so the plain Put is enough. The first failure ends the
      // loop and is handed up.
      if (auto s = xml::Put(w, name, a); !s) return s;
    }
    for (const auto& b : v.B) {
      // KindB has no name member, and without this extra attribute the element could not be
      // dispatched when read again.
      if (auto s = xml::PutFields(w, name, b, {{"name", "b"}}); !s) return s;
    }
    return {};
  }
};
template <>
struct core::xml::Fields<Config> {
  static constexpr auto list = std::tuple{xml::Child("head", &Config::Head, xml::OmitEmpty),
                                          xml::Child("plugin", &Config::Plugin),
                                          xml::Child("tail", &Config::Tail, xml::OmitEmpty)};
};

template <>
struct core::xml::Fields<Inner> {
  static constexpr auto list = std::tuple{xml::InnerXml(&Inner::Raw)};
};
template <>
struct core::xml::Fields<Tree> {
  // CharData stands after the child entries on purpose: the writer has already broken lines for
  // the children by the time it reaches the text, which is the case
  // TextBesideChildrenGainsNoBlanks checks.
  static constexpr auto list =
      std::tuple{xml::Attr("id", &Tree::Id, xml::OmitEmpty), xml::Child("c", &Tree::Child),
                 xml::Child("in", &Tree::In), xml::CharData(&Tree::Text), xml::Keep(&Tree::Rest)};
};

namespace {

// Uses EXPECT and not ASSERT because ASSERT returns without a value and so needs a void function.
// After a failure the caller carries on with whatever was bound until then.
template <class T>
T MustDecode(std::string_view text, std::string_view root, xml::ReadOptions o = {}) {
  T v{};
  auto s = xml::Decode(text, root, v, o);
  // error() is asked for only when there is no value, and the input is printed so that a table
  // case can be identified.
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().text()) << "\n" << text;
  return v;
}

// On failure the result is "", so a comparison in the caller usually fails as well, after the
// reason has been recorded here.
template <class T>
std::string MustEncode(std::string_view name, const T& v, const xml::WriteOptions& o = {}) {
  auto r = xml::Encode(name, v, o);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
  return r.value_or("");
}

// ---- Writing ----

TEST(XmlWrite, EscapingTableAndCharactersXmlCannotHold) {
  struct Case {
    std::string in, out;
  };
  // The UTF-8 bytes of U+FFFD, which takes the place of whatever XML 1.0 cannot hold.
  const std::string fffd = "\xEF\xBF\xBD";
  // Replacement works byte by byte for malformed sequences: the three bytes of an encoded
  // surrogate give three replacement characters, while the well-formed but forbidden U+FFFE gives
  // one. The literal "a\xFF" "b" is split because a hex escape would otherwise take the b as
  // another digit.
  const std::vector<Case> cases = {
      {"plain text", "plain text"},
      {"&<>'\"", "&amp;&lt;&gt;&#39;&#34;"},
      {"a\tb\nc\rd", "a&#x9;b&#xA;c&#xD;d"},
      {"\x01 \x1f \x7f", fffd + " " + fffd + " \x7f"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x92", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x92"},
      {"\xEF\xBF\xBD", fffd},                    // U+FFFD itself stays
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"a\xFF"
       "b",
       "a" + fffd + "b"},                                // a byte that begins nothing
      {"\xC3", fffd},                                    // cut-off sequence
      {"\xC0\xAF", fffd + fffd},                         // overlong form: each byte
      {"\xED\xA0\x80", fffd + fffd + fffd},              // encoded surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},   // beyond U+10FFFF
      {"\xEF\xBF\xBE|\xEF\xBF\xBF", fffd + "|" + fffd},  // U+FFFE, U+FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xml::Escape(c.in), c.out) << c.in;
    // Puts the same string in both places, which shows that text and attribute values share one
    // escaping table. The empty third member is omitted and so absent from the expected output.
    Dir d{c.in, c.in, ""};
    EXPECT_EQ(MustEncode("d", d), "<d realtime=\"" + c.out + "\">" + c.out + "</d>") << c.in;
  }
}

TEST(XmlWrite, RawModeEscapesNothing) {
  // Even the control character goes through unchanged, so a raw value has to be valid markup
  // already for the output to be readable.
  Dir d{"a & <b> \"q\" \x01", "x&y", ""};
  xml::WriteOptions raw;
  raw.raw = true;
  EXPECT_EQ(MustEncode("d", d, raw), "<d realtime=\"x&y\">a & <b> \"q\" \x01</d>");
}

TEST(XmlWrite, LayoutByteForByte) {
  Section s;
  s.Mode = "m";
  s.Disabled = "no";
  s.Directories = {{"/etc", "yes", "yes"}, {"/bin", "", ""}};
  s.Ignore = {"", "/tmp"};  // list entries are written even when empty
  s.FileLimit = Limit{"yes", ""};
  s.DoNotDelay = true;

  // Elements with child elements are spread over lines, while leaves stay on one. The always
  // element counts as a leaf here, since both its members are empty and omitted. No line break
  // follows the last tag.
  EXPECT_EQ(MustEncode("syscheck", s),
            "<syscheck mode=\"m\">\n"
            "  <disabled>no</disabled>\n"
            "  <directories realtime=\"yes\" check_all=\"yes\">/etc</directories>\n"
            "  <directories>/bin</directories>\n"
            "  <ignore></ignore>\n"
            "  <ignore>/tmp</ignore>\n"
            "  <file_limit>\n"
            "    <enabled>yes</enabled>\n"
            "  </file_limit>\n"
            "  <always></always>\n"
            "  <expect></expect>\n"
            "  <do_not_delay/>\n"
            "</syscheck>");

  // The prefix opens every line, the first included, and comes before the indentation: a child
  // line starts with "> " and then four blanks.
  xml::WriteOptions four;
  four.indent = "    ";
  four.prefix = "> ";
  EXPECT_EQ(MustEncode("syscheck", Section{}, four),
            "> <syscheck mode=\"\">\n"
            ">     <always></always>\n"
            ">     <expect></expect>\n"
            "> </syscheck>");

  // An empty indent also removes the line breaks, so the whole document is a single line.
  xml::WriteOptions compact;
  compact.indent = "";
  EXPECT_EQ(MustEncode("syscheck", s, compact),
            "<syscheck mode=\"m\"><disabled>no</disabled>"
            "<directories realtime=\"yes\" check_all=\"yes\">/etc</directories>"
            "<directories>/bin</directories><ignore></ignore><ignore>/tmp</ignore>"
            "<file_limit><enabled>yes</enabled></file_limit><always></always><expect></expect>"
            "<do_not_delay/></syscheck>");

  // The declaration stands on a line of its own ahead of the root element.
  xml::WriteOptions declared;
  declared.declaration = true;
  EXPECT_EQ(MustEncode("file_limit", Limit{"", "5"}, declared),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<file_limit>\n  <entries>5</entries>\n"
            "</file_limit>");
}

TEST(XmlWrite, OmitEmptyAbsentAndPresentButEmpty) {
  // Disabled, Frequency and the two lists are empty and leave no trace, so only the always-written
  // members and Maybe show up.
  Section s;
  s.Maybe = "";  // present: written although empty
  EXPECT_EQ(MustEncode("s", s),
            "<s mode=\"\">\n  <always></always>\n  <expect></expect>\n  <maybe></maybe>\n</s>");

  Rule r;  // 0, false and "" omitted
  EXPECT_EQ(MustEncode("rule", r), "<rule></rule>");
  r.NoAlert = -1;
  r.On = true;
  // The largest value of the type. It must print as the number 255, although std::uint8_t is a
  // character type that streams as a single character.
  r.Small = 255;
  EXPECT_EQ(MustEncode("rule", r), "<rule noalert=\"-1\" small=\"255\" on=\"true\"></rule>");
}

TEST(XmlWrite, SequenceOfTopLevelElements) {
  xml::WriteOptions o;
  o.indent = "    ";
  xml::Writer w(o);
  // A vector at top level becomes one element per entry with no wrapper around them. The writer
  // accepts several roots and puts a line break between them, but none after the last.
  ASSERT_TRUE(xml::Put(w, "limit", std::vector<Limit>{{"a", ""}, {"", "b"}}));
  EXPECT_EQ(w.Finish().value(),
            "<limit>\n    <enabled>a</enabled>\n</limit>\n<limit>\n    <entries>b</entries>\n"
            "</limit>");
}

// The writer calls are made without looking at a result; the error has to surface when Finish is
// called. The three cases are an element left open, an attribute added too late and a close with
// nothing open.
TEST(XmlWrite, MisuseIsReported) {
  {
    xml::Writer w;
    w.Open("a");
    EXPECT_FALSE(w.Finish().has_value());
  }
  {
    xml::Writer w;
    w.Open("a");
    // Text ends the start tag, so there is no place left for the attribute that follows.
    w.Text("t");
    w.Attribute("late", "x");
    w.Close();
    EXPECT_FALSE(w.Finish().has_value());
  }
  {
    xml::Writer w;
    w.Close();
    EXPECT_FALSE(w.Finish().has_value());
  }
  // An element needs a name, so Encode fails even though the record itself would be fine.
  EXPECT_FALSE(xml::Encode("", Limit{}).has_value());
}

// ---- Reading ----

TEST(XmlRead, DecodingTable) {
  struct Case {
    std::string xml, text, attr;
  };
  // Literal line ends are normalised and references are not: "\r\n" and a lone "\r" both read as
  // "\n", also inside CDATA, while &#xD; stays a carriage return. Text around comments, processing
  // instructions and unbound elements is joined, so a, b and c in three pieces read as "abc".
  const std::vector<Case> cases = {
      {R"(<d realtime="1">plain</d>)", "plain", "1"},
      {R"(<d realtime="&lt;&gt;&amp;&apos;&quot;">&lt;&gt;&amp;&apos;&quot;</d>)", "<>&'\"",
       "<>&'\""},
      {R"(<d realtime="&#65;&#x42;&#x1F512;">&#65;&#x42;&#233;</d>)", "AB\xC3\xA9",
       "AB\xF0\x9F\x94\x92"},
      {"<d realtime=\"a\r\nb\">a\r\nb\rc</d>", "a\nb\nc", "a\nb"},
      {"<d realtime=\"&#xD;&#x9;\">&#xD;&#xA;</d>", "\r\n", "\r\t"},
      {"<d>  spaced  \n</d>", "  spaced  \n", ""},
      {"<d><![CDATA[<x>&amp;]]></d>", "<x>&amp;", ""},
      {"<d>a<![CDATA[\r\n]]>b</d>", "a\nb", ""},
      {"<d>a<!-- note -->b<?pi x?>c</d>", "abc", ""},
      {"<d>a<nested>skipped</nested>b</d>", "ab", ""},
      {"<d realtime='single \"quoted\"'>x</d>", "x", "single \"quoted\""},
  };
  for (const auto& c : cases) {
    Dir d = MustDecode<Dir>(c.xml, "d");
    EXPECT_EQ(d.Value, c.text) << c.xml;
    EXPECT_EQ(d.Realtime, c.attr) << c.xml;
  }
}

TEST(XmlRead, RawModeDecodesNothing) {
  xml::ReadOptions raw;
  raw.raw = true;
  // Raw reading accepts what decoding refuses, here an unknown reference and a bare "<" in an
  // attribute, and it also leaves "\r\n" alone.
  Dir d = MustDecode<Dir>("<d realtime=\"a&amp;b &x; <\">x &amp; y & z\r\n&#65;</d>", "d", raw);
  EXPECT_EQ(d.Value, "x &amp; y & z\r\n&#65;");
  EXPECT_EQ(d.Realtime, "a&amp;b &x; <");

  // Read raw and written raw, a text comes back byte for byte.
  xml::WriteOptions raw_out;
  raw_out.raw = true;
  EXPECT_EQ(MustEncode("d", d, raw_out),
            "<d realtime=\"a&amp;b &x; <\">x &amp; y & z\r\n&#65;</d>");
}

TEST(XmlRead, MalformedInputFails) {
  struct Case {
    std::string xml, error;
  };
  const std::vector<Case> cases = {
      {"", "no element found"},
      {"  <!-- only a comment -->\n", "no element found"},
      {"just text", "no element found"},
      {"<d>", "line 1"},
      {"<d>\n<x></y>\n</d>", "line 2"},
      {"<d>a < b</d>", "line 1"},
      {"<d realtime=yes>x</d>", "line 1"},
      {"<d>&foo;</d>", "undefined entity &foo;"},
      {"<d>\n\nfish & chips</d>", "line 3: invalid character entity & (no semicolon)"},
      {"<d>&#0;</d>", "invalid character reference &#0;"},
      {"<d>&#xD800;</d>", "invalid character reference &#xD800;"},
      {"<d>&#xZZ;</d>", "invalid character reference"},
      {"<d>\x01</d>", "illegal character U+0001"},
      {"<d>\xEF\xBF\xBE</d>", "illegal character U+FFFE"},
      {"<d>caf\xE9</d>", "invalid UTF-8"},
      {"<d><![CDATA[\x02]]></d>", "illegal character U+0002"},
      {"<d realtime=\"a<b\">x</d>", "attribute realtime: '<' in attribute value"},
      {"<d realtime=\"&bad;\">x</d>", "attribute realtime: undefined entity &bad;"},
      // Checked in elements that no member binds, too.
      {"<d><unbound>&nope;</unbound></d>", "undefined entity &nope;"},
      {"<e>x</e>", "expected element <d> but found <e>"},
  };
  for (const auto& c : cases) {
    // A fresh record for each case, because a failed Decode can leave fields filled.
    Dir d;
    auto s = xml::Decode(c.xml, "d", d);
    ASSERT_FALSE(s.has_value()) << c.xml;
    EXPECT_NE(s.error().text().find(c.error), std::string::npos)
        << c.xml << " -> " << s.error().text();
  }
}

// Entity declarations are passed over without being stored, so every reference to one fails as
// undefined, be the entity internal, external or nested. Nothing is fetched or expanded.
TEST(XmlRead, DoctypeIsNeverUsed) {
  // The last document would grow tenfold at each step if entities were expanded: a is 10
  // characters, b 100, c 1000, and d, with eight references to c, 8000. Here it must fail at the
  // first reference instead.
  const std::vector<std::string> docs = {
      "<!DOCTYPE d [<!ENTITY x \"boom\">]><d>&x;</d>",
      "<!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><d>&x;</d>",
      "<!DOCTYPE d SYSTEM \"http://127.0.0.1:9/d.dtd\"><d realtime=\"&r;\">x</d>",
      "<!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
      "<d>&d;</d>",
  };
  for (const auto& doc : docs) {
    Dir d;
    auto s = xml::Decode(doc, "d", d);
    ASSERT_FALSE(s.has_value()) << doc;
    EXPECT_NE(s.error().text().find("undefined entity"), std::string::npos) << s.error().text();
  }
  // A declaration that is not used does no harm; in raw mode the reference stays as it stands.
  EXPECT_EQ(
      MustDecode<Dir>("<!DOCTYPE d [<!ENTITY x \"boom\"> <!-- ]> -->]>\n<d>ok</d>", "d").Value,
      "ok");
  // The document that just failed is readable in raw mode, because references are not looked up
  // there at all.
  xml::ReadOptions raw;
  raw.raw = true;
  EXPECT_EQ(MustDecode<Dir>(docs[1], "d", raw).Value, "&x;");
}

TEST(XmlRead, SeveralRootsFirstOneIsRead) {
  // The declaration and comment ahead of the first element are skipped, and the second limit must
  // not merge into the result.
  const std::string text =
      "<?xml version=\"1.0\"?>\n<!-- local changes -->\n"
      "<limit><enabled>first</enabled></limit>\n"
      "<!-- another block -->\n"
      "<limit><enabled>second</enabled></limit>\n";
  EXPECT_EQ(MustDecode<Limit>(text, "limit").Enabled, "first");
  // What follows the first element is not looked at, even when it is not well formed.
  EXPECT_EQ(
      MustDecode<Limit>("<limit><entries>1</entries></limit> trailing <<< &junk", "limit").Entries,
      "1");
}

TEST(XmlRead, DecodeAllFindsEveryElementOfTheName) {
  // Holds four matches at different depths: one at the top, one in wrapper, one in other and the
  // self-closed one. The limit inside a limit is not a fifth.
  const std::string text =
      "<!-- c -->\n"
      "<limit><enabled>1</enabled></limit>\n"
      "<wrapper a=\"x\">\n"
      "  <limit><entries>2</entries></limit>\n"
      "  "
      "<other><limit><enabled>3</enabled><limit><enabled>inner</enabled></limit></limit></other>\n"
      "</wrapper>\n"
      "<limit/>\n";
  std::vector<Limit> out;
  ASSERT_TRUE(xml::DecodeAll(text, "limit", out));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].Enabled, "1");
  EXPECT_EQ(out[1].Entries, "2");
  EXPECT_EQ(out[2].Enabled, "3");  // a matched element is not looked into
  EXPECT_EQ(out[3].Enabled, "");

  // Finding nothing is success here, unlike Decode, which reports "no element found" for the same
  // empty input.
  std::vector<Limit> none;
  EXPECT_TRUE(xml::DecodeAll("", "limit", none));
  EXPECT_TRUE(xml::DecodeAll("  <!-- nothing -->  ", "limit", none));
  EXPECT_TRUE(none.empty());

  // Input cut off after a complete match still fails as a whole, so the status has to be checked
  // even when entries were collected.
  std::vector<Limit> cut;
  EXPECT_FALSE(xml::DecodeAll("<limit><enabled>1</enabled></limit><limit><enab", "limit", cut));
}

TEST(XmlRead, RepeatsLastWinsListsAppendRecordsMerge) {
  // Repeated elements are interleaved with others so that order matters across kinds. The two
  // file_limit elements each set a different member, and the second must not reset what the first
  // one set.
  Section s = MustDecode<Section>(
      "<syscheck>\n"
      "  <frequency>10</frequency>\n"
      "  <directories check_all=\"yes\" realtime=\"no\">/etc</directories>\n"
      "  <ignore>/a</ignore>\n"
      "  <frequency>20</frequency>\n"
      "  <file_limit><enabled>yes</enabled></file_limit>\n"
      "  <directories>/bin</directories>\n"
      "  <ignore>/b</ignore>\n"
      "  <file_limit><entries>5</entries></file_limit>\n"
      "  <disabled>no</disabled><disabled></disabled>\n"
      "</syscheck>",
      "syscheck");
  EXPECT_EQ(s.Frequency, "20");
  EXPECT_EQ(s.Disabled, "");  // the later, empty value wins
  ASSERT_EQ(s.Directories.size(), 2u);
  EXPECT_EQ(s.Directories[0].Value, "/etc");
  EXPECT_EQ(s.Directories[0].CheckAll, "yes");
  EXPECT_EQ(s.Directories[0].Realtime, "no");
  EXPECT_EQ(s.Ignore, (std::vector<std::string>{"/a", "/b"}));
  ASSERT_TRUE(s.FileLimit.has_value());
  EXPECT_EQ(s.FileLimit->Enabled, "yes");
  EXPECT_EQ(s.FileLimit->Entries, "5");

  // Reading into a filled record merges into it.
  ASSERT_TRUE(xml::Decode("<syscheck><ignore>/c</ignore><frequency>30</frequency></syscheck>",
                          "syscheck", s));
  EXPECT_EQ(s.Frequency, "30");
  // The two entries from the first read plus "/c". Directories, which the second text does not
  // mention, keeps its two.
  EXPECT_EQ(s.Ignore.size(), 3u);
  EXPECT_EQ(s.Directories.size(), 2u);
}

TEST(XmlRead, OptionalAndFlagPresence) {
  Section absent = MustDecode<Section>("<s><frequency>1</frequency></s>", "s");
  EXPECT_FALSE(absent.FileLimit.has_value());
  EXPECT_FALSE(absent.Maybe.has_value());
  EXPECT_FALSE(absent.DoNotDelay);

  // Presence alone sets the flag: the content is not read as a boolean, so even a flag element
  // that says "no" gives true.
  for (const std::string flag :
       {"<do_not_delay/>", "<do_not_delay></do_not_delay>", "<do_not_delay>yes</do_not_delay>",
        "<do_not_delay x=\"1\">no</do_not_delay>"}) {
    Section s = MustDecode<Section>("<s><file_limit/><maybe></maybe>" + flag + "</s>", "s");
    EXPECT_TRUE(s.DoNotDelay) << flag;
    EXPECT_TRUE(s.FileLimit.has_value());
    ASSERT_TRUE(s.Maybe.has_value());
    EXPECT_EQ(*s.Maybe, "");
    // Written back as the self-closing flag, without its text.
    EXPECT_NE(MustEncode("s", s).find("\n  <do_not_delay/>\n"), std::string::npos);
  }
}

TEST(XmlRead, UnknownKeptInOrderAndWrittenBack) {
  // Unknown attributes surround the modelled one, and unknown elements stand before and after
  // frequency, so the checks below can tell kept order from mere presence.
  const std::string in =
      "<syscheck new=\"1\" mode=\"m\" other='x&amp;y'>\n"
      "  <future a=\"1\">text<deep><deeper>d</deeper></deep></future>\n"
      "  <frequency>5</frequency>\n"
      "  <!-- dropped comment -->\n"
      "  <plain>  keep  spaces  </plain>\n"
      "  <empty/>\n"
      "</syscheck>";
  Section s = MustDecode<Section>(in, "syscheck");
  EXPECT_EQ(s.Mode, "m");
  EXPECT_EQ(s.Frequency, "5");
  ASSERT_EQ(s.Rest.attributes.size(), 2u);
  EXPECT_EQ(s.Rest.attributes[0], (xml::Attribute{"new", "1"}));
  // Kept attributes are stored decoded and escaped again on writing: x&amp;y is held as x&y.
  EXPECT_EQ(s.Rest.attributes[1], (xml::Attribute{"other", "x&y"}));
  ASSERT_EQ(s.Rest.elements.size(), 3u);
  EXPECT_EQ(s.Rest.elements[0].name, "future");
  // Text and child elements of a kept element are stored apart, so this holds "text" without the
  // content of deep.
  EXPECT_EQ(s.Rest.elements[0].text, "text");
  EXPECT_EQ(s.Rest.elements[2].name, "empty");

  // Modelled members come first and the unknowns follow in their own order. The single quotes
  // become double quotes, the comment is gone, and the self-closed element is written as a pair of
  // tags. The future element stays on one line because it has text beside its child.
  EXPECT_EQ(MustEncode("syscheck", s),
            "<syscheck mode=\"m\" new=\"1\" other=\"x&amp;y\">\n"
            "  <frequency>5</frequency>\n"
            "  <always></always>\n"
            "  <expect></expect>\n"
            "  <future a=\"1\">text<deep><deeper>d</deeper></deep></future>\n"
            "  <plain>  keep  spaces  </plain>\n"
            "  <empty></empty>\n"
            "</syscheck>");

  // Kept elements have a depth bound; deep nesting elsewhere is only passed over.
  std::string deep;
  // A hundred thousand levels, far more than code recursing once per level can count on having
  // stack for.
  for (int i = 0; i < 100000; ++i) deep += "<n>";
  for (int i = 0; i < 100000; ++i) deep += "</n>";
  Section kept;
  EXPECT_FALSE(xml::Decode("<s>" + deep + "</s>", "s", kept).has_value());
  // Limit has no Keep member, so the same nesting is skipped without being stored and the entries
  // element after it is still found. The root name comes from the call, which is why a Limit can
  // be read from an s element.
  Limit passed;
  EXPECT_TRUE(xml::Decode("<s>" + deep + "<entries>1</entries></s>", "s", passed).has_value());
  EXPECT_EQ(passed.Entries, "1");

  // A record without a Keep member drops what it does not model.
  Limit l = MustDecode<Limit>("<l x=\"1\"><zzz>1</zzz><entries>2</entries></l>", "l");
  EXPECT_EQ(MustEncode("l", l), "<l>\n  <entries>2</entries>\n</l>");
}

TEST(XmlRead, NumbersAndFlags) {
  struct Case {
    std::string attr;
    bool ok;
    int noalert;
  };
  // Blanks around a number are ignored, one leading plus is accepted, and an empty value reads as
  // 0. Anything left over, as in "1.5", is an error and not cut short, and so is a value outside
  // the range of the member. Rows for small and on expect noalert 0, since they leave it at its
  // default.
  const std::vector<Case> cases = {
      {"noalert=\"1\"", true, 1},     {"noalert=\"+5\"", true, 5},
      {"noalert=\" -3 \"", true, -3}, {"noalert=\"007\"", true, 7},
      {"noalert=\"\"", true, 0},      {"noalert=\"x\"", false, 0},
      {"noalert=\"1.5\"", false, 0},  {"noalert=\"+-1\"", false, 0},
      {"noalert=\"-\"", false, 0},    {"noalert=\"99999999999\"", false, 0},
      {"small=\"256\"", false, 0},    {"small=\"-1\"", false, 0},
      {"on=\"true\"", true, 0},       {"on=\"1\"", true, 0},
      {"on=\"yes\"", false, 0},
  };
  for (const auto& c : cases) {
    Rule r;
    auto s = xml::Decode("<rule " + c.attr + "></rule>", "rule", r);
    EXPECT_EQ(s.has_value(), c.ok) << c.attr;
    if (c.ok) {
      EXPECT_EQ(r.NoAlert, c.noalert) << c.attr;
    }
  }
  // Flags also allow surrounding blanks, the short form T and a capitalised word, whereas "yes" in
  // the table above is refused.
  EXPECT_TRUE(MustDecode<Rule>("<rule on=\" T \"/>", "rule").On);
  EXPECT_FALSE(MustDecode<Rule>("<rule on=\"False\"/>", "rule").On);

  Rule r;
  // The id stands before the bad attribute in the text as well as in the Fields list, so it is
  // bound by the time the failure occurs.
  auto s = xml::Decode("<rule id=\"1\" noalert=\"abc\"/>", "rule", r);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "attribute noalert: invalid integer \"abc\"");
  EXPECT_EQ(r.Id, "1");  // what was bound before the failure stays
}

TEST(XmlRead, InnerXmlRawBothWays) {
  // Covers inner markup, references and a comment, then an empty element, then a Windows line end.
  // All must stay as written, whereas ordinary text would be decoded and its line end normalised.
  const std::string in =
      "<rule>\n  <match>a <b x=\"1\">c</b> &amp; &lt;d&gt;<!--k--></match>\n  <match/>\n"
      "  <match>\r\nline</match>\n</rule>";
  RuleRaw r = MustDecode<RuleRaw>(in, "rule");
  ASSERT_EQ(r.Match.size(), 3u);
  EXPECT_EQ(r.Match[0].Raw, "a <b x=\"1\">c</b> &amp; &lt;d&gt;<!--k-->");
  EXPECT_EQ(r.Match[1].Raw, "");
  EXPECT_EQ(r.Match[2].Raw, "\r\nline");
  EXPECT_EQ(MustEncode("rule", r),
            "<rule>\n  <match>a <b x=\"1\">c</b> &amp; &lt;d&gt;<!--k--></match>\n"
            "  <match></match>\n  <match>\r\nline</match>\n</rule>");
}

TEST(XmlRead, CustomFormDispatchesAndWrites) {
  // The b plugin comes first and the head element stands between plugins, so the test shows both
  // dispatch by name and merging across a gap.
  const std::string in =
      "<conf>\n"
      "  <plugin name=\"b\"><enabled>yes</enabled></plugin>\n"
      "  <head>h</head>\n"
      "  <plugin name=\"a\"><interval>1m</interval></plugin>\n"
      "  <plugin name=\"a\"/>\n"
      "</conf>";
  Config c = MustDecode<Config>(in, "conf");
  ASSERT_TRUE(c.Plugin.has_value());
  EXPECT_EQ(c.Plugin->LastName, "a");
  ASSERT_EQ(c.Plugin->A.size(), 2u);
  EXPECT_EQ(c.Plugin->A[0].Interval, "1m");
  ASSERT_EQ(c.Plugin->B.size(), 1u);
  // Grouped by kind on writing; the kind without a name member gets its name as a leading
  // attribute.
  EXPECT_EQ(MustEncode("conf", c),
            "<conf>\n"
            "  <head>h</head>\n"
            "  <plugin name=\"a\">\n    <interval>1m</interval>\n  </plugin>\n"
            "  <plugin name=\"a\"></plugin>\n"
            "  <plugin name=\"b\">\n    <enabled>yes</enabled>\n  </plugin>\n"
            "</conf>");

  // The message of the codec is passed on with the element name put in front, so the expected text
  // has a "<plugin>: " that Read never adds.
  Config bad;
  auto s = xml::Decode("<conf><plugin name=\"zzz\"/></conf>", "conf", bad);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), "<plugin>: plugin element named \"zzz\" was not consumed");
}

TEST(XmlRoundTrip, ValuesComeBackUnchanged) {
  Section s;
  // Tabs and line ends survive because they are written as character references. Written
  // literally, "\r\n" would read back as "\n".
  s.Mode = " \t\"<&>'\r\n ";
  // The "&amp;" here is literal text: it is written as &amp;amp; so that a single decoding gives
  // it back. The blanks at both ends must not be trimmed either.
  s.Frequency = "  a\r\nb\tc &amp; ]]> \xC3\xA9  ";
  s.Directories = {{"\n/etc\n", "'", "\""}};
  s.Maybe = "";
  // Run with and without indentation to show that blanks added for layout do not end up in the
  // values.
  for (const std::string& indent : {std::string("  "), std::string("")}) {
    xml::WriteOptions o;
    o.indent = indent;
    Section back = MustDecode<Section>(MustEncode("s", s, o), "s");
    EXPECT_EQ(back.Mode, s.Mode);
    EXPECT_EQ(back.Frequency, s.Frequency);
    ASSERT_EQ(back.Directories.size(), 1u);
    EXPECT_EQ(back.Directories[0].Value, s.Directories[0].Value);
    EXPECT_EQ(back.Directories[0].Realtime, "'");
    EXPECT_EQ(back.Directories[0].CheckAll, "\"");
    EXPECT_EQ(back.Maybe, s.Maybe);
    // Everything written is claimed by a modelled member again, so nothing may fall through to the
    // unknowns.
    EXPECT_TRUE(back.Rest.empty());
  }
}

}  // namespace

// ---- Round trips: what was read is written back, and reads back the same ----

namespace {

xml::ReadOptions ReadMode(bool raw) {
  xml::ReadOptions o;
  o.raw = raw;
  return o;
}

struct Layout {
  const char* name;
  std::string prefix, indent;
};
// Tests take entry 0 as the indented layout, so it must stay first. The prefix here is blank
// because other characters between tags would be read back as text.
const Layout kLayouts[] = {{"indented", "", "  "}, {"compact", "", ""}, {"prefixed", "\t", " "}};

// Pair this with ReadMode of the same flag: a value read raw as "&amp;" and written with escaping
// would come out as &amp;amp;.
xml::WriteOptions WriteMode(bool raw, const Layout& layout) {
  xml::WriteOptions o;
  o.raw = raw;
  o.prefix = layout.prefix;
  o.indent = layout.indent;
  return o;
}

TEST(XmlRoundTrip, RawModeGivesBackWhatItRead) {
  struct Case {
    std::string in, out;  // out: written raw, indented
  };
  // Raw output picks the quote by content: a value with a double quote goes into single quotes and
  // the other way round. Self-closed tags become pairs. Blank text beside child elements is
  // dropped and replaced by fresh indentation, but inside the in element, which is kept as inner
  // XML, every blank stays.
  const std::vector<Case> cases = {
      {"<t><![CDATA[<x]]></t>", "<t><![CDATA[<x]]></t>"},
      {"<t>a<![CDATA[ & ]]>b &amp; c</t>", "<t>a<![CDATA[ & ]]>b &amp; c</t>"},
      {"<t id='a\"b'></t>", "<t id='a\"b'></t>"},
      {"<t id=\"it's\"></t>", "<t id=\"it's\"></t>"},
      {"<t><k v='\"'>x</k></t>", "<t>\n  <k v='\"'>x</k>\n</t>"},
      {"<t><x>t<y/></x></t>", "<t>\n  <x>t<y></y></x>\n</t>"},
      {"<t><c>\r\n <k/>\r\n</c></t>", "<t>\n  <c>\n    <k></k>\n  </c>\n</t>"},
      {"<t><in> <b>1</b> </in></t>", "<t>\n  <in> <b>1</b> </in>\n</t>"},
  };
  for (const auto& c : cases) {
    Tree t = MustDecode<Tree>(c.in, "t", ReadMode(true));
    std::string once = MustEncode("t", t, WriteMode(true, kLayouts[0]));
    EXPECT_EQ(once, c.out) << c.in;
    // The written form may differ from the input, so what is compared is the record and not the
    // text.
    EXPECT_EQ(MustDecode<Tree>(once, "t", ReadMode(true)), t) << c.in;
  }

  // A value set by a program with both quote characters cannot be written raw.
  xml::WriteOptions raw;
  raw.raw = true;
  Tree both;
  // Whichever quote encloses the value, the other one in it would be fine but its own would end it
  // early, and raw mode may not replace it by a reference.
  both.Id = "a'b\"c";
  auto r = xml::Encode("t", both, raw);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "xml: attribute id holds both quote characters");
  // Escaped, the same value is fine.
  EXPECT_EQ(MustEncode("t", both), "<t id=\"a&#39;b&#34;c\"></t>");
}

TEST(XmlRoundTrip, TextBesideChildrenGainsNoBlanks) {
  // The character data comes after the children in member order: the line breaks written before
  // it are taken back out, or they would join the text on every round trip.
  Tree t;
  t.Child.resize(2);
  t.Child[0].Child.resize(1);
  t.Text = "tail";
  EXPECT_EQ(MustEncode("t", t), "<t><c><c></c></c><c></c>tail</t>");
  Tree nested;
  // Shows that the rule is per element: the outer n is still indented, and just the c with text is
  // pulled onto one line, its own children included.
  nested.Child = {t};
  EXPECT_EQ(MustEncode("n", nested), "<n>\n  <c><c><c></c></c><c></c>tail</c>\n</n>");
  xml::WriteOptions prefixed;
  prefixed.prefix = "> ";
  EXPECT_EQ(MustEncode("n", nested, prefixed), "> <n>\n>   <c><c><c></c></c><c></c>tail</c>\n> </n>");
  // With no text, the children are indented as usual.
  EXPECT_EQ(MustEncode("n", Tree{"", {Tree{}}, {}, "", {}}), "<n>\n  <c></c>\n</n>");

  for (const bool raw : {false, true}) {
    // The text is split around an element, and z holds nothing but blanks beside its child. The
    // pieces are joined as "tu" and the blanks go, while the unknown y and z move behind the text
    // because Keep is last in the list.
    std::string text = "<x>t<y/><z> <w/> </z>u</x>";
    // The first round changes the shape, and the following rounds must reproduce it exactly, which
    // would fail if layout blanks leaked into the text.
    for (int round = 0; round < 3; ++round) {
      Tree back = MustDecode<Tree>(text, "x", ReadMode(raw));
      EXPECT_EQ(back.Text, "tu");
      text = MustEncode("x", back, WriteMode(raw, kLayouts[0]));
      EXPECT_EQ(text, "<x>tu<y></y><z><w></w></z></x>") << raw;
    }
  }
}

// A document of random shape and content, well formed, with every construct the readers meet:
// entities and references, CDATA sections, line ends, both quotes, mixed content, inner XML.
class DocumentMaker {
 public:
  explicit DocumentMaker(std::uint32_t seed) : rng_(seed) {}

  std::string Make() { return Element("t", 0); }

 private:
  // Plain modulo on the generator, not a standard distribution, whose results may differ between
  // libraries; the sequence of std::mt19937 is fixed by the standard. n must not be 0.
  std::size_t Pick(std::size_t n) { return rng_() % n; }

  // Joins up to three pieces, each valid by itself and with no bare "<" or "&", so any combination
  // is well formed. Neighbours can still interact: "\r" followed by "\n" makes one line end.
  std::string Text() {
    static const char* const kPieces[] = {
        "a",     "word",     " ",     "  ",     "\t", "\n", "\r\n", "\r",   "&amp;", "&lt;",
        "&gt;",  "&quot;",   "&apos;", "&#65;", "&#xD;", "&#x9;", "'", "\"", ">", "caf\xC3\xA9",
        "\xF0\x9F\x94\x92", "<![CDATA[<&>]]>", "<![CDATA[ ]]>", "<![CDATA[]]>", "<!--c-->"};
    std::string out;
    for (std::size_t n = Pick(4); n > 0; --n) out += kPieces[Pick(std::size(kPieces))];
    return out;
  }

  // Never puts the enclosing quote in literally, and in one case out of three appends the other
  // one. So no value holds both quotes as plain characters, which raw writing would refuse.
  std::string AttributeValue(char quote) {
    static const char* const kPieces[] = {"v",      " ",   "\t",    "\n",     "&amp;", "&lt;",
                                          "&#34;", "&#39;", "&#xA;", "&quot;", ">",     "\xC3\xA9"};
    std::string out;
    for (std::size_t n = Pick(4); n > 0; --n) out += kPieces[Pick(std::size(kPieces))];
    if (Pick(3) == 0) out += quote == '"' ? '\'' : '"';
    return out;
  }

  std::string Element(const std::string& name, int depth) {
    std::string out = "<" + name;
    static const char* const kAttrs[] = {"id", "a", "b"};
    // Each name is tried once, which rules out duplicate attributes. The id is bound by Tree,
    // while a and b end up among the unknowns.
    for (const char* attr : kAttrs) {
      if (Pick(2) == 0) continue;
      const char quote = Pick(2) == 0 ? '"' : '\'';
      out += std::string(" ") + attr + "=" + quote + AttributeValue(quote) + quote;
    }
    // One element in five is closed at once, with no content.
    if (Pick(5) == 0) return out + "/>";
    out += ">";
    // A mix of destinations: c recurses into Tree, in is kept as inner XML, and k and q are
    // unknown and test Keep.
    static const char* const kNames[] = {"c", "k", "in", "q"};
    // Up to four children below depth 4 and none at it, so a document has at most five levels and
    // generation always ends.
    for (std::size_t n = depth < 4 ? Pick(5) : 0; n > 0; --n) {
      out += Text();
      out += Element(kNames[Pick(std::size(kNames))], depth + 1);
    }
    out += Text();
    return out + "</" + name + ">";
  }

  std::mt19937 rng_;
};

TEST(XmlRoundTrip, FuzzedReadWriteReadInEveryMode) {
  // The fixed seed yields the same documents on each run, so a failure can be repeated.
  DocumentMaker maker(20240305);
  for (int i = 0; i < 400; ++i) {
    const std::string doc = maker.Make();
    for (const bool raw : {false, true}) {
      // Read once per mode and then written in three layouts, which gives 400 × 2 × 3 = 2400 round
      // trips in total.
      Tree first = MustDecode<Tree>(doc, "t", ReadMode(raw));
      for (const Layout& layout : kLayouts) {
        const xml::WriteOptions out = WriteMode(raw, layout);
        const std::string once = MustEncode("t", first, out);
        Tree again = MustDecode<Tree>(once, "t", ReadMode(raw));
        // First the content: nothing may be lost or gained through the written form. The message
        // carries both texts.
        ASSERT_EQ(again, first) << (raw ? "raw " : "decoded ") << layout.name << "\n"
                                << doc << "\n->\n" << once;
        // Then the form: writing what was read back must give the same bytes, so a text that has
        // been written once no longer changes.
        ASSERT_EQ(MustEncode("t", again, out), once)
            << (raw ? "raw " : "decoded ") << layout.name << "\n" << doc;
      }
    }
  }
}

// ---- The HIDS manager's dialect ----

TEST(XmlDialect, ChecksOfEveryKindOfValue) {
  using Check = core::Status (*)(std::string_view, std::string_view, std::string_view);
  struct Case {
    Check check;
    std::string value;
    bool ok;
  };
  // All three checks have the same signature, so a single table can drive them.
  const Check text = xml::CheckDialectText, attr = xml::CheckDialectAttribute,
              inner = xml::CheckDialectInner;
  // An unescaped "&" passes in each kind. Line breaks are fine in text but not in attributes,
  // where a double quote is refused too. Inner values must be balanced by themselves, so one that
  // closes the surrounding element and opens it again fails. A CDATA section ends at the first
  // "]]>", and a later one counts as text. Strings with a NUL are given a length because the
  // literal alone would stop at it.
  const std::vector<Case> cases = {
      {text, "", true},
      {text, "/var/log/x & y 'q' \"d\" >", true},
      {text, "line\nbreaks\r\nfine", true},
      {text, "a<b", false},
      {text, std::string("a\0b", 3), false},
      {attr, "yes", true},
      {attr, "it's & >", true},
      {attr, "a\"b", false},
      {attr, "a<b", false},
      {attr, "a\rb", false},
      {attr, "a\nb", false},
      {attr, std::string("\0", 1), false},
      {inner, "", true},
      {inner, "text &amp; more", true},
      {inner, "<a x=\"1\">b</a><c/>\n<!-- k -->", true},
      {inner, "<a>", false},
      {inner, "</v>", false},
      {inner, "a</v><v>b", false},
      {inner, "<a></b>", false},
      {inner, "a < b", false},
      {inner, "a ]]> b & c", true},
      {inner, "<![CDATA[<script>alert(1)]]>", true},
      {inner, "<![CDATA[a]]>b]]>", true},
      {inner, "<![CDATA[]]>", true},
      {inner, "<![CDATA[a", false},
      {inner, "<![CDATA[a]]><b>", false},
      {inner, "<![CDATA[a]]></v><v><![CDATA[b]]>", false},
      {inner, std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    const core::Status s = c.check("localfile", "location", c.value);
    EXPECT_EQ(s.has_value(), c.ok) << c.value;
    if (!s) {
      // The message is built from the first two arguments and leaves out the refused value, so it
      // is the same for every failing row.
      EXPECT_EQ(s.error().text(), "value not allowed in <localfile>.location");
    }
  }
}

}  // namespace
