// Text helpers the exact formats rest on: white space, fields, integers, cutting, padding by
// characters, the quoted form of texts, the default form of values and the text of a duration.
//
// Texts are UTF-8 byte strings that may be malformed. Wherever characters are counted or
// classified, a byte that does not start a well-formed UTF-8 sequence is one character of its own
// that is neither white space nor printable.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <iterator>
#include <map>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.h"

namespace core {

// --- White space, fields, integers, cutting ---

// White space is the Unicode White_Space set: tab, line feed, vertical tab, form feed, carriage
// return, blank, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and
// U+3000. U+200B and U+FEFF are not white space.

// The text without white space at either end; a view into `text`.
std::string_view TrimSpace(std::string_view text);

// The non-empty runs between white space, in order; no fields for a text of only white space.
std::vector<std::string> Fields(std::string_view text);

// The whole text as a signed decimal 64-bit integer: an optional "+" or "-", then one or more
// ASCII digits (leading zeros allowed). Anything else fails: blanks, an empty text, a lone sign,
// "0x" prefixes, digit separators. A value outside INT64_MIN..INT64_MAX fails.
Result<std::int64_t> ParseInt64(std::string_view text);

// The text around the first occurrence of `separator`. Not found: before is the whole text,
// after is empty, found is false. Views into `text`.
struct CutResult {
  std::string_view before;
  std::string_view after;
  bool found = false;
};
CutResult Cut(std::string_view text, std::string_view separator);

// --- Columns ---

// Characters (code points) in the text; each malformed byte counts as one.
std::size_t CharCount(std::string_view text);

// Left-aligned in `width` characters, as "%-43s" lays out a column: blanks appended up to the
// width; a text of `width` characters or more stays as it is. Use this rather than a width in a
// format string, which would count bytes or display columns instead of characters.
std::string PadRight(std::string_view text, std::size_t width);

// Centred in `width` characters: (width - length) / 2 blanks, rounded down, in front and the rest
// behind; a text of `width` characters or more stays as it is.
std::string Center(std::string_view text, std::size_t width);

// --- The quoted form ---
//
// A text in double quotes with backslash escapes, so that every byte of it can be seen:
// - printable characters stand as they are, non-ASCII letters and symbols included;
// - \a \b \f \n \r \t \v for those seven controls, \\ for the backslash, \" for the double quote
//   (the single quote stands as it is);
// - every other byte below 0x20, and 0x7F, as \x and two lower-case hex digits;
// - a well-formed character that is not printable as \u and four lower-case hex digits below
//   U+10000, as \U and eight above;
// - each byte that is not part of well-formed UTF-8 (stray continuation bytes, truncated or
//   overlong sequences, encoded surrogates, values above U+10FFFF) as \x and two hex digits.
// Printable, as Go's strconv.Quote has it: letters, marks, numbers, punctuation, symbols and the
// blank. Not printable: the controls, format characters, private use, unassigned code points and
// noncharacters, and every other white space (the no-break and the ideographic space, the line
// and paragraph separators), by the Unicode Character Database 15.0.0 (text_print_table.h is
// generated from it), so that nothing invisible or unknown passes unseen: U+0378 is "\u0378".

std::string Quote(std::string_view text);
void AppendQuoted(std::string& out, std::string_view text);

// A list of texts: each in its quoted form, separated by blanks, in square brackets ("[]" when
// empty).
template <std::ranges::input_range R>
requires std::convertible_to<std::ranges::range_reference_t<R>, std::string_view> std::string Quote(
    const R& texts) {
  std::string out = "[";
  bool first = true;
  for (auto&& text : texts) {
    if (!first) out.push_back(' ');
    first = false;
    AppendQuoted(out, std::string_view(text));
  }
  out.push_back(']');
  return out;
}

// --- The default form ---
//
// A flag as true or false; an integer in decimal; a text as it is; an error as its text; a list
// as its elements in their default form, separated by blanks, in square brackets; a map as "map[",
// its entries in key order as key ":" value, separated by blanks, and "]". A record type gives its
// own form by a function `void AppendDefaultForm(std::string& out, const T& value)` in its
// namespace, found by argument-dependent lookup; elements and map values use it too.

inline std::string_view FormatT(bool flag) { return flag ? "true" : "false"; }

template <class T>
void AppendV(std::string& out, const T& value);

template <class T>
std::string FormatV(const T& value) {
  std::string out;
  AppendV(out, value);
  return out;
}

namespace text_detail {
template <class T>
struct IsStdMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsStdMap<std::map<K, V, C, A>> : std::true_type {};

// Characters are no numbers here; the byte-sized integer types are.
template <class T>
concept CharType = std::same_as<T, char> || std::same_as<T, wchar_t> || std::same_as<T, char8_t> ||
    std::same_as<T, char16_t> || std::same_as<T, char32_t>;

template <class T>
concept HasDefaultForm = requires(std::string& out, const T& value) {
  AppendDefaultForm(out, value);
};
}  // namespace text_detail

template <class T>
void AppendV(std::string& out, const T& value) {
  if constexpr (std::same_as<T, bool>) {
    out.append(FormatT(value));
  } else if constexpr (text_detail::CharType<T>) {
    static_assert(!text_detail::CharType<T>, "a character has no default form; use a text");
  } else if constexpr (std::integral<T>) {
    fmt::format_to(std::back_inserter(out), "{}", +value);
  } else if constexpr (std::convertible_to<const T&, std::string_view>) {
    out.append(std::string_view(value));
  } else if constexpr (std::same_as<T, Error>) {
    out.append(value.text());
  } else if constexpr (text_detail::HasDefaultForm<T>) {
    AppendDefaultForm(out, value);
  } else if constexpr (text_detail::IsStdMap<T>::value) {
    out.append("map[");
    bool first = true;
    for (const auto& [key, item] : value) {
      if (!first) out.push_back(' ');
      first = false;
      AppendV(out, key);
      out.push_back(':');
      AppendV(out, item);
    }
    out.push_back(']');
  } else if constexpr (std::ranges::input_range<T>) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : value) {
      if (!first) out.push_back(' ');
      first = false;
      AppendV(out, item);
    }
    out.push_back(']');
  } else {
    static_assert(text_detail::HasDefaultForm<T>,
                  "no default form: give the type an AppendDefaultForm(std::string&, const T&)");
  }
}

// --- Durations ---
//
// The text of a span of time: "0s" for zero; below one microsecond whole nanoseconds and "ns";
// below one millisecond microseconds and "µs" (the micro sign U+00B5); below one second
// milliseconds and "ms"; from one second on hours "h" and minutes "m" where not zero, minutes
// always after hours, and seconds "s". Fractions carry no trailing zeros and no point when
// whole. A negative span has a leading "-". So: "2.503127446s", "830.5ms", "1m4.2s", "1h0m0s".
std::string FormatDuration(std::chrono::nanoseconds span);

// Reads a duration text: an optional sign, then one or more decimal numbers (a fraction allowed),
// each followed by its unit (ns, us, \u00B5s, \u03BCs, ms, s, m, h), summed. Every number needs a
// unit, so "0" is no duration. Errors: `time: invalid duration "X"` (also on overflow),
// `time: missing unit in duration "X"`, `time: unknown unit "U" in duration "X"`.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace core
