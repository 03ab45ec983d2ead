#include "core/regex.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace core {
namespace regex_detail {

struct Compiled {
  Compiled(std::string_view text, const RE2::Options& options)
      : pattern(text), re(pattern, options) {}

  std::string pattern;
  RE2 re;
  std::vector<std::string> names;                   // by group number
  std::map<std::string, int, std::less<>> numbers;  // by group name
};

}  // namespace regex_detail

namespace {

using regex_detail::Compiled;

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 character at p (n bytes available), 0 when there is none:
// overlong forms, surrogates, values above U+10FFFF and cut-off sequences are not characters.
size_t CharLength(const unsigned char* p, size_t n) {
  unsigned char c = p[0];
  if (c < 0x80) return 1;
  auto tail = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < n && p[i] >= lo && p[i] <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
  if (c == 0xE0) return tail(1, 0xA0) && tail(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return tail(1) && tail(2) ? 3 : 0;
  if (c == 0xED) return tail(1, 0x80, 0x9F) && tail(2) ? 3 : 0;
  if (c == 0xF0) return tail(1, 0x90) && tail(2) && tail(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return tail(1) && tail(2) && tail(3) ? 4 : 0;
  if (c == 0xF4) return tail(1, 0x80, 0x8F) && tail(2) && tail(3) ? 4 : 0;
  return 0;
}

// Offset of the first byte that is not part of a well-formed character, s.size() when none.
size_t FirstStrayByte(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Texts are mostly ASCII: skip it eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    size_t len = CharLength(p + i, n - i);
    if (len == 0) return i;
    i += len;
  }
  return n;
}

// The text as the matcher sees it. The matcher only matches well-formed UTF-8, so a text with
// stray bytes is searched in a copy where each stray byte is U+FFFD; offsets found in the copy
// are mapped back to the caller's text, and every result is taken from the caller's text.
class Subject {
 public:
  explicit Subject(std::string_view original) : original_(original) {
    size_t stray = FirstStrayByte(original);
    if (stray == original.size()) {
      // The matcher cannot tell an empty group from an unmatched one in a text without address.
      view_ = original.data() != nullptr ? original : std::string_view("", 0);
      return;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(original.data());
    clean_.reserve(original.size() + 16);
    clean_.append(original.substr(0, stray));
    for (size_t i = stray; i < original.size();) {
      size_t len = CharLength(p + i, original.size() - i);
      if (len == 0) {
        stray_.push_back(clean_.size());
        clean_.append(kReplacementChar);
        ++i;
      } else {
        clean_.append(original.substr(i, len));
        i += len;
      }
    }
    view_ = clean_;
  }
  Subject(const Subject&) = delete;
  Subject& operator=(const Subject&) = delete;

  std::string_view view() const { return view_; }
  std::string_view original() const { return original_; }

  // Offset in the caller's text of an offset in view().
  size_t Map(size_t pos) const {
    if (stray_.empty()) return pos;
    size_t k = std::lower_bound(stray_.begin(), stray_.end(), pos) - stray_.begin();
    // Each stray byte grew by two bytes. A position inside a replacement character (only a
    // pattern that matches single bytes gets there) is taken as the position after the byte.
    if (k > 0 && pos < stray_[k - 1] + kReplacementChar.size())
      return stray_[k - 1] - 2 * (k - 1) + 1;
    return pos - 2 * k;
  }

  Span SpanOf(const re2::StringPiece& piece) const {
    if (piece.data() == nullptr) return Span{};
    size_t begin = piece.data() - view_.data();
    return Span{static_cast<std::ptrdiff_t>(Map(begin)),
                static_cast<std::ptrdiff_t>(Map(begin + piece.size()))};
  }

  std::string_view TextOf(const re2::StringPiece& piece) const {
    if (piece.data() == nullptr) return {};
    if (stray_.empty()) return std::string_view(piece.data(), piece.size());
    Span span = SpanOf(piece);
    return original_.substr(span.begin, span.end - span.begin);
  }

 private:
  std::string_view original_;
  std::string_view view_;
  std::string clean_;
  std::vector<size_t> stray_;  // offsets in clean_ of the replacement characters
};

// Bytes of the character at pos of well-formed text (1 at the end, where the search steps past it).
size_t StepAt(std::string_view text, size_t pos) {
  if (pos >= text.size()) return 1;
  auto c = static_cast<unsigned char>(text[pos]);
  size_t len = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return std::min(len, text.size() - pos);
}

// Group buffers up to this size live on the stack.
constexpr int kStackGroups = 16;

// Calls found(groups) for each of the successive matches in the subject, at most n of them (all
// when n < 0); groups holds `want` entries (at least one, the whole match), in view() offsets.
template <class Found>
void Scan(const RE2& re, const Subject& subject, int want, int n, Found&& found) {
  re2::StringPiece stack[kStackGroups];
  std::vector<re2::StringPiece> heap;
  re2::StringPiece* groups = stack;
  if (want > kStackGroups) {
    heap.resize(want);
    groups = heap.data();
  }
  const re2::StringPiece text(subject.view());
  const size_t end = text.size();
  size_t pos = 0;
  std::ptrdiff_t previous_end = -1;
  for (int count = 0; (n < 0 || count < n) && pos <= end;) {
    if (!re.Match(text, pos, end, RE2::UNANCHORED, groups, want)) break;
    const size_t begin = groups[0].data() - text.data();
    const size_t stop = begin + groups[0].size();
    bool accept = true;
    if (stop == pos) {
      // An empty match here: not one directly after the previous match; step over a character.
      if (static_cast<std::ptrdiff_t>(begin) == previous_end) accept = false;
      pos += StepAt(subject.view(), pos);
    } else {
      pos = stop;
    }
    previous_end = static_cast<std::ptrdiff_t>(stop);
    if (accept) {
      found(static_cast<const re2::StringPiece*>(groups));
      ++count;
    }
  }
}

// Appends to out the text with each match replaced by what emit(out, subject, groups) appends.
template <class Emit>
std::string Replace(const RE2& re, std::string_view text, int want, Emit&& emit) {
  Subject subject(text);
  std::string out;
  out.reserve(text.size());
  size_t last = 0;
  Scan(re, subject, want, -1, [&](const re2::StringPiece* groups) {
    Span match = subject.SpanOf(groups[0]);
    out.append(text.substr(last, match.begin - last));
    emit(out, subject, groups);
    last = match.end;
  });
  out.append(text.substr(last));
  return out;
}

// Length of the name at the start of s: the longest run of letters, decimal digits and "_".
size_t NameLength(std::string_view s) {
  static const RE2 kLetterOrDigit(R"([\pL\p{Nd}])");
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = p[i];
    if (c < 0x80) {
      bool word =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
      if (!word) break;
      ++i;
      continue;
    }
    size_t len = CharLength(p + i, s.size() - i);
    if (len == 0 || !RE2::FullMatch(re2::StringPiece(s.data() + i, len), kLetterOrDigit)) break;
    i += len;
  }
  return i;
}

// A replacement template, parsed once per replacement: literal runs (views into the template)
// and group references.
struct Template {
  struct Piece {
    std::string_view literal;
    int group = -1;  // >= 0: the text of this group instead of the literal
  };
  std::vector<Piece> pieces;
  int want = 1;  // groups the matcher has to report
};

Template ParseTemplate(const Compiled& compiled, std::string_view t) {
  Template out;
  auto literal = [&](size_t from, size_t to) {
    if (from == to) return;
    // Literal runs that touch in the template become one.
    if (!out.pieces.empty() && out.pieces.back().group < 0 &&
        out.pieces.back().literal.data() + out.pieces.back().literal.size() == t.data() + from) {
      auto& last = out.pieces.back().literal;
      last = std::string_view(last.data(), last.size() + (to - from));
      return;
    }
    out.pieces.push_back({t.substr(from, to - from), -1});
  };
  const int groups = compiled.re.NumberOfCapturingGroups();
  size_t i = 0;
  while (i < t.size()) {
    size_t dollar = t.find('$', i);
    if (dollar == std::string_view::npos) break;
    literal(i, dollar);
    size_t at = dollar + 1;
    if (at < t.size() && t[at] == '$') {  // "$$" is one "$"
      literal(dollar, dollar + 1);
      i = at + 1;
      continue;
    }
    bool brace = at < t.size() && t[at] == '{';
    size_t name_begin = at + (brace ? 1 : 0);
    size_t name_end = name_begin + NameLength(t.substr(std::min(name_begin, t.size())));
    bool ok = name_end > name_begin && (!brace || (name_end < t.size() && t[name_end] == '}'));
    if (!ok) {  // no reference: the "$" stays, and what follows is read as usual
      literal(dollar, at);
      i = at;
      continue;
    }
    std::string_view name = t.substr(name_begin, name_end - name_begin);
    i = name_end + (brace ? 1 : 0);
    // Up to nine digits without a leading zero make a group number; anything else is a name.
    int number = 0;
    for (char c : name) {
      if (c < '0' || c > '9' || number >= 100000000) {
        number = -1;
        break;
      }
      number = number * 10 + (c - '0');
    }
    if (name.size() > 1 && name[0] == '0') number = -1;
    int group = -1;
    if (number >= 0) {
      if (number <= groups) group = number;
    } else if (auto it = compiled.numbers.find(name); it != compiled.numbers.end()) {
      group = it->second;
    }
    if (group < 0) continue;  // no such group: the reference gives nothing
    out.pieces.push_back({{}, group});
    out.want = std::max(out.want, group + 1);
  }
  literal(i, t.size());
  return out;
}

}  // namespace

namespace {

// The matcher's own budget, for patterns written by hand.
constexpr std::int64_t kHandWrittenMemory = std::int64_t{8} << 20;

}  // namespace

Result<Regex> Regex::Compile(std::string_view pattern) {
  return Compile(pattern, kHandWrittenMemory);
}

Result<Regex> Regex::CompileGenerated(std::string_view pattern) {
  return Compile(pattern, kGeneratedMemory);
}

Result<Regex> Regex::Compile(std::string_view pattern, std::int64_t max_memory) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(max_memory);
  // The matcher would take an encoded surrogate for a character, where the texts it searches
  // hold three stray bytes: a pattern is held to the same rule as the texts.
  if (FirstStrayByte(pattern) != pattern.size()) {
    return Fail("invalid regular expression {:?}: invalid UTF-8", pattern);
  }
  auto compiled = std::make_shared<Compiled>(pattern, options);
  if (!compiled->re.ok()) {
    return Fail("invalid regular expression {:?}: {}", pattern, compiled->re.error());
  }
  compiled->names.assign(compiled->re.NumberOfCapturingGroups() + 1, std::string());
  for (const auto& [number, name] : compiled->re.CapturingGroupNames()) {
    if (!compiled->numbers.emplace(name, number).second) {
      return Fail("invalid regular expression {:?}: duplicate capture group name {}", pattern,
                  name);
    }
    compiled->names[number] = name;
  }
  return Regex(std::move(compiled));
}

