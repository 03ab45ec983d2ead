// Rewriting an XML file by patching it: only what changed between the record as read and the
// record as it is now is touched, so comments, unknown elements and attributes, attribute order
// and quotes, white space and other top-level content stay byte for byte.
//
// Two halves:
// - The located read: `Source::Locate` keeps the bytes and, for every element, the spans of its
//   start tag, attributes, content, character data and end tag. It expects text that the XML layer
//   has parsed already (it checks only what it needs to find its way).
// - The patch write: a `Patch` collects edits against one source (set a text or an attribute,
//   remove an element, insert rendered content) and `Apply` gives the new bytes. `PatchFields`
//   walks two values of a record described for core/xml.h and turns their differences into edits:
//   - a text (child element or character data): between the tags of its winning (last)
//     occurrence; an attribute: its value in the last occurrence that holds it;
//   - a value emptied where empty ones are omitted, an optional made absent, a flag cleared: every
//     occurrence removed (an element alone on its line goes with its line);
//   - a new member, entry or record: rendered at its member-order place in the last occurrence of
//     its parent (an entry after its predecessor in the list), in the file's indentation and line
//     ends, opening up a one-line or self-closed parent;
//   - lists: each new entry takes the earliest unused old entry of equal value, the longest
//     increasing run of those old positions stays in place, the unmatched runs between them are
//     paired and patched member by member, the rest removed or inserted (O(n log n)).
// Values are written as they stand (raw), after the options' check. A type with a custom form of
// the XML layer gets a PatchForm<T> specialisation that says how to patch it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/xml.h"

namespace core::xml_patch {

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
};

struct Attribute {
  std::string name;
  Span whole;  // the name up to the closing quote
  Span value;  // between the quotes
  char quote = '"';
};

struct Element {
  std::string name;
  Span whole;      // "<" up to the end of the end tag (or of "/>")
  Span start_tag;  // "<" up to ">" (or "/>")
  Span content;    // between the tags; empty at start_tag.end when self-closed
  Span end_tag;    // empty at whole.end when self-closed
  bool self_closed = false;
  std::vector<Attribute> attributes;
  std::vector<Element> children;  // element children in order
  // Character data runs directly inside (text and CDATA sections): the first one, and the rest
  // in the rare element that has more (kept apart so that a plain element allocates nothing).
  std::size_t text_runs = 0;
  Span first_text;
  std::vector<Span> more_texts;
  const Element* parent = nullptr;

  const Attribute* FindAttribute(std::string_view attribute) const;  // the last of that name
};

// The bytes of a file and where its elements are.
// Elements point at their parents, so a source is moved, never copied.
class Source {
 public:
  Source() = default;  // no file: everything is rendered anew
  Source(Source&&) = default;
  Source& operator=(Source&&) = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // Locates every top-level element of well-formed text; an error names what could not be
  // followed and where.
  static Result<Source> Locate(std::string bytes);

  const std::string& bytes() const { return bytes_; }
  const std::vector<Element>& roots() const { return roots_; }
  std::string_view Text(Span span) const {
    return std::string_view(bytes_).substr(span.begin, span.size());
  }
  // The text of an attribute value as it stands.
  std::string_view Value(const Attribute& a) const { return Text(a.value); }
  // "\r\n" when the file's first line ends so, else "\n".
  std::string_view eol() const { return eol_; }
  // The file's indentation step (the first indented element line's leading white space less its
  // parent's), four blanks when it has none.
  std::string_view indent() const { return indent_; }
  // The white space in front of the element when it starts its line, else the indentation of the
  // line it is on.
  std::string_view LineIndent(const Element& e) const;
  // Whether only white space stands between the line start and the element.
  bool StartsLine(const Element& e) const;

 private:
  std::string bytes_;
  std::vector<Element> roots_;
  std::string eol_ = "\n";
  std::string indent_ = "    ";
};

// A located source together with the record as it was read from it: what a document keeps to
// patch its file later. Comparisons of the documents that hold it ignore it.
template <class T>
struct Origin {
  std::shared_ptr<const Source> source;  // null: nothing was read
  std::shared_ptr<const T> read;         // the record as read
  bool operator==(const Origin&) const { return true; }
};

enum class ValueKind { kText, kAttribute };

