/*
 * Turns XML text into records and records back into XML. Pugixml only finds the structure; entity
 * decoding, character checks, inner-XML slicing and output are done here. Reading goes from
 * DecodeFirst or DecodeEach through Parse to a bind callback, which gets a Node holding a tree
 * position and a pointer to the shared Source, so tree and Source must outlive the Node.
 * BindRecord and WriteRecord are both driven by a Table of per-field operations. Writer keeps its
 * first error and ignores later calls, so status or Finish has to be asked at the end. Raw mode
 * skips decoding on reading and escaping on writing.
 */
#include "core/xml.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>
#include <pugixml.hpp>

namespace core::xml {
namespace detail {

// The input a document was parsed from; offsets of parsed element names point into it.
struct Source {
  // A view, not a copy: the caller's text has to stay alive while Nodes use it. Pugixml parses its
  // own copy, so decoding values in the tree leaves this text and its offsets untouched.
  std::string_view text;
  bool raw = false;
};

// The one passage between the public Node and pugixml's handles; the anonymous functions below
// reach Node's private members through it.
struct Access {
  static Node Make(pugi::xml_node n, const Source* s) { return Node(n.internal_object(), s); }
  static pugi::xml_node Of(const Node& n) { return pugi::xml_node(n.node_); }
  static const Source* SourceOf(const Node& n) { return n.source_; }
};

}  // namespace detail

namespace {

using detail::Access;
using detail::Source;

// U+FFFD encoded in UTF-8, written in place of whatever XML cannot hold.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at s[i] and its code point; 0 when the byte does not begin
// one (bad lead byte, bad continuation, overlong form, surrogate, beyond U+10FFFF, cut off).
std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& cp) {
  // Reads without a bounds check, so only b(0) may be used until the length test below has passed.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t n;
  // Bounds for the second byte alone. Some lead bytes narrow them: E0 80 80 would be an overlong
  // form and ED A0 80 the surrogate U+D800, so E0 needs at least A0 and ED at most 9F. Later bytes
  // use the full 80 to BF.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    unsigned char d = b(k);
    if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) return 0;
    // Each continuation byte adds six bits: C3 A9 starts with 3, and 3 << 6 | 0x29 gives U+00E9.
    cp = (cp << 6) | (d & 0x3F);
  }
  return n;
}

// #x9 | #xA | #xD | [#x20-#xD7FF] | [#xE000-#xFFFD] | [#x10000-#x10FFFF]
bool XmlChar(char32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Does not check the code point; DecodeValue passes only ones that XmlChar accepted or the five
// named entities. U+20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The writer's form of an ASCII character; empty when it stands as it is.
std::string_view EscapeOf(unsigned char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '\'': return "&#39;";
    case '"': return "&#34;";
    case '\t': return "&#x9;";
    case '\n': return "&#xA;";
    case '\r': return "&#xD;";
    default: return {};
  }
}

// Cannot fail: input that is not valid UTF-8 or not an XML character is replaced, whereas
// DecodeValue refuses the same things on reading.
void EscapeInto(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Copy the run that needs nothing.
    std::size_t j = i;
    while (j < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[j]);
      // Bytes from 0x80 up leave the fast run so that they get decoded and checked, and control
      // characters leave it to be escaped or replaced.
      if (c < 0x20 || c >= 0x80 || c == '&' || c == '<' || c == '>' || c == '\'' || c == '"') break;
      ++j;
    }
    out.append(s.substr(i, j - i));
    if (j == s.size()) break;
    i = j;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (std::string_view e = EscapeOf(c); !e.empty()) {
      out += e;
      ++i;
      continue;
    }
    char32_t cp = 0;
    std::size_t n = DecodeUtf8(s, i, cp);
    if (n == 0) {
      out += kReplacement;
      // Only the one bad byte is given up. After E2 41 the output is the replacement followed by
      // "A", so a cut-off sequence does not swallow the valid character behind it.
      ++i;
    } else {
      if (XmlChar(cp)) {
        out.append(s.substr(i, n));
      } else {
        out += kReplacement;
      }
      i += n;
    }
  }
}

std::size_t LineOf(std::string_view text, std::ptrdiff_t offset) {
  if (offset < 0) return 0;
  auto end = text.begin() + std::min<std::size_t>(static_cast<std::size_t>(offset), text.size());
  return static_cast<std::size_t>(std::count(text.begin(), end, '\n')) + 1;
}

std::unexpected<Error> SyntaxError(std::string_view text, std::ptrdiff_t offset,
                                   std::string_view what) {
  std::size_t line = LineOf(text, offset);
  if (line == 0) return Fail("xml: {}", what);
  return Fail("xml: line {}: {}", line, what);
}

