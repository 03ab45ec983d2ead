#include "core/json.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "core/encoding.h"

namespace core::json {

using Ordered = nlohmann::ordered_json;
using Json = nlohmann::json;

// --- Value ---

namespace {
const Json& NullJson() {
  static const Json null;
  return null;
}
}  // namespace

Value::Value() = default;
Value::Value(const Json& json) : json_(std::make_unique<Json>(json)) {}
Value::Value(Json&& json) : json_(std::make_unique<Json>(std::move(json))) {}
Value::Value(const Value& other)
    : json_(other.json_ ? std::make_unique<Json>(*other.json_) : nullptr) {}
Value::Value(Value&& other) noexcept = default;
Value& Value::operator=(const Value& other) {
  if (this != &other) json_ = other.json_ ? std::make_unique<Json>(*other.json_) : nullptr;
  return *this;
}
Value& Value::operator=(Value&& other) noexcept = default;
Value::~Value() = default;

bool Value::is_null() const { return !json_ || json_->is_null(); }
const Json& Value::get() const { return json_ ? *json_ : NullJson(); }
Json& Value::get() {
  if (!json_) json_ = std::make_unique<Json>();
  return *json_;
}
bool operator==(const Value& a, const Value& b) { return a.get() == b.get(); }

namespace detail {
namespace {

// Deeper documents are refused: the document model and the value copies recurse.
constexpr int kMaxDepth = 1000;

// Length of the well-formed UTF-8 sequence at s[i] (a lead byte >= 0x80), 0 when there is none.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) -> unsigned {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  auto cont = [](unsigned c) { return (c & 0xC0) == 0x80; };
  unsigned c = at(0);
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
        i += i + 1 < n ? 2 : 1;  // a malformed escape is left to the parser
      }
    } else if (u < 0x80) {
      ++i;
    } else if (std::size_t len = Utf8Length(text, i); len > 0) {
      i += len;
    } else {
      replace(i, 1, "\xEF\xBF\xBD");
      ++i;
    }
  }
  if (!changed) return text;
  fixed.append(text, copied);
  return std::string_view(fixed);
}