struct Options {
  // Every value the patch writes, by the path of its element ("global.email_to") and, for an
  // attribute, the attribute name; an error stops the patch.
  std::function<Status(std::string_view path, std::string_view attribute, std::string_view value,
                       ValueKind kind)>
      check;
  // Lines of newly rendered content that are left out, given with surrounding white space
  // trimmed (a writer's layout rule).
  std::function<bool(std::string_view line)> drop_line;
};

using Occurrences = std::vector<const Element*>;

// Edits against one source; later edits never undo earlier ones.
class Patch {
 public:
  explicit Patch(const Source& source, Options options = {});

  const Source& source() const { return source_; }
  const Options& options() const { return options_; }

  // The element's character data becomes the text (a self-closed element is opened up).
  void SetText(const Element& e, std::string_view text);
  // The attribute's value; a new attribute goes after `after` (null: right after the name).
  void SetAttribute(const Element& e, std::string_view name, std::string_view value,
                    const Attribute* after);
  void RemoveAttribute(const Attribute& a);
  // Removes the element; when it stands alone on its line, the line goes with it.
  void Remove(const Element& e);
  // Inserts an element rendered by `render` (given the prefix of its first line and the indent
  // step; '\n' between lines) into `parent` after its child `after` (null: at the start of its
  // content). Content the line filter leaves empty inserts nothing.
  using Render = std::function<Result<std::string>(const xml::WriteOptions& layout)>;
  Status Insert(const Element& parent, const Element* after, const Render& render);
  // The same in front of the element `before`.
  Status InsertBefore(const Element& before, const Render& render);

  bool empty() const { return edits_.empty() && inserts_.empty(); }
  // The patched bytes; an error when two edits would overlap.
  Result<std::string> Apply() const;

 private:
  struct Edit {
    std::size_t begin, end;
    std::string text;
    std::size_t seq;
  };
  struct Insertion {
    const Element* parent;
    std::size_t at;
    std::string text;  // lines joined by the file's line end, first line indented
    bool before;       // placed in front of a child (its text ends with a line end)
    std::size_t seq;
  };
  std::string ChildIndent(const Element& parent, const Element* near) const;
  Result<std::string> Lines(const Render& render, const std::string& prefix) const;
  void Add(std::size_t begin, std::size_t end, std::string text);

  const Source& source_;
  Options options_;
  std::vector<Edit> edits_;
  std::vector<Insertion> inserts_;
  std::size_t seq_ = 0;
};

// Reads every top-level element named `root` into `out`, merged as repeated elements are, in raw
// mode (the file's bytes as they stand). The first top-level element must have that name; other
// top-level elements are not read.
template <class T>
Status ReadRoots(const Source& source, std::string_view root, T& out);

// The bytes of a whole value rendered anew as the element `name`, in the layout given, with the
// options' line filter applied and a final line end.
template <class T>
Result<std::string> RenderWhole(std::string_view name, const T& value, const Options& options,
                                std::string_view indent = "    ", std::string_view eol = "\n");

// How a type with a custom form is patched: specialise with
//   static Status Apply(Patch& p, const Occurrences& parents, const Element* place,
//                       std::string_view name, std::string_view path, const T& old,
//                       const T& now);
// `parents` are the occurrences of the record holding the member, `place` the child of the last
// one after which a new element goes (null: at the start).
template <class T>
struct PatchForm;

// Turns the differences of `old` (as read from `occurrences`, all merged into one value) and
// `now` into edits. `path` names the element for the check.
template <class T>
Status PatchFields(Patch& p, const Occurrences& occurrences, std::string_view path, const T& old,
                   const T& now);

// Checks every value of a record that is about to be rendered.
template <class T>
Status CheckValues(const Options& options, std::string_view path, const T& value);

// --- List planning ---

// Numbers given to texts by value, by open addressing: lists run to tens of thousands of entries,
// where node-based maps spend their time on allocation and cache misses. The texts are viewed,
// not copied, so they must outlive the index.
class TextIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  explicit TextIndex(std::size_t expected = 0);
  // The number given to the text, npos when none.
  std::size_t Find(std::string_view text) const;
  // Gives the text `number` unless it has one; returns the number it has then.
  std::size_t Insert(std::string_view text, std::size_t number);
  std::size_t size() const { return entries_.size(); }

 private:
  std::size_t Slot(std::string_view text, std::uint64_t hash) const;
  void Grow();
  std::vector<std::uint64_t> slots_;  // hash tag << 32 | entry + 1; 0 when free
  std::vector<std::pair<std::string_view, std::size_t>> entries_;
};

