/*
 * Reads JSON text into a flat view that typed readers walk, and writes values back as escaped
 * JSON. Document::Parse tries simdjson first and, when that fails, falls back to ParseKeepingText,
 * which repairs the text in Prepare and turns nlohmann-json's events into a list of entries.
 * KindOf, FirstOf, NextOf and View hide which of the two filled the document, so the Read
 * functions work on either. The texts that nodes and entries point to belong to the document's
 * Storage and end with it or with the next parse. The general Value tree is copied, compared,
 * destroyed, read and written through work lists instead of recursion, so deep nesting does not
 * use up the call stack.
 */
#include "core/json.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <system_error>

#include "core/encoding.h"

namespace core::json {

// --- Value ---

namespace {

// Empty containers and plain values count as not filled: destroying one never reaches a further
// level, so they can stay where they are.
bool IsFilledContainer(const Value& v) {
  return (v.is_array() && !v.as_array().empty()) || (v.is_object() && !v.as_object().empty());
}

// Moves every child of `v` that holds a container of its own onto `out`, so that `v` can be
// destroyed without recursing.
void TakeNested(Value& v, std::vector<Value>& out) {
  if (v.is_array()) {
    for (Value& child : v.array())
      if (IsFilledContainer(child)) out.push_back(std::move(child));
  } else if (v.is_object()) {
    for (auto& [key, child] : v.object())
      if (IsFilledContainer(child)) out.push_back(std::move(child));
  }
}

// Lets the destructor leave a flat value to its members' own destructors without setting up a work
// list.
bool HasNested(const Value& v) {
  if (v.is_array()) {
    for (const Value& child : v.as_array())
      if (IsFilledContainer(child)) return true;
  } else if (v.is_object()) {
    for (const auto& [key, child] : v.as_object())
      if (IsFilledContainer(child)) return true;
  }
  return false;
}

// The accessors return references, so a value of another type needs an object to refer to that
// outlives the call. One shared constant per type serves them all.
const std::string& EmptyString() {
  static const std::string empty;
  return empty;
}
const Value::Array& EmptyArray() {
  static const Value::Array empty;
  return empty;
}
const Value::Object& EmptyObject() {
  static const Value::Object empty;
  return empty;
}

}  // namespace

Value::Value(const Value& other) {
  // Breadth by breadth through a work list: each target is made before its children are.
  std::vector<std::pair<const Value*, Value*>> work{{&other, this}};
  while (!work.empty()) {
    // The pair is copied out before the pop, because pushing children below may reuse or move the
    // list's memory.
    auto [from, to] = work.back();
    work.pop_back();
    switch (from->type()) {
      case Type::kArray: {
        const Array& source = std::get<Array>(from->data_);
        // The array gets its full size before any element's address goes onto the work list.
        // Growing it element by element would move the elements and leave those addresses
        // dangling.
        Array& target = to->data_.emplace<Array>(source.size());
        for (std::size_t i = 0; i < source.size(); ++i) work.emplace_back(&source[i], &target[i]);
        break;
      }
      case Type::kObject: {
        const Object& source = std::get<Object>(from->data_);
        Object& target = to->data_.emplace<Object>();
        for (const auto& [key, child] : source) {
          // Members are visited in the source's order, so each new one belongs at the end, as the
          // hint says. The child starts as null and is filled when its pair is popped.
          Value& slot = target.emplace_hint(target.end(), key, Value())->second;
          work.emplace_back(&child, &slot);
        }
        break;
      }
      case Type::kString: to->data_.emplace<std::string>(std::get<std::string>(from->data_)); break;
      case Type::kNumber: to->data_ = std::get<double>(from->data_); break;
      case Type::kBool: to->data_ = std::get<bool>(from->data_); break;
      case Type::kNull: to->data_ = std::monostate{}; break;
    }
  }
}

Value& Value::operator=(const Value& other) {
  // The copy is complete before anything here changes, so a failed allocation leaves the old value
  // intact, and a value can be assigned one of its own children.
  if (this != &other) *this = Value(other);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // Overwriting data_ directly would destroy the old tree level by level on the call stack.
    // Holding the old content until the end of the block also keeps `other` alive when it is a
    // child of this value.
    Value old(std::move(*this));  // destroyed without recursing, below
    data_ = std::move(other.data_);
  }
  return *this;
}

// Nested containers are moved to a list and emptied one at a time. For [[[1]]] the list first
// holds [[1]]; popping that puts [1] on the list, and popping [1] adds nothing. When each popped
// value dies it has no nested container left, so its own destructor returns at the first check.
Value::~Value() {
  if (!HasNested(*this)) return;
  std::vector<Value> pending;
  TakeNested(*this, pending);
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    TakeNested(v, pending);
  }
}

// The const accessors do not fail on another type: they give false, 0 or a shared empty text,
// array or object. A caller that must tell 0 from "not a number" has to test the type first.
bool Value::as_bool() const { return is_bool() && std::get<bool>(data_); }
double Value::as_number() const { return is_number() ? std::get<double>(data_) : 0; }
const std::string& Value::as_string() const {
  return is_string() ? std::get<std::string>(data_) : EmptyString();
}
const Value::Array& Value::as_array() const {
  return is_array() ? std::get<Array>(data_) : EmptyArray();
}
const Value::Object& Value::as_object() const {
  return is_object() ? std::get<Object>(data_) : EmptyObject();
}

// The changeable accessors convert: a value of another type is replaced by an empty one of the
// wanted type, and its former content is lost.
std::string& Value::string() {
  if (!is_string()) *this = Value(std::string());
  return std::get<std::string>(data_);
}
Value::Array& Value::array() {
  if (!is_array()) *this = Value(Array());
  return std::get<Array>(data_);
}
Value::Object& Value::object() {
  if (!is_object()) *this = Value(Object());
  return std::get<Object>(data_);
}

// A missing key is added with a null value, and a value that is not an object becomes one first.
// Use find to look without changing anything.
Value& Value::operator[](std::string_view key) {
  Object& members = object();
  auto it = members.find(key);
  if (it == members.end()) it = members.emplace(std::string(key), Value()).first;
  return it->second;
}

// Null stands both for a missing key and for a value that is not an object; a key present with a
// JSON null gives a pointer to that null value.
const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& members = std::get<Object>(data_);
  auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

