/*
 * Gives the database output section its rule that an empty host name means no section, applied
 * alike to full writes, to patches of an existing document and to value checks.
 */
#include "hids/c_ossec_typedef_manager.h"

namespace core::xml {

using c_ossec_typedef::TConfigDatabaseOutput;

Status Codec<TConfigDatabaseOutput>::Read(const Node& element, TConfigDatabaseOutput& value) {
  return BindFields(element, value);
}

Status Codec<TConfigDatabaseOutput>::Write(Writer& w, std::string_view name,
                                           const TConfigDatabaseOutput& value) {
  if (value.Hostname.empty()) return {};
  return PutFields(w, name, value);
}

}  // namespace core::xml

namespace core::xml_patch {

using T = c_ossec_typedef::TConfigDatabaseOutput;

Status PatchForm<T>::Apply(Patch& p, const Occurrences& parents, const Element* place,
                           std::string_view name, std::string_view path, const T& old,
                           const T& now) {
  Occurrences kids = detail::ChildrenNamed(parents, name);
  // With no section present yet, the new one goes under the last parent, so parents must hold at
  // least one element here.
  if (kids.empty())
    return p.Insert(*parents.back(), place, detail::Renderer(p.options(), std::string(path), name, now, 0));
  // Without a host name the section is not written at all.
  if (now.Hostname.empty()) {
    for (const Element* k : kids) p.Remove(*k);
    return {};
  }
  return PatchFields(p, kids, path, old, now);
}

Status PatchForm<T>::Check(const Options& options, std::string_view path, const T& value) {
  // Nothing is written for a value without a host name, so its other members go unchecked.
  if (value.Hostname.empty()) return {};
  return CheckValues(options, path, value);
}

}  // namespace core::xml_patch