// Decides what '&' and '<' mean to DecodeValue: plain bytes in a CDATA section, while in text and
// attributes '&' starts a reference. A '<' is a fault in an attribute only.
enum class Value { kText, kAttribute, kCData };

// Decodes a value as it stands in the input: entities and character references (not in a CDATA
// section), line ends; checks UTF-8 and the characters XML can hold. When something was decoded,
// `out` holds the result and `changed` is set; otherwise the input stands as it is. On failure
// `at` is the position of the fault.
Status DecodeValue(std::string_view s, Value kind, std::string& out, bool& changed,
                   std::size_t& at) {
  // Copying is put off until something really changes. For "a&amp;b" the reference at 1 makes
  // copy_to store "a", then "&" is added, run moves to 6, and the tail "b" is appended at the end,
  // giving "a&b".
  changed = false;
  std::size_t i = 0;
  // The position i moves on only after a construct has been accepted, so on a fault it still marks
  // the construct's first byte.
  auto fault = [&](std::unexpected<Error> e) {
    at = i;
    return e;
  };
  std::size_t run = 0;  // first byte not yet copied to out
  auto copy_to = [&](std::size_t upto) {
    if (!changed) {
      changed = true;
      out.clear();
    }
    out.append(s.substr(run, upto - run));
  };
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    bool markup = (c == '&' || c == '<') && kind != Value::kCData;
    // Fast path for bytes that stand for themselves. A carriage return is missing here on purpose
    // of the line-end rule below, which has to rewrite it.
    if ((c >= 0x20 && c < 0x80 && !markup) || c == '\t' || c == '\n') {
      ++i;
      continue;
    }
    if (c == '<') {
      // Character data never holds one: the parser takes it as markup.
      if (kind == Value::kAttribute) return fault(Fail("'<' in attribute value"));
      ++i;
      continue;
    }
    // Both CR LF and a lone CR become one line feed, in CDATA sections too; "a\r\nb" and "a\rb"
    // give the same value.
    if (c == '\r') {
      copy_to(i);
      out += '\n';
      i += (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
      run = i;
      continue;
    }
    if (c == '&') {
      std::size_t semi = s.find(';', i + 1);
      // A reference may not run across white space, '&' or '<'. In "a & b;" the space comes before
      // the semicolon, so the ampersand is reported rather than " b" being looked up as a name.
      std::size_t stop = s.find_first_of(" \t\r\n&<", i + 1);
      if (semi == std::string_view::npos || (stop != std::string_view::npos && stop < semi)) {
        std::size_t end = std::min({s.size(), semi, stop});
        return fault(Fail("invalid character entity {} (no semicolon)", s.substr(i, end - i)));
      }
      std::string_view name = s.substr(i + 1, semi - i - 1);
      char32_t cp = 0;
      if (name == "lt") {
        cp = '<';
      } else if (name == "gt") {
        cp = '>';
      } else if (name == "amp") {
        cp = '&';
      } else if (name == "apos") {
        cp = '\'';
      } else if (name == "quot") {
        cp = '"';
      } else if (name.size() >= 2 && name[0] == '#') {
        std::string_view digits = name.substr(1);
        int base = 10;
        // Only a lower-case x selects hexadecimal; "&#X41;" is then read as decimal and fails on
        // the X.
        if (digits[0] == 'x') {
          base = 16;
          digits.remove_prefix(1);
        }
        std::uint32_t v = 0;
        // The whole of digits must be consumed without overflow, and the result must be an XML
        // character. "&#x41;" gives 0x41, while "&#x;", "&#12a;" and "&#0;" are refused.
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
        if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() ||
            !XmlChar(v))
          return fault(Fail("invalid character reference &{};", name));
        cp = v;
      } else {
        return fault(Fail("undefined entity &{};", name));
      }
      copy_to(i);
      AppendUtf8(out, cp);
      i = semi + 1;
      run = i;
      continue;
    }
    // What gets this far is a byte of 0x80 or above, or a control character other than tab, line
    // feed and carriage return. The latter decodes as one byte and then fails XmlChar.
    char32_t cp = 0;
    std::size_t n = DecodeUtf8(s, i, cp);
    if (n == 0) return fault(Fail("invalid UTF-8"));
    if (!XmlChar(cp))
      return fault(Fail("illegal character U+{:04X}", static_cast<std::uint32_t>(cp)));
    i += n;
  }
  // Without a change, out is not touched and may still hold the result of an earlier value, so
  // callers must look at changed before using it.
  if (changed) out.append(s.substr(run));
  return {};
}