// Pairs still to be compared wait on a list, and the first difference ends the search. Numbers
// compare as doubles, so a NaN makes a value unequal even to itself.
bool operator==(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> work{{&a, &b}};
  while (!work.empty()) {
    auto [x, y] = work.back();
    work.pop_back();
    if (x->type() != y->type()) return false;
    switch (x->type()) {
      case Value::Type::kArray: {
        const auto& xs = x->as_array();
        const auto& ys = y->as_array();
        if (xs.size() != ys.size()) return false;
        for (std::size_t i = 0; i < xs.size(); ++i) work.emplace_back(&xs[i], &ys[i]);
        break;
      }
      case Value::Type::kObject: {
        const auto& xs = x->as_object();
        const auto& ys = y->as_object();
        if (xs.size() != ys.size()) return false;
        // Both objects are walked in step, so the same keys must come up at the same positions.
        // The size check above keeps iy from running past its end.
        for (auto ix = xs.begin(), iy = ys.begin(); ix != xs.end(); ++ix, ++iy) {
          if (ix->first != iy->first) return false;
          work.emplace_back(&ix->second, &iy->second);
        }
        break;
      }
      case Value::Type::kString:
        if (x->as_string() != y->as_string()) return false;
        break;
      case Value::Type::kNumber:
        if (x->as_number() != y->as_number()) return false;
        break;
      case Value::Type::kBool:
        if (x->as_bool() != y->as_bool()) return false;
        break;
      case Value::Type::kNull: break;
    }
  }
  return true;
}

namespace detail {
namespace {

// Deeper documents are refused.
constexpr int kMaxDepth = 10000;

// Length of the well-formed UTF-8 sequence at s[i] (a lead byte >= 0x80), 0 when there is none.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  // Reading past the end gives 0, which is not a continuation byte, so a sequence cut off by the
  // end of the text fails the ordinary tests.
  auto at = [&](std::size_t k) -> unsigned {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  auto cont = [](unsigned c) { return (c & 0xC0) == 0x80; };
  unsigned c = at(0);
  // C0 and C1 are left out because they could only begin overlong forms of ASCII characters.
  if (c >= 0xC2 && c <= 0xDF) return cont(at(1)) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned c1 = at(1);
    unsigned lo = c == 0xE0 ? 0xA0 : 0x80;  // no overlong form
    unsigned hi = c == 0xED ? 0x9F : 0xBF;  // no surrogate
    return c1 >= lo && c1 <= hi && cont(at(2)) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned c1 = at(1);
    unsigned lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned hi = c == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    return c1 >= lo && c1 <= hi && cont(at(2)) && cont(at(3)) ? 4 : 0;
  }
  return 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape at s[i], or -1.
int EscapeUnit(std::string_view s, std::size_t i) {
  // The length test comes first, so a position at or beyond the end of the text is allowed.
  // Prepare relies on this when it looks for a second escape six bytes further on.
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    int d = HexDigit(s[i + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// Checks the nesting depth, and replaces what the parser would refuse inside texts although it
// only spoils one character (a byte that is not UTF-8, a \u escape of a lone surrogate) by
// U+FFFD. Returns the text to parse: `text` itself, or `fixed` when something was replaced.
Result<std::string_view> Prepare(std::string_view text, std::string& fixed) {
  bool changed = false;
  std::size_t copied = 0;
  // `copied` is the first byte of the text not yet taken over, so untouched stretches are appended
  // in one piece. With the five bytes quote, a, FF, b, quote, replacing position 2 appends the
  // first two bytes and the replacement and sets copied to 3; the last two bytes follow at the
  // end.
  auto replace = [&](std::size_t at, std::size_t length, std::string_view with) {
    if (!changed) fixed.reserve(text.size() + 16);
    changed = true;
    fixed.append(text, copied, at - copied);
    fixed += with;
    copied = at + length;
  };
  int depth = 0;
  bool in_string = false;
  std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    char c = text[i];
    // Brackets count only outside strings. Whether they match is left to the parser; this pass
    // just limits how deep they go.
    if (!in_string) {
      if (c == '"') {
        in_string = true;
      } else if (c == '[' || c == '{') {
        if (++depth > kMaxDepth)
          return Fail("json: nesting deeper than {} levels", kMaxDepth);
      } else if (c == ']' || c == '}') {
        --depth;
      }
      ++i;
      continue;
    }
    auto u = static_cast<unsigned char>(c);
    if (c == '"') {
      in_string = false;
      ++i;
    } else if (c == '\\') {
      int unit = EscapeUnit(text, i);
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        int low = EscapeUnit(text, i + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 12;
        } else {
          replace(i, 6, "\\ufffd");
          i += 6;
        }
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        replace(i, 6, "\\ufffd");
        i += 6;
      } else {
        // Stepping over the escaped byte as well keeps the quote in \" from ending the string. A
        // backslash as the very last byte moves on by one, so i does not pass the end.
        i += i + 1 < n ? 2 : 1;  // a malformed escape is left to the parser
      }
    } else if (u < 0x80) {
      ++i;
    } else if (std::size_t len = Utf8Length(text, i); len > 0) {
      i += len;
    } else {
      // One byte is replaced at a time, so a sequence broken off after two bytes, such as E2 82
      // before a quote, becomes two replacement characters and the quote still ends the string.
      replace(i, 1, "\xEF\xBF\xBD");
      ++i;
    }
  }
  // Text that needed no change is returned without a copy. Otherwise the result points into
  // `fixed`, which the caller must keep until parsing is done.
  if (!changed) return text;
  fixed.append(text, copied);
  return std::string_view(fixed);
}

// The parser's message without its catalogue number.
Error ParseError(std::string_view what) {
  // Turns "[json.exception.parse_error.101] parse error at ..." into "parse error at ...". A
  // message of another shape is kept whole.
  if (what.starts_with("[json.exception.")) {
    if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return Error(fmt::format("json: {}", what));
}

std::string_view KindName(const Entry& e) {
  switch (e.kind) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "bool";
    case Kind::kNumber: return "number";
    case Kind::kString: return "string";
    case Kind::kArray: return "array";
    case Kind::kObject: return "object";
  }
  return "value";
}

// --- Numbers as text ---

// The shortest digits that read back as the same number, laid out in positional form for
// magnitudes in [1e-6, 1e21) (padded with zeros, not with the exact binary value's digits) and
// in exponent form otherwise.
template <class F>
void AppendFloat(std::string& out, F v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // "-d.ddde+XX"
  F a = std::fabs(v);
  // The limits are converted to F, so a float is compared with the float nearest to 1e-6 and not
  // with the double. Zero is kept out of the exponent form by its own test.
  if (a != 0 && (a < F(1e-6) || a >= F(1e21))) {
    // The exponent without a leading zero: "1e-07" as "1e-7".
    std::size_t e = sci.find('e');
    // The cut comes after the exponent's sign, so the sign is always kept: "1e+21" stays as it is,
    // and "1e-07" gives "1e-" and then "7".
    out.append(sci.substr(0, e + 2));
    std::string_view exp = sci.substr(e + 2);
    while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
    out.append(exp);
    return;
  }
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  int exponent = 0;
  // from_chars accepts a minus sign but no plus sign, so a plus is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
  char digit_buf[32];
  std::size_t count = 0;
  // Drops the point to leave bare digits. The shortest form of a double has at most 17 of them, so
  // the buffer has room.
  for (char c : sci.substr(0, e))
    if (c != '.') digit_buf[count++] = c;
  std::string_view digits(digit_buf, count);
  // 1.5e-03 has exponent -3 and digits "15": "0." is followed by two zeros and the digits, giving
  // 0.0015.
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return;
  }
  // `whole` is the number of digits before the point. 5e+03 gives 4, so one digit is padded with
  // three zeros to 5000; 1.2345e+02 gives 3, so "12345" is split into 123.45.
  auto whole = static_cast<std::size_t>(exponent) + 1;
  if (count <= whole) {
    out += digits;
    out.append(whole - count, '0');
  } else {
    out += digits.substr(0, whole);
    out += '.';
    out += digits.substr(whole);
  }
}

template <class I>
void AppendInteger(std::string& out, I v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// Valid for strings and for numbers kept as text. In a container's entry the same size field
// counts the children.
std::string_view TextOf(const Entry& e) { return {e.text, e.size}; }

// Whether a number text whose conversion was out of range is too small (rather than too large)
// for the type: its first significant digit lies after the decimal point.
bool TooSmall(std::string_view text) {
  // Adds the exponent to the position of the first significant digit. "123e400" gives 3 + 400 and
  // is too large; "0.00012e-400" gives -3 - 400 and is too small.
  std::size_t i = text.starts_with('-') ? 1 : 0;
  long long magnitude = 0;  // position of the first significant digit, 1 for the units
  bool seen = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (text[i] != '0') seen = true;
    if (seen) ++magnitude;
  }
  if (!seen && i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] == '0'; ++i) --magnitude;
  }
  std::size_t e = text.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view exp = text.substr(e + 1);
    if (exp.starts_with('+')) exp.remove_prefix(1);
    long long x = 0;
    auto res = std::from_chars(exp.data(), exp.data() + exp.size(), x);
    // An exponent that does not even fit 64 bits outweighs the digits, so its sign alone decides.
    if (res.ec == std::errc::result_out_of_range) return exp.starts_with('-');
    magnitude += x;
  }
  return magnitude <= 0;
}

