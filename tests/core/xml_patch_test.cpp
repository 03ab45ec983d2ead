/*
 * Checks core::xml_patch, which changes an XML text through a typed record and leaves the
 * remaining bytes as they were. Small record types and their Fields lists describe the document.
 * PatchWith carries most tests: it reads a record from the text, lets the test edit a copy,
 * patches the text by the difference between the two, and requires that the result reads back as
 * the edited copy. Other tests call the list planning, the value check, the rendering, the
 * locating of elements and the text index directly.
 */
#include "core/xml_patch.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace xml = core::xml;
namespace xp = core::xml_patch;

namespace {

// Used as a list entry made of character data and two attributes. The defaulted comparisons of
// these types let PatchWith compare whole records.
struct Dir {
  std::string Value, Realtime, CheckAll;
  bool operator==(const Dir&) const = default;
};
struct Limit {
  std::string Enabled, Entries;
  bool operator==(const Limit&) const = default;
};
// Brings the kinds of field together in one record: an attribute, plain children, lists of records
// and of strings, an optional record, a child written even when empty, and a flag.
struct Section {
  std::string Name;  // attribute
  std::string Disabled, Frequency;
  std::vector<Dir> Directories;
  std::vector<std::string> Ignore;
  std::optional<Limit> FileLimit;
  std::string Expect;  // always written
  bool DoNotDelay = false;
  bool operator==(const Section&) const = default;
};
// An empty Port still differs from an absent record: it is written as a <remote> without a child
// and must read back as present.
struct Other {
  std::string Port;
  bool operator==(const Other&) const = default;
};
struct Root {
  Section Sec;
  std::vector<std::string> WhiteList;
  std::optional<Other> Remote;
  std::vector<Dir> Entries;
  bool operator==(const Root&) const = default;
};

}  // namespace

// These specializations have to stand in a namespace that encloses core::xml, so the unnamed
// namespace is closed before them and opened again afterwards. They must also come before the
// first code that reads or patches the types.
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
  // The order of this list decides where a new element goes: <frequency> is put after <disabled>,
  // and <do_not_delay/> after <expect>. <expect> has no OmitEmpty, so clearing it leaves
  // <expect></expect>, where an emptied <disabled> disappears with its line.
  static constexpr auto list = std::tuple{
      xml::Attr("name", &Section::Name, xml::OmitEmpty),
      xml::Child("disabled", &Section::Disabled, xml::OmitEmpty),
      xml::Child("frequency", &Section::Frequency, xml::OmitEmpty),
      xml::Child("directories", &Section::Directories),
      xml::Child("ignore", &Section::Ignore),
      xml::Child("file_limit", &Section::FileLimit),
      xml::Child("expect", &Section::Expect),
      xml::Flag("do_not_delay", &Section::DoNotDelay, xml::SelfClose)};
};
template <>
struct core::xml::Fields<Other> {
  static constexpr auto list = std::tuple{xml::Child("port", &Other::Port, xml::OmitEmpty)};
};
template <>
struct core::xml::Fields<Root> {
  static constexpr auto list =
      std::tuple{xml::Child("sec", &Root::Sec), xml::Child("white_list", &Root::WhiteList),
                 xml::Child("remote", &Root::Remote), xml::Child("entry", &Root::Entries)};
};

