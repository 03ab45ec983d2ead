/*
 * Finds where each element of an XML text stands and turns requested changes into a new text that
 * keeps the untouched bytes. Source::Locate runs a recursive scanner that records byte offsets
 * into the text, then links children to parents and reads off the line end and indentation step. A
 * Patch holds a reference to that Source, which must outlive it, and collects edits and insertions
 * as offsets into the original bytes; they share one sequence counter. Apply alone resolves them,
 * by sorting and one copying pass. PlanList decides separately which old list entries the new ones
 * reuse.
 */
#include "core/xml_patch.h"

#include <algorithm>

namespace core::xml_patch {
namespace {

// Bounds the recursion of ElementAt, and with it that of the later tree walks. Top-level elements
// have depth 0, so 513 nested levels pass and the next one is an error.
constexpr int kMaxDepth = 512;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Leaves out line ends, unlike IsSpace, so scans for indentation or trailing blanks cannot run on
// into a neighbouring line.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Markup splits character data: a<!--x-->b gives two runs, the first in first_text and the second
// in more_texts. Runs of white space alone, such as the indentation between children, count as
// well.
void AddText(Element& e, Span run) {
  if (e.text_runs++ == 0) {
    e.first_text = run;
  } else {
    e.more_texts.push_back(run);
  }
}

// A single forward scan in which each step continues from the end offset the previous one stored.
// It keeps only a view, so the text must stay put while it runs.
class Locator {
 public:
  explicit Locator(std::string_view s) : s_(s) {}

  Status Document(std::vector<Element>& roots) {
    std::size_t i = 0;
    while (true) {
      // Character data between top-level elements is passed over without being recorded.
      std::size_t lt = s_.find('<', i);
      if (lt == std::string_view::npos) return {};
      std::size_t past = 0;
      if (auto s = Other(lt, past); !s) return s;
      if (past != 0) {
        i = past;
        continue;
      }
      if (s_.substr(lt).starts_with("</")) return Error(lt, "end tag without a start tag");
      // The reference stays valid through ElementAt because the recursion adds to the element's
      // own children and not to this vector.
      Element& e = roots.emplace_back();
      if (auto s = ElementAt(lt, e, 0); !s) return s;
      i = e.whole.end;
    }
  }

 private:
  std::unexpected<core::Error> Error(std::size_t at, std::string_view what) const {
    return Fail("xml patch: offset {}: {}", at, what);
  }

  // A comment, processing instruction, CDATA section or declaration at lt: the position after
  // it in `past` (0 when lt starts none of them).
  Status Other(std::size_t lt, std::size_t& past) const {
    past = xml::detail::SkipMarkup(s_, lt);
    if (past == std::string_view::npos) return Error(lt, "unterminated markup");
    return {};
  }

  // Returns the start position itself when no name character stands there; callers use that to
  // report a missing name. Characters inside a name are not checked.
  std::size_t NameEnd(std::size_t i) const {
    while (i < s_.size() && !IsSpace(s_[i]) && s_[i] != '/' && s_[i] != '>' && s_[i] != '=')
      ++i;
    return i;
  }
  std::size_t SkipSpace(std::size_t i) const {
    while (i < s_.size() && IsSpace(s_[i])) ++i;
    return i;
  }

