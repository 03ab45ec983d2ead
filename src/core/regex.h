// Regular expressions.
//
// Patterns are UTF-8 text: leftmost-first matching (the first alternative that leads to a match
// wins, not the longest), the flags (?i) (?m) (?s), named groups (?P<name>...), no
// back-references. Without (?m), ^ and $ match only at the start and end of the whole text;
// without (?s), "." does not match a line feed.
//
// A text may hold any bytes. A byte that does not belong to a valid UTF-8 character is matched as
// one character U+FFFD (so "." and negated classes match it), while every result (texts, byte
// offsets, replacements) refers to the original bytes, which are never altered.
//
// Successive matches ("all matches", replacement, split) are found left to right and never
// overlap. After an empty match the search moves on by one character (a whole UTF-8 character, or
// one byte that is not part of one), and an empty match that starts where the previous match
// ended is skipped: "a*" finds "", "aaa", "" in "baaac", and replacing it by "-" gives "-b-c-".
//
// A Regex is immutable, cheap to copy (copies share the compiled form), and safe to use from many
// threads at once.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.h"

namespace core {

// Byte offsets [begin, end) into the text searched. A group that took no part in a match has
// begin == end == -1; a group that matched the empty text has begin == end >= 0.
struct Span {
  std::ptrdiff_t begin = -1;
  std::ptrdiff_t end = -1;

  bool matched() const { return begin >= 0; }
  bool operator==(const Span&) const = default;
};

namespace regex_detail {
// A std::string that would die at the end of the call: results that view into the searched
// text refuse it, so that they cannot dangle.
template <class T>
concept Temporary =
    std::same_as<std::remove_cvref_t<T>, std::string> && !std::is_lvalue_reference_v<T>;

struct Compiled;
}  // namespace regex_detail

class Regex {
 public:
  // An invalid pattern gives an error naming the pattern and the reason; nothing is printed.
  // Besides the syntax errors, two groups of the same name are an error, and so is a byte that
  // does not belong to a valid UTF-8 character (an encoded surrogate too, as in texts). The
  // matcher may use up to 8 MiB for a pattern, enough for any written by hand.
  static Result<Regex> Compile(std::string_view pattern);

  // For a pattern built from data (an alternation of 100,000 addresses or names): the same, with
  // a budget of kGeneratedMemory. The memory is taken as the pattern needs it, not up front.
  static constexpr std::int64_t kGeneratedMemory = std::int64_t{1} << 30;
  static Result<Regex> CompileGenerated(std::string_view pattern);

  const std::string& pattern() const;

  // Number of capture groups, not counting the whole match.
  int NumGroups() const;
  // The name of each group by number, NumGroups() + 1 entries; entry 0 (the whole match) and
  // unnamed groups are "".
  const std::vector<std::string>& GroupNames() const;
  // The number of the group with that name, -1 when there is none.
  int GroupIndex(std::string_view name) const;

  // True when the pattern matches anywhere in text.
  bool Match(std::string_view text) const;

  // The leftmost match; nullopt when there is none.
  std::optional<std::string_view> Find(std::string_view text) const;

  // The leftmost match and its groups: entry 0 is the whole match, entry i group i, so a match has
  // NumGroups() + 1 entries; empty when there is no match. A group that took no part in the match
  // is an empty text here and an unmatched Span in the index form.
  std::vector<std::string_view> FindSubmatch(std::string_view text) const;
  std::vector<Span> FindSubmatchIndex(std::string_view text) const;

  // Successive matches (rules above); at most n of them, all when n < 0, none when n == 0.
  std::vector<std::string_view> FindAll(std::string_view text, int n) const;
  // The same, each match with its groups as in FindSubmatch.
  std::vector<std::vector<std::string_view>> FindAllSubmatch(std::string_view text, int n) const;

  // The pieces of text between successive matches. n > 0: at most n pieces, the last being the
  // unsplit rest; n == 0: no pieces; n < 0: all pieces. An empty text gives one empty piece
  // (none for the empty pattern). An empty match at the very start gives no empty first piece,
  // and a match that starts at the very end of the text leaves no empty last piece.
  std::vector<std::string_view> Split(std::string_view text, int n) const;

  // Every match replaced by the template: "$name" and "${name}" stand for the text of a group,
  // where a name is the longest run of letters, digits and "_" (Unicode letters and decimal
  // digits count). A name of at most nine decimal digits without a leading zero is a group
  // number, any other name a group name; "$0" is the whole match. A group that does not exist
  // or took no part in the match gives the empty text, so "$1x" (the group named "1x") is
  // usually empty: write "${1}x". "$$" is one "$"; a "$" that is followed by no name, or "${"
  // without a name and a closing "}", stays as it is.
  std::string ReplaceAll(std::string_view text, std::string_view replacement) const;
  // Every match replaced by the replacement as it stands ("$" is not special).
  std::string ReplaceAllLiteral(std::string_view text, std::string_view replacement) const;
  // Every match replaced by what the function gives for the matched text.
  std::string ReplaceAllFunc(std::string_view text,
                             const std::function<std::string(std::string_view)>& replace) const;

  // The results above view into text; a temporary string would leave them dangling.
  template <regex_detail::Temporary S>
  std::optional<std::string_view> Find(S&&) const = delete;
  template <regex_detail::Temporary S>
  std::vector<std::string_view> FindSubmatch(S&&) const = delete;
  template <regex_detail::Temporary S>
  std::vector<std::string_view> FindAll(S&&, int) const = delete;
  template <regex_detail::Temporary S>
  std::vector<std::vector<std::string_view>> FindAllSubmatch(S&&, int) const = delete;
  template <regex_detail::Temporary S>
  std::vector<std::string_view> Split(S&&, int) const = delete;

 private:
  static Result<Regex> Compile(std::string_view pattern, std::int64_t max_memory);
  explicit Regex(std::shared_ptr<const regex_detail::Compiled> compiled)
      : compiled_(std::move(compiled)) {}
  std::shared_ptr<const regex_detail::Compiled> compiled_;
};

// The text as a pattern that matches that text: each of \ . + * ? ( ) | [ ] { } ^ $ gets a
// backslash in front, and each byte that does not belong to a valid UTF-8 character (an encoded
// surrogate is three) becomes \x{FFFD}, the character a text is searched with in its place (so
// it matches any such byte, and U+FFFD); every other byte stays.
std::string QuoteMeta(std::string_view text);

// A pattern fixed in the code, compiled once on first use (safe when several threads get there
// together) and kept for the life of the process. Declare it at namespace or function scope:
//   constinit const core::ConstRegex kVersionLine("^VERSION=(.*)$");
//   ... kVersionLine->ReplaceAll(line, "$1") ...
// An invalid fixed pattern is a programming error: its first use prints the error and aborts.
class ConstRegex {
 public:
  explicit constexpr ConstRegex(std::string_view pattern) : pattern_(pattern) {}
  ConstRegex(const ConstRegex&) = delete;
  ConstRegex& operator=(const ConstRegex&) = delete;

  const Regex& get() const;
  const Regex& operator*() const { return get(); }
  const Regex* operator->() const { return &get(); }

 private:
  std::string_view pattern_;
  mutable std::once_flag once_;
  mutable const Regex* regex_ = nullptr;
};

}  // namespace core