const std::string& Regex::pattern() const { return compiled_->pattern; }

int Regex::NumGroups() const { return compiled_->re.NumberOfCapturingGroups(); }

const std::vector<std::string>& Regex::GroupNames() const { return compiled_->names; }

int Regex::GroupIndex(std::string_view name) const {
  auto it = compiled_->numbers.find(name);
  return it == compiled_->numbers.end() ? -1 : it->second;
}

bool Regex::Match(std::string_view text) const {
  Subject subject(text);
  re2::StringPiece view(subject.view());
  return compiled_->re.Match(view, 0, view.size(), RE2::UNANCHORED, nullptr, 0);
}

std::optional<std::string_view> Regex::Find(std::string_view text) const {
  Subject subject(text);
  std::optional<std::string_view> found;
  Scan(compiled_->re, subject, 1, 1,
       [&](const re2::StringPiece* groups) { found = subject.TextOf(groups[0]); });
  return found;
}

std::vector<std::string_view> Regex::FindSubmatch(std::string_view text) const {
  auto all = FindAllSubmatch(text, 1);
  if (all.empty()) return {};
  return std::move(all.front());
}

std::vector<Span> Regex::FindSubmatchIndex(std::string_view text) const {
  Subject subject(text);
  const int want = NumGroups() + 1;
  std::vector<Span> spans;
  Scan(compiled_->re, subject, want, 1, [&](const re2::StringPiece* groups) {
    for (int g = 0; g < want; ++g) spans.push_back(subject.SpanOf(groups[g]));
  });
  return spans;
}