// The number text at the precision of F: rounded once, to nearest; false when it is too large.
template <class F>
bool FromText(std::string_view text, F& out) {
  F v{};
  auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars reports numbers too large and too close to zero with the same code and leaves v
  // alone, so the text itself has to tell which it was. Numbers too small become zero with their
  // sign: "-1e-400" reads as -0.
  if (res.ec == std::errc::result_out_of_range) {
    if (!TooSmall(text)) return false;
    v = text.starts_with('-') ? -F(0) : F(0);
  } else if (res.ec != std::errc() || !std::isfinite(v)) {
    return false;
  }
  out = v;
  return true;
}

// Integers beyond 2^53 may be rounded here, since a double cannot hold each of them exactly.
double DoubleOf(const Entry& e) {
  switch (e.form) {
    case NumberForm::kSigned: return static_cast<double>(e.i);
    case NumberForm::kUnsigned: return static_cast<double>(e.u);
    case NumberForm::kDouble: return e.d;
    case NumberForm::kText: {
      double d = 0;
      FromText(TextOf(e), d);  // the parser refused the texts that do not fit
      return d;
    }
  }
  return 0;
}

// Used for messages. A number kept as text is converted first, so it is shown in this code's own
// layout: 1e2 appears as 100.
std::string NumberText(const Entry& e) {
  std::string s;
  switch (e.form) {
    case NumberForm::kSigned: AppendInteger(s, e.i); break;
    case NumberForm::kUnsigned: AppendInteger(s, e.u); break;
    default: AppendFloat(s, DoubleOf(e)); break;
  }
  return s;
}

void NumberMismatch(const Entry& e, std::string_view type, Reader& r) {
  r.Fail(fmt::format("cannot read number {} into {}", NumberText(e), type));
}

// --- Keys ---

// The next unit of a key compared without regard to case, advancing i: ASCII letters fold to
// lower case, U+017F (long s) and U+212A (Kelvin sign) to s and k; any other byte is itself.
unsigned FoldNext(std::string_view s, std::size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c >= 'A' && c <= 'Z') {
    ++i;
    return c + ('a' - 'A');
  }
  if (c == 0xC5 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF) {
    i += 2;
    return 's';
  }
  if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x84 &&
      static_cast<unsigned char>(s[i + 2]) == 0xAA) {
    i += 3;
    return 'k';
  }
  ++i;
  return c;
}

bool FoldEqual(std::string_view a, std::string_view b) {
  std::size_t i = 0, k = 0;
  // The two positions advance separately because equal units can differ in length: the Kelvin sign
  // takes three bytes and matches a k of one. Both texts must be used up at the end for a match.
  while (i < a.size() && k < b.size()) {
    if (FoldNext(a, i) != FoldNext(b, k)) return false;
  }
  return i == a.size() && k == b.size();
}