  // Fills the element from the "<" at lt. The start tag is read attribute by attribute, then the
  // content is walked from one "<" to the next, recursing for each child. whole.end is set just
  // before a successful return, and the caller resumes there.
  Status ElementAt(std::size_t lt, Element& e, int depth) {
    if (depth > kMaxDepth) return Error(lt, "elements nested too deeply");
    e.whole.begin = e.start_tag.begin = lt;
    std::size_t i = NameEnd(lt + 1);
    if (i == lt + 1) return Error(lt, "element without a name");
    e.name.assign(s_.substr(lt + 1, i - lt - 1));
    while (true) {
      i = SkipSpace(i);
      if (i >= s_.size()) return Error(lt, "unterminated start tag");
      if (s_[i] == '/') {
        if (i + 1 >= s_.size() || s_[i + 1] != '>') return Error(i, "expected \"/>\"");
        e.self_closed = true;
        e.start_tag.end = e.whole.end = i + 2;
        e.content = {e.whole.end, e.whole.end};
        e.end_tag = {e.whole.end, e.whole.end};
        return {};
      }
      if (s_[i] == '>') {
        e.start_tag.end = i + 1;
        break;
      }
      Attribute a;
      std::size_t name_end = NameEnd(i);
      if (name_end == i) return Error(i, "attribute without a name");
      a.name.assign(s_.substr(i, name_end - i));
      a.whole.begin = i;
      i = SkipSpace(name_end);
      if (i >= s_.size() || s_[i] != '=') return Error(i, "expected \"=\"");
      i = SkipSpace(i + 1);
      if (i >= s_.size() || (s_[i] != '"' && s_[i] != '\'')) return Error(i, "expected a quote");
      a.quote = s_[i];
      // Searching for the same quote that opened the value lets a ">", a "/" or the other quote
      // stand inside it without ending the tag.
      std::size_t close = s_.find(a.quote, i + 1);
      if (close == std::string_view::npos) return Error(i, "unterminated attribute value");
      a.value = {i + 1, close};
      a.whole.end = close + 1;
      e.attributes.push_back(std::move(a));
      i = close + 1;
    }
    e.content.begin = i = e.start_tag.end;
    while (true) {
      std::size_t lt2 = s_.find('<', i);
      if (lt2 == std::string_view::npos) return Error(lt, "element not closed");
      // Adjacent markup adds no empty run, so <a></a> ends with text_runs at 0, the case SetText
      // handles by inserting.
      if (lt2 > i) AddText(e, {i, lt2});
      std::string_view rest = s_.substr(lt2);
      // Must come before Other, which would skip the section as plain markup and lose its text.
      // The run includes the section's delimiters, so replacing it removes them too; 9 is the
      // length of the opening one.
      if (rest.starts_with("<![CDATA[")) {
        std::size_t k = s_.find("]]>", lt2 + 9);
        if (k == std::string_view::npos) return Error(lt2, "unterminated CDATA section");
        AddText(e, {lt2, k + 3});
        i = k + 3;
        continue;
      }
      std::size_t past = 0;
      if (auto s = Other(lt2, past); !s) return s;
      if (past != 0) {
        i = past;
        continue;
      }
      if (rest.starts_with("</")) {
        std::size_t name_end = NameEnd(lt2 + 2);
        if (s_.substr(lt2 + 2, name_end - lt2 - 2) != e.name)
          return Error(lt2, "end tag does not match");
        std::size_t gt = SkipSpace(name_end);
        if (gt >= s_.size() || s_[gt] != '>') return Error(lt2, "unterminated end tag");
        e.content.end = lt2;
        e.end_tag = {lt2, gt + 1};
        e.whole.end = gt + 1;
        return {};
      }
      Element& c = e.children.emplace_back();
      // The child reads its own end tag, so an end tag seen by this loop has to be the one for e.
      if (auto s = ElementAt(lt2, c, depth + 1); !s) return s;
      i = c.whole.end;
    }
  }