std::vector<std::string_view> Regex::FindAll(std::string_view text, int n) const {
  Subject subject(text);
  std::vector<std::string_view> found;
  Scan(compiled_->re, subject, 1, n,
       [&](const re2::StringPiece* groups) { found.push_back(subject.TextOf(groups[0])); });
  return found;
}

std::vector<std::vector<std::string_view>> Regex::FindAllSubmatch(std::string_view text,
                                                                  int n) const {
  Subject subject(text);
  const int want = NumGroups() + 1;
  std::vector<std::vector<std::string_view>> found;
  Scan(compiled_->re, subject, want, n, [&](const re2::StringPiece* groups) {
    auto& match = found.emplace_back();
    match.reserve(want);
    for (int g = 0; g < want; ++g) match.push_back(subject.TextOf(groups[g]));
  });
  return found;
}

std::vector<std::string_view> Regex::Split(std::string_view text, int n) const {
  if (n == 0) return {};
  if (text.empty()) {
    if (pattern().empty()) return {};
    return {text};
  }
  Subject subject(text);
  std::vector<Span> matches;
  Scan(compiled_->re, subject, 1, n,
       [&](const re2::StringPiece* groups) { matches.push_back(subject.SpanOf(groups[0])); });
  std::vector<std::string_view> pieces;
  size_t begin = 0;
  size_t end = 0;
  for (const Span& match : matches) {
    if (n > 0 && pieces.size() == static_cast<size_t>(n) - 1) break;
    end = match.begin;
    if (match.end != 0) pieces.push_back(text.substr(begin, end - begin));
    begin = match.end;
  }
  if (end != text.size()) pieces.push_back(text.substr(begin));
  return pieces;
}