namespace {

// Merges the <root> blocks of the text into one record. Where a plain member occurs in several
// blocks, the last one counts.
Root Read(const xp::Source& src) {
  Root r;
  auto s = xp::ReadRoots(src, "root", r);
  EXPECT_TRUE(s) << s.error().text();
  return r;
}

struct Patched {
  std::string bytes;
  Root read_back;
};

// Reads the text, edits the record, patches, and reads the result back.
Patched PatchWith(const std::string& text, const std::function<void(Root&)>& edit,
                  xp::Options options = {}) {
  auto src = xp::Source::Locate(text);
  // ASSERT_ macros need a function that returns void, so failures are recorded with EXPECT_ here.
  EXPECT_TRUE(src) << src.error().text();
  Root old = Read(*src);
  Root now = old;
  edit(now);
  xp::Patch p(*src, std::move(options));
  std::vector<const xp::Element*> roots;
  // The top-level elements are passed together because one record may be spread over several
  // blocks. The pointers go into src, which has to live as long as they are used.
  for (const auto& e : src->roots()) roots.push_back(&e);
  // What gets edited follows from comparing old with now, so old must be exactly what this text
  // reads as. The empty path is the starting point for names such as "sec.disabled".
  auto s = xp::PatchFields(p, roots, "", old, now);
  EXPECT_TRUE(s) << s.error().text();
  auto out = p.Apply();
  EXPECT_TRUE(out) << out.error().text();
  Patched result{out ? *out : std::string(), {}};
  auto back = xp::Source::Locate(result.bytes);
  EXPECT_TRUE(back) << result.bytes;
  if (back) result.read_back = Read(*back);
  // Holds for each text run through here, so a case that expects exact bytes also shows that those
  // bytes mean the edited record.
  EXPECT_EQ(result.read_back, now) << result.bytes;
  return result;
}

struct EditCase {
  const char* name;
  std::string input;
  std::function<void(Root&)> edit;
  std::string want;
};

TEST(XmlPatch, EditsGiveExactBytes) {
  // Mixes both kinds of quotes, a comment, an element the record does not know and repeated
  // elements, so that a patch which rendered more than the changed member would show in the bytes.
  const std::string base =
      "<root>\n"
      "  <!-- kept -->\n"
      "  <sec>\n"
      "    <disabled>no</disabled>\n"
      "    <directories check_all='yes' realtime=\"no\">/etc</directories>\n"
      "    <directories>/bin</directories>\n"
      "    <ignore>/etc/mtab</ignore>\n"
      "    <unknown a=\"1\">x</unknown>\n"
      "    <file_limit>\n"
      "      <enabled>yes</enabled>\n"
      "    </file_limit>\n"
      "    <expect>srcip</expect>\n"
      "  </sec>\n"
      "  <white_list>127.0.0.1</white_list>\n"
      "  <white_list>::1</white_list>\n"
      "</root>\n";
  // Changes the first occurrence of from in a copy of base, so an expected text is the base with
  // one place altered. A from that does not occur fails the test instead of passing silently.
  auto replace = [&](std::string from, std::string to) {
    std::string s = base;
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  // New elements take their indentation and line ends from the text around them, be it two blanks,
  // tabs or CRLF. A text on one line has nothing to copy, and there a level is four blanks and a
  // line ends in LF: <remote> is indented by 4 and its <port> by 8.
  std::vector<EditCase> cases = {
      {"text", base, [](Root& r) { r.Sec.Disabled = "yes"; },
       replace("<disabled>no<", "<disabled>yes<")},
      {"attribute keeps its quotes and order", base,
       [](Root& r) { r.Sec.Directories[0].Realtime = "yes"; },
       replace("realtime=\"no\"", "realtime=\"yes\"")},
      {"single-quoted attribute", base, [](Root& r) { r.Sec.Directories[0].CheckAll = "no"; },
       replace("check_all='yes'", "check_all='no'")},
      {"new attribute at its member place", base,
       [](Root& r) { r.Sec.Directories[1].CheckAll = "yes"; },
       replace("<directories>/bin", "<directories check_all=\"yes\">/bin")},
      {"attribute emptied", base, [](Root& r) { r.Sec.Directories[0].Realtime.clear(); },
       replace(" realtime=\"no\"", "")},
      {"character data", base, [](Root& r) { r.Sec.Directories[1].Value = "/sbin"; },
       replace(">/bin<", ">/sbin<")},
      {"new member after the one before it", base, [](Root& r) { r.Sec.Frequency = "43200"; },
       replace("<disabled>no</disabled>\n",
               "<disabled>no</disabled>\n    <frequency>43200</frequency>\n")},
      {"member emptied goes with its line", base, [](Root& r) { r.Sec.Disabled.clear(); },
       replace("    <disabled>no</disabled>\n", "")},
      {"always member emptied stays", base, [](Root& r) { r.Sec.Expect.clear(); },
       replace("<expect>srcip</expect>", "<expect></expect>")},
      {"entry appended after the last", base, [](Root& r) { r.WhiteList.push_back("10.0.0.1"); },
       replace("<white_list>::1</white_list>\n",
               "<white_list>::1</white_list>\n  <white_list>10.0.0.1</white_list>\n")},
      {"entry inserted first", base,
       [](Root& r) { r.WhiteList.insert(r.WhiteList.begin(), "10.0.0.1"); },
       replace("  <white_list>127", "  <white_list>10.0.0.1</white_list>\n  <white_list>127")},
      {"entry removed", base, [](Root& r) { r.WhiteList.erase(r.WhiteList.begin()); },
       replace("  <white_list>127.0.0.1</white_list>\n", "")},
      {"entry replaced in place", base, [](Root& r) { r.WhiteList[0] = "10.0.0.9"; },
       replace(">127.0.0.1<", ">10.0.0.9<")},
      {"record entry added", base,
       [](Root& r) { r.Sec.Directories.push_back({"/usr", "yes", ""}); },
       replace("<directories>/bin</directories>\n",
               "<directories>/bin</directories>\n"
               "    <directories realtime=\"yes\">/usr</directories>\n")},
      {"optional made absent", base, [](Root& r) { r.Sec.FileLimit.reset(); },
       replace("    <file_limit>\n      <enabled>yes</enabled>\n    </file_limit>\n", "")},
      {"optional made present", base, [](Root& r) { r.Remote = Other{"1514"}; },
       replace("</root>", "  <remote>\n    <port>1514</port>\n  </remote>\n</root>")},
      {"nested member added", base, [](Root& r) { r.Sec.FileLimit->Entries = "100"; },
       replace("<enabled>yes</enabled>\n",
               "<enabled>yes</enabled>\n      <entries>100</entries>\n")},
      {"flag set", base, [](Root& r) { r.Sec.DoNotDelay = true; },
       replace("<expect>srcip</expect>\n", "<expect>srcip</expect>\n    <do_not_delay/>\n")},
      {"flag cleared",
       replace("<expect>srcip</expect>\n", "<expect>srcip</expect>\n    <do_not_delay>yes</do_not_delay>\n"),
       [](Root& r) { r.Sec.DoNotDelay = false; }, base},
      {"record attribute added", base, [](Root& r) { r.Sec.Name = "main"; },
       replace("<sec>", "<sec name=\"main\">")},
      {"new section in a one-line parent", "<root></root>",
       [](Root& r) { r.Remote = Other{"1514"}; },
       "<root>\n    <remote>\n        <port>1514</port>\n    </remote>\n</root>"},
      {"new member in a one-line parent with a child", "<root><sec><disabled>no</disabled></sec></root>\n",
       [](Root& r) { r.Sec.Frequency = "10"; },
       "<root><sec><disabled>no</disabled>\n    <frequency>10</frequency>\n</sec></root>\n"},
      {"self-closed parent opened up", "<root>\n  <sec/>\n</root>\n",
       [](Root& r) { r.Sec.Disabled = "yes"; },
       "<root>\n  <sec>\n    <disabled>yes</disabled>\n  </sec>\n</root>\n"},
      {"self-closed member gets a value", "<root>\n  <sec>\n    <disabled/>\n  </sec>\n</root>\n",
       [](Root& r) { r.Sec.Disabled = "no"; },
       "<root>\n  <sec>\n    <disabled>no</disabled>\n  </sec>\n</root>\n"},
      {"CRLF line ends", "<root>\r\n  <sec>\r\n    <disabled>no</disabled>\r\n  </sec>\r\n</root>\r\n",
       [](Root& r) {
         // <frequency> would go after <disabled>, which the same patch removes, so its place must
         // be found although that neighbour disappears.
         r.Sec.Frequency = "5";
         r.Sec.Disabled.clear();
       },
       "<root>\r\n  <sec>\r\n    <frequency>5</frequency>\r\n  </sec>\r\n</root>\r\n"},
      {"tab indentation", "<root>\n\t<sec>\n\t\t<disabled>no</disabled>\n\t</sec>\n</root>\n",
       [](Root& r) { r.Sec.FileLimit = Limit{"yes", "9"}; },
       "<root>\n\t<sec>\n\t\t<disabled>no</disabled>\n\t\t<file_limit>\n\t\t\t<enabled>yes</enabled>\n"
       "\t\t\t<entries>9</entries>\n\t\t</file_limit>\n\t</sec>\n</root>\n"},
      {"repeated blocks: the last occurrence wins and takes new members",
       "<root>\n  <sec>\n    <disabled>a</disabled>\n  </sec>\n</root>\n"
       "<root>\n  <sec>\n    <disabled>b</disabled>\n  </sec>\n</root>\n",
       [](Root& r) {
         // The record reads "b", the value of the last block, so the change goes there, and the
         // "a" in the first block may stay because it does not count. Clearing is different, as
         // the next case shows: the member must go from both blocks, or the "a" would be read
         // back.
         r.Sec.Disabled = "c";
         r.Sec.Frequency = "1";
       },
       "<root>\n  <sec>\n    <disabled>a</disabled>\n  </sec>\n</root>\n"
       "<root>\n  <sec>\n    <disabled>c</disabled>\n    <frequency>1</frequency>\n  </sec>\n"
       "</root>\n"},
      {"emptied member removed from every block",
       "<root>\n  <sec>\n    <disabled>a</disabled>\n  </sec>\n</root>\n"
       "<root>\n  <sec>\n    <disabled>b</disabled>\n  </sec>\n</root>\n",
       [](Root& r) { r.Sec.Disabled.clear(); },
       "<root>\n  <sec>\n  </sec>\n</root>\n<root>\n  <sec>\n  </sec>\n</root>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PatchWith(c.input, c.edit).bytes, c.want);
  }
}

TEST(XmlPatch, NoEditGivesTheSameBytes) {
  // The blanks before ">", the single quotes, the uneven indentation, the CDATA section and the
  // text after the root would not survive a new rendering, so equal bytes show that the source
  // text itself was kept.
  const std::string text =
      "<?xml version=\"1.0\"?>\n<!-- head -->\n<root>\n <sec name='x' >\n<disabled >no</disabled>"
      "<![CDATA[ignored]]>\n </sec>\n</root>\ntrailing <other/>\n";
  EXPECT_EQ(PatchWith(text, [](Root&) {}).bytes, text);
}

TEST(XmlPatch, ListsKeepTheLongestRunInPlace) {
  // A, B, C, D -> D, A, B, X: A and B stay, D moves (removed and rendered anew), C becomes X.
  std::string text = "<root>\n";
  for (const char* v : {"A", "B", "C", "D"}) text += fmt::format("  <white_list>{}</white_list>\n", v);
  text += "</root>\n";
  auto out = PatchWith(text, [](Root& r) { r.WhiteList = {"D", "A", "B", "X"}; });
  EXPECT_EQ(out.bytes,
            "<root>\n  <white_list>D</white_list>\n  <white_list>A</white_list>\n"
            "  <white_list>B</white_list>\n  <white_list>X</white_list>\n</root>\n");
  using Keys = std::vector<std::string_view>;
  auto plan = xp::PlanList(Keys{"A", "B", "C", "D"}, Keys{"D", "A", "B", "X"});
  // Gives for each new entry the number of the old one whose place it takes. D gets npos: its old
  // place comes after A and B, and keeping it would break their order. X takes place 2, where C
  // stood.
  EXPECT_EQ(plan.old_of_new, (std::vector<std::size_t>{xp::ListPlan::npos, 0, 1, 2}));
  // Numbered like the new list; true means the old element stays as it is. X has an old place but
  // false here, since the text in that place changes.
  EXPECT_EQ(plan.in_place, (std::vector<bool>{false, true, true, false}));
  // Duplicates take the earliest unused old entry.
  plan = xp::PlanList(Keys{"A", "A", "B"}, Keys{"B", "A"});
  // A takes old entry 0, not 1. The old B comes after it but the new B before it, so both cannot
  // stay in order, and B is rendered anew.
  EXPECT_EQ(plan.old_of_new, (std::vector<std::size_t>{xp::ListPlan::npos, 0}));
}

TEST(XmlPatch, CheckRefusesAValueAndNamesIt) {
  xp::Options o;
  // Gets a value together with its path and attribute name, and a failure it returns comes out of
  // PatchFields as the error.
  o.check = [](std::string_view path, std::string_view attr, std::string_view value,
               xp::ValueKind) -> core::Status {
    if (value.find('<') != std::string_view::npos)
      return core::Fail("refused {} {}", path, attr);
    return {};
  };
  auto src = xp::Source::Locate("<root><sec><disabled>no</disabled></sec></root>");
  ASSERT_TRUE(src);
  Root old = Read(*src), now = old;
  std::vector<const xp::Element*> roots{&src->roots()[0]};
  now.Sec.Disabled = "a<b";
  xp::Patch p(*src, o);
  auto s = xp::PatchFields(p, roots, "", old, now);
  ASSERT_FALSE(s);
  // The value is an element's text, so the attribute name is empty and the message ends in a
  // blank.
  EXPECT_EQ(s.error().text(), "refused sec.disabled ");
  now = old;
  now.Sec.Directories.push_back({"/x", "<", ""});
  // The second attempt gets its own Patch, so nothing from the refused one can reach it.
  xp::Patch q(*src, o);
  s = xp::PatchFields(q, roots, "", old, now);
  ASSERT_FALSE(s);
  // An attribute of a list entry is named by the path of the list, without the entry's number, and
  // then by the attribute.
  EXPECT_EQ(s.error().text(), "refused sec.directories realtime");
}

TEST(XmlPatch, RenderedContentFollowsTheLineFilter) {
  xp::Options o;
  // The filter is given a line without its indentation and line end; otherwise this comparison
  // would not match a line that is rendered 8 blanks deep and ends in CRLF. The empty <expect>
  // would be in the output without it.
  o.drop_line = [](std::string_view line) { return line == "<expect></expect>"; };
  Root r;
  r.Sec.Disabled = "no";
  auto text = xp::RenderWhole("root", r, o, "    ", "\r\n");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "<root>\r\n    <sec>\r\n        <disabled>no</disabled>\r\n    </sec>\r\n</root>\r\n");
}

TEST(XmlPatch, LocateRefusesBrokenText) {
  // In order: an end tag that crosses another element, an attribute value without quotes, a
  // missing end tag, an end tag without a start, and a comment that is not closed.
  for (const char* text : {"<a><b></a>", "<a x=1></a>", "<a>", "</a>", "<a><!-- </a>"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(xp::Source::Locate(text));
  }
}

// Random documents with planted comments and unknown elements, random record edits: the patch
// reads back as the edited record and every planted piece survives unchanged.
TEST(XmlPatch, RandomEditsReadBackAndKeepEverythingElse) {
  // The fixed seed makes a failing round fail again in the same build, and the trace names the
  // round.
  std::mt19937 rng(20261226);
  // Gives 0 to n - 1, and n must not be 0. Edits that choose an existing entry therefore test for
  // an empty list first, and inserts use the size plus one, which also allows the place after the
  // last entry.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto word = [&] {
    // The empty word matters: it leaves members out of the document, and in an edit it clears
    // them. The number in pick(9) has to match the length of this array.
    static const char* words[] = {"a", "b", "c", "/etc", "/bin", "yes", "no", "10.0.0.1", ""};
    return std::string(words[pick(9)]);
  };
  auto random_dir = [&] { return Dir{std::string("/d") + std::to_string(pick(6)), word(), word()}; };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    Root r;
    r.Sec.Disabled = word();
    r.Sec.Frequency = word();
    r.Sec.Expect = word();
    r.Sec.DoNotDelay = pick(2) == 0;
    for (int k = pick(5); k > 0; --k) r.Sec.Directories.push_back(random_dir());
    // Drawn from four values, so lists often hold duplicates, which are the hard case for matching
    // old entries with new ones.
    for (int k = pick(5); k > 0; --k) r.Sec.Ignore.push_back(std::to_string(pick(4)));
    for (int k = pick(6); k > 0; --k) r.WhiteList.push_back(std::to_string(pick(5)));
    if (pick(2)) r.Remote = Other{word()};
    if (pick(2)) r.Sec.FileLimit = Limit{word(), word()};
    for (int k = pick(3); k > 0; --k) r.Entries.push_back(random_dir());
    // Half of the documents are indented with tabs, and about one in four has CRLF line ends.
    auto rendered = xp::RenderWhole("root", r, {}, pick(2) ? "  " : "\t", pick(4) ? "\n" : "\r\n");
    ASSERT_TRUE(rendered);
    // Plant comments and unknown elements between the lines inside the root.
    std::vector<std::string> lines;
    std::string_view rest = *rendered;
    // Each piece keeps its line feed. The loop relies on the text ending in one, as RenderWhole
    // gives it: without it find would return npos, nl + 1 would be 0, and rest would not get
    // shorter.
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      lines.emplace_back(rest.substr(0, nl + 1));
      rest.remove_prefix(nl + 1);
    }
    std::vector<std::string> planted;
    std::string text = lines[0];
    // Only between members of the root and of sec: content of an element an edit removes goes
    // with it.
    auto at_top = [](std::string_view line) {
      auto b = line.find_first_not_of(" \t");
      line.remove_prefix(b);
      // A piece is put in front of a line that starts with one of these names. <enabled>,
      // <entries>, <port>, </file_limit> and </remote> are left out on purpose: a piece before
      // them would lie inside an optional element that an edit may remove.
      for (const char* name : {"<white_list", "<entry", "</root", "</sec", "<disabled", "<frequency",
                               "<directories", "<ignore", "<expect", "<do_not_delay", "<sec",
                               "<remote", "<file_limit"}) {
        if (line.starts_with(name)) return true;
      }
      return false;
    };
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (at_top(lines[i]) && pick(3) == 0) {
        // The running number makes a piece unique, and the text after it keeps note 1 from
        // matching inside note 10, so the search at the end can ask for exactly one hit.
        std::string piece = pick(2) ? fmt::format("<!-- note {} -->", planted.size())
                                    : fmt::format("<zz{0} k=\"v\">t</zz{0}>", planted.size());
        planted.push_back(piece);
        // Three blanks and a plain LF, whatever the document uses, so some texts have mixed
        // indentation and line ends that must be kept too.
        text += "   " + piece + "\n";
      }
      text += lines[i];
    }
    auto edit = [&](Root& n) {
      // One to four edits on the same record; a later one may undo or overlap an earlier one, and
      // the patch sees just the final difference.
      for (int k = 1 + pick(4); k > 0; --k) {
        switch (pick(10)) {
          case 0: n.Sec.Disabled = word(); break;
          case 1: n.Sec.Frequency = word(); break;
          case 2: n.Sec.DoNotDelay = !n.Sec.DoNotDelay; break;
          case 3:
            if (!n.Sec.Directories.empty())
              n.Sec.Directories[pick(static_cast<int>(n.Sec.Directories.size()))].Realtime = word();
            break;
          case 4: n.Sec.Directories.insert(n.Sec.Directories.begin() +
                                               pick(static_cast<int>(n.Sec.Directories.size()) + 1),
                                           random_dir());
            break;
          case 5:
            if (!n.WhiteList.empty())
              n.WhiteList.erase(n.WhiteList.begin() + pick(static_cast<int>(n.WhiteList.size())));
            break;
          case 6: n.WhiteList.insert(n.WhiteList.begin() + pick(static_cast<int>(n.WhiteList.size()) + 1),
                                     std::to_string(pick(7)));
            break;
          // Mostly a pure change of order, which the patch has to make by keeping some entries and
          // rendering the moved ones anew.
          case 7: std::shuffle(n.WhiteList.begin(), n.WhiteList.end(), rng); break;
          case 8:
            if (n.Remote) {
              n.Remote.reset();
            } else {
              n.Remote = Other{word()};
            }
            break;
          case 9:
            if (n.Sec.FileLimit) {
              n.Sec.FileLimit->Entries = word();
            } else {
              n.Sec.FileLimit = Limit{word(), ""};
            }
            break;
        }
      }
    };
    auto out = PatchWith(text, edit);
    for (const auto& piece : planted) {
      auto at = out.bytes.find(piece);
      EXPECT_NE(at, std::string::npos) << piece << "\n" << out.bytes;
      if (at != std::string::npos) {
        // A second hit would mean that a piece was copied along with a moved or rendered
        // neighbour.
        EXPECT_EQ(out.bytes.find(piece, at + 1), std::string::npos) << piece;
      }
    }
    // The same text without an edit has to come back byte for byte, planted pieces and mixed line
    // ends included.
    EXPECT_EQ(PatchWith(text, [](Root&) {}).bytes, text);
  }
}

}  // namespace

namespace {

TEST(XmlPatch, TextIndexKeepsTheFirstNumberAndGrows) {
  std::vector<std::string> texts;
  for (int i = 0; i < 5000; ++i) texts.push_back("t" + std::to_string(i));
  xp::TextIndex index(3);  // grows far past what it was sized for
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(index.Insert(texts[i], i), i);
  // Insert returns the number the text is held under: 7 from the loop, not the 99 given now. The
  // size stays at 5000.
  EXPECT_EQ(index.Insert("t7", 99), 7u);
  EXPECT_EQ(index.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); i += 97) EXPECT_EQ(index.Find(texts[i]), i);
  EXPECT_EQ(index.Find("t5000"), xp::TextIndex::npos);
  // The empty text is a key like others: not found before it is inserted, found afterwards. Its
  // number 1 is also that of "t1", so numbers need not be unique.
  EXPECT_EQ(index.Find(""), xp::TextIndex::npos);
  EXPECT_EQ(index.Insert("", 1), 1u);
  EXPECT_EQ(index.Find(""), 1u);
}

}  // namespace