  std::string_view s_;
};

// Runs only once the whole tree is built: while it grows, the vectors relocate their elements and
// earlier addresses would dangle. Top-level elements keep a null parent.
void LinkParents(Element& e) {
  for (Element& c : e.children) {
    c.parent = &e;
    LinkParents(c);
  }
}

std::string_view Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Offset of the first byte of the line holding `at`. In "a\n  <b/>" the element at 4 gives 2.
// Offset 0 is handled apart because at - 1 would wrap around.
std::size_t LineStart(std::string_view s, std::size_t at) {
  std::size_t nl = at == 0 ? std::string_view::npos : s.rfind('\n', at - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

// Searches depth first, which is document order. Top-level elements are skipped since they have no
// parent to measure the step against, so a result has a non-null parent.
const Element* FirstIndented(const Source& src, const std::vector<Element>& elements) {
  for (const Element& e : elements) {
    if (e.parent && src.StartsLine(e) && !src.LineIndent(e).empty()) return &e;
    if (const Element* c = FirstIndented(src, e.children)) return c;
  }
  return nullptr;
}

}  // namespace

const Attribute* Element::FindAttribute(std::string_view attribute) const {
  const Attribute* found = nullptr;
  for (const Attribute& a : attributes) {
    if (a.name == attribute) found = &a;
  }
  return found;
}

Result<Source> Source::Locate(std::string bytes) {
  Source src;
  // The bytes must reach their final member before the scan. Returning the source later is
  // harmless to the tree: spans are offsets, and moving a vector keeps its elements where they
  // are.
  src.bytes_ = std::move(bytes);
  Locator locator(src.bytes_);
  if (auto s = locator.Document(src.roots_); !s) return std::unexpected(s.error());
  for (Element& r : src.roots_) LinkParents(r);
  std::size_t nl = src.bytes_.find('\n');
  // Only the first line feed is looked at, so a file with mixed line ends gets the style of its
  // first line for new content.
  if (nl != std::string::npos && nl > 0 && src.bytes_[nl - 1] == '\r') src.eol_ = "\r\n";
  if (const Element* e = FirstIndented(src, src.roots_)) {
    std::string_view mine = src.LineIndent(*e);
    std::string_view theirs = src.LineIndent(*e->parent);
    // With "\t\t" for the element and "\t" for its parent the step is "\t". When the element's
    // indentation does not extend its parent's, the default step stays.
    if (mine.size() > theirs.size() && mine.starts_with(theirs))
      src.indent_ = std::string(mine.substr(theirs.size()));
  }
  return src;
}

std::string_view Source::LineIndent(const Element& e) const {
  std::string_view s = bytes_;
  std::size_t ls = LineStart(s, e.whole.begin);
  std::size_t k = ls;
  while (k < s.size() && IsBlank(s[k])) ++k;
  return s.substr(ls, k - ls);
}

bool Source::StartsLine(const Element& e) const {
  std::string_view s = bytes_;
  std::size_t ls = LineStart(s, e.whole.begin);
  for (std::size_t k = ls; k < e.whole.begin; ++k) {
    if (!IsBlank(s[k])) return false;
  }
  return true;
}

// ---- Patch ----

Patch::Patch(const Source& source, Options options)
    : source_(source), options_(std::move(options)) {}

// Offsets refer to the original bytes, whatever was added before. The sequence number, shared with
// the insertions, later settles the order of edits at one place.
void Patch::Add(std::size_t begin, std::size_t end, std::string text) {
  edits_.push_back({begin, end, std::move(text), seq_++});
}

void Patch::SetText(const Element& e, std::string_view text) {
  if (e.self_closed) {
    // Replaces just the closing "/>", so attributes stay as they are: <a/> with the text x becomes
    // <a>x</a>.
    Add(e.start_tag.end - 2, e.start_tag.end, fmt::format(">{}</{}>", text, e.name));
    return;
  }
  if (e.text_runs == 0) {
    Add(e.content.begin, e.content.begin, std::string(text));
    return;
  }
  // The new text takes the place of the first run and the other runs are emptied; children and
  // comments between them are left standing.
  Add(e.first_text.begin, e.first_text.end, std::string(text));
  for (const Span& run : e.more_texts) Add(run.begin, run.end, {});
}

void Patch::SetAttribute(const Element& e, std::string_view name, std::string_view value,
                         const Attribute* after) {
  // Double quotes unless the value itself holds one. This choice serves new attributes and those
  // whose present quote character occurs in the value.
  char quote = value.find('"') == std::string_view::npos ? '"' : '\'';
  if (const Attribute* a = e.FindAttribute(name)) {
    // Replacing only the bytes between the quotes keeps the file's quote style. Otherwise the
    // whole attribute is rewritten: b="x" given the value 1"2 becomes b='1"2'.
    if (value.find(a->quote) == std::string_view::npos) {
      Add(a->value.begin, a->value.end, std::string(value));
    } else {
      Add(a->whole.begin, a->whole.end, fmt::format("{}={}{}{}", name, quote, value, quote));
    }
    return;
  }
  // The 1 stands for the "<". The new text brings its own leading blank because it lands directly
  // behind the name or the previous attribute.
  std::size_t at = after ? after->whole.end : e.start_tag.begin + 1 + e.name.size();
  Add(at, at, fmt::format(" {}={}{}{}", name, quote, value, quote));
}

// Takes the white space before the attribute along, so <a b="1" c="2"> without b becomes <a
// c="2">. Neighbouring removals then touch but do not overlap.
void Patch::RemoveAttribute(const Attribute& a) {
  std::string_view s = source_.bytes();
  std::size_t begin = a.whole.begin;
  while (begin > 0 && IsSpace(s[begin - 1])) --begin;
  Add(begin, a.whole.end, {});
}

void Patch::Remove(const Element& e) {
  std::string_view s = source_.bytes();
  std::size_t t = e.whole.end;
  while (t < s.size() && IsBlank(s[t])) ++t;
  bool line_end = t == s.size() || s[t] == '\r' || s[t] == '\n';
  // With other content on its first line or behind its end, only the element's own bytes go.
  if (!source_.StartsLine(e) || !line_end) {
    Add(e.whole.begin, e.whole.end, {});
    return;
  }
  std::size_t ls = LineStart(s, e.whole.begin);
  if (ls > 0) {
    // The line end before the line goes, so an insertion after the element's end still lands
    // on the line that follows.
    std::size_t begin = ls - 1;
    // Both bytes of a "\r\n" must go together. In "<a>\n  <b/>\n</a>" removing b cuts bytes 3 to
    // 10 and leaves "<a>\n</a>".
    if (begin > 0 && s[begin - 1] == '\r') --begin;
    Add(begin, t, {});
    return;
  }
  // The first line of the file has no line end before it, so its own one is taken instead.
  if (t < s.size() && s[t] == '\r') ++t;
  if (t < s.size() && s[t] == '\n') ++t;
  Add(ls, t, {});
}

// Prefers the indentation of `near`, then that of the first child standing on a line of its own,
// and falls back to the parent's line indentation plus one step.
std::string Patch::ChildIndent(const Element& parent, const Element* near) const {
  if (near && source_.StartsLine(*near)) return std::string(source_.LineIndent(*near));
  for (const Element& c : parent.children) {
    if (source_.StartsLine(c) && c.whole.begin > parent.start_tag.begin &&
        LineStart(source_.bytes(), c.whole.begin) > parent.start_tag.begin)
      return std::string(source_.LineIndent(c));
  }
  return std::string(source_.LineIndent(parent)) + std::string(source_.indent());
}

// The writer's '\n' becomes the file's line end and filtered lines drop out. There is no line end
// after the last line; the insertion code adds one where its position calls for it.
Result<std::string> Patch::Lines(const Render& render, const std::string& prefix) const {
  xml::WriteOptions layout;
  layout.prefix = prefix;
  layout.indent = std::string(source_.indent());
  layout.raw = true;
  auto text = render(layout);
  if (!text) return text;
  return detail::RenderLines(*text, options_, source_.eol(), false);
}

// Rendering happens now, but how the text fits into the parent is left to Apply, which sees all
// insertions into that parent together. A failed render records nothing.
Status Patch::Insert(const Element& parent, const Element* after, const Render& render) {
  auto lines = Lines(render, ChildIndent(parent, after));
  if (!lines) return std::unexpected(lines.error());
  if (lines->empty()) return {};
  std::size_t at = after ? after->whole.end : parent.start_tag.end;
  inserts_.push_back({&parent, at, std::move(*lines), false, seq_++});
  return {};
}

Status Patch::InsertBefore(const Element& before, const Render& render) {
  bool own_line = source_.StartsLine(before);
  std::string indent = own_line ? std::string(source_.LineIndent(before))
                                : ChildIndent(before.parent ? *before.parent : before, &before);
  auto lines = Lines(render, own_line ? indent : std::string());
  if (!lines) return std::unexpected(lines.error());
  if (lines->empty()) return {};
  std::size_t at = before.whole.begin;
  std::string text = std::move(*lines);
  // The text goes in front of the line's indentation and ends with a line end, so `before` keeps
  // its own leading white space. Inside a line it is placed directly before the element, without
  // prefix or line end.
  if (own_line) {
    at = LineStart(source_.bytes(), before.whole.begin);
    text += source_.eol();
  }
  inserts_.push_back({before.parent, at, std::move(text), true, seq_++});
  return {};
}

// Works on a copy of the edits and changes no member, so it can be called again or after further
// edits. Insertions become plain edits first, then everything is sorted and merged with the
// original bytes.
Result<std::string> Patch::Apply() const {
  std::string_view s = source_.bytes();
  std::string_view eol = source_.eol();
  std::vector<Edit> edits = edits_;
  std::size_t late = seq_;  // closing edits sort after every insertion at their place
  // Insertions grouped by parent, in the order they were made.
  std::vector<const Insertion*> order;
  for (const Insertion& ins : inserts_) order.push_back(&ins);
  // Pointer order serves only to bring insertions of one parent together; stability keeps those of
  // each parent in the order they were made.
  std::stable_sort(order.begin(), order.end(), [](const Insertion* a, const Insertion* b) {
    return a->parent < b->parent;
  });
  for (std::size_t k = 0; k < order.size();) {
    std::size_t m = k;
    const Element* parent = order[k]->parent;
    while (m < order.size() && order[m]->parent == parent) ++m;
    std::string parent_indent = parent ? std::string(source_.LineIndent(*parent)) : std::string();
    // All insertions share one replacement of "/>", since separate ones would overlap. For "
    // <a/>" and one child line the result is "  <a>", the child line, then "  </a>".
    if (parent && parent->self_closed) {
      std::string text = ">";
      for (std::size_t j = k; j < m; ++j) {
        text += eol;
        text += order[j]->text;
      }
      text += fmt::format("{}{}</{}>", eol, parent_indent, parent->name);
      edits.push_back({parent->start_tag.end - 2, parent->start_tag.end, std::move(text),
                       order[k]->seq});
      k = m;
      continue;
    }
    std::size_t q = 0;
    bool any_after = false;
    for (std::size_t j = k; j < m; ++j) {
      const Insertion& ins = *order[j];
      if (ins.before) {
        edits.push_back({ins.at, ins.at, ins.text, ins.seq});
        continue;
      }
      // The position is the end of a start tag or of a sibling, so the new text has to begin with
      // a line end to get its own line.
      edits.push_back({ins.at, ins.at, std::string(eol) + ins.text, ins.seq});
      q = std::max(q, ins.at);
      any_after = true;
    }
    if (any_after && parent) {
      // A parent whose end tag stands on the line of the last insertion is opened up.
      std::size_t e = parent->end_tag.begin;
      std::string_view seg = s.substr(q, e - q);
      if (seg.find('\n') == std::string_view::npos) {
        std::size_t lead = 0, trail = 0;
        while (lead < seg.size() && IsSpace(seg[lead])) ++lead;
        // Only white space, or nothing, is left before the end tag, which moves to its own line.
        // <a><b/></a> with c inserted after b becomes <a><b/>, an indented <c/> and </a> on three
        // lines.
        if (lead == seg.size()) {
          edits.push_back({q, e, std::string(eol) + parent_indent, late++});
        } else {
          while (trail < seg.size() && IsSpace(seg[seg.size() - 1 - trail])) ++trail;
          // Content follows on the same line. Putting x at the start of <a><b/></a> needs two
          // breaks: one to give <b/> its own line after x, one for </a>. Blanks at both ends of
          // the content are replaced by them.
          edits.push_back({q, q + lead, std::string(eol) + ChildIndent(*parent, nullptr), late++});
          edits.push_back({e - trail, e, std::string(eol) + parent_indent, late++});
        }
      }
    }
    k = m;
  }
  // An insertion inside a removed range moves to the range's end.
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (const Edit& e : edits) {
    if (e.end > e.begin) ranges.emplace_back(e.begin, e.end);
  }
  std::sort(ranges.begin(), ranges.end());
  for (Edit& e : edits) {
    if (e.end != e.begin) continue;
    // The largest second member makes the search pass every range starting at e.begin, so the one
    // before the result is the last that starts at or before the insertion.
    auto it = std::upper_bound(ranges.begin(), ranges.end(),
                               std::make_pair(e.begin, std::size_t(-1)));
    if (it == ranges.begin()) continue;
    --it;
    // For a range 10 to 20 an insertion at 15 moves to 20, while those at 10 or 20 stay. Left
    // inside, it would be reported as an overlap below.
    if (it->first < e.begin && e.begin < it->second) e.begin = e.end = it->second;
  }
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
    if (a.begin != b.begin) return a.begin < b.begin;
    bool a_zero = a.end == a.begin, b_zero = b.end == b.begin;
    // Insertions go before a replacement starting at the same offset; the other way round the
    // cursor would already be past them.
    if (a_zero != b_zero) return a_zero;
    return a.seq < b.seq;
  });
  std::string out;
  out.reserve(s.size() + 64);
  std::size_t cursor = 0;
  for (const Edit& e : edits) {
    // Edits may touch, since begin may equal the cursor; one that starts inside an already
    // replaced range fails the whole call.
    if (e.begin < cursor) return Fail("xml patch: overlapping edits at offset {}", e.begin);
    out.append(s.substr(cursor, e.begin - cursor));
    out += e.text;
    cursor = e.end;
  }
  out.append(s.substr(cursor));
  return out;
}

// ---- Lists ----

TextIndex::TextIndex(std::size_t expected) {
  // A power of two lets a mask replace the modulo. The size is above twice the expected count, so
  // that many entries fit without a Grow: 10 expected entries need 21 and get 32 slots.
  std::size_t size = 16;
  while (size < 2 * expected + 1) size *= 2;
  slots_.assign(size, 0);
  entries_.reserve(expected);
}

// Linear probing to the slot holding the text or the first free one. It ends because Insert keeps
// the table less than half full. The upper hash half stored in the slot spares most text
// comparisons.
std::size_t TextIndex::Slot(std::string_view text, std::uint64_t hash) const {
  std::size_t mask = slots_.size() - 1;
  std::uint64_t tag = hash >> 32;
  for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
    std::uint64_t s = slots_[i];
    if (s == 0) return i;
    if ((s >> 32) == tag && entries_[(s & 0xffffffffu) - 1].first == text) return i;
  }
}