std::string Regex::ReplaceAll(std::string_view text, std::string_view replacement) const {
  const Template plan = ParseTemplate(*compiled_, replacement);
  return Replace(compiled_->re, text, plan.want,
                 [&](std::string& out, const Subject& subject, const re2::StringPiece* groups) {
                   for (const auto& piece : plan.pieces) {
                     if (piece.group < 0) {
                       out.append(piece.literal);
                     } else {
                       out.append(subject.TextOf(groups[piece.group]));
                     }
                   }
                 });
}

std::string Regex::ReplaceAllLiteral(std::string_view text, std::string_view replacement) const {
  return Replace(
      compiled_->re, text, 1,
      [&](std::string& out, const Subject&, const re2::StringPiece*) { out.append(replacement); });
}

std::string Regex::ReplaceAllFunc(
    std::string_view text, const std::function<std::string(std::string_view)>& replace) const {
  return Replace(compiled_->re, text, 1,
                 [&](std::string& out, const Subject& subject, const re2::StringPiece* groups) {
                   out.append(replace(subject.TextOf(groups[0])));
                 });
}

std::string QuoteMeta(std::string_view text) {
  constexpr std::string_view kSpecial = R"(\.+*?()|[]{}^$)";
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (p[i] < 0x80) {
      if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
      out.push_back(c);
      ++i;
    } else if (size_t len = CharLength(p + i, text.size() - i); len != 0) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      // The text is searched with this byte as U+FFFD.
      out.append("\\x{FFFD}");
      ++i;
    }
  }
  return out;
}

const Regex& ConstRegex::get() const {
  std::call_once(once_, [this] {
    auto compiled = Regex::Compile(pattern_);
    if (!compiled) {
      std::fprintf(stderr, "fixed pattern does not compile: %s\n", compiled.error().text().c_str());
      std::abort();
    }
    // Kept for the life of the process: users may still run while static objects are destroyed.
    regex_ = new Regex(std::move(*compiled));
  });
  return *regex_;
}

}  // namespace core
