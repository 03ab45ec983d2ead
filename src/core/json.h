// JSON documents bound to records, and the one writer of their exact text.
//
// A record type describes itself once, with a static member function that lists its fields in
// order (key, member, and whether the key is left out when the member is empty); the list drives
// reading, writing and comparing:
//
//   struct Agent {
//     std::string name;
//     std::int64_t id = 0;
//     std::optional<std::vector<std::string>> tags;
//
//     static constexpr auto JsonFields() {
//       using namespace core::json::fields;
//       return std::tuple{Field("name", &Agent::name), Field("id", &Agent::id, OmitEmpty),
//                         Field("tags", &Agent::tags)};
//     }
//   };
//
// Member types, nested freely:
// - bool; every integer type but the character types; double and float;
// - std::string (a text), Bytes (a byte string), core::TimePoint (a time that was never set
//   holds core::kZeroTime, so give time members that default), Value (any JSON);
// - records (types with JsonFields);
// - std::vector<T> (always a list), std::map<std::string, T> and std::map<integer, T> (always an
//   object), std::optional<T> (absent or present; std::optional<std::vector<T>> is the list that
//   keeps absent and empty apart).
//
// Reading:
// - The whole text must be one JSON value with nothing but white space around it; anything else
//   is an error and binds nothing, and so are a leading byte-order mark, nesting deeper than
//   10000 levels, a number beyond the range of double and a text of 4 GiB or more.
// - Bytes that are not well-formed UTF-8 inside texts read as U+FFFD each, and so does a \u
//   escape of a lone surrogate.
// - Object members are taken in document order, so of a key given twice the later one wins. A key
//   goes to the field with exactly that key; a key that matches no field exactly goes to the first
//   field whose key equals it without regard to case (A-Z fold to a-z, and U+017F and U+212A,
//   whose folds are s and k, fold too). Keys that match no field are ignored.
// - A value of the wrong JSON type leaves its member as it was and makes the read fail, with an
//   error naming the key path and both types; reading goes on, so every other member is filled
//   and the first error is returned. A number that does not fit its member (out of range, or
//   written with a fraction or an exponent for an integer member) is of the wrong type. A float
//   member is read from the number's own text at float precision (rounded once, never through
//   double); a number too small for its member reads as zero.
// - null leaves a flag, number, text, byte string, time or record as it was; it makes an optional
//   absent, a plain list or map empty, and a Value null.
// - A list takes the length of the array read, and element i is read into the element i it
//   already holds (new elements start from their defaults; null leaves an element as it is, as
//   it leaves a member), so a record in a list read over
//   defaults keeps the members the document does not name; an object read into a map adds its
//   entries to those the map holds (replacing an entry of the same key, read fresh); a record
//   (also one inside a present optional) is read into in place, so members the object does not
//   name keep their values.
// - Every number read into a Value is a double (the nearest one to the number's text).
// - A byte string is read from a Base64 text and a time from an RFC 3339 text; a text that does
//   not decode fails like a wrong type. The keys of an integer map are decimal integers (a sign
//   allowed for signed types); an entry whose key is not one fails the same way and is skipped.
//
// Writing:
// - Record fields in declared order; map keys in ascending byte order (integer keys by their
//   decimal text, so "10" comes before "9").
// - A field marked OmitEmpty is left out when its member is false, 0, "", an empty byte string, an
//   empty or absent list or map, an absent optional or a null Value; a record or time is never
//   left out.
// - An absent optional is written as null, so an absent list or map is null and an empty one
//   [] or {}; a byte string that can be absent (null) is std::optional<Bytes>.
// - Texts are escaped: " and \ as \" and \\, LF CR tab as \n \r \t, every other byte below 0x20
//   as \u00XX (lower-case hex), < > & as \u003c \u003e \u0026, U+2028 and U+2029 as \u2028 and
//   \u2029, and each byte that does not begin well-formed UTF-8 as \ufffd.
// - Integers in decimal. Floating-point numbers in the shortest decimal form that reads back as
//   the same number, in positional form for magnitudes from 1e-6 up to but excluding 1e21 and in
//   exponent form otherwise, with the exponent's sign and no leading zero ("1e+21", "1e-7");
//   positional digits past the shortest ones are zeros (2^64 is 18446744073709552000).
//   NaN and the infinities cannot be written and fail the write.
// - Byte strings in standard Base64 with padding; times as RFC 3339 texts.
// - Compact, or indented: every element and member on its own line that begins with the prefix
//   and one indent per level of nesting, ": " after keys, an empty list or object stays [] or {}.
//   The text starts with the opening bracket itself (no prefix in front) and ends with the last
//   closing bracket (no line break).
// - A Value is written with its object keys in ascending byte order, texts escaped and numbers
//   written as floating-point numbers as above (so 2^64 read into a Value is written back as
//   18446744073709552000); a Value nested deeper than 10000 levels fails the write.
//
// Comparing: two values are equal when every field is, by the same description; absent and
// present-but-empty lists differ.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/clock.h"
#include "core/error.h"