// Decodes every text and attribute value of the parsed tree in place.
Status DecodeTree(pugi::xml_node root, std::string_view text) {
  // One buffer serves every value of the tree. The walk goes through parent and sibling links
  // instead of recursing, so deep nesting costs no stack here.
  std::string buffer;
  for (pugi::xml_node n = root.first_child(); n;) {
    bool changed = false;
    std::size_t at = 0;
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
      Value kind = n.type() == pugi::node_pcdata ? Value::kText : Value::kCData;
      // The value is still the undecoded input at this point, which is why at can be added to the
      // node's offset to find the line. Once set_value has run, that sum would no longer hold.
      Status s = DecodeValue(n.value(), kind, buffer, changed, at);
      if (!s)
        return SyntaxError(text, n.offset_debug() + static_cast<std::ptrdiff_t>(at),
                           s.error().text());
      if (changed) n.set_value(buffer.c_str());
    } else if (n.type() == pugi::node_element) {
      // Values not yet changed still lie in the parse buffer, where the element's name does.
      const char* base = n.name() - n.offset_debug();
      for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
        Status s = DecodeValue(a.value(), Value::kAttribute, buffer, changed, at);
        if (!s) {
          return SyntaxError(text, a.value() - base + static_cast<std::ptrdiff_t>(at),
                             fmt::format("attribute {}: {}", a.name(), s.error().text()));
        }
        if (changed) a.set_value(buffer.c_str());
      }
    }
    // Depth-first, document order.
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && n != root && !n.next_sibling()) n = n.parent();
    if (!n || n == root) break;
    n = n.next_sibling();
  }
  return {};
}