// The parser's message without its catalogue number.
Error ParseError(const std::exception& e) {
  std::string_view what = e.what();
  if (what.starts_with("[json.exception.")) {
    if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return Error(fmt::format("json: {}", what));
}

const Ordered& J(Node n) { return *static_cast<const Ordered*>(n.p); }

std::string_view KindName(const Ordered& j) {
  switch (j.type()) {
    case Ordered::value_t::null: return "null";
    case Ordered::value_t::boolean: return "bool";
    case Ordered::value_t::string: return "string";
    case Ordered::value_t::array: return "array";
    case Ordered::value_t::object: return "object";
    case Ordered::value_t::number_integer:
    case Ordered::value_t::number_unsigned:
    case Ordered::value_t::number_float: return "number";
    default: return "value";
  }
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
  if (a != 0 && (a < F(1e-6) || a >= F(1e21))) {
    // The exponent without a leading zero: "1e-07" as "1e-7".
    std::size_t e = sci.find('e');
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
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
  char digit_buf[32];
  std::size_t count = 0;
  for (char c : sci.substr(0, e))
    if (c != '.') digit_buf[count++] = c;
  std::string_view digits(digit_buf, count);
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return;
  }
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

std::string NumberText(const Ordered& j) {
  std::string s;
  switch (j.type()) {
    case Ordered::value_t::number_integer: AppendInteger(s, j.get<std::int64_t>()); break;
    case Ordered::value_t::number_unsigned: AppendInteger(s, j.get<std::uint64_t>()); break;
    default: AppendFloat(s, j.get<double>()); break;
  }
  return s;
}

void NumberMismatch(const Ordered& j, std::string_view type, Reader& r) {
  r.Fail(fmt::format("cannot read number {} into {}", NumberText(j), type));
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
      bool separator = len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8;
      if (len > 0 && !separator) {
        i += len;
        continue;
      }
      out.append(s, start, i - start);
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

Json Convert(const Ordered& j) {
  switch (j.type()) {
    case Ordered::value_t::boolean: return j.get<bool>();
    case Ordered::value_t::number_integer: return j.get<std::int64_t>();
    case Ordered::value_t::number_unsigned: return j.get<std::uint64_t>();
    case Ordered::value_t::number_float: return j.get<double>();
    case Ordered::value_t::string: return j.get_ref<const std::string&>();
    case Ordered::value_t::array: {
      Json a = Json::array();
      auto& elements = a.get_ref<Json::array_t&>();
      elements.reserve(j.size());
      for (const auto& e : j) elements.push_back(Convert(e));
      return a;
    }
    case Ordered::value_t::object: {
      Json o = Json::object();
      auto& members = o.get_ref<Json::object_t&>();
      for (const auto& [key, value] : j.items()) members.insert_or_assign(key, Convert(value));
      return o;
    }
    default: return nullptr;
  }
}

bool WriteJson(Writer& w, const Json& j, int depth) {
  if (depth > kMaxDepth) return w.Fail(fmt::format("nesting deeper than {} levels", kMaxDepth));
  switch (j.type()) {
    case Json::value_t::null: WriteNull(w); return true;
    case Json::value_t::boolean: WriteBool(w, j.get<bool>()); return true;
    case Json::value_t::number_integer: WriteSigned(w, j.get<std::int64_t>()); return true;
    case Json::value_t::number_unsigned: WriteUnsigned(w, j.get<std::uint64_t>()); return true;
    case Json::value_t::number_float: return WriteDouble(w, j.get<double>());
    case Json::value_t::string: WriteString(w, j.get_ref<const std::string&>()); return true;
    case Json::value_t::array: {
      const auto& elements = j.get_ref<const Json::array_t&>();
      w.Open('[');
      for (std::size_t i = 0; i < elements.size(); ++i) {
        w.Next(i == 0);
        if (!WriteJson(w, elements[i], depth + 1)) {
          w.TraceIndex(i);
          return false;
        }
      }
      w.Close(']', elements.empty());
      return true;
    }
    case Json::value_t::object: {
      // The object model keeps its keys in ascending byte order.
      const auto& members = j.get_ref<const Json::object_t&>();
      w.Open('{');
      bool first = true;
      for (const auto& [key, value] : members) {
        w.Next(first);
        first = false;
        w.Key(key);
        if (!WriteJson(w, value, depth + 1)) {
          w.Trace(key);
          return false;
        }
      }
      w.Close('}', members.empty());
      return true;
    }
    default: return w.Fail(fmt::format("unsupported value of type {}", j.type_name()));
  }
}

// A decimal key: digits, after a sign for a signed type.
template <class I>
bool ParseKeyInteger(std::string_view key, I& out) {
  std::size_t sign = 0;
  if constexpr (std::is_signed_v<I>) {
    if (!key.empty() && (key[0] == '+' || key[0] == '-')) sign = 1;
  }
  if (key.size() == sign) return false;
  for (std::size_t i = sign; i < key.size(); ++i)
    if (key[i] < '0' || key[i] > '9') return false;
  std::string_view s = key[0] == '+' ? key.substr(1) : key;
  auto res = std::from_chars(s.data(), s.data() + s.size(), out);
  return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

}  // namespace

// --- Reading ---

Kind KindOf(Node n) {
  switch (J(n).type()) {
    case Ordered::value_t::boolean: return Kind::kBool;
    case Ordered::value_t::number_integer:
    case Ordered::value_t::number_unsigned:
    case Ordered::value_t::number_float: return Kind::kNumber;
    case Ordered::value_t::string: return Kind::kString;
    case Ordered::value_t::array: return Kind::kArray;
    case Ordered::value_t::object: return Kind::kObject;
    default: return Kind::kNull;
  }
}

std::size_t SizeOf(Node n) { return J(n).size(); }

Node ElementAt(Node n, std::size_t i) {
  return Node{&J(n).get_ref<const Ordered::array_t&>()[i]};
}

Member MemberAt(Node n, std::size_t i) {
  const auto& members = J(n).get_ref<const Ordered::object_t&>();
  const auto& entry = *(members.begin() + static_cast<std::ptrdiff_t>(i));
  return Member{entry.first, Node{&entry.second}};
}

void Reader::Fail(std::string_view what) {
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
  Fail(fmt::format("cannot read {} into {}", KindName(J(n)), want));
}

Status Reader::Finish() {
  if (error_) return std::unexpected(*error_);
  return {};
}

bool ReadBool(Node n, bool& out, Reader& r) {
  const Ordered& j = J(n);
  if (j.is_boolean()) {
    out = j.get<bool>();
    return true;
  }
  if (j.is_null()) return true;
  r.WrongType(n, "bool");
  return false;
}

bool ReadSigned(Node n, std::int64_t lo, std::int64_t hi, std::string_view type,
                std::int64_t& out, Reader& r) {
  const Ordered& j = J(n);
  switch (j.type()) {
    case Ordered::value_t::null: return true;
    case Ordered::value_t::number_integer: {
      auto v = j.get<std::int64_t>();
      if (v < lo || v > hi) break;
      out = v;
      return true;
    }
    case Ordered::value_t::number_unsigned: {
      auto v = j.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(hi)) break;
      out = static_cast<std::int64_t>(v);
      return true;
    }
    case Ordered::value_t::number_float: break;
    default: r.WrongType(n, type); return false;
  }
  NumberMismatch(j, type, r);
  return false;
}

bool ReadUnsigned(Node n, std::uint64_t hi, std::string_view type, std::uint64_t& out,
                  Reader& r) {
  const Ordered& j = J(n);
  switch (j.type()) {
    case Ordered::value_t::null: return true;
    case Ordered::value_t::number_unsigned: {
      auto v = j.get<std::uint64_t>();
      if (v > hi) break;
      out = v;
      return true;
    }
    case Ordered::value_t::number_integer:
    case Ordered::value_t::number_float: break;
    default: r.WrongType(n, type); return false;
  }
  NumberMismatch(j, type, r);
  return false;
}

bool ReadDouble(Node n, double& out, Reader& r) {
  const Ordered& j = J(n);
  if (j.is_number()) {
    out = j.get<double>();
    return true;
  }
  if (j.is_null()) return true;
  r.WrongType(n, "double");
  return false;
}

bool ReadFloat(Node n, float& out, Reader& r) {
  const Ordered& j = J(n);
  if (j.is_number()) {
    auto v = static_cast<float>(j.get<double>());
    if (std::isinf(v)) {
      NumberMismatch(j, "float", r);
      return false;
    }
    out = v;
    return true;
  }
  if (j.is_null()) return true;
  r.WrongType(n, "float");
  return false;
}

bool ReadString(Node n, std::string& out, Reader& r) {
  const Ordered& j = J(n);
  if (j.is_string()) {
    out = j.get_ref<const std::string&>();
    return true;
  }
  if (j.is_null()) return true;
  r.WrongType(n, "string");
  return false;
}

bool ReadBytes(Node n, Bytes& out, Reader& r) {
  const Ordered& j = J(n);
  if (j.is_string()) {
    auto bytes = Base64Decode(j.get_ref<const std::string&>());
    if (!bytes) {
      r.Fail(fmt::format("cannot read string into bytes: {}", bytes.error().text()));
      return false;
    }
    out.data = std::move(*bytes);
    return true;
  }
  if (j.is_null()) return true;
  r.WrongType(n, "bytes");
  return false;
}

bool ReadTime(Node n, TimePoint& out, Reader& r) {
  const Ordered& j = J(n);
  if (j.is_string()) {
    auto t = ParseRFC3339(j.get_ref<const std::string&>());
    if (!t) {
      r.Fail(fmt::format("cannot read string into time: {}", t.error().text()));
      return false;
    }
    out = *t;
    return true;
  }
  if (j.is_null()) return true;
  r.WrongType(n, "time");
  return false;
}

bool ReadValue(Node n, Value& out, Reader&) {
  out = Value(Convert(J(n)));
  return true;
}

bool ReadSignedKey(std::string_view key, std::int64_t lo, std::int64_t hi, std::string_view type,
                   std::int64_t& out, Reader& r) {
  std::int64_t v = 0;
  if (!ParseKeyInteger(key, v) || v < lo || v > hi) {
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
  for (std::size_t k = 0, i = hint; k < n; ++k, i = i + 1 == n ? 0 : i + 1) {
    if (keys[i] == key) {
      hint = i + 1 == n ? 0 : i + 1;
      return static_cast<int>(i);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (FoldEqual(keys[i], key)) return static_cast<int>(i);
  }
  return -1;
}

Document::Document() = default;
Document::~Document() = default;

Status Document::Parse(std::string_view text) {
  std::string fixed;
  auto prepared = Prepare(text, fixed);
  if (!prepared) return std::unexpected(prepared.error());
  try {
    root_ = std::make_unique<Ordered>(Ordered::parse(*prepared));
  } catch (const std::exception& e) {
    return std::unexpected(ParseError(e));
  }
  return {};
}

Node Document::Root() const { return Node{root_.get()}; }

Status ParseValue(std::string_view text, Value& out) {
  std::string fixed;
  auto prepared = Prepare(text, fixed);
  if (!prepared) return std::unexpected(prepared.error());
  try {
    out = Value(Json::parse(*prepared));
  } catch (const std::exception& e) {
    return std::unexpected(ParseError(e));
  }
  return {};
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
bool WriteValue(Writer& w, const Value& v) { return WriteJson(w, v.get(), w.depth()); }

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