// Texts escaped for the document; see the header for the table.
void AppendEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  // 0: as it is; 1: escaped; 2: start of a multi-byte sequence.
  static constexpr auto kClass = [] {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = 1;
    t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = 1;
    for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
    return t;
  }();
  out += '"';
  // `start` is the first byte not yet written. Plain stretches are appended in one piece when
  // something has to be escaped, and the rest after the loop.
  std::size_t start = 0, i = 0, n = s.size();
  while (i < n) {
    auto c = static_cast<unsigned char>(s[i]);
    unsigned char cls = kClass[c];
    if (cls == 0) {
      ++i;
      continue;
    }
    if (cls == 2) {
      std::size_t len = Utf8Length(s, i);
      // U+2028 is E2 80 A8 and U+2029 is E2 80 A9, so clearing the last bit of the third byte
      // matches both. They are valid UTF-8 but are still written as escapes.
      bool separator = len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8;
      if (len > 0 && !separator) {
        i += len;
        continue;
      }
      out.append(s, start, i - start);
      // A byte that starts no valid sequence is written as the escape of U+FFFD, and the scan
      // resumes at the very next byte. The output is therefore valid UTF-8 whatever the input
      // held.
      if (len == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        i += 3;
      }
      start = i;
      continue;
    }
    out.append(s, start, i - start);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
    }
    start = ++i;
  }
  out.append(s, start, n - start);
  out += '"';
}


// A decimal key: digits, after a sign for a signed type.
template <class I>
bool ParseKeyInteger(std::string_view key, I& out) {
  std::size_t sign = 0;
  if constexpr (std::is_signed_v<I>) {
    if (!key.empty() && (key[0] == '+' || key[0] == '-')) sign = 1;
  }
  // Refuses an empty key and a lone sign. It also makes sure that key[0] exists further down.
  if (key.size() == sign) return false;
  for (std::size_t i = sign; i < key.size(); ++i)
    if (key[i] < '0' || key[i] > '9') return false;
  // from_chars takes a leading minus but no plus, so "+5" is passed on as "5". For an unsigned
  // type the digit check has already refused either sign.
  std::string_view s = key[0] == '+' ? key.substr(1) : key;
  auto res = std::from_chars(s.data(), s.data() + s.size(), out);
  return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

}  // namespace

// --- Building the entries ---

namespace {

// The simdjson parser of this thread, kept for the next small text: most texts are small (lines
// of a log), and a parser is costly to set up.
struct SharedParser {
  static constexpr std::size_t kLargest = 1 << 20;
  simdjson::dom::parser parser;
  // Set while a document's storage is using the parser. Another parse would overwrite the strings
  // and elements that document still points into.
  bool busy = false;
};
thread_local SharedParser shared_parser;

}  // namespace

// What the entries' texts point into: copied texts in blocks that never move, or the string
// buffer of the simdjson parser that read the text.
struct Document::Storage {
  static constexpr std::size_t kBlock = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks;
  // The unused tail of the block being filled, and its length below.
  char* free = nullptr;
  std::size_t left = 0;
  std::unique_ptr<simdjson::dom::parser> own_parser;
  bool holds_shared = false;

  Storage() = default;
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  ~Storage() {
    if (holds_shared) shared_parser.busy = false;
  }

  // A parser ready for a text of that size, whose strings live as long as this storage.
  simdjson::dom::parser* Parser(std::size_t size) {
    if (size <= SharedParser::kLargest && !shared_parser.busy) {
      shared_parser.busy = holds_shared = true;
      // Allocating once for the largest shared size and the full depth spares later small texts
      // that work. The depth check is how an already prepared parser is recognised.
      if (shared_parser.parser.max_depth() != std::size_t{kMaxDepth} &&
          shared_parser.parser.allocate(SharedParser::kLargest, kMaxDepth))
        return nullptr;
      return &shared_parser.parser;
    }
    // For texts above the shared limit, or while another live document holds the shared parser.
    own_parser = std::make_unique<simdjson::dom::parser>();
    if (own_parser->allocate(size, kMaxDepth)) return nullptr;
    return own_parser.get();
  }

  const char* Keep(std::string_view s) {
    if (s.empty()) return "";
    if (s.size() > left) {
      // Texts over 16 KiB get a block of their own and leave the current block in use. With 10,000
      // bytes left, a text of 20,000 bytes goes elsewhere and the 10,000 stay available; one of
      // 12,000 starts a new block, so a tail given up is always shorter than 16 KiB.
      if (s.size() > kBlock / 4) {
        blocks.push_back(std::make_unique_for_overwrite<char[]>(s.size()));
        std::memcpy(blocks.back().get(), s.data(), s.size());
        return blocks.back().get();
      }
      blocks.push_back(std::make_unique_for_overwrite<char[]>(kBlock));
      free = blocks.back().get();
      left = kBlock;
    }
    char* at = free;
    std::memcpy(at, s.data(), s.size());
    free += s.size();
    left -= s.size();
    return at;
  }
};

namespace {

// Appends entries in document order; a container's size and skip are set when it closes.
class Builder {
 public:
  Builder(std::vector<Entry>& entries, Document::Storage& storage)
      : entries_(entries), storage_(storage) {}

  // The returned reference holds only until the next entry is added, since the vector may move.
  // Fill it in at once.
  Entry& Add(Kind kind) {
    Entry& e = entries_.emplace_back();
    e.kind = kind;
    if (!open_.empty()) {
      // Counts the new entry for the innermost open container. Inside an object the entry also
      // takes the key announced last, so Key has to come before the member's Add or Open.
      ++entries_[open_.back()].size;
      if (entries_[open_.back()].kind == Kind::kObject) {
        e.key = key_;
        e.key_size = key_size_;
      }
    }
    return e;
  }
  void Open(Kind kind) {
    Add(kind);
    // Open containers are remembered by index because their entries may move as the vector grows.
    open_.push_back(static_cast<std::uint32_t>(entries_.size() - 1));
  }
  void Close() {
    std::uint32_t at = open_.back();
    open_.pop_back();
    // The distance covers the container and everything in it. [1,[2]] makes four entries; the
    // inner array at index 2 closes with skip 4 - 2 = 2 and the outer one with 4, which is how
    // NextOf jumps over a whole subtree.
    entries_[at].skip = static_cast<std::uint32_t>(entries_.size() - at);
  }
  void Key(std::string_view key) { KeyAt(storage_.Keep(key), key.size()); }
  // A key that lives as long as the entries.
  void KeyAt(const char* key, std::size_t size) {
    key_ = key;
    key_size_ = static_cast<std::uint32_t>(size);
  }
  const char* Keep(std::string_view s) { return storage_.Keep(s); }

 private:
  std::vector<Entry>& entries_;
  Document::Storage& storage_;
  std::vector<std::uint32_t> open_;
  const char* key_ = nullptr;
  std::uint32_t key_size_ = 0;
};

// The events of nlohmann-json's parser, turned into entries; nothing of its document model is
// built.
class Sax {
 public:
  using Json = nlohmann::json;
  // Returning true tells the parser to go on and false to stop. The builder must outlive this
  // handler.
  explicit Sax(Builder& b) : b_(b) {}

