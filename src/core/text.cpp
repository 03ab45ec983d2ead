#include "core/text.h"

#include <algorithm>
#include <array>
#include <limits>

#include "core/text_print_table.h"

namespace core {
namespace {

// One decoded character. A byte that does not start a well-formed sequence decodes as itself
// with size 1 and valid false.
struct Char {
  char32_t code;
  std::size_t size;
  bool valid;
};

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above U+10FFFF.
Char Decode(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1, true};
  const Char bad{b0, 1, false};
  const std::size_t left = s.size() - pos;
  // The allowed range of the second byte depends on the first; later bytes are 80..BF.
  unsigned char lo = 0x80, hi = 0xBF;
  std::size_t size;
  char32_t code;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2, code = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3, code = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4, code = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return bad;
  }
  if (left < size) return bad;
  const unsigned char b1 = byte(1);
  if (b1 < lo || b1 > hi) return bad;
  code = (code << 6) | (b1 & 0x3F);
  for (std::size_t i = 2; i < size; ++i) {
    const unsigned char b = byte(i);
    if (b < 0x80 || b > 0xBF) return bad;
    code = (code << 6) | (b & 0x3F);
  }
  return {code, size, true};
}

bool IsSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

bool IsSpaceAt(std::string_view s, std::size_t pos, std::size_t* size) {
  const Char c = Decode(s, pos);
  *size = c.size;
  return c.valid && IsSpace(c.code);
}

// Whether one of the ascending ranges [first, last] holds c.
template <class Table>
bool InRanges(const Table& table, char32_t c) {
  auto it = std::ranges::upper_bound(table, c, {}, [](const auto& range) { return char32_t{range[0]}; });
  return it != table.begin() && c <= char32_t{(*std::prev(it))[1]};
}

bool IsPrintable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  if (c <= 0xFFFF) return !InRanges(text_print_table::kBmp, c);
  return !InRanges(text_print_table::kAstral, c);
}

constexpr char kHex[] = "0123456789abcdef";

void AppendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHex[(value >> shift) & 0xF]);
}

// The fraction digits of `value` / 10^digits without trailing zeros, behind a point; nothing
// when the fraction is zero.
void AppendFraction(std::string& out, std::uint64_t value, int digits) {
  char buf[20];
  int n = digits;
  while (n > 0 && value % 10 == 0) value /= 10, --n;
  if (n == 0) return;
  for (int i = n - 1; i >= 0; --i) buf[i] = static_cast<char>('0' + value % 10), value /= 10;
  out.push_back('.');
  out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  std::size_t begin = 0, size = 0;
  while (begin < text.size() && IsSpaceAt(text, begin, &size)) begin += size;
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character: at most three continuation bytes.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    if (!IsSpaceAt(text, start, &size) || start + size != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string> Fields(std::string_view text) {
  std::vector<std::string> fields;
  std::size_t pos = 0, size = 0;
  while (pos < text.size()) {
    while (pos < text.size() && IsSpaceAt(text, pos, &size)) pos += size;
    if (pos == text.size()) break;
    const std::size_t start = pos;
    while (pos < text.size() && !IsSpaceAt(text, pos, &size)) pos += size;
    fields.emplace_back(text.substr(start, pos - start));
  }
  return fields;
}

Result<std::int64_t> ParseInt64(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return Fail("parsing {}: not a decimal integer", Quote(text));
  // Accumulate the magnitude unsigned: INT64_MIN has no positive counterpart.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return Fail("parsing {}: not a decimal integer", Quote(text));
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (overflow || value > (limit - digit) / 10) {
      overflow = true;  // keep checking the syntax: a malformed text is reported as such
      continue;
    }
    value = value * 10 + digit;
  }
  if (overflow) return Fail("parsing {}: out of range", Quote(text));
  if (negative) return static_cast<std::int64_t>(0 - value);
  return static_cast<std::int64_t>(value);
}

CutResult Cut(std::string_view text, std::string_view separator) {
  const std::size_t at = text.find(separator);
  if (at == std::string_view::npos) return {text, {}, false};
  return {text.substr(0, at), text.substr(at + separator.size()), true};
}

std::size_t CharCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    const auto b = static_cast<unsigned char>(text[pos]);
    pos += b < 0x80 ? 1 : Decode(text, pos).size;
  }
  return count;
}

std::string PadRight(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t count = CharCount(text);
  if (count < width) out.append(width - count, ' ');
  return out;
}

std::string Center(std::string_view text, std::size_t width) {
  const std::size_t count = CharCount(text);
  if (count >= width) return std::string(text);
  const std::size_t left = (width - count) / 2;
  std::string out(left, ' ');
  out.append(text);
  out.append(width - count - left, ' ');
  return out;
}