// The end of the tag that starts after "<" (or "</") at i: the position after ">", and whether
// it was "/>". npos when the tag does not end.
std::size_t SkipTag(std::string_view s, std::size_t i, bool& self_closing) {
  // Quotes are tracked because a '>' inside an attribute value does not end the tag: in <a b=">"/>
  // only the last one does.
  char quote = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      // Looking one byte back is within range because callers start at least one byte after a '<'.
      // The flag is written only when the tag ends.
      self_closing = s[i - 1] == '/';
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// An npos from find is passed on unchanged; adding the length of the end mark to it would wrap
// round to a small position.
std::size_t SkipPast(std::string_view s, std::size_t from, std::string_view end) {
  std::size_t k = s.find(end, from);
  return k == std::string_view::npos ? k : k + end.size();
}

// A document type declaration, with an internal subset and quoted literals, from its "<!".
std::size_t SkipDeclaration(std::string_view s, std::size_t i) {
  char quote = 0;
  // A '>' inside the square brackets of an internal subset closes an inner declaration, so only
  // one outside brackets and quotes ends the whole.
  int brackets = 0;
  for (i += 2; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      --brackets;
    } else if (c == '>' && brackets <= 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Where a markup construct that is not an element starts at i ("<?", "<!--", "<![CDATA[", "<!"),
// the position after it; 0 when i starts no such construct.
std::size_t SkipOther(std::string_view s, std::size_t i) {
  // Three outcomes: 0 for no such construct, npos for one that never ends, otherwise the position
  // after it. The plain "<!" test must come last, since comments and CDATA sections begin with it
  // too.
  std::string_view rest = s.substr(i);
  if (rest.starts_with("<?")) return SkipPast(s, i + 2, "?>");
  if (rest.starts_with("<!--")) return SkipPast(s, i + 4, "-->");
  if (rest.starts_with("<![CDATA[")) return SkipPast(s, i + 9, "]]>");
  if (rest.starts_with("<!")) return SkipDeclaration(s, i);
  return 0;
}

// Offsets into the scanned text; end lies after the end tag. For a self-closing element all three
// are equal, so its content is empty.
struct Extent {
  std::size_t content_begin, content_end, end;
};

// The extent of the element whose start tag begins with "<" at lt, found by counting tags.
std::optional<Extent> ElementExtent(std::string_view s, std::size_t lt) {
  // Only depth is counted; tag names are not compared, and mismatches are left to the parser. In
  // <a><b/>x</a> the content begins at 3, <b/> leaves the depth at 1, and the "</" at 8 brings it
  // to 0, giving 3, 8 and 12.
  bool self_closing = false;
  std::size_t i = SkipTag(s, lt + 1, self_closing);
  if (i == std::string_view::npos) return std::nullopt;
  if (self_closing) return Extent{i, i, i};
  std::size_t begin = i;
  int depth = 1;
  while (true) {
    std::size_t j = s.find('<', i);
    if (j == std::string_view::npos) return std::nullopt;
    // Comments, CDATA sections and the like are jumped over whole, since anything in them that
    // looks like a tag would upset the count.
    if (std::size_t k = SkipOther(s, j); k != 0) {
      if (k == std::string_view::npos) return std::nullopt;
      i = k;
      continue;
    }
    if (s.substr(j).starts_with("</")) {
      std::size_t k = s.find('>', j);
      if (k == std::string_view::npos) return std::nullopt;
      if (--depth == 0) return Extent{begin, j, k + 1};
      i = k + 1;
      continue;
    }
    i = SkipTag(s, j + 1, self_closing);
    if (i == std::string_view::npos) return std::nullopt;
    if (!self_closing) ++depth;
  }
}

// The end of the first element of the text; npos when it cannot be found by scanning (the
// parser then sees the whole text and reports what is wrong).
std::size_t FirstElementEnd(std::string_view s) {
  // Skips the prolog, then measures one element. An end tag before any start tag gives npos.
  std::size_t i = 0;
  while (true) {
    std::size_t j = s.find('<', i);
    if (j == std::string_view::npos) return j;
    if (std::size_t k = SkipOther(s, j); k != 0) {
      if (k == std::string_view::npos) return k;
      i = k;
      continue;
    }
    if (s.substr(j).starts_with("</")) return std::string_view::npos;
    auto extent = ElementExtent(s, j);
    return extent ? extent->end : std::string_view::npos;
  }
}

// Elements only; text, CDATA and white space nodes stay as they are in the input. The parser
// decodes nothing itself: DecodeTree does, unless the mode is raw.
constexpr unsigned kParseFlags = pugi::parse_cdata | pugi::parse_ws_pcdata;

// With allow_empty, a text without elements succeeds and returns before any decoding. In raw mode
// DecodeTree is skipped, and with it the checks of references, UTF-8 and permitted characters.
Status Parse(pugi::xml_document& doc, const Source& source, bool allow_empty) {
  pugi::xml_parse_result r =
      doc.load_buffer(source.text.data(), source.text.size(), kParseFlags, pugi::encoding_utf8);
  if (r.status == pugi::status_no_document_element) {
    if (allow_empty) return {};
    return Fail("xml: no element found");
  }
  if (!r) {
    std::string what = r.description();
    if (!what.empty())
      what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
    return SyntaxError(source.text, r.offset, what);
  }
  if (!source.raw) return DecodeTree(doc, source.text);
  return {};
}

bool AllSpace(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The character data directly inside the element. In raw mode a CDATA section keeps its markup,
// so that written back as it stands it is the same section again. Beside child elements, text of
// white space only is layout and reads as empty.
void CollectText(pugi::xml_node n, bool raw, std::string& out) {
  // Appends to out but judges, and may clear, all of it, so callers pass an empty string. For an
  // element holding line breaks around <b/> the result is empty, while a lone space in an element
  // without children is kept.
  bool has_children = false;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata) {
      out += c.value();
    } else if (c.type() == pugi::node_cdata) {
      if (raw) out += "<![CDATA[";
      out += c.value();
      if (raw) out += "]]>";
    } else if (c.type() == pugi::node_element) {
      has_children = true;
    }
  }
  if (has_children && AllSpace(out)) out.clear();
}

// Kept elements are copied and written recursively; a bound on their depth keeps a hostile
// document from exhausting the stack.
constexpr int kMaxKeptDepth = 256;

Status ToElement(pugi::xml_node n, bool raw, Element& e, int depth) {
  // BindRecord starts at depth 1, so 256 levels are accepted and the next one fails. On failure
  // the element stays partly filled.
  if (depth > kMaxKeptDepth) return Fail("xml: kept elements nested deeper than {}", kMaxKeptDepth);
  e.name = n.name();
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
    e.attributes.push_back({a.name(), a.value()});
  CollectText(n, raw, e.text);
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    // The new child is filled in place; the recursion adds only to that child's own list, so the
    // reference into this one stays valid.
    if (auto s = ToElement(c, raw, e.children.emplace_back(), depth + 1); !s) return s;
  }
  return {};
}

// Text is written before all children, because Element keeps it as one string: <a>x<b/>y</a> comes
// back with "xy" ahead of <b>. Errors stay in the Writer for the caller to collect.
void WriteTree(Writer& w, const Element& e) {
  w.Open(e.name);
  for (const auto& a : e.attributes) w.Attribute(a.name, a.value);
  w.Text(e.text);
  for (const auto& c : e.children) WriteTree(w, c);
  w.Close();
}

// The result is a view into s, and empty when s holds nothing but white space.
std::string_view TrimSpace(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

}  // namespace

// ---- Node ----

std::string_view Node::Name() const { return Access::Of(*this).name(); }

// Runs through the whole list, so the last of several equal names wins. An attribute that is
// present but empty gives an empty view, an absent one nullopt.
std::optional<std::string_view> Node::AttributeValue(std::string_view name) const {
  std::optional<std::string_view> found;
  for (pugi::xml_attribute a = Access::Of(*this).first_attribute(); a; a = a.next_attribute()) {
    if (name == a.name()) found = a.value();
  }
  return found;
}

std::string Node::Text() const {
  std::string out;
  CollectText(Access::Of(*this), source_->raw, out);
  return out;
}

std::string_view Node::InnerXml() const {
  // For an element pugixml gives the offset of its name, and the "<" is one byte before it; a
  // missing offset is negative and gives an empty result. The slice comes from the input, so
  // entities and CDATA markup appear as they were written.
  std::ptrdiff_t offset = Access::Of(*this).offset_debug();
  std::string_view text = source_->text;
  if (offset < 1 || static_cast<std::size_t>(offset) > text.size()) return {};
  auto extent = ElementExtent(text, static_cast<std::size_t>(offset) - 1);
  if (!extent) return {};
  return text.substr(extent->content_begin, extent->content_end - extent->content_begin);
}

// ---- Writer ----

Writer::Writer(WriteOptions options)
    : options_(std::move(options)),
      indenting_(!options_.prefix.empty() || !options_.indent.empty()) {
  if (options_.declaration) {
    out_ = R"(<?xml version="1.0" encoding="UTF-8"?>)";
    at_start_ = false;
  }
}

// Keeps the first error only. Every writing method returns at once when one is set, so callers can
// chain calls and check once.
void Writer::Misuse(std::string text) {
  if (!error_) error_ = Error(std::move(text));
}

// Indents by the number of open elements. Open calls it before pushing its frame and Close after
// popping, so start and end tag line up. Each break is recorded as position and length for
// KeepInline to take out again.
void Writer::NewLine() {
  if (!indenting_) return;
  const std::size_t at = out_.size();
  if (!at_start_) out_ += '\n';
  out_ += options_.prefix;
  for (std::size_t i = 0; i < open_.size(); ++i) out_ += options_.indent;
  breaks_.push_back({at, out_.size() - at});
}

// A start tag is left without its ">" until content arrives, which is what lets Attribute add to
// it and Close turn it into "/>".
void Writer::StartContent() {
  if (tag_pending_) {
    out_ += '>';
    tag_pending_ = false;
  }
}

// Needs an open element. With a two-space indent, <a>, a line break and <b></b> make 13 bytes with
// a break of 3 bytes at 3. Text in <a> then moves the 7 bytes from 6 down to 3 and cuts the output
// to 10, before the text is added.
void Writer::KeepInline() {
  Frame& frame = open_.back();
  if (frame.inline_content) return;
  frame.inline_content = true;
  if (frame.first_break == breaks_.size()) return;
  // Text after child elements: the line breaks already written inside this element would read
  // back as part of its text, so they go.
  std::size_t to = breaks_[frame.first_break].first;
  for (std::size_t k = frame.first_break; k < breaks_.size(); ++k) {
    const std::size_t from = breaks_[k].first + breaks_[k].second;
    const std::size_t until = k + 1 < breaks_.size() ? breaks_[k + 1].first : out_.size();
    std::memmove(out_.data() + to, out_.data() + from, until - from);
    to += until - from;
  }
  out_.resize(to);
  // The removed breaks are forgotten too. Those of outer elements lie earlier in the output, so
  // their positions still hold.
  breaks_.resize(frame.first_break);
}

void Writer::Open(std::string_view name) {
  if (error_) return;
  if (name.empty()) return Misuse("xml: element without a name");
  // The parent's ">" has to be written before NewLine, or the break would land inside its start
  // tag.
  StartContent();
  const bool inside_inline = !open_.empty() && open_.back().inline_content;
  if (!open_.empty()) open_.back().has_children = true;
  if (!inside_inline) NewLine();
  at_start_ = false;
  out_ += '<';
  out_ += name;
  // The name is copied for the end tag. The break count is taken after this element's own NewLine,
  // so KeepInline never removes the break in front of the element itself. Inline state passes down
  // from the parent.
  open_.push_back({std::string(name), false, inside_inline, breaks_.size()});
  tag_pending_ = true;
}

void Writer::Attribute(std::string_view name, std::string_view value) {
  if (error_) return;
  if (!tag_pending_) return Misuse(fmt::format("xml: attribute {} outside a start tag", name));
  if (name.empty()) return Misuse("xml: attribute without a name");
  char quote = '"';
  // Raw values are not escaped, so the quote must be one the value lacks: a"b is put in single
  // quotes, and a value with both kinds is refused. Escaped values always fit in double quotes.
  if (options_.raw && value.find('"') != std::string_view::npos) {
    if (value.find('\'') != std::string_view::npos)
      return Misuse(fmt::format("xml: attribute {} holds both quote characters", name));
    quote = '\'';
  }
  out_ += ' ';
  out_ += name;
  out_ += '=';
  out_ += quote;
  if (options_.raw) {
    out_ += value;
  } else {
    EscapeInto(out_, value);
  }
  out_ += quote;
}

void Writer::Text(std::string_view text) {
  // Empty text returns before StartContent, so the element still counts as empty: it can take more
  // attributes and be self-closed.
  if (error_ || text.empty()) return;
  if (open_.empty()) return Misuse("xml: text outside an element");
  StartContent();
  KeepInline();
  if (options_.raw) {
    out_ += text;
  } else {
    EscapeInto(out_, text);
  }
}

// The markup goes out exactly as given, neither escaped nor checked for balance, so the caller
// must supply whole constructs.
void Writer::Raw(std::string_view xml) {
  if (error_ || xml.empty()) return;
  if (open_.empty()) return Misuse("xml: inner XML outside an element");
  StartContent();
  KeepInline();
  out_ += xml;
}

void Writer::Close(bool self_close) {
  if (error_) return;
  if (open_.empty()) return Misuse("xml: close without an open element");
  Frame frame = std::move(open_.back());
  open_.pop_back();
  // A start tag still pending means no content was written. Only then does self_close matter: <a/>
  // with it, <a></a> without.
  const bool empty = tag_pending_;
  if (empty) {
    tag_pending_ = false;
    out_ += self_close ? "/>" : ">";
  } else if (frame.has_children && !frame.inline_content) {
    NewLine();
  }
  if (!(empty && self_close)) {
    out_ += "</";
    out_ += frame.name;
    out_ += '>';
  }
  // With nothing open, no frame can ask for earlier breaks to be removed, so the list starts
  // afresh for the next top-level element.
  if (open_.empty()) breaks_.clear();
}

Status Writer::status() const {
  if (error_) return std::unexpected(*error_);
  return {};
}

// Moves the text out, so it can be fetched only once. An element left open is an error naming the
// innermost one.
Result<std::string> Writer::Finish() {
  if (error_) return std::unexpected(*error_);
  if (!open_.empty()) return core::Fail("xml: element <{}> left open", open_.back().name);
  return std::move(out_);
}

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  EscapeInto(out, text);
  return out;
}