std::size_t TextIndex::Find(std::string_view text) const {
  std::uint64_t s = slots_[Slot(text, std::hash<std::string_view>{}(text))];
  return s == 0 ? npos : entries_[(s & 0xffffffffu) - 1].second;
}

std::size_t TextIndex::Insert(std::string_view text, std::size_t number) {
  std::uint64_t hash = std::hash<std::string_view>{}(text);
  std::size_t at = Slot(text, hash);
  if (slots_[at] != 0) return entries_[(slots_[at] & 0xffffffffu) - 1].second;
  entries_.emplace_back(text, number);
  // The size after the append is the entry's position plus one, so an occupied slot is never 0.
  // The entry number has the low 32 bits to itself.
  slots_[at] = ((hash >> 32) << 32) | entries_.size();
  if (2 * entries_.size() >= slots_.size()) Grow();
  return number;
}

void TextIndex::Grow() {
  std::vector<std::uint64_t> old = std::move(slots_);
  slots_.assign(old.size() * 2, 0);
  std::size_t mask = slots_.size() - 1;
  // The entries are known to differ, so each just takes the first free slot without comparing
  // texts. Their order and numbers are unchanged.
  for (std::size_t e = 0; e < entries_.size(); ++e) {
    std::uint64_t hash = std::hash<std::string_view>{}(entries_[e].first);
    std::size_t i = static_cast<std::size_t>(hash) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = ((hash >> 32) << 32) | (e + 1);
  }
}

