// XML documents bound to records, and the one writer of their exact text.
//
// A record type gets one description, a specialisation of Fields<T> that lists its members in
// order, each bound to an attribute, a child element, the element's character data, its raw inner
// XML, or the list of what the record does not model (with namespace xml = core::xml):
//
//   struct Label { std::string key, value; };
//   struct Labels { std::vector<Label> label; std::string note; xml::Unknown rest; };
//   template <> struct core::xml::Fields<Label> { static constexpr auto list = std::tuple{
//       xml::Attr("key", &Label::key, xml::OmitEmpty), xml::CharData(&Label::value)}; };
//   template <> struct core::xml::Fields<Labels> { static constexpr auto list = std::tuple{
//       xml::Child("label", &Labels::label), xml::Child("note", &Labels::note, xml::OmitEmpty),
//       xml::Keep(&Labels::rest)}; };
//
// Member types: std::string, bool, integers, records, types with a Codec<T>, std::optional and
// std::vector of these (a vector is one element per entry). The element name of a record is the
// name of the member (or of the caller) that holds it.
//
// Reading:
// - Attributes and child elements are matched by their exact name; those the record does not name
//   are passed over, or kept in document order by a Keep member (kept elements nested deeper
//   than 256 levels are an error).
// - A single-valued member (or attribute) seen again takes the later value; a vector appends one
//   entry per occurrence; an optional becomes present when its element occurs, even empty, and a second
//   occurrence is read into the same value; a record held by value is read into in place, so
//   repeated occurrences merge.
// - Character data is the text directly inside the element, the text of nested elements left out;
//   beside child elements, character data of white space only is layout and reads as empty.
// - Texts and attribute values are decoded: the five entities, decimal and hexadecimal character
//   references, CDATA sections, CR LF and lone CR as LF. An undefined entity, a "&" without ";", a
//   "<" in an attribute value, invalid UTF-8 or a character that XML cannot hold is an error.
//   Numbers and flags ignore surrounding white space; empty reads as 0 or false.
// - In raw mode nothing is decoded or checked: texts and attribute values are the bytes of the
//   file as they stand, a CDATA section in a text with its markup ("<![CDATA[<x]]>").
// - A document type declaration is skipped and never used: no DTD, no external entity is loaded
//   and an entity it declares is an undefined entity.
// - Reading stops at the first error. A syntax error binds nothing; a member that fails to bind
//   leaves what was bound before it.
//
// Writing:
// - Attributes in member order, then the content in member order.
// - Every element starts a line of its own with the prefix and one indent per level; an element
//   without child elements stays on one line; an element with nothing inside is written as
//   "<x></x>" (as "<x/>" when its member says SelfClose). Prefix and indent both empty: no line
//   breaks at all. No line break after the last element. No declaration unless asked.
// - An element that holds text (character data or inner XML) has no line breaks anywhere inside,
//   so its content reads back as it was written; the character data of a kept element is written
//   before its child elements.
// - Texts and attribute values are escaped: & < > ' " tab LF CR as &amp; &lt; &gt; &#39; &#34;
//   &#x9; &#xA; &#xD;; each byte that does not begin valid UTF-8 and each character that XML
//   cannot hold becomes U+FFFD. In raw mode they are written as they stand: an attribute value
//   holding '"' is quoted with "'" instead, and one holding both quote characters is a misuse.
//   Inner XML is always written as it stands.
//
// Read raw and written raw, a document gives back the values it was read with, and the written
// text reads back to the same records; read decoded and written escaped, the same holds for the
// decoded values.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"

namespace pugi {
struct xml_node_struct;
}