// ---- The HIDS manager's dialect ----

namespace {

// The message names the element and the field but leaves out the refused value.
std::unexpected<Error> NotAllowed(std::string_view element, std::string_view field) {
  return Fail("value not allowed in <{}>.{}", element, field);
}

// The bytes a check refuses, as a table: one lookup per byte of the value.
struct ByteSet {
  bool in[256] = {};
  constexpr explicit ByteSet(std::string_view bytes) {
    // The cast matters because char may be signed: a byte such as 0xE9 would otherwise be a
    // negative index.
    for (char c : bytes) in[static_cast<unsigned char>(c)] = true;
  }
};

bool Holds(std::string_view value, const ByteSet& set) {
  for (char c : value)
    if (set.in[static_cast<unsigned char>(c)]) return true;
  return false;
}

// The length is given explicitly because a view built from the bare literal would stop before the
// NUL and leave it out of the set.
constexpr ByteSet kTextRefused{std::string_view("<\0", 2)};
constexpr ByteSet kAttributeRefused{std::string_view("\"<\r\n\0", 5)};

}  // namespace

// Refuses values rather than escaping them. An ampersand passes, so references in the value are
// left as they are.
Status CheckDialectText(std::string_view element, std::string_view field, std::string_view value) {
  if (Holds(value, kTextRefused)) return NotAllowed(element, field);
  return {};
}