namespace core::json {

// A byte string: any bytes, written as Base64 text.
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

namespace detail {
template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> &&
                  !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;
}  // namespace detail

// Any JSON value: null, a flag, a number (always a double), a text, a list or an object (its
// members in ascending byte order of their keys). Values nest to any depth the reader accepts;
// copying, comparing, writing and destroying them do not recurse.
class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value, std::less<>>;
  enum class Type : std::uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  template <class N>
    requires detail::Integer<N> || std::floating_point<N>
  Value(N n) : data_(static_cast<double>(n)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  Value(const Value& other);
  Value(Value&& other) noexcept = default;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::kNull; }
  bool is_bool() const { return type() == Type::kBool; }
  bool is_number() const { return type() == Type::kNumber; }
  bool is_string() const { return type() == Type::kString; }
  bool is_array() const { return type() == Type::kArray; }
  bool is_object() const { return type() == Type::kObject; }

  // The content; a value of another type gives false, 0, or an empty text, list or object.
  bool as_bool() const;
  double as_number() const;
  const std::string& as_string() const;
  const Array& as_array() const;
  const Object& as_object() const;

  // The content to change; a value of another type becomes an empty one of this type first.
  std::string& string();
  Array& array();
  Object& object();
  // The member of that key, added as null when absent (the value becomes an object first).
  Value& operator[](std::string_view key);
  // The member of that key; null when absent or when the value is no object.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, double, std::string, Array, Object> data_;
};

struct OmitEmptyFlag {};

template <class R, class M>
struct FieldEntry {
  std::string_view key;
  M R::*member;
  bool omit_empty;
};

// The names a field list uses; `using namespace core::json::fields;` inside JsonFields.
namespace fields {

inline constexpr OmitEmptyFlag OmitEmpty{};

template <class R, class M>
constexpr FieldEntry<R, M> Field(std::string_view key, M R::*member) {
  return {key, member, false};
}
template <class R, class M>
constexpr FieldEntry<R, M> Field(std::string_view key, M R::*member, OmitEmptyFlag) {
  return {key, member, true};
}

}  // namespace fields

using fields::Field;
using fields::OmitEmpty;