// For each new entry: the old entry it keeps (in place or patched), or npos when it is inserted.
// Old entries no new entry keeps are removed.
struct ListPlan {
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::vector<std::size_t> old_of_new;
  std::vector<bool> in_place;  // per new entry: matched by value and kept where it is
};
// `old_keys` and `new_keys` identify entries by value.
ListPlan PlanList(const std::vector<std::string_view>& old_keys,
                  const std::vector<std::string_view>& new_keys);

// ===== Implementation of the templates =====


namespace detail {

using xml::detail::Role;

template <class T>
concept Described = xml::detail::Record<T>;
template <class T>
concept HasForm = requires { &PatchForm<T>::Apply; };

template <class T>
using FieldList = std::remove_cvref_t<decltype(xml::Fields<T>::list)>;
template <class T>
constexpr std::size_t kFieldCount = std::tuple_size_v<FieldList<T>>;

// Element and attribute name -> member index, for member-order placing.
struct NameIndex {
  std::unordered_map<std::string_view, std::size_t> children, attributes;
};

template <class T, std::size_t... I>
NameIndex MakeNameIndex(std::index_sequence<I...>) {
  NameIndex index;
  auto add = [&](const auto& f, std::size_t i) {
    if (f.role == Role::kChild || f.role == Role::kFlag) index.children.emplace(f.name, i);
    if (f.role == Role::kAttr) index.attributes.emplace(f.name, i);
  };
  (add(std::get<I>(xml::Fields<T>::list), I), ...);
  return index;
}

template <class T>
const NameIndex& NamesOf() {
  static const NameIndex index = MakeNameIndex<T>(std::make_index_sequence<kFieldCount<T>>{});
  return index;
}

// The child of `parent` after which a new element of member `index` goes: the last child of a
// member at or before it; null when none.
template <class T>
const Element* PlaceFor(const Element& parent, std::size_t index) {
  const auto& names = NamesOf<T>().children;
  const Element* place = nullptr;
  for (const Element& c : parent.children) {
    auto it = names.find(c.name);
    if (it != names.end() && it->second <= index) place = &c;
  }
  return place;
}

template <class T>
const Attribute* AttrPlaceFor(const Element& e, std::size_t index) {
  const auto& names = NamesOf<T>().attributes;
  const Attribute* place = nullptr;
  for (const Attribute& a : e.attributes) {
    auto it = names.find(a.name);
    if (it != names.end() && it->second < index) place = &a;
  }
  return place;
}

Occurrences ChildrenNamed(const Occurrences& parents, std::string_view name);
std::string JoinPath(std::string_view path, std::string_view name);

// The text a scalar member stands for in the file; nullopt when it is not written.
template <class M>
std::optional<std::string> WrittenText(const M& m, unsigned options) {
  std::string out;
  if (!xml::detail::TextOf(m, options, out)) return std::nullopt;
  return out;
}

inline Status CheckOne(const Options& o, std::string_view path, std::string_view attribute,
                       std::string_view value, ValueKind kind) {
  if (!o.check) return {};
  return o.check(path, attribute, value, kind);
}

template <class M>
Status CheckMember(const Options& o, std::string_view path, const M& m, unsigned options) {
  if constexpr (HasForm<M>) {
    return PatchForm<M>::Check(o, path, m);
  } else if constexpr (Described<M>) {
    return CheckValues(o, path, m);
  } else if constexpr (xml::detail::Scalar<M>) {
    auto text = WrittenText(m, options);
    return text ? CheckOne(o, path, {}, *text, ValueKind::kText) : Status{};
  } else if constexpr (xml::detail::IsOptional<M>::value) {
    if (!m) return {};
    return CheckMember(o, path, *m, options & ~xml::OmitEmpty);
  } else {
    static_assert(xml::detail::IsVector<M>::value, "member type without a patch rule");
    for (const auto& e : m) {
      if (auto s = CheckMember(o, path, e, options & ~xml::OmitEmpty); !s) return s;
    }
    return {};
  }
}

template <class T, std::size_t I>
Status CheckField(const Options& o, std::string_view path, const T& value) {
  const auto& f = std::get<I>(xml::Fields<T>::list);
  const auto& m = value.*(f.member);
  using F = std::remove_cvref_t<decltype(f)>;
  if constexpr (F::role == Role::kAttr) {
    auto text = WrittenText(m, f.options);
    return text ? CheckOne(o, path, f.name, *text, ValueKind::kAttribute) : Status{};
  } else if constexpr (F::role == Role::kCharData) {
    auto text = WrittenText(m, f.options);
    return text ? CheckOne(o, path, {}, *text, ValueKind::kText) : Status{};
  } else if constexpr (F::role == Role::kChild) {
    return CheckMember(o, JoinPath(path, f.name), m, f.options);
  } else {
    static_assert(F::role == Role::kFlag, "inner XML and kept content are not patched");
    return {};
  }
}

template <class T, std::size_t... I>
Status CheckAll(const Options& o, std::string_view path, const T& value,
                std::index_sequence<I...>) {
  Status s;
  ((s = CheckField<T, I>(o, path, value)) && ...);
  return s;
}

// Renders a member value as an element (or nothing), its values checked first.
template <class M>
Patch::Render Renderer(const Options& o, std::string path, std::string_view name, const M& value,
                       unsigned options) {
  return [&o, path = std::move(path), name, &value,
          options](const xml::WriteOptions& layout) -> Result<std::string> {
    if (auto s = CheckMember(o, path, value, options); !s) return std::unexpected(s.error());
    xml::Writer w(layout);
    if (auto s = xml::Put(w, name, value, options); !s) return std::unexpected(s.error());
    return w.Finish();
  };
}

// The key a list entry is matched by: its text, or its whole rendered form.
template <class E>
std::string KeyOf(std::string_view name, const E& e) {
  if constexpr (xml::detail::Scalar<E>) {
    std::string out;
    xml::detail::ScalarText(e, out);
    return out;
  } else {
    xml::WriteOptions raw;
    raw.indent.clear();
    raw.raw = true;
    auto text = xml::Encode(name, e, raw);
    return text ? std::move(*text) : std::string();
  }
}

// Patches one entry kept from `old` at element `e`.
template <class E>
Status PatchEntry(Patch& p, const Element& e, std::string_view path, const E& old, const E& now) {
  if (old == now) return {};
  if constexpr (Described<E>) {
    return PatchFields(p, Occurrences{&e}, path, old, now);
  } else {
    static_assert(xml::detail::Scalar<E>, "list entry without a patch rule");
    std::string text;
    xml::detail::ScalarText(now, text);
    if (auto s = CheckOne(p.options(), path, {}, text, ValueKind::kText); !s) return s;
    p.SetText(e, text);
    return {};
  }
}

}  // namespace detail