Status CheckDialectAttribute(std::string_view element, std::string_view field,
                             std::string_view value) {
  if (Holds(value, kAttributeRefused)) return NotAllowed(element, field);
  return {};
}

Status CheckDialectInner(std::string_view element, std::string_view field, std::string_view value) {
  // NUL is refused first, so neither of the shortcuts below can let one through.
  if (value.find('\0') != std::string_view::npos) return NotAllowed(element, field);
  // Without markup, or as one CDATA section that nothing ends early, the content reads back as
  // it stands; only other markup needs the parser.
  if (value.find('<') == std::string_view::npos) return {};
  constexpr std::string_view kOpen = "<![CDATA[", kEnd = "]]>";
  // The size test keeps the opening and closing marks from overlapping, and the first "]]>" must
  // be the last three bytes. In <![CDATA[a]]>b]]> it is found at 10 instead of 14, so the parser
  // has to decide.
  if (value.size() >= kOpen.size() + kEnd.size() && value.starts_with(kOpen) &&
      value.find(kEnd, kOpen.size()) == value.size() - kEnd.size())
    return {};
  // Read back the way the writer puts it: between a start and an end tag.
  std::string text = "<v>";
  text += value;
  text += "</v>";
  Source source{text, true};
  pugi::xml_document doc;
  if (!Parse(doc, source, false)) return NotAllowed(element, field);
  pugi::xml_node first = doc.first_child();
  // A value like </v><v> parses well between the added tags but makes two elements; the sibling
  // test refuses it.
  if (first.type() != pugi::node_element || first.next_sibling()) return NotAllowed(element, field);
  const Node node = Access::Make(first, &source);
  // The content must come back byte for byte, so a value that closes the wrapping element early
  // does not pass.
  if (node.InnerXml() != value) return NotAllowed(element, field);
  return {};
}