namespace detail {

// --- Reading: a parsed document, seen through nodes ---
//
// A text is read by simdjson where it can, and the records are bound straight from simdjson's
// document; the texts it refuses go to a second reader (nlohmann-json's parser events, turned into
// a flat list of entries), which takes the rest of what the rules above accept and words the
// errors. A node is a place in either.

enum class Kind : std::uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

// How a number holds its number: an integer that fits 64 bits, a double, or (for a number with a
// fraction or an exponent, or one too large for 64 bits, in the second reader) its text, so that
// each member reads it at its own precision.
enum class NumberForm : std::uint8_t { kSigned, kUnsigned, kDouble, kText };

// One value: a scalar's content, a container's size; in the second reader's list also where the
// next value at the same level is and the key of an object member.
struct Entry {
  Kind kind = Kind::kNull;
  NumberForm form = NumberForm::kSigned;
  std::uint32_t key_size = 0;
  std::uint32_t size = 0;  // bytes of a text or number text; elements or members of a container
  std::uint32_t skip = 1;  // entries from this one to the next one at the same level
  const char* key = nullptr;  // of an object member
  union {
    const char* text = nullptr;
    std::int64_t i;
    std::uint64_t u;
    double d;
    bool b;
  };
};

struct Node {
  const Entry* e = nullptr;  // a second-reader entry, or null for a place in simdjson's document
  std::uint8_t place = 0;    // in simdjson's document: what `raw` holds
  alignas(8) std::array<unsigned char, 16> raw{};
};

Kind KindOf(Node n);
std::size_t SizeOf(Node n);  // elements of a list, members of an object
// The first element or member of a non-empty container, and the one after an element or member.
Node FirstOf(Node n);
Node NextOf(Node n);
std::string_view KeyOf(Node member);

// The key path of the value being read, and the first error.
class Reader {
 public:
  void Push(std::string_view key) { path_.push_back({key, 0, false}); }
  void PushIndex(std::size_t i) { path_.push_back({{}, i, true}); }
  void Pop() { path_.pop_back(); }
  // Keeps the first failure only; `what` is prefixed with the path.
  void Fail(std::string_view what);
  void WrongType(Node n, std::string_view want);
  Status Finish();
  // A float member met a double of simdjson's that does not tell how its text rounds: the text
  // is to be read again by the second reader, which keeps number texts.
  void NeedText() { need_text_ = true; }
  bool need_text() const { return need_text_; }

 private:
  struct Step {
    std::string_view key;
    std::size_t index;
    bool is_index;
  };
  std::vector<Step> path_;
  std::optional<Error> error_;
  bool need_text_ = false;
};

// Each returns false when the value's type does not fit (the target is then unchanged and the
// failure recorded), true otherwise (null leaves the target unchanged).
bool ReadBool(Node n, bool& out, Reader& r);
bool ReadSigned(Node n, std::int64_t lo, std::int64_t hi, std::string_view type,
                std::int64_t& out, Reader& r);
bool ReadUnsigned(Node n, std::uint64_t hi, std::string_view type, std::uint64_t& out,
                  Reader& r);
bool ReadDouble(Node n, double& out, Reader& r);
bool ReadFloat(Node n, float& out, Reader& r);
bool ReadString(Node n, std::string& out, Reader& r);
bool ReadBytes(Node n, Bytes& out, Reader& r);
bool ReadTime(Node n, TimePoint& out, Reader& r);
bool ReadValue(Node n, Value& out, Reader& r);
bool ReadSignedKey(std::string_view key, std::int64_t lo, std::int64_t hi, std::string_view type,
                   std::int64_t& out, Reader& r);
bool ReadUnsignedKey(std::string_view key, std::uint64_t hi, std::string_view type,
                     std::uint64_t& out, Reader& r);

// Index of the field for a document key, or -1; `hint` (where the last match ended) makes the
// usual case, keys in declared order, one comparison.
int FindField(std::span<const std::string_view> keys, std::string_view key, std::size_t& hint);

// A parsed text. The entries point into storage the document owns.
class Document {
 public:
  Document();
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  // Through simdjson where it takes the text, else through the second reader.
  Status Parse(std::string_view text);
  // Through the second reader only.
  Status ParseKeepingText(std::string_view text);
  bool by_simdjson() const { return by_simdjson_; }
  Node Root() const { return root_; }

  struct Storage;

 private:
  std::vector<Entry> entries_;
  std::unique_ptr<Storage> storage_;
  Node root_;
  bool by_simdjson_ = false;
};

// --- Writing: straight into the text ---

class Writer {
 public:
  Writer() = default;
  Writer(std::string_view prefix, std::string_view indent)
      : prefix_(prefix), indent_(indent), indented_(true) {}

  std::string& text() { return text_; }
  void Open(char bracket) {
    text_ += bracket;
    ++depth_;
  }
  // Before an element or member; `first` leaves out the comma.
  void Next(bool first) {
    if (!first) text_ += ',';
    if (indented_) NewLine();
  }
  void Close(char bracket, bool empty) {
    --depth_;
    if (indented_ && !empty) NewLine();
    text_ += bracket;
  }
  void Key(std::string_view key);
  int depth() const { return depth_; }

