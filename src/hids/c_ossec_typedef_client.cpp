/*
 * Reads, writes and patches a client section that has two layouts, Client42 and Client43. Reading
 * fills both from the same element and leaves Is43 as it was; writing, patching and checking then
 * follow the layout that Is43 selects. If that layout is absent, writing and checking succeed
 * without doing anything, while patching removes the section's existing elements.
 */
#include "hids/c_ossec_typedef_client.h"

namespace core::xml {

using c_ossec_typedef::TConfigClient;

Status Codec<TConfigClient>::Read(const Node& element, TConfigClient& value) {
  // Both layouts see the element, so a check of either finds what the file holds.
  if (!value.Client42) value.Client42.emplace();
  if (auto s = BindFields(element, *value.Client42); !s) return s;
  if (!value.Client43) value.Client43.emplace();
  return BindFields(element, *value.Client43);
}

Status Codec<TConfigClient>::Write(Writer& w, std::string_view name, const TConfigClient& value) {
  if (value.Is43) return value.Client43 ? PutFields(w, name, *value.Client43) : Status{};
  return value.Client42 ? PutFields(w, name, *value.Client42) : Status{};
}

}  // namespace core::xml

namespace core::xml_patch {

using T = c_ossec_typedef::TConfigClient;

namespace {

template <class L>
Status PatchLayout(Patch& p, const Occurrences& kids, std::string_view path,
                   const std::optional<L>& old, const std::optional<L>& now) {
  // An absent layout means the section is gone, so every occurrence is removed, not just the last.
  if (!now) {
    for (const Element* k : kids) p.Remove(*k);
    return {};
  }
  // With no old layout, a default-built one stands in, as PatchFields needs two values to compare.
  return PatchFields(p, kids, path, old ? *old : L{}, *now);
}

}  // namespace

Status PatchForm<T>::Apply(Patch& p, const Occurrences& parents, const Element* place,
                           std::string_view name, std::string_view path, const T& old,
                           const T& now) {
  Occurrences kids = detail::ChildrenNamed(parents, name);
  if (kids.empty())
    return p.Insert(*parents.back(), place,
                    detail::Renderer(p.options(), std::string(path), name, now, 0));
  if (!now.Is43) return PatchLayout(p, kids, path, old.Client42, now.Client42);
  if (auto s = PatchLayout(p, kids, path, old.Client43, now.Client43); !s) return s;
  bool had_server = old.Client43 && old.Client43->Server;
  bool has_server = now.Client43 && now.Client43->Server;
  // When a server block first appears, the flat address elements go, so the file does not name the
  // server in both forms.
  if (has_server && !had_server) {
    for (const Element* k : kids) {
      for (const Element& c : k->children) {
        if (c.name == "server-ip" || c.name == "server-hostname") p.Remove(c);
      }
    }
  }
  return {};
}

Status PatchForm<T>::Check(const Options& options, std::string_view path, const T& value) {
  if (value.Is43) return value.Client43 ? CheckValues(options, path, *value.Client43) : Status{};
  return value.Client42 ? CheckValues(options, path, *value.Client42) : Status{};
}

}  // namespace core::xml_patch