// Patches a list whose old entries stand at `elements` (one per entry of `old`). A new entry
// follows the kept entry before it, or precedes the first kept one; with none kept it goes into
// `parent` after the child `place()` gives. `render(entry)` gives a Patch::Render,
// `patch_one(element, old, new)` a Status.
template <class E, class PlaceFn, class RenderEntry, class PatchOne>
Status PatchList(Patch& p, const Occurrences& elements, const Element& parent,
                 PlaceFn place, std::string_view name, const std::vector<E>& old,
                 const std::vector<E>& now, RenderEntry render, PatchOne patch_one) {
  if (elements.size() != old.size())
    return Fail("xml patch: <{}>: {} entries read from {} elements", name, old.size(),
                elements.size());
  if (old == now) return {};
  // Texts are their own keys; records are keyed by their rendered form.
  std::vector<std::string> owned;
  std::vector<std::string_view> old_keys, new_keys;
  old_keys.reserve(old.size());
  new_keys.reserve(now.size());
  if constexpr (std::is_same_v<E, std::string>) {
    old_keys.assign(old.begin(), old.end());
    new_keys.assign(now.begin(), now.end());
  } else {
    owned.reserve(old.size() + now.size());
    for (const E& e : old) owned.push_back(detail::KeyOf(name, e));
    for (const E& e : now) owned.push_back(detail::KeyOf(name, e));
    old_keys.assign(owned.begin(), owned.begin() + static_cast<std::ptrdiff_t>(old.size()));
    new_keys.assign(owned.begin() + static_cast<std::ptrdiff_t>(old.size()), owned.end());
  }
  ListPlan plan = PlanList(old_keys, new_keys);
  std::vector<bool> used(old.size(), false);
  const Element* first_kept = nullptr;
  for (std::size_t j = 0; j < now.size(); ++j) {
    std::size_t i = plan.old_of_new[j];
    if (i == ListPlan::npos) continue;
    used[i] = true;
    if (!first_kept) first_kept = elements[i];
    if (!plan.in_place[j]) {
      if (auto s = patch_one(*elements[i], old[i], now[j]); !s) return s;
    }
  }
  for (std::size_t i = 0; i < old.size(); ++i) {
    if (!used[i]) p.Remove(*elements[i]);
  }
  const Element* anchor = nullptr;
  for (std::size_t j = 0; j < now.size(); ++j) {
    std::size_t i = plan.old_of_new[j];
    if (i != ListPlan::npos) {
      anchor = elements[i];
      continue;
    }
    Status s = anchor       ? p.Insert(*anchor->parent, anchor, render(now[j]))
               : first_kept ? p.InsertBefore(*first_kept, render(now[j]))
                            : p.Insert(parent, place(), render(now[j]));
    if (!s) return s;
  }
  return {};
}