ListPlan PlanList(const std::vector<std::string_view>& old_keys,
                  const std::vector<std::string_view>& new_keys) {
  constexpr std::size_t npos = ListPlan::npos;
  ListPlan plan;
  std::size_t n = new_keys.size();
  plan.old_of_new.assign(n, npos);
  plan.in_place.assign(n, false);
  // Each new entry takes the earliest unused old entry of equal value: per key, the old entries
  // of that value are chained in order and the chain's head is the next unused one.
  // Old entries of one value are chained in order; each value's chain head is its next unused
  // entry.
  TextIndex groups(old_keys.size());
  std::vector<std::size_t> head;
  std::vector<std::size_t> next(old_keys.size(), npos);
  // Going backwards and pushing each entry at the head leaves every chain in ascending order. For
  // old keys a, b, a the chain of a is 0, then 2.
  for (std::size_t i = old_keys.size(); i-- > 0;) {
    std::size_t g = groups.Insert(old_keys[i], head.size());
    // Insert returns the proposed number only for a key not seen before, since numbers given
    // earlier are smaller.
    if (g == head.size()) head.push_back(npos);
    next[i] = head[g];
    head[g] = i;
  }
  std::vector<std::size_t> candidate(n, npos);
  for (std::size_t j = 0; j < n; ++j) {
    std::size_t g = groups.Find(new_keys[j]);
    if (g == TextIndex::npos || head[g] == npos) continue;
    candidate[j] = head[g];
    // Taking the head off its chain means an old entry is handed out once, so duplicates pair off
    // one to one and surplus new ones get no candidate.
    head[g] = next[head[g]];
  }
  // The longest increasing run of those old positions stays in place.
  std::vector<std::size_t> tails;  // new index ending the best run of each length
  std::vector<std::size_t> before(n, npos);
  for (std::size_t j = 0; j < n; ++j) {
    if (candidate[j] == npos) continue;
    // tails holds, per run length, the new index whose old position is smallest so far, so the
    // positions ascend and can be searched. Candidates 2, 0, 1 leave new indexes 1 and 2 as the
    // run.
    auto it = std::lower_bound(tails.begin(), tails.end(), candidate[j],
                               [&](std::size_t t, std::size_t v) { return candidate[t] < v; });
    if (it != tails.begin()) before[j] = *(it - 1);
    if (it == tails.end()) {
      tails.push_back(j);
    } else {
      *it = j;
    }
  }
  std::vector<std::size_t> kept;  // new indexes of the run, in order
  for (std::size_t j = tails.empty() ? npos : tails.back(); j != npos; j = before[j])
    kept.push_back(j);
  std::reverse(kept.begin(), kept.end());
  std::vector<bool> old_kept(old_keys.size(), false);
  for (std::size_t j : kept) {
    // Only entries of the run keep their candidate. A value that moved elsewhere is treated like
    // an unmatched one: old a, b, c to new c, a, b inserts c in front and removes the old one.
    plan.old_of_new[j] = candidate[j];
    plan.in_place[j] = true;
    old_kept[candidate[j]] = true;
  }
  // Between two kept entries, the entries left on both sides are paired in order.
  std::size_t old_from = 0, new_from = 0;
  // The extra round with k equal to kept.size() covers what follows the last kept entry, or both
  // whole lists when none is kept.
  for (std::size_t k = 0; k <= kept.size(); ++k) {
    std::size_t new_to = k < kept.size() ? kept[k] : n;
    std::size_t old_to = k < kept.size() ? candidate[kept[k]] : old_keys.size();
    std::size_t i = old_from;
    for (std::size_t j = new_from; j < new_to; ++j) {
      while (i < old_to && old_kept[i]) ++i;
      if (i >= old_to) break;
      // From a, b, c to a, x, c the gap pairs x with b, and in_place stays false so that the
      // caller patches it. New entries beyond the old ones in a gap stay npos.
      plan.old_of_new[j] = i++;
    }
    old_from = old_to + 1;
    new_from = new_to + 1;
  }
  return plan;
}

namespace detail {

// Keeps the order of the parents and of their children, so back() is the last occurrence, the one
// callers write to.
Occurrences ChildrenNamed(const Occurrences& parents, std::string_view name) {
  Occurrences out;
  for (const Element* p : parents) {
    for (const Element& c : p->children) {
      if (c.name == name) out.push_back(&c);
    }
  }
  return out;
}

// An empty path adds no leading dot, so names directly below an unnamed start stand alone.
std::string JoinPath(std::string_view path, std::string_view name) {
  if (path.empty()) return std::string(name);
  return fmt::format("{}.{}", path, name);
}

std::string RenderLines(std::string_view text, const Options& options, std::string_view eol,
                        bool final_eol) {
  std::string out;
  out.reserve(text.size() + 16);
  bool first = true;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // Trimming serves the filter only; a line that stays is written with its indentation.
    if (options.drop_line && options.drop_line(Trim(line))) continue;
    // Separators depend on the lines kept, so a dropped first line leaves no empty line behind.
    // With final_eol false and "\r\n", "a\nb\n" becomes "a\r\nb".
    if (!first && !final_eol) out += eol;
    out += line;
    if (final_eol) out += eol;
    first = false;
  }
  return out;
}

}  // namespace detail
}  // namespace core::xml_patch