void AppendQuoted(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      // Runs of plain ASCII go in at once.
      std::size_t end = pos + 1;
      while (end < text.size()) {
        const auto e = static_cast<unsigned char>(text[end]);
        if (e < 0x20 || e >= 0x7F || e == '"' || e == '\\') break;
        ++end;
      }
      out.append(text.substr(pos, end - pos));
      pos = end;
      continue;
    }
    if (b < 0x80) {
      switch (b) {
        case '\a': out.append("\\a"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\v': out.append("\\v"); break;
        case '\\': out.append("\\\\"); break;
        case '"': out.append("\\\""); break;
        default: out.append("\\x"), AppendHex(out, b, 2);
      }
      ++pos;
      continue;
    }
    const Char c = Decode(text, pos);
    if (!c.valid) {
      out.append("\\x"), AppendHex(out, b, 2);
    } else if (IsPrintable(c.code)) {
      out.append(text.substr(pos, c.size));
    } else if (c.code < 0x10000) {
      out.append("\\u"), AppendHex(out, c.code, 4);
    } else {
      out.append("\\U"), AppendHex(out, c.code, 8);
    }
    pos += c.size;
  }
  out.push_back('"');
}

std::string Quote(std::string_view text) {
  std::string out;
  AppendQuoted(out, text);
  return out;
}

std::string FormatDuration(std::chrono::nanoseconds span) {
  const std::int64_t ns = span.count();
  if (ns == 0) return "0s";
  std::string out;
  if (ns < 0) out.push_back('-');
  // The magnitude unsigned, so that the most negative span has one too.
  const std::uint64_t u =
      ns < 0 ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  const auto append_int = [&out](std::uint64_t v) {
    fmt::format_to(std::back_inserter(out), "{}", v);
  };
  if (u < 1'000) {
    append_int(u);
    out.append("ns");
  } else if (u < 1'000'000) {
    append_int(u / 1'000);
    AppendFraction(out, u % 1'000, 3);
    out.append("\u00B5s");
  } else if (u < 1'000'000'000) {
    append_int(u / 1'000'000);
    AppendFraction(out, u % 1'000'000, 6);
    out.append("ms");
  } else {
    const std::uint64_t seconds = u / 1'000'000'000;
    const std::uint64_t minutes = seconds / 60;
    const std::uint64_t hours = minutes / 60;
    if (hours > 0) {
      append_int(hours);
      out.push_back('h');
    }
    if (minutes > 0) {
      append_int(minutes % 60);
      out.push_back('m');
    }
    append_int(seconds % 60);
    AppendFraction(out, u % 1'000'000'000, 9);
    out.push_back('s');
  }
  return out;
}

namespace {

constexpr std::uint64_t kDurationLimit = std::uint64_t{1} << 63;

// The unit's length in nanoseconds, 0 for no unit.
std::uint64_t DurationUnit(std::string_view unit) {
  static constexpr std::pair<std::string_view, std::uint64_t> kUnits[] = {
      {"ns", 1},
      {"us", 1'000},
      {"\u00B5s", 1'000},
      {"\u03BCs", 1'000},
      {"ms", 1'000'000},
      {"s", 1'000'000'000},
      {"m", 60'000'000'000},
      {"h", 3'600'000'000'000},
  };
  for (const auto& [name, length] : kUnits)
    if (name == unit) return length;
  return 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const auto invalid = [&] { return Fail("time: invalid duration {}", Quote(text)); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return invalid();
  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s.front() == '.' || IsDigit(s.front()))) return invalid();
    std::uint64_t whole = 0;
    std::size_t digits = 0;
    for (; digits < s.size() && IsDigit(s[digits]); ++digits) {
      if (whole > kDurationLimit / 10) return invalid();
      whole = whole * 10 + static_cast<std::uint64_t>(s[digits] - '0');
      if (whole > kDurationLimit) return invalid();
    }
    s.remove_prefix(digits);
    const bool pre = digits > 0;
    bool post = false;
    std::uint64_t fraction = 0;
    double scale = 1;
    if (!s.empty() && s.front() == '.') {
      s.remove_prefix(1);
      std::size_t n = 0;
      bool full = false;  // further digits are below what the sum can hold
      for (; n < s.size() && IsDigit(s[n]); ++n) {
        if (full) continue;
        if (fraction > (kDurationLimit - 1) / 10) {
          full = true;
          continue;
        }
        const std::uint64_t next = fraction * 10 + static_cast<std::uint64_t>(s[n] - '0');
        if (next > kDurationLimit) {
          full = true;
          continue;
        }
        fraction = next;
        scale *= 10;
      }
      post = n > 0;
      s.remove_prefix(n);
    }
    if (!pre && !post) return invalid();
    std::size_t unit_length = 0;
    while (unit_length < s.size() && s[unit_length] != '.' && !IsDigit(s[unit_length])) ++unit_length;
    if (unit_length == 0) return Fail("time: missing unit in duration {}", Quote(text));
    const std::string_view unit_text = s.substr(0, unit_length);
    s.remove_prefix(unit_length);
    const std::uint64_t unit = DurationUnit(unit_text);
    if (unit == 0) return Fail("time: unknown unit {} in duration {}", Quote(unit_text), Quote(text));
    if (whole > kDurationLimit / unit) return invalid();
    whole *= unit;
    if (fraction > 0) {
      whole += static_cast<std::uint64_t>(static_cast<double>(fraction) *
                                          (static_cast<double>(unit) / scale));
      if (whole > kDurationLimit) return invalid();
    }
    total += whole;
    if (total > kDurationLimit) return invalid();
  }
  if (negative) return std::chrono::nanoseconds(static_cast<std::int64_t>(0 - total));
  if (total > kDurationLimit - 1) return invalid();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
}

}  // namespace core