  bool null() {
    b_.Add(Kind::kNull);
    return true;
  }
  bool boolean(bool v) {
    b_.Add(Kind::kBool).b = v;
    return true;
  }
  bool number_integer(Json::number_integer_t v) {
    // Only "-0" comes here without being negative; it is the unsigned 0 as well.
    Entry& e = b_.Add(Kind::kNumber);
    if (v >= 0) {
      e.form = NumberForm::kUnsigned;
      e.u = static_cast<std::uint64_t>(v);
    } else {
      e.form = NumberForm::kSigned;
      e.i = v;
    }
    return true;
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    Entry& e = b_.Add(Kind::kNumber);
    e.form = NumberForm::kUnsigned;
    e.u = v;
    return true;
  }
  // The parser's own double is ignored and the digits are kept, so that a later read into a float
  // rounds once from the text. Integers too large for 64 bits arrive here too.
  bool number_float(Json::number_float_t, const Json::string_t& text) {
    Entry& e = b_.Add(Kind::kNumber);
    e.form = NumberForm::kText;
    e.text = b_.Keep(text);
    e.size = static_cast<std::uint32_t>(text.size());
    return true;
  }
  bool string(Json::string_t& v) {
    Entry& e = b_.Add(Kind::kString);
    // The string belongs to the parser and is not there to stay, so the entry points to a copy in
    // the storage.
    e.text = b_.Keep(v);
    e.size = static_cast<std::uint32_t>(v.size());
    return true;
  }
  bool binary(Json::binary_t&) { return false; }  // not in JSON texts
  bool start_object(std::size_t) {
    b_.Open(Kind::kObject);
    return true;
  }
  bool key(Json::string_t& k) {
    b_.Key(k);
    return true;
  }
  bool end_object() {
    b_.Close();
    return true;
  }
  bool start_array(std::size_t) {
    b_.Open(Kind::kArray);
    return true;
  }
  bool end_array() {
    b_.Close();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = ParseError(e.what());
    return false;
  }

  const std::optional<Error>& error() const { return error_; }

 private:
  Builder& b_;
  std::optional<Error> error_;
};

// Whether a double lies exactly halfway between two neighbouring floats (or at the rounding
// edge above the largest float). Only there can the double and the number's own text round to
// different floats; everywhere else converting the double rounds once, as the text would.
bool HalfwayBetweenFloats(double d) {
  constexpr double kEdge = 0x1.ffffffp127;  // halfway from the largest float to 2^128
  double a = std::fabs(d);
  // Beyond the edge there is no doubt about the rounding: the number is too large for a float,
  // which ReadFloat notices by itself.
  if (a >= kEdge) return a == kEdge;
  auto f = static_cast<float>(a);
  if (static_cast<double>(f) == a) return false;
  // f is the float nearest to a, and g its neighbour on the other side of a. For a = 1 + 2^-24 the
  // cast gives 1, g is 1 + 2^-23, and their mean is exactly a, so the answer is true.
  float g = std::nextafter(f, a > f ? std::numeric_limits<float>::infinity() : 0.0f);
  return (static_cast<double>(f) + static_cast<double>(g)) / 2 == a;
}

}  // namespace

Document::Document() = default;
Document::~Document() = default;

// --- Places in simdjson's document ---

namespace {

namespace dom = simdjson::dom;

// Says which simdjson object lies in a node's raw bytes: an element, or an iterator standing in an
// array or an object. Reading the bytes as another type than the one stored would give nonsense.
enum Place : std::uint8_t { kEntry = 0, kElement, kInArray, kInObject };

// Put and Get copy these objects as plain bytes, so they must fit into Node::raw and be trivially
// copyable. A simdjson release that changes this stops the build here.
static_assert(sizeof(dom::element) <= sizeof(Node::raw) &&
              sizeof(dom::array::iterator) <= sizeof(Node::raw) &&
              sizeof(dom::object::iterator) <= sizeof(Node::raw));
static_assert(std::is_trivially_copyable_v<dom::element> &&
              std::is_trivially_copyable_v<dom::array::iterator> &&
              std::is_trivially_copyable_v<dom::object::iterator>);

template <class T>
T Get(const Node& n) {
  T v;
  std::memcpy(static_cast<void*>(&v), n.raw.data(), sizeof v);
  return v;
}
template <class T>
Node Put(Place place, const T& v) {
  Node n;
  n.place = place;
  std::memcpy(n.raw.data(), static_cast<const void*>(&v), sizeof v);
  return n;
}

dom::element ElementOf(const Node& n) {
  switch (n.place) {
    case kInArray: return *Get<dom::array::iterator>(n);
    case kInObject: return Get<dom::object::iterator>(n).value();
    default: return Get<dom::element>(n);
  }
}

// The node's value as an entry: the second reader's own, or one made from simdjson's element.
Entry View(const Node& n) {
  if (n.e) return *n.e;
  dom::element v = ElementOf(n);
  Entry e;
  // Each case asks for just the type it has matched, so value_unsafe can be used without an error
  // check.
  switch (v.type()) {
    case dom::element_type::ARRAY:
      e.kind = Kind::kArray;
      e.size = static_cast<std::uint32_t>(v.get_array().value_unsafe().size());
      break;
    case dom::element_type::OBJECT:
      e.kind = Kind::kObject;
      e.size = static_cast<std::uint32_t>(v.get_object().value_unsafe().size());
      break;
    case dom::element_type::INT64: {
      e.kind = Kind::kNumber;
      // Non-negative integers are unsigned, as the second reader has them ("-0" too).
      std::int64_t i = v.get_int64().value_unsafe();
      if (i >= 0) {
        e.form = NumberForm::kUnsigned;
        e.u = static_cast<std::uint64_t>(i);
      } else {
        e.form = NumberForm::kSigned;
        e.i = i;
      }
      break;
    }
    case dom::element_type::UINT64:
      e.kind = Kind::kNumber;
      e.form = NumberForm::kUnsigned;
      e.u = v.get_uint64().value_unsafe();
      break;
    case dom::element_type::DOUBLE:
      e.kind = Kind::kNumber;
      e.form = NumberForm::kDouble;
      e.d = v.get_double().value_unsafe();
      break;
    case dom::element_type::STRING: {
      std::string_view text = v.get_string().value_unsafe();
      e.kind = Kind::kString;
      // Points into the parser's string buffer without a copy, so the view holds no longer than
      // the document's storage.
      e.text = text.data();
      e.size = static_cast<std::uint32_t>(text.size());
      break;
    }
    case dom::element_type::BOOL:
      e.kind = Kind::kBool;
      e.b = v.get_bool().value_unsafe();
      break;
    case dom::element_type::NULL_VALUE: break;
  }
  return e;
}

}  // namespace