  // A failed write: the innermost cause first, then the keys and indexes around it as the
  // failure travels outwards.
  bool Fail(std::string what) {
    what_ = std::move(what);
    return false;
  }
  void Trace(std::string_view key) { trace_.emplace_back(key); }
  void TraceIndex(std::size_t i);
  Error Failure() const;
  std::string Take() { return std::move(text_); }

 private:
  void NewLine();

  std::string text_;
  std::string_view prefix_, indent_;
  bool indented_ = false;
  int depth_ = 0;
  std::string what_;
  std::vector<std::string> trace_;
};

void WriteBool(Writer& w, bool v);
void WriteSigned(Writer& w, std::int64_t v);
void WriteUnsigned(Writer& w, std::uint64_t v);
bool WriteDouble(Writer& w, double v);
bool WriteFloat(Writer& w, float v);
void WriteString(Writer& w, std::string_view v);
void WriteBytes(Writer& w, const Bytes& v);
void WriteTime(Writer& w, TimePoint v);
bool WriteValue(Writer& w, const Value& v);
void WriteNull(Writer& w);
std::string IntegerKey(std::int64_t v);
std::string IntegerKey(std::uint64_t v);

// --- Codecs: one per member type ---

template <class T>
struct Codec;  // not defined: the member type cannot be bound

template <class T>
concept Record = requires { T::JsonFields(); };

template <Integer T>
constexpr std::string_view IntegerName() {
  constexpr std::string_view signed_names[] = {"int8", "int16", "int32", "int64"};
  constexpr std::string_view unsigned_names[] = {"uint8", "uint16", "uint32", "uint64"};
  constexpr std::size_t i = sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3;
  return std::is_signed_v<T> ? signed_names[i] : unsigned_names[i];
}

// kContainer: a list or map, which OmitEmpty leaves out when empty also inside an optional.
template <>
struct Codec<bool> {
  static constexpr bool kContainer = false;
  static bool Read(Node n, bool& v, Reader& r) { return ReadBool(n, v, r); }
  static bool Write(Writer& w, bool v) {
    WriteBool(w, v);
    return true;
  }
  static bool Empty(bool v) { return !v; }
  static bool Equal(bool a, bool b) { return a == b; }
};

template <Integer T>
struct Codec<T> {
  static constexpr bool kContainer = false;
  static bool Read(Node n, T& v, Reader& r) {
    if constexpr (std::is_signed_v<T>) {
      std::int64_t x = v;
      if (!ReadSigned(n, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                      IntegerName<T>(), x, r))
        return false;
      v = static_cast<T>(x);
    } else {
      std::uint64_t x = v;
      if (!ReadUnsigned(n, std::numeric_limits<T>::max(), IntegerName<T>(), x, r)) return false;
      v = static_cast<T>(x);
    }
    return true;
  }
  static bool Write(Writer& w, T v) {
    if constexpr (std::is_signed_v<T>)
      WriteSigned(w, v);
    else
      WriteUnsigned(w, v);
    return true;
  }
  static bool Empty(T v) { return v == 0; }
  static bool Equal(T a, T b) { return a == b; }
};

template <>
struct Codec<double> {
  static constexpr bool kContainer = false;
  static bool Read(Node n, double& v, Reader& r) { return ReadDouble(n, v, r); }
  static bool Write(Writer& w, double v) { return WriteDouble(w, v); }
  static bool Empty(double v) { return v == 0; }
  static bool Equal(double a, double b) { return a == b; }
};

template <>
struct Codec<float> {
  static constexpr bool kContainer = false;
  static bool Read(Node n, float& v, Reader& r) { return ReadFloat(n, v, r); }
  static bool Write(Writer& w, float v) { return WriteFloat(w, v); }
  static bool Empty(float v) { return v == 0; }
  static bool Equal(float a, float b) { return a == b; }
};

template <>
struct Codec<std::string> {
  static constexpr bool kContainer = false;
  static bool Read(Node n, std::string& v, Reader& r) { return ReadString(n, v, r); }
  static bool Write(Writer& w, const std::string& v) {
    WriteString(w, v);
    return true;
  }
  static bool Empty(const std::string& v) { return v.empty(); }
  static bool Equal(const std::string& a, const std::string& b) { return a == b; }
};

template <>
struct Codec<Bytes> {
  static constexpr bool kContainer = false;
  static bool Read(Node n, Bytes& v, Reader& r) { return ReadBytes(n, v, r); }
  static bool Write(Writer& w, const Bytes& v) {
    WriteBytes(w, v);
    return true;
  }
  static bool Empty(const Bytes& v) { return v.data.empty(); }
  static bool Equal(const Bytes& a, const Bytes& b) { return a == b; }
};

template <>
struct Codec<TimePoint> {
  static constexpr bool kContainer = false;
  static bool Read(Node n, TimePoint& v, Reader& r) { return ReadTime(n, v, r); }
  static bool Write(Writer& w, TimePoint v) {
    WriteTime(w, v);
    return true;
  }
  static bool Empty(TimePoint) { return false; }
  static bool Equal(TimePoint a, TimePoint b) { return a == b; }
};

template <>
struct Codec<Value> {
  static constexpr bool kContainer = false;
  static bool Read(Node n, Value& v, Reader& r) { return ReadValue(n, v, r); }
  static bool Write(Writer& w, const Value& v) { return WriteValue(w, v); }
  static bool Empty(const Value& v) { return v.is_null(); }
  static bool Equal(const Value& a, const Value& b) { return a == b; }
};

template <class T>
struct Codec<std::optional<T>> {
  static constexpr bool kContainer = false;
  static bool Read(Node n, std::optional<T>& v, Reader& r) {
    if (KindOf(n) == Kind::kNull) {
      v.reset();
      return true;
    }
    if (v) return Codec<T>::Read(n, *v, r);
    T fresh{};
    if (!Codec<T>::Read(n, fresh, r)) return false;
    v = std::move(fresh);
    return true;
  }
  static bool Write(Writer& w, const std::optional<T>& v) {
    if (!v) {
      WriteNull(w);
      return true;
    }
    return Codec<T>::Write(w, *v);
  }
  static bool Empty(const std::optional<T>& v) {
    if (!v) return true;
    if constexpr (Codec<T>::kContainer) return Codec<T>::Empty(*v);
    return false;
  }
  static bool Equal(const std::optional<T>& a, const std::optional<T>& b) {
    if (!a || !b) return !a && !b;
    return Codec<T>::Equal(*a, *b);
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr bool kContainer = true;
  static bool Read(Node n, std::vector<T>& v, Reader& r) {
    Kind kind = KindOf(n);
    if (kind == Kind::kNull) {
      v.clear();
      return true;
    }
    if (kind != Kind::kArray) {
      r.WrongType(n, "list");
      return false;
    }
    std::size_t size = SizeOf(n);
    if (v.size() > size) v.erase(v.begin() + static_cast<std::ptrdiff_t>(size), v.end());
    v.reserve(size);
    Node element = size > 0 ? FirstOf(n) : n;
    for (std::size_t i = 0; i < size; ++i, element = NextOf(element)) {
      r.PushIndex(i);
      if (i == v.size()) v.emplace_back();
      if constexpr (std::is_same_v<T, bool>) {
        bool b = v[i];
        Codec<bool>::Read(element, b, r);
        v[i] = b;
      } else {
        Codec<T>::Read(element, v[i], r);
      }
      r.Pop();
    }
    return true;
  }
  static bool Write(Writer& w, const std::vector<T>& v) {
    w.Open('[');
    for (std::size_t i = 0; i < v.size(); ++i) {
      w.Next(i == 0);
      if (!Codec<T>::Write(w, v[i])) {
        w.TraceIndex(i);
        return false;
      }
    }
    w.Close(']', v.empty());
    return true;
  }
  static bool Empty(const std::vector<T>& v) { return v.empty(); }
  static bool Equal(const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!Codec<T>::Equal(a[i], b[i])) return false;
    return true;
  }
};

template <class K>
concept MapKey = std::same_as<K, std::string> || Integer<K>;

template <MapKey K, class V>
struct Codec<std::map<K, V>> {
  static constexpr bool kContainer = true;
  static bool Read(Node n, std::map<K, V>& m, Reader& r) {
    Kind kind = KindOf(n);
    if (kind == Kind::kNull) {
      m.clear();
      return true;
    }
    if (kind != Kind::kObject) {
      r.WrongType(n, "map");
      return false;
    }
    std::size_t size = SizeOf(n);
    Node member = size > 0 ? FirstOf(n) : n;
    for (std::size_t i = 0; i < size; ++i, member = NextOf(member)) {
      std::string_view text = KeyOf(member);
      K key{};
      if (!ReadKey(text, key, r)) continue;
      r.Push(text);
      V fresh{};
      if (Codec<V>::Read(member, fresh, r)) m.insert_or_assign(std::move(key), std::move(fresh));
      r.Pop();
    }
    return true;
  }
  static bool Write(Writer& w, const std::map<K, V>& m) {
    w.Open('{');
    if constexpr (std::is_same_v<K, std::string>) {
      bool first = true;
      for (const auto& [key, value] : m) {
        if (!WriteEntry(w, key, value, first)) return false;
      }
    } else {
      // Integer keys are ordered by their text, as readers of the text see them.
      std::vector<std::pair<std::string, const V*>> entries;
      entries.reserve(m.size());
      for (const auto& [key, value] : m) {
        if constexpr (std::is_signed_v<K>)
          entries.emplace_back(IntegerKey(static_cast<std::int64_t>(key)), &value);
        else
          entries.emplace_back(IntegerKey(static_cast<std::uint64_t>(key)), &value);
      }
      std::sort(entries.begin(), entries.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      bool first = true;
      for (const auto& [key, value] : entries) {
        if (!WriteEntry(w, key, *value, first)) return false;
      }
    }
    w.Close('}', m.empty());
    return true;
  }
  static bool Empty(const std::map<K, V>& m) { return m.empty(); }
  static bool Equal(const std::map<K, V>& a, const std::map<K, V>& b) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
      if (ia->first != ib->first || !Codec<V>::Equal(ia->second, ib->second)) return false;
    }
    return true;
  }