namespace detail {

template <class T, std::size_t I>
Status PatchField(Patch& p, const Occurrences& occ, std::string_view path, const T& old,
                  const T& now) {
  const auto& f = std::get<I>(xml::Fields<T>::list);
  using F = std::remove_cvref_t<decltype(f)>;
  using M = typename F::Member;
  const M& o = old.*(f.member);
  const M& n = now.*(f.member);
  if (o == n) return {};
  const Options& opts = p.options();
  const Element& last = *occ.back();
  if constexpr (F::role == Role::kAttr) {
    auto text = WrittenText(n, f.options);
    const Element* holder = nullptr;
    for (auto it = occ.rbegin(); it != occ.rend() && !holder; ++it) {
      if ((*it)->FindAttribute(f.name)) holder = *it;
    }
    if (!text) {
      for (const Element* e : occ) {
        for (const Attribute& a : e->attributes) {
          if (a.name == f.name) p.RemoveAttribute(a);
        }
      }
      return {};
    }
    if (auto s = CheckOne(opts, path, f.name, *text, ValueKind::kAttribute); !s) return s;
    if (holder) {
      p.SetAttribute(*holder, f.name, *text, nullptr);
    } else {
      p.SetAttribute(last, f.name, *text, AttrPlaceFor<T>(last, I));
    }
    return {};
  } else if constexpr (F::role == Role::kCharData) {
    auto text = WrittenText(n, f.options);
    std::string value = text ? *text : std::string();
    if (auto s = CheckOne(opts, path, {}, value, ValueKind::kText); !s) return s;
    p.SetText(last, value);
    return {};
  } else if constexpr (F::role == Role::kFlag) {
    Occurrences kids = ChildrenNamed(occ, f.name);
    if (!n) {
      for (const Element* k : kids) p.Remove(*k);
      return {};
    }
    if (!kids.empty()) return {};
    bool self_close = (f.options & xml::SelfClose) != 0;
    std::string_view name = f.name;
    return p.Insert(last, PlaceFor<T>(last, I),
                    [name, self_close](const xml::WriteOptions& layout) -> Result<std::string> {
                      xml::Writer w(layout);
                      w.Open(name);
                      w.Close(self_close);
                      return w.Finish();
                    });
  } else {
    static_assert(F::role == Role::kChild, "inner XML and kept content are not patched");
    std::string sub = JoinPath(path, f.name);
    Occurrences kids = ChildrenNamed(occ, f.name);
    // Found only when something is to be inserted: it walks every child of the parent.
    auto place = [&last] { return PlaceFor<T>(last, I); };
    if constexpr (HasForm<M>) {
      return PatchForm<M>::Apply(p, occ, place(), f.name, sub, o, n);
    } else if constexpr (xml::detail::Scalar<M>) {
      auto text = WrittenText(n, f.options);
      if (!text) {
        for (const Element* k : kids) p.Remove(*k);
        return {};
      }
      if (kids.empty()) return p.Insert(last, place(), Renderer(opts, sub, f.name, n, f.options));
      if (auto s = CheckOne(opts, sub, {}, *text, ValueKind::kText); !s) return s;
      p.SetText(*kids.back(), *text);
      return {};
    } else if constexpr (Described<M>) {
      if (kids.empty()) return p.Insert(last, place(), Renderer(opts, sub, f.name, n, f.options));
      return PatchFields(p, kids, sub, o, n);
    } else if constexpr (xml::detail::IsOptional<M>::value) {
      using V = typename M::value_type;
      if (!n) {
        for (const Element* k : kids) p.Remove(*k);
        return {};
      }
      if (kids.empty() || !o) return p.Insert(last, place(), Renderer(opts, sub, f.name, n, 0));
      if constexpr (HasForm<V>) {
        return PatchForm<V>::Apply(p, occ, place(), f.name, sub, *o, *n);
      } else if constexpr (Described<V>) {
        return PatchFields(p, kids, sub, *o, *n);
      } else {
        static_assert(xml::detail::Scalar<V>, "optional member without a patch rule");
        std::string text;
        xml::detail::ScalarText(*n, text);
        if (auto s = CheckOne(opts, sub, {}, text, ValueKind::kText); !s) return s;
        p.SetText(*kids.back(), text);
        return {};
      }
    } else {
      static_assert(xml::detail::IsVector<M>::value, "member type without a patch rule");
      using E = typename M::value_type;
      unsigned entry_options = f.options & ~xml::OmitEmpty;
      return PatchList(
          p, kids, last, place, f.name, o, n,
          [&opts, &sub, name = f.name, entry_options](const E& e) {
            return Renderer(opts, sub, name, e, entry_options);
          },
          [&p, &sub](const Element& e, const E& before, const E& after) {
            return PatchEntry(p, e, sub, before, after);
          });
    }
  }
}

template <class T, std::size_t... I>
Status PatchAll(Patch& p, const Occurrences& occ, std::string_view path, const T& old,
                const T& now, std::index_sequence<I...>) {
  Status s;
  ((s = PatchField<T, I>(p, occ, path, old, now)) && ...);
  return s;
}

std::string RenderLines(std::string_view text, const Options& options, std::string_view eol,
                        bool final_eol);

}  // namespace detail