Kind KindOf(Node n) {
  if (n.e) return n.e->kind;
  switch (ElementOf(n).type()) {
    case dom::element_type::ARRAY: return Kind::kArray;
    case dom::element_type::OBJECT: return Kind::kObject;
    case dom::element_type::STRING: return Kind::kString;
    case dom::element_type::BOOL: return Kind::kBool;
    case dom::element_type::NULL_VALUE: return Kind::kNull;
    default: return Kind::kNumber;
  }
}

std::size_t SizeOf(Node n) { return View(n).size; }

// The container must have at least one child; ReadValue checks the size before it calls this.
// Among entries the first child directly follows its container.
Node FirstOf(Node n) {
  if (n.e) return Node{n.e + 1};
  dom::element v = ElementOf(n);
  if (v.is_array()) return Put(kInArray, v.get_array().value_unsafe().begin());
  return Put(kInObject, v.get_object().value_unsafe().begin());
}

// There is no end marker: callers count the children with SizeOf or the entry's size and must not
// step beyond the last.
Node NextOf(Node n) {
  if (n.e) return Node{n.e + n.e->skip};
  if (n.place == kInArray) return Put(kInArray, ++Get<dom::array::iterator>(n));
  return Put(kInObject, ++Get<dom::object::iterator>(n));
}

// Only for a node reached as an object member; an array element or the root has no key to give.
std::string_view KeyOf(Node member) {
  if (member.e) return {member.e->key, member.e->key_size};
  return Get<dom::object::iterator>(member).key();
}

namespace {
// What neither reader is to take.
Status Refuse(std::string_view text) {
  // Sizes are counted in 32 bits.
  if (text.size() >= (std::size_t{1} << 32)) return Fail("json: text of 4 GiB or more");
  // Checked before either reader starts, so the answer does not depend on which one would have
  // run. The position is fixed because the mark is looked for only at the very start.
  if (text.starts_with("\xEF\xBB\xBF"))
    return Fail("json: parse error at line 1, column 1: byte-order mark before the value");
  return {};
}
}  // namespace

Status Document::Parse(std::string_view text) {
  // A text refused here leaves the previously parsed document as it was.
  if (Status refused = Refuse(text); !refused) return refused;
  entries_.clear();
  // Replacing the old storage also gives back the shared parser it may hold, so it must happen
  // before Parser is asked. A document that is parsed again can then use the shared one again.
  storage_ = std::make_unique<Storage>();
  if (dom::parser* parser = storage_->Parser(text.size())) {
    dom::element root;
    // get returns an error code, where zero means success. An error is not reported from here: the
    // second reader decides whether the text is acceptable and words the message.
    if (!parser->parse(text.data(), text.size()).get(root)) {
      root_ = Put(kElement, root);
      by_simdjson_ = true;
      return {};
    }
  }
  return ParseKeepingText(text);
}

Status Document::ParseKeepingText(std::string_view text) {
  // What simdjson refuses and this reader takes: bytes that are not UTF-8 and lone surrogates
  // in texts (read as U+FFFD), integers beyond 64 bits; and the errors, worded with where.
  by_simdjson_ = false;
  root_ = Node{};
  entries_.clear();
  storage_ = std::make_unique<Storage>();
  if (Status refused = Refuse(text); !refused) return refused;
  // Has to live until sax_parse is done with it. The entries do not point into it, because the
  // handler copies their texts into the storage.
  std::string fixed;
  auto prepared = Prepare(text, fixed);
  if (!prepared) return std::unexpected(prepared.error());
  Builder builder(entries_, *storage_);
  Sax sax(builder);
  bool ok = false;
  // Syntax errors come through the handler's parse_error; what is thrown instead is turned into an
  // error value here.
  try {
    ok = nlohmann::json::sax_parse(*prepared, &sax);
  } catch (const std::exception& e) {
    return std::unexpected(ParseError(e.what()));
  }
  if (!ok || entries_.empty()) {
    // Drops the entries built before the error, so no half-read document remains.
    entries_.clear();
    return std::unexpected(sax.error().value_or(Error("json: parse error")));
  }
  // Taken only now that the vector has stopped growing; an earlier address could have moved.
  root_ = Node{entries_.data()};
  return {};
}

// --- Reading ---

void Reader::Fail(std::string_view what) {
  // The first error is kept, as later ones often just follow from it. The steps a, index 2 and b
  // give the place "a[2].b".
  if (error_) return;
  std::string path;
  for (const Step& step : path_) {
    if (step.is_index) {
      path += fmt::format("[{}]", step.index);
    } else {
      if (!path.empty()) path += '.';
      path += step.key;
    }
  }
  error_ = path.empty() ? Error(fmt::format("json: {}", what))
                        : Error(fmt::format("json: {}: {}", path, what));
}

void Reader::WrongType(Node n, std::string_view want) {
  if (error_) return;
  Fail(fmt::format("cannot read {} into {}", KindName(View(n)), want));
}

Status Reader::Finish() {
  if (error_) return std::unexpected(*error_);
  return {};
}

// As in the other Read functions for single values here, a null succeeds and leaves `out` as it
// was, so a default set beforehand survives. ReadValue differs: it stores the null.
bool ReadBool(Node n, bool& out, Reader& r) {
  const Entry e = View(n);
  if (e.kind == Kind::kBool) {
    out = e.b;
    return true;
  }
  if (e.kind == Kind::kNull) return true;
  r.WrongType(n, "bool");
  return false;
}

bool ReadSigned(Node n, std::int64_t lo, std::int64_t hi, std::string_view type,
                std::int64_t& out, Reader& r) {
  const Entry e = View(n);
  if (e.kind == Kind::kNull) return true;
  if (e.kind != Kind::kNumber) {
    r.WrongType(n, type);
    return false;
  }
  // Both readers store non-negative integers as unsigned, so this test is for the negative ones
  // and the next for the rest. The second does not look at `lo`, which must therefore not be above
  // 0, and `hi` must not be negative.
  if (e.form == NumberForm::kSigned && e.i >= lo && e.i <= hi) {
    out = e.i;
    return true;
  }
  if (e.form == NumberForm::kUnsigned && e.u <= static_cast<std::uint64_t>(hi)) {
    out = static_cast<std::int64_t>(e.u);
    return true;
  }
  // Reached by integers out of range and by numbers written with a point or an exponent: 7.0 is
  // not taken for an integer.
  NumberMismatch(e, type, r);
  return false;
}