namespace core::xml {

struct ReadOptions {
  bool raw = false;  // no entity or reference decoded, no line end normalised, nothing checked
};

struct WriteOptions {
  std::string prefix;         // in front of every line
  std::string indent = "  ";  // once per level below the outermost element
  bool declaration = false;   // begin with <?xml version="1.0" encoding="UTF-8"?>
  bool raw = false;           // texts and attribute values written as they stand
};

struct Attribute {
  std::string name;
  std::string value;
  bool operator==(const Attribute&) const = default;
};

// An element kept whole: its attributes in order, its character data and its child elements.
// White space between child elements is layout and is not kept; character data mixed with child
// elements is kept as one text and written before them.
struct Element {
  std::string name;
  std::vector<Attribute> attributes;
  std::string text;
  std::vector<Element> children;
  bool operator==(const Element&) const = default;
};

// What a record does not model, in document order. Written back after the record's own
// attributes and, for the elements, at the Keep member's place.
struct Unknown {
  std::vector<Attribute> attributes;
  std::vector<Element> elements;
  bool empty() const { return attributes.empty() && elements.empty(); }
  bool operator==(const Unknown&) const = default;
};

// Member options, combined with |.
inline constexpr unsigned OmitEmpty = 1;  // "", 0 and false are not written
inline constexpr unsigned SelfClose = 2;  // an element with nothing inside is written as <x/>

namespace detail {
struct Source;
struct Access;
}  // namespace detail

// An element being read, for Codec hooks. Valid only during the call that receives it.
class Node {
 public:
  std::string_view Name() const;
  // The decoded value of the attribute of that name (the last one when repeated).
  std::optional<std::string_view> AttributeValue(std::string_view name) const;
  // The character data directly inside the element.
  std::string Text() const;
  // The content between the start tag and the end tag exactly as it stands in the input.
  std::string_view InnerXml() const;

 private:
  friend struct detail::Access;
  Node(pugi::xml_node_struct* node, const detail::Source* source) : node_(node), source_(source) {}
  pugi::xml_node_struct* node_;
  const detail::Source* source_;
};

// Builds the text element by element, by the layout above; several top-level elements may follow
// each other. The first misuse (an attribute after content, a close without an open, an empty
// name) is kept and reported by Finish; later calls do nothing.
class Writer {
 public:
  explicit Writer(WriteOptions options = {});

  void Open(std::string_view name);                               // a start tag
  void Attribute(std::string_view name, std::string_view value);  // only right after Open
  void Text(std::string_view text);     // escaped unless raw; an empty text writes nothing
  void Raw(std::string_view xml);       // as it stands
  void Close(bool self_close = false);  // nothing inside: "></x>", or "/>" when asked

  Status status() const;
  // The text, or the first misuse, or an element left open.
  Result<std::string> Finish();

 private:
  void StartContent();
  void NewLine();
  void KeepInline();
  void Misuse(std::string text);

  struct Frame {
    std::string name;
    bool has_children = false;
    bool inline_content = false;  // holds text: no line breaks inside, they would join the text
    std::size_t first_break = 0;  // breaks_ index of the first line break inside the element
  };
  WriteOptions options_;
  bool indenting_;
  std::string out_;
  std::vector<Frame> open_;
  // Where each line break of the open top-level element lies in out_ (offset, length).
  std::vector<std::pair<std::size_t, std::size_t>> breaks_;
  bool tag_pending_ = false;  // start tag written up to its attributes, ">" still due
  bool at_start_ = true;
  std::optional<Error> error_;
};

// The description of a record type: specialise with `static constexpr auto list = std::tuple{...}`.
template <class T>
struct Fields;

// A custom form for a type: specialise with
//   static Status Read(const Node& element, T& value);   // called for every occurrence
//   static Status Write(Writer& w, std::string_view name, const T& value);  // may write nothing
// It takes precedence over Fields<T>; BindFields and PutFields give the hooks the ordinary rules.
template <class T>
struct Codec;

namespace detail {

enum class Role : unsigned char { kAttr, kChild, kFlag, kCharData, kInnerXml, kKeep };

template <Role R, class T, class M>
struct Field {
  static constexpr Role role = R;
  using Record = T;
  using Member = M;
  std::string_view name;
  M T::*member;
  unsigned options;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;
template <class T>
concept Scalar = std::same_as<T, std::string> || std::same_as<T, bool> || Integer<T>;
template <class T>
concept TextMember = Scalar<T> ||(IsOptional<T>::value&& Scalar<typename T::value_type>);
template <class T>
concept Record = requires {
  Fields<T>::list;
};
template <class T>
concept Custom = requires(const Node& n, T& v, const T& cv, Writer& w, std::string_view s) {
  { Codec<T>::Read(n, v) } -> std::same_as<Status>;
  { Codec<T>::Write(w, s, cv) } -> std::same_as<Status>;
};

}  // namespace detail

// An attribute; the member is a scalar or an optional scalar (absent: not written).
template <class T, class M>
constexpr auto Attr(std::string_view name, M T::*member, unsigned options = 0) {
  static_assert(detail::TextMember<M>, "an attribute holds a text, a number or a flag");
  return detail::Field<detail::Role::kAttr, T, M>{name, member, options};
}
// A child element (or one per entry of a vector).
template <class T, class M>
constexpr auto Child(std::string_view name, M T::*member, unsigned options = 0) {
  return detail::Field<detail::Role::kChild, T, M>{name, member, options};
}
// A child element whose presence is the value; its content is not read. Written only when set.
template <class T>
constexpr auto Flag(std::string_view name, bool T::*member, unsigned options = 0) {
  return detail::Field<detail::Role::kFlag, T, bool>{name, member, options};
}
// The element's own character data.
template <class T, class M>
constexpr auto CharData(M T::*member, unsigned options = 0) {
  static_assert(detail::TextMember<M>, "character data is a text, a number or a flag");
  return detail::Field<detail::Role::kCharData, T, M>{{}, member, options};
}
// The element's raw inner XML: read as it stands in the input, written as it stands.
template <class T>
constexpr auto InnerXml(std::string T::*member) {
  return detail::Field<detail::Role::kInnerXml, T, std::string>{{}, member, 0};
}
// Keeps the attributes and child elements that no other member names.
template <class T>
constexpr auto Keep(Unknown T::*member) {
  return detail::Field<detail::Role::kKeep, T, Unknown>{{}, member, 0};
}

namespace detail {

// One member of a described record, with its operations erased to plain functions.
struct FieldOps {
  Role role;
  std::string_view name;
  unsigned options;
  Status (*read_text)(void* record, std::string_view text) = nullptr;
  Status (*read_child)(void* record, const Node& element) = nullptr;
  // The text to write; false when nothing is written.
  bool (*text_of)(const void* record, unsigned options, std::string& out) = nullptr;
  Status (*write_child)(Writer& w, const void* record, std::string_view name,
                        unsigned options) = nullptr;
  Unknown* (*kept)(void* record) = nullptr;
  const Unknown* (*kept_const)(const void* record) = nullptr;
};

class Table {
 public:
  explicit Table(std::vector<FieldOps> fields);
  const std::vector<FieldOps>& fields() const { return fields_; }
  const FieldOps* FindAttr(std::string_view name) const;
  const FieldOps* FindChild(std::string_view name) const;
  const FieldOps* keep() const { return keep_; }
  bool has_chardata() const { return has_chardata_; }