template <class T>
Status PatchFields(Patch& p, const Occurrences& occurrences, std::string_view path, const T& old,
                   const T& now) {
  if (occurrences.empty()) return Fail("xml patch: {}: no element to patch", path);
  return detail::PatchAll(p, occurrences, path, old, now,
                          std::make_index_sequence<detail::kFieldCount<T>>{});
}

template <class T>
Status CheckValues(const Options& options, std::string_view path, const T& value) {
  return detail::CheckAll(options, path, value,
                          std::make_index_sequence<detail::kFieldCount<T>>{});
}

template <class T>
Status ReadRoots(const Source& source, std::string_view root, T& out) {
  if (source.roots().empty()) return Fail("xml: no element found");
  if (source.roots().front().name != root)
    return Fail("xml: expected element <{}> but found <{}>", root, source.roots().front().name);
  xml::ReadOptions raw;
  raw.raw = true;
  for (const Element& e : source.roots()) {
    if (e.name != root) continue;
    if (auto s = xml::Decode(source.Text(e.whole), root, out, raw); !s) return s;
  }
  return {};
}

template <class T>
Result<std::string> RenderWhole(std::string_view name, const T& value, const Options& options,
                                std::string_view indent, std::string_view eol) {
  if (auto s = detail::CheckMember(options, "", value, 0); !s) return std::unexpected(s.error());
  xml::WriteOptions layout;
  layout.indent = std::string(indent);
  layout.raw = true;
  xml::Writer w(layout);
  if (auto s = xml::Put(w, name, value); !s) return std::unexpected(s.error());
  auto text = w.Finish();
  if (!text) return text;
  return detail::RenderLines(*text, options, eol, true);
}

}  // namespace core::xml_patch