 private:
  static bool ReadKey(std::string_view text, K& key, Reader& r) {
    if constexpr (std::is_same_v<K, std::string>) {
      key = std::string(text);
      return true;
    } else if constexpr (std::is_signed_v<K>) {
      std::int64_t x = 0;
      if (!ReadSignedKey(text, std::numeric_limits<K>::min(), std::numeric_limits<K>::max(),
                         IntegerName<K>(), x, r))
        return false;
      key = static_cast<K>(x);
      return true;
    } else {
      std::uint64_t x = 0;
      if (!ReadUnsignedKey(text, std::numeric_limits<K>::max(), IntegerName<K>(), x, r))
        return false;
      key = static_cast<K>(x);
      return true;
    }
  }
  static bool WriteEntry(Writer& w, std::string_view key, const V& value, bool& first) {
    w.Next(first);
    first = false;
    w.Key(key);
    if (!Codec<V>::Write(w, value)) {
      w.Trace(key);
      return false;
    }
    return true;
  }
};

constexpr bool DistinctKeys(std::span<const std::string_view> keys) {
  for (std::size_t i = 0; i < keys.size(); ++i)
    for (std::size_t j = i + 1; j < keys.size(); ++j)
      if (keys[i] == keys[j]) return false;
  return true;
}

template <Record T>
struct Codec<T> {
  static constexpr bool kContainer = false;
  static constexpr auto kFields = T::JsonFields();
  static constexpr std::size_t kCount = std::tuple_size_v<decltype(kFields)>;
  static constexpr std::array<std::string_view, kCount> kKeys = std::apply(
      [](const auto&... f) { return std::array<std::string_view, kCount>{f.key...}; }, kFields);
  static_assert(DistinctKeys(kKeys), "two fields of a record share a key");