namespace detail {

// Follows SkipOther's convention: 0 for no such construct, npos for one that does not end.
std::size_t SkipMarkup(std::string_view s, std::size_t i) { return SkipOther(s, i); }

// ---- Tables ----

Table::Table(std::vector<FieldOps> fields) : fields_(std::move(fields)) {
  // The maps hold indexes and keep_ an address within fields_, so the field list must not change
  // after this. Roles that match no name are found by walking fields() instead.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const FieldOps& f = fields_[i];
    switch (f.role) {
      case Role::kAttr: attrs_.emplace(f.name, i); break;
      case Role::kChild:
      case Role::kFlag: children_.emplace(f.name, i); break;
      case Role::kCharData: has_chardata_ = true; break;
      case Role::kInnerXml: break;
      case Role::kKeep: keep_ = &fields_[i]; break;
    }
  }
}

// A null result marks an unknown name, which BindRecord stores if the record has a keep field and
// otherwise passes over without an error.
const FieldOps* Table::FindAttr(std::string_view name) const {
  auto it = attrs_.find(name);
  return it == attrs_.end() ? nullptr : &fields_[it->second];
}

const FieldOps* Table::FindChild(std::string_view name) const {
  auto it = children_.find(name);
  return it == children_.end() ? nullptr : &fields_[it->second];
}

// ---- Binding ----

void TextInto(const Node& element, std::string& out) {
  out.clear();
  CollectText(Access::Of(element), Access::SourceOf(element)->raw, out);
}

// Attributes are bound first, then child elements in document order, then character data and inner
// XML. A failure stops at once and leaves the fields bound so far in the record.
Status BindRecord(const Table& table, void* record, const Node& element) {
  pugi::xml_node n = Access::Of(element);
  const Source* source = Access::SourceOf(element);
  Unknown* kept = table.keep() ? table.keep()->kept(record) : nullptr;
  for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
    if (const FieldOps* f = table.FindAttr(a.name())) {
      if (auto s = f->read_text(record, a.value()); !s)
        return WrapFail(s.error(), fmt::format("attribute {}", a.name()));
    } else if (kept) {
      kept->attributes.push_back({a.name(), a.value()});
    }
  }
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    if (const FieldOps* f = table.FindChild(c.name())) {
      if (auto s = f->read_child(record, Access::Make(c, source)); !s)
        return WrapFail(s.error(), fmt::format("<{}>", c.name()));
    } else if (kept) {
      if (auto s = ToElement(c, source->raw, kept->elements.emplace_back(), 1); !s) return s;
    }
  }
  std::string text;
  // Gathered once and shared by the character-data fields; without such a field the work is saved.
  if (table.has_chardata()) CollectText(n, source->raw, text);
  for (const FieldOps& f : table.fields()) {
    if (f.role == Role::kCharData) {
      if (auto s = f.read_text(record, text); !s) return WrapFail(s.error(), "character data");
    } else if (f.role == Role::kInnerXml) {
      if (auto s = f.read_text(record, element.InnerXml()); !s) return s;
    }
  }
  return {};
}

// Fields are walked twice because Writer accepts attributes only while the start tag is pending.
// Leading attributes come first, then the table's, then the kept ones; the second walk writes
// content in table order.
Status WriteRecord(const Table& table, const void* record, Writer& w, std::string_view name,
                   unsigned options, std::span<const Attribute> leading) {
  w.Open(name);
  for (const Attribute& a : leading) w.Attribute(a.name, a.value);
  std::string text;
  for (const FieldOps& f : table.fields()) {
    if (f.role == Role::kAttr && f.text_of(record, f.options, text)) w.Attribute(f.name, text);
  }
  const Unknown* kept = table.keep() ? table.keep()->kept_const(record) : nullptr;
  if (kept) {
    for (const Attribute& a : kept->attributes) w.Attribute(a.name, a.value);
  }
  for (const FieldOps& f : table.fields()) {
    switch (f.role) {
      case Role::kAttr: break;
      case Role::kCharData:
        if (f.text_of(record, f.options, text)) w.Text(text);
        break;
      case Role::kInnerXml:
        if (f.text_of(record, f.options, text)) w.Raw(text);
        break;
      case Role::kChild:
      case Role::kFlag:
        if (auto s = f.write_child(w, record, f.name, f.options); !s) return s;
        break;
      case Role::kKeep:
        // Kept elements appear where the keep field stands in the table, not where they stood
        // among the known children in the input.
        for (const Element& e : kept->elements) WriteTree(w, e);
        break;
    }
  }
  w.Close((options & SelfClose) != 0);
  // The Writer calls return nothing, so a misuse during any of them first shows here.
  return w.status();
}