 private:
  std::vector<FieldOps> fields_;
  std::unordered_map<std::string_view, std::size_t> attrs_;
  std::unordered_map<std::string_view, std::size_t> children_;
  const FieldOps* keep_ = nullptr;
  bool has_chardata_ = false;
};

Status BindRecord(const Table& table, void* record, const Node& element);
Status WriteRecord(const Table& table, const void* record, Writer& w, std::string_view name,
                   unsigned options, std::span<const Attribute> leading);

Status ParseInteger(std::string_view text, std::int64_t& out);
Status ParseUnsigned(std::string_view text, std::uint64_t& out);
Status ParseBool(std::string_view text, bool& out);

template <Scalar M>
Status ReadScalar(M& m, std::string_view text) {
  if constexpr (std::same_as<M, std::string>) {
    m.assign(text);
    return {};
  } else if constexpr (std::same_as<M, bool>) {
    return ParseBool(text, m);
  } else if constexpr (std::is_signed_v<M>) {
    std::int64_t v = 0;
    if (auto s = ParseInteger(text, v); !s) return s;
    if (v < static_cast<std::int64_t>(std::numeric_limits<M>::min()) ||
        v > static_cast<std::int64_t>(std::numeric_limits<M>::max()))
      return core::Fail("integer {} out of range", v);
    m = static_cast<M>(v);
    return {};
  } else {
    std::uint64_t v = 0;
    if (auto s = ParseUnsigned(text, v); !s) return s;
    if (v > static_cast<std::uint64_t>(std::numeric_limits<M>::max()))
      return core::Fail("integer {} out of range", v);
    m = static_cast<M>(v);
    return {};
  }
}

template <Scalar M>
bool ScalarEmpty(const M& m) {
  if constexpr (std::same_as<M, std::string>) {
    return m.empty();
  } else {
    return m == M{};
  }
}

template <Scalar M>
void ScalarText(const M& m, std::string& out) {
  if constexpr (std::same_as<M, std::string>) {
    out = m;
  } else if constexpr (std::same_as<M, bool>) {
    out = m ? "true" : "false";
  } else {
    out = std::to_string(m);
  }
}

template <class M>
const Table& TableOf();

template <TextMember M>
Status ReadText(M& m, std::string_view text) {
  if constexpr (Scalar<M>) {
    return ReadScalar(m, text);
  } else {
    if (!m) m.emplace();
    return ReadScalar(*m, text);
  }
}

template <TextMember M>
bool TextOf(const M& m, unsigned options, std::string& out) {
  if constexpr (Scalar<M>) {
    if ((options & OmitEmpty) && ScalarEmpty(m)) return false;
    ScalarText(m, out);
    return true;
  } else {
    if (!m) return false;
    ScalarText(*m, out);
    return true;
  }
}

// The element's character data straight into `out`, as Node::Text gives it.
void TextInto(const Node& element, std::string& out);

template <class M>
Status ReadElement(M& m, const Node& element) {
  if constexpr (Custom<M>) {
    return Codec<M>::Read(element, m);
  } else if constexpr (Record<M>) {
    return BindRecord(TableOf<M>(), &m, element);
  } else if constexpr (std::same_as<M, std::string>) {
    TextInto(element, m);
    return {};
  } else if constexpr (Scalar<M>) {
    return ReadScalar(m, element.Text());
  } else if constexpr (IsOptional<M>::value) {
    if (!m) m.emplace();
    return ReadElement(*m, element);
  } else if constexpr (IsVector<M>::value) {
    m.emplace_back();
    Status s = ReadElement(m.back(), element);
    if (!s) m.pop_back();
    return s;
  } else {
    static_assert(Scalar<M>, "member type has neither Fields nor Codec");
  }
}

template <class M>
Status WriteElement(Writer& w, std::string_view name, const M& m, unsigned options) {
  if constexpr (Custom<M>) {
    return Codec<M>::Write(w, name, m);
  } else if constexpr (Record<M>) {
    return WriteRecord(TableOf<M>(), &m, w, name, options, {});
  } else if constexpr (Scalar<M>) {
    if ((options & OmitEmpty) && ScalarEmpty(m)) return {};
    w.Open(name);
    if constexpr (std::same_as<M, std::string>) {
      w.Text(m);
    } else {
      std::string text;
      ScalarText(m, text);
      w.Text(text);
    }
    w.Close((options & SelfClose) != 0);
    return w.status();
  } else if constexpr (IsOptional<M>::value) {
    if (!m) return {};
    return WriteElement(w, name, *m, options & ~OmitEmpty);
  } else if constexpr (IsVector<M>::value) {
    for (const auto& entry : m) {
      if (auto s = WriteElement(w, name, entry, options & ~OmitEmpty); !s) return s;
    }
    return {};
  } else {
    static_assert(Scalar<M>, "member type has neither Fields nor Codec");
  }
}

template <class T, std::size_t I>
constexpr const auto& FieldAt() {
  return std::get<I>(Fields<T>::list);
}

template <class T, std::size_t I>
FieldOps MakeOps() {
  constexpr const auto& f = FieldAt<T, I>();
  using F = std::remove_cvref_t<decltype(f)>;
  using M = typename F::Member;
  static_assert(std::is_same_v<typename F::Record, T> || std::is_base_of_v<typename F::Record, T>,
                "field of another record");
  FieldOps ops{F::role, f.name, f.options};
  if constexpr (F::role == Role::kAttr || F::role == Role::kCharData ||
                F::role == Role::kInnerXml) {
    ops.read_text = [](void* r, std::string_view text) -> Status {
      return ReadText(static_cast<T*>(r)->*(FieldAt<T, I>().member), text);
    };
    ops.text_of = [](const void* r, unsigned options, std::string& out) -> bool {
      return TextOf(static_cast<const T*>(r)->*(FieldAt<T, I>().member), options, out);
    };
  } else if constexpr (F::role == Role::kChild) {
    ops.read_child = [](void* r, const Node& e) -> Status {
      return ReadElement(static_cast<T*>(r)->*(FieldAt<T, I>().member), e);
    };
    ops.write_child = [](Writer& w, const void* r, std::string_view name, unsigned o) -> Status {
      return WriteElement(w, name, static_cast<const T*>(r)->*(FieldAt<T, I>().member), o);
    };
  } else if constexpr (F::role == Role::kFlag) {
    ops.read_child = [](void* r, const Node&) -> Status {
      static_cast<T*>(r)->*(FieldAt<T, I>().member) = true;
      return {};
    };
    ops.write_child = [](Writer& w, const void* r, std::string_view name, unsigned o) -> Status {
      if (!(static_cast<const T*>(r)->*(FieldAt<T, I>().member))) return {};
      w.Open(name);
      w.Close((o & SelfClose) != 0);
      return w.status();
    };
  } else {
    static_assert(std::is_same_v<M, Unknown>);
    ops.kept = [](void* r) -> Unknown* { return &(static_cast<T*>(r)->*(FieldAt<T, I>().member)); };
    ops.kept_const = [](const void* r) -> const Unknown* {
      return &(static_cast<const T*>(r)->*(FieldAt<T, I>().member));
    };
  }
  return ops;
}

template <class T, std::size_t... I>
std::vector<FieldOps> MakeAllOps(std::index_sequence<I...>) {
  return {MakeOps<T, I>()...};
}

template <class M>
const Table& TableOf() {
  static const Table table(
      MakeAllOps<M>(std::make_index_sequence<
                    std::tuple_size_v<std::remove_cvref_t<decltype(Fields<M>::list)>>>{}));
  return table;
}

// Where a comment, processing instruction, CDATA section or declaration starts at s[i] ("<?",
// "<!--", "<![CDATA[", "<!"): the position after it, npos when it does not end; 0 when s[i]
// starts none of them.
std::size_t SkipMarkup(std::string_view s, std::size_t i);

using BindFn = Status (*)(void* target, const Node& element);
Status DecodeFirst(std::string_view text, std::string_view root, const ReadOptions& options,
                   BindFn bind, void* target);
Status DecodeEach(std::string_view text, std::string_view name, const ReadOptions& options,
                  BindFn bind, void* target);

}  // namespace detail

// Reads an element into a value by its member type (Codec, record, text, optional, vector).
template <class M>
Status Bind(const Node& element, M& value) {
  return detail::ReadElement(value, element);
}

// Reads an element into a described record by its Fields, even when the type has a Codec.
template <detail::Record T>
Status BindFields(const Node& element, T& record) {
  return detail::BindRecord(detail::TableOf<T>(), &record, element);
}

// Writes a value as element(s) of that name by its member type.
template <class M>
Status Put(Writer& w, std::string_view name, const M& value, unsigned options = 0) {
  return detail::WriteElement(w, name, value, options);
}

// Writes a described record by its Fields, even when the type has a Codec; the leading
// attributes come before the record's own.
template <detail::Record T>
Status PutFields(Writer& w, std::string_view name, const T& record,
                 std::initializer_list<Attribute> leading = {}) {
  return detail::WriteRecord(detail::TableOf<T>(), &record, w, name, 0,
                             std::span<const Attribute>(leading.begin(), leading.size()));
}

// Reads the first element of the text into `out`. Declarations, comments, a document type
// declaration and anything else before it are passed over; the text after its end tag is not
// looked at, so several root elements are fine. With a non-empty `root`, an element of another
// name is an error.
template <class T>
Status Decode(std::string_view text, std::string_view root, T& out,
              const ReadOptions& options = {}) {
  return detail::DecodeFirst(
      text, root, options,
      [](void* t, const Node& e) -> Status { return Bind(e, *static_cast<T*>(t)); }, &out);
}

// Appends one entry to `out` for every element of that name, in document order, at any depth;
// elements of other names are looked into, a matched one is not. The whole text must be well
// formed; several roots are fine and a text without elements gives no entries.
template <class T>
Status DecodeAll(std::string_view text, std::string_view name, std::vector<T>& out,
                 const ReadOptions& options = {}) {
  return detail::DecodeEach(
      text, name, options,
      [](void* t, const Node& e) -> Status { return Bind(e, *static_cast<std::vector<T>*>(t)); },
      &out);
}

// The text of a value written as an element of that name.
template <class T>
Result<std::string> Encode(std::string_view name, const T& value,
                           const WriteOptions& options = {}) {
  Writer w(options);
  if (auto s = Put(w, name, value); !s) return std::unexpected(s.error());
  return w.Finish();
}

// A text escaped for character data or an attribute value, by the writer's table.
std::string Escape(std::string_view text);

// --- What the HIDS manager's dialect can hold ---
//
// Its files are read and written raw, and its own reader decodes nothing, so a value is refused
// when the manager would read it back as something else. Every writer of those files checks each
// value it sets. The error is "value not allowed in <element>.<field>"; it never shows the value,
// which may be a secret.

// Character data: no "<" and no NUL; line breaks are fine.
Status CheckDialectText(std::string_view element, std::string_view field, std::string_view value);
// An attribute value: no '"', "<", CR, LF or NUL.
Status CheckDialectAttribute(std::string_view element, std::string_view field,
                             std::string_view value);
// Inner XML: well formed, no NUL, and read back as exactly this content between the tags.
Status CheckDialectInner(std::string_view element, std::string_view field, std::string_view value);

}  // namespace core::xml