  template <std::size_t I>
  static bool ReadField(Node n, T& record, Reader& r) {
    constexpr auto member = std::get<I>(kFields).member;
    using M = std::remove_cvref_t<decltype(record.*member)>;
    return Codec<M>::Read(n, record.*member, r);
  }
  using FieldReader = bool (*)(Node, T&, Reader&);
  static constexpr std::array<FieldReader, kCount> kReaders =
      []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<FieldReader, kCount>{&ReadField<I>...};
      }(std::make_index_sequence<kCount>{});

  static bool Read(Node n, T& record, Reader& r) {
    Kind kind = KindOf(n);
    if (kind == Kind::kNull) return true;
    if (kind != Kind::kObject) {
      r.WrongType(n, "record");
      return false;
    }
    std::size_t size = SizeOf(n);
    std::size_t hint = 0;
    Node member = size > 0 ? FirstOf(n) : n;
    for (std::size_t i = 0; i < size; ++i, member = NextOf(member)) {
      std::string_view key = KeyOf(member);
      int f = FindField(kKeys, key, hint);
      if (f < 0) continue;
      r.Push(key);
      kReaders[static_cast<std::size_t>(f)](member, record, r);
      r.Pop();
    }
    return true;
  }

  static bool Write(Writer& w, const T& record) {
    w.Open('{');
    bool first = true;
    bool ok = std::apply(
        [&](const auto&... f) { return (WriteField(w, record, f, first) && ...); }, kFields);
    if (!ok) return false;
    w.Close('}', first);
    return true;
  }
  template <class F>
  static bool WriteField(Writer& w, const T& record, const F& f, bool& first) {
    const auto& v = record.*(f.member);
    using M = std::remove_cvref_t<decltype(v)>;
    if (f.omit_empty && Codec<M>::Empty(v)) return true;
    w.Next(first);
    first = false;
    w.Key(f.key);
    if (!Codec<M>::Write(w, v)) {
      w.Trace(f.key);
      return false;
    }
    return true;
  }

  static bool Empty(const T&) { return false; }
  static bool Equal(const T& a, const T& b) {
    return std::apply(
        [&](const auto&... f) {
          return (Codec<std::remove_cvref_t<decltype(a.*(f.member))>>::Equal(a.*(f.member),
                                                                             b.*(f.member)) &&
                  ...);
        },
        kFields);
  }
};

}  // namespace detail