// ---- Scalars ----

Status ParseInteger(std::string_view text, std::int64_t& out) {
  std::string_view t = TrimSpace(text);
  if (t.empty()) {
    out = 0;
    return {};
  }
  std::string_view digits = t;
  // from_chars accepts a minus but no plus, so the plus is taken off here. " +42 " gives 42; "+-5"
  // would now parse as -5, which is why a digit must follow the plus.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() ||
      (digits.data() != t.data() && !std::isdigit(static_cast<unsigned char>(digits.front()))))
    return Fail("invalid integer \"{}\"", text);
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec == std::errc::result_out_of_range) return Fail("integer \"{}\" out of range", text);
  // The whole text has to be consumed, so "12a" fails instead of giving 12. On every failure out
  // keeps its old value.
  if (ec != std::errc() || p != digits.data() + digits.size())
    return Fail("invalid integer \"{}\"", text);
  out = v;
  return {};
}

Status ParseUnsigned(std::string_view text, std::uint64_t& out) {
  std::string_view t = TrimSpace(text);
  if (t.empty()) {
    out = 0;
    return {};
  }
  // No digit test is needed after the plus, unlike in ParseInteger: from_chars takes no minus for
  // an unsigned type, so "-5" and "+-5" fail by themselves. A lone "+" leaves t empty and is
  // refused below.
  if (t.front() == '+') t.remove_prefix(1);
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec == std::errc::result_out_of_range) return Fail("integer \"{}\" out of range", text);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size())
    return Fail("invalid integer \"{}\"", text);
  out = v;
  return {};
}

Status ParseBool(std::string_view text, bool& out) {
  std::string_view t = TrimSpace(text);
  // Spellings are matched exactly after trimming, so "yes" or "tRUE" is an error, while an empty
  // value reads as false.
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::string_view kFalse[] = {"", "0", "f", "F", "false", "FALSE", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), t) != std::end(kTrue)) {
    out = true;
    return {};
  }
  if (std::find(std::begin(kFalse), std::end(kFalse), t) != std::end(kFalse)) {
    out = false;
    return {};
  }
  return Fail("invalid flag \"{}\"", text);
}

// ---- Documents ----

Status DecodeFirst(std::string_view text, std::string_view root, const ReadOptions& options,
                   BindFn bind, void* target) {
  // The text is cut after the first element, so whatever follows it is neither parsed nor
  // reported. If the scan finds no end, the parser gets everything and produces the error.
  std::size_t end = FirstElementEnd(text);
  Source source{end == std::string_view::npos ? text : text.substr(0, end), options.raw};
  pugi::xml_document doc;
  if (auto s = Parse(doc, source, false); !s) return s;
  pugi::xml_node first = doc.first_child();
  while (first && first.type() != pugi::node_element) first = first.next_sibling();
  if (!first) return Fail("xml: no element found");
  // An empty root accepts an element of whatever name.
  if (!root.empty() && root != first.name())
    return Fail("xml: expected element <{}> but found <{}>", root, first.name());
  // The Node refers to doc and source, both local here, so bind must copy what it needs and not
  // keep the Node.
  return bind(target, Access::Make(first, &source));
}

Status DecodeEach(std::string_view text, std::string_view name, const ReadOptions& options,
                  BindFn bind, void* target) {
  // Unlike DecodeFirst this parses the whole text, and one without elements succeeds with no call
  // of bind.
  Source source{text, options.raw};
  pugi::xml_document doc;
  if (auto s = Parse(doc, source, true); !s) return s;
  pugi::xml_node n = doc.first_child();
  while (n) {
    bool descend = false;
    if (n.type() == pugi::node_element) {
      // Matches are found at every depth, but a matched element is not searched further. For "a",
      // <r><a/><b><a/></b></r> binds twice, while an <a> inside another <a> is left to the outer
      // one's bind. The first failure ends the walk, with earlier results already in target.
      if (name == n.name()) {
        if (auto s = bind(target, Access::Make(n, &source)); !s)
          return WrapFail(s.error(), fmt::format("<{}>", n.name()));
      } else {
        descend = n.first_child() != pugi::xml_node();
      }
    }
    if (descend) {
      n = n.first_child();
      continue;
    }
    // Climbs until some ancestor has a next sibling; arriving at the document itself means the
    // walk is complete.
    while (n && !n.next_sibling()) {
      n = n.parent();
      if (n == doc) return {};
    }
    if (!n) return {};
    n = n.next_sibling();
  }
  return {};
}

}  // namespace detail
}  // namespace core::xml