bool ReadUnsigned(Node n, std::uint64_t hi, std::string_view type, std::uint64_t& out,
                  Reader& r) {
  const Entry e = View(n);
  if (e.kind == Kind::kNull) return true;
  if (e.kind != Kind::kNumber) {
    r.WrongType(n, type);
    return false;
  }
  // Negative integers have the signed form and so fail this test without a comparison of their
  // own.
  if (e.form == NumberForm::kUnsigned && e.u <= hi) {
    out = e.u;
    return true;
  }
  NumberMismatch(e, type, r);
  return false;
}

bool ReadDouble(Node n, double& out, Reader& r) {
  const Entry e = View(n);
  if (e.kind == Kind::kNumber) {
    out = DoubleOf(e);
    return true;
  }
  if (e.kind == Kind::kNull) return true;
  r.WrongType(n, "double");
  return false;
}

bool ReadFloat(Node n, float& out, Reader& r) {
  const Entry e = View(n);
  if (e.kind == Kind::kNull) return true;
  if (e.kind != Kind::kNumber) {
    r.WrongType(n, "float");
    return false;
  }
  float v = 0;
  bool fits = true;
  switch (e.form) {
    case NumberForm::kSigned: v = static_cast<float>(e.i); break;
    case NumberForm::kUnsigned: v = static_cast<float>(e.u); break;
    case NumberForm::kDouble:
      // The text was already rounded once to this double. 1.000000059604644775390626 becomes
      // exactly 1 + 2^-24, which the cast would turn into 1 although the text lies nearer to the
      // next float. No error is recorded through Fail; NeedText notes that the number's own text
      // is required.
      if (HalfwayBetweenFloats(e.d)) {
        r.NeedText();
        return false;
      }
      v = static_cast<float>(e.d);
      // A double such as 1e300 becomes infinity as a float and is refused.
      fits = std::isfinite(v);
      break;
    case NumberForm::kText: fits = FromText(TextOf(e), v); break;
  }
  if (!fits) {
    NumberMismatch(e, "float", r);
    return false;
  }
  out = v;
  return true;
}

bool ReadString(Node n, std::string& out, Reader& r) {
  const Entry e = View(n);
  if (e.kind == Kind::kString) {
    out.assign(e.text, e.size);
    return true;
  }
  if (e.kind == Kind::kNull) return true;
  r.WrongType(n, "string");
  return false;
}

bool ReadBytes(Node n, Bytes& out, Reader& r) {
  const Entry e = View(n);
  if (e.kind == Kind::kString) {
    // Decoded into a separate result first, so `out` keeps its old bytes when the text is not
    // valid base64.
    auto bytes = Base64Decode(TextOf(e));
    if (!bytes) {
      r.Fail(fmt::format("cannot read string into bytes: {}", bytes.error().text()));
      return false;
    }
    out.data = std::move(*bytes);
    return true;
  }
  if (e.kind == Kind::kNull) return true;
  r.WrongType(n, "bytes");
  return false;
}

bool ReadTime(Node n, TimePoint& out, Reader& r) {
  const Entry e = View(n);
  if (e.kind == Kind::kString) {
    auto t = ParseRFC3339(TextOf(e));
    if (!t) {
      r.Fail(fmt::format("cannot read string into time: {}", t.error().text()));
      return false;
    }
    out = *t;
    return true;
  }
  if (e.kind == Kind::kNull) return true;
  r.WrongType(n, "time");
  return false;
}

bool ReadValue(Node n, Value& out, Reader&) {
  // Through a stack of the containers being filled rather than by recursion: documents nest
  // up to kMaxDepth levels.
  struct Open {
    Value* target;
    Node next;  // the next element or member to read
    std::size_t left;
  };
  std::vector<Open> open;
  Value result;
  // Where the next value read goes: first the result itself, then a new place in the innermost
  // open container.
  Value* slot = &result;
  for (Node node = n;;) {
    const Entry e = View(node);
    switch (e.kind) {
      case Kind::kNull: *slot = Value(); break;
      case Kind::kBool: *slot = Value(e.b); break;
      case Kind::kNumber: *slot = Value(DoubleOf(e)); break;
      case Kind::kString: *slot = Value(std::string(e.text, e.size)); break;
      case Kind::kArray: {
        // Reserved to its size, so the element slots handed out below never move.
        Value::Array elements;
        elements.reserve(e.size);
        *slot = Value(std::move(elements));
        // Empty containers are complete already and are not pushed; FirstOf would have no child to
        // return for them.
        if (e.size > 0) open.push_back({slot, FirstOf(node), e.size});
        break;
      }
      case Kind::kObject:
        *slot = Value(Value::Object());
        if (e.size > 0) open.push_back({slot, FirstOf(node), e.size});
        break;
    }
    while (!open.empty() && open.back().left == 0) open.pop_back();
    if (open.empty()) break;
    Open& parent = open.back();
    node = parent.next;
    // The following child is looked up only while one is left, so the position does not step
    // beyond the last. The container itself is popped later, once its last child has been filled.
    if (--parent.left > 0) parent.next = NextOf(node);
    if (parent.target->is_array()) {
      slot = &parent.target->array().emplace_back();
    } else {
      // Of a key given twice the later value wins.
      slot = &(*parent.target)[KeyOf(node)];
    }
  }
  // `out` is replaced only when the whole tree has been built.
  out = std::move(result);
  return true;
}

bool ReadSignedKey(std::string_view key, std::int64_t lo, std::int64_t hi, std::string_view type,
                   std::int64_t& out, Reader& r) {
  std::int64_t v = 0;
  if (!ParseKeyInteger(key, v) || v < lo || v > hi) {
    // The key is part of the path just while the message is made, so the error names it and the
    // path is then as before.
    r.Push(key);
    r.Fail(fmt::format("cannot read key into {}", type));
    r.Pop();
    return false;
  }
  out = v;
  return true;
}