// Reads the text into `out` by the rules above. A text that is not one JSON value binds nothing;
// on a type error every other member is still read and the first error is returned.
template <class T>
Status Read(std::string_view text, T& out) {
  detail::Document doc;
  if (Status parsed = doc.Parse(text); !parsed) return parsed;
  detail::Reader reader;
  detail::Codec<T>::Read(doc.Root(), out, reader);
  if (reader.need_text() && doc.by_simdjson()) {
    // Reading the same text again over what was read gives what one read would have given.
    if (Status parsed = doc.ParseKeepingText(text); !parsed) return parsed;
    reader = detail::Reader();
    detail::Codec<T>::Read(doc.Root(), out, reader);
  }
  return reader.Finish();
}

// A fresh T read from the text; any error gives no value.
template <class T>
Result<T> Parse(std::string_view text) {
  T out{};
  if (Status s = Read(text, out); !s) return std::unexpected(s.error());
  return out;
}

// The compact text: no blank, no line break.
template <class T>
Result<std::string> Write(const T& value) {
  detail::Writer w;
  if (!detail::Codec<T>::Write(w, value)) return std::unexpected(w.Failure());
  return w.Take();
}

// The indented text (see Writing): WriteIndented(v, "", "  ") for two blanks per level.
template <class T>
Result<std::string> WriteIndented(const T& value, std::string_view prefix,
                                  std::string_view indent) {
  detail::Writer w(prefix, indent);
  if (!detail::Codec<T>::Write(w, value)) return std::unexpected(w.Failure());
  return w.Take();
}

template <class T>
bool Equal(const T& a, const T& b) {
  return detail::Codec<T>::Equal(a, b);
}

}  // namespace core::json