bool ReadUnsignedKey(std::string_view key, std::uint64_t hi, std::string_view type,
                     std::uint64_t& out, Reader& r) {
  std::uint64_t v = 0;
  if (!ParseKeyInteger(key, v) || v > hi) {
    r.Push(key);
    r.Fail(fmt::format("cannot read key into {}", type));
    r.Pop();
    return false;
  }
  out = v;
  return true;
}

int FindField(std::span<const std::string_view> keys, std::string_view key, std::size_t& hint) {
  std::size_t n = keys.size();
  if (n == 0) return -1;
  // The search starts behind the last match and wraps around. When keys come in the order of the
  // list, one comparison finds each; with a, b, c and hint 1, looking for a compares b, c and then
  // a, and sets the hint back to 1. The hint must start below the number of keys.
  for (std::size_t k = 0, i = hint; k < n; ++k, i = i + 1 == n ? 0 : i + 1) {
    if (keys[i] == key) {
      hint = i + 1 == n ? 0 : i + 1;
      return static_cast<int>(i);
    }
  }
  // Runs only after no key matched exactly, so an exact match wins wherever it stands. The hint is
  // left alone.
  for (std::size_t i = 0; i < n; ++i) {
    if (FoldEqual(keys[i], key)) return static_cast<int>(i);
  }
  return -1;
}


// --- Writing ---

void Writer::Key(std::string_view key) {
  AppendEscaped(text_, key);
  if (indented_)
    text_ += ": ";
  else
    text_ += ':';
}

void Writer::NewLine() {
  text_ += '\n';
  text_ += prefix_;
  for (int i = 0; i < depth_; ++i) text_ += indent_;
}

void Writer::TraceIndex(std::size_t i) { trace_.push_back(fmt::format("[{}]", i)); }

Error Writer::Failure() const {
  std::string path;
  // The steps were noted from the inside out, so they are joined backwards. "b", "[2]", "a" gives
  // "a[2].b", with no dot before an index.
  for (auto it = trace_.rbegin(); it != trace_.rend(); ++it) {
    if (!path.empty() && !it->starts_with('[')) path += '.';
    path += *it;
  }
  if (path.empty()) return Error(fmt::format("json: {}", what_));
  return Error(fmt::format("json: {}: {}", path, what_));
}

void WriteNull(Writer& w) { w.text() += "null"; }
void WriteBool(Writer& w, bool v) { w.text() += v ? "true" : "false"; }
void WriteSigned(Writer& w, std::int64_t v) { AppendInteger(w.text(), v); }
void WriteUnsigned(Writer& w, std::uint64_t v) { AppendInteger(w.text(), v); }

namespace {
template <class F>
bool WriteFloating(Writer& w, F v) {
  // JSON has no notation for NaN or the infinities, so writing one fails before anything is
  // appended for it.
  if (std::isnan(v)) return w.Fail("unsupported value NaN");
  if (std::isinf(v)) return w.Fail(v > 0 ? "unsupported value +Inf" : "unsupported value -Inf");
  AppendFloat(w.text(), v);
  return true;
}
}  // namespace

bool WriteDouble(Writer& w, double v) { return WriteFloating(w, v); }
bool WriteFloat(Writer& w, float v) { return WriteFloating(w, v); }
void WriteString(Writer& w, std::string_view v) { AppendEscaped(w.text(), v); }
void WriteBytes(Writer& w, const Bytes& v) { AppendEscaped(w.text(), Base64Encode(v.data)); }
void WriteTime(Writer& w, TimePoint v) { AppendEscaped(w.text(), FormatRFC3339(v)); }
bool WriteValue(Writer& w, const Value& root) {
  // Through a stack of the open containers rather than by recursion: values nest as deeply as
  // the reader accepts.
  struct Open {
    const Value* v;
    std::size_t index;  // elements or members written
    Value::Object::const_iterator it;
  };
  std::vector<Open> open;
  // Notes the way to the failed value from the innermost container outwards, the order Failure
  // expects. Index and iterator have already moved on to the next child, so one is taken off. It
  // returns false so that callers can return its result directly.
  auto trace = [&] {
    for (auto f = open.rbegin(); f != open.rend(); ++f) {
      if (f->v->is_array())
        w.TraceIndex(f->index - 1);
      else
        w.Trace(std::prev(f->it)->first);
    }
    return false;
  };
  const Value* v = &root;
  for (;;) {
    switch (v->type()) {
      case Value::Type::kNull: WriteNull(w); break;
      case Value::Type::kBool: WriteBool(w, v->as_bool()); break;
      case Value::Type::kNumber:
        if (!WriteDouble(w, v->as_number())) return trace();
        break;
      case Value::Type::kString: WriteString(w, v->as_string()); break;
      case Value::Type::kArray:
      case Value::Type::kObject:
        // The same limit as in Prepare, so a value this accepts can be read back. The writer's
        // depth is tested rather than the size of the stack here.
        if (w.depth() >= kMaxDepth) {
          w.Fail(fmt::format("nesting deeper than {} levels", kMaxDepth));
          return trace();
        }
        w.Open(v->is_array() ? '[' : '{');
        // For an array the iterator is that of the shared empty object and is not used; arrays go
        // by index.
        open.push_back({v, 0, v->as_object().begin()});
        break;
    }
    // On to the next value to write, closing the containers that are done.
    for (;;) {
      // A plain value at the root ends here at once, and a container once its closing bracket has
      // been written.
      if (open.empty()) return true;
      Open& f = open.back();
      if (f.v->is_array()) {
        const auto& elements = f.v->as_array();
        if (f.index < elements.size()) {
          w.Next(f.index == 0);
          v = &elements[f.index++];
          break;
        }
        w.Close(']', elements.empty());
      } else {
        const auto& members = f.v->as_object();
        if (f.it != members.end()) {
          // In an object the index serves only to tell the first member from later ones; the
          // iterator holds the position.
          w.Next(f.index++ == 0);
          w.Key(f.it->first);
          v = &f.it->second;
          // The key and value just taken stay valid, as they belong to the object and not to the
          // iterator.
          ++f.it;
          break;
        }
        w.Close('}', members.empty());
      }
      open.pop_back();
    }
  }
}

std::string IntegerKey(std::int64_t v) {
  std::string s;
  AppendInteger(s, v);
  return s;
}
std::string IntegerKey(std::uint64_t v) {
  std::string s;
  AppendInteger(s, v);
  return s;
}

}  // namespace detail
}  // namespace core::json
