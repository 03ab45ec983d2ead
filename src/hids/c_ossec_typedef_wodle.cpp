/*
 * Reads, writes, patches and checks wodle elements by running one generic step per module kind;
 * EachKind pairs each kind's name with the TConfigWodle list that holds it. Read puts an element
 * into the list its name attribute selects. Write goes list by list, so modules of different kinds
 * lose their relative file order, while Apply matches each list against the existing elements of
 * its kind. Write and Apply both render entries through PutWodle, and the first failure ends the
 * walk and is returned.
 */
#include "hids/c_ossec_typedef_wodle.h"

namespace {

using c_ossec_typedef::TConfigWodle;

// Calls f(kind name, list member) for every kind, in the order they are written.
template <class F>
core::Status EachKind(F&& f) {
  // Each link overwrites s and the chain stops at the first failure, so s ends as that error or as
  // the last kind's success. A kind not listed here is neither read, written, patched nor checked.
  core::Status s;
  (void)((s = f("agent-key-polling", &TConfigWodle::WodleAgentKeyPolling)) &&
         (s = f("aws-s3", &TConfigWodle::WodleAWSS3)) &&
         (s = f("azure-logs", &TConfigWodle::WodleAzureLogs)) &&
         (s = f("cis-cat", &TConfigWodle::WodleCISCAT)) &&
         (s = f("command", &TConfigWodle::WodleCommand)) &&
         (s = f("docker-listener", &TConfigWodle::WodleDockerListener)) &&
         (s = f("open-scap", &TConfigWodle::WodleOscap)) &&
         (s = f("osquery", &TConfigWodle::WodleOSQuery)) &&
         (s = f("syscollector", &TConfigWodle::WodleSysCollector)) &&
         (s = f("vulnerability-detector", &TConfigWodle::WodleVulnerabilityDetector)));
  return s;
}

constexpr std::string_view kKeyPolling = "agent-key-polling";

// The agent-key-polling record has no name member: its name is given on writing.
template <class E>
core::Status PutWodle(core::xml::Writer& w, std::string_view kind, const E& entry) {
  if (kind == kKeyPolling) return core::xml::PutFields(w, "wodle", entry, {{"name", std::string(kKeyPolling)}});
  // Here the attribute comes from the entry's own Name, so a command entry whose Name is not
  // "command" will not be read back into its list.
  return core::xml::PutFields(w, "wodle", entry);
}

}  // namespace

namespace core::xml {

Status Codec<TConfigWodle>::Read(const Node& element, TConfigWodle& value) {
  auto name = element.AttributeValue("name");
  // Set before the kind is looked up, so an unknown name such as "foo" is kept here while the
  // lists stay as they were.
  value.Name = name ? std::string(*name) : std::string();
  if (!name) return {};
  return EachKind([&](std::string_view kind, auto member) -> Status {
    if (kind != *name) return {};
    auto& list = value.*member;
    list.emplace_back();
    Status s = BindFields(element, list.back());
    // Drops the half-filled entry, so a failed read leaves the list at its former length.
    if (!s) list.pop_back();
    return s;
  });
}

Status Codec<TConfigWodle>::Write(Writer& w, std::string_view, const TConfigWodle& value) {
  return EachKind([&](std::string_view kind, auto member) -> Status {
    for (const auto& entry : value.*member) {
      if (auto s = PutWodle(w, kind, entry); !s) return s;
    }
    return {};
  });
}

}  // namespace core::xml

namespace core::xml_patch {

using T = TConfigWodle;

Status PatchForm<T>::Apply(Patch& p, const Occurrences& parents, const Element* place,
                           std::string_view name, std::string_view path, const T& old,
                           const T& now) {
  const Source& src = p.source();
  Occurrences all = detail::ChildrenNamed(parents, name);
  return EachKind([&](std::string_view kind, auto member) -> Status {
    using E = typename std::remove_cvref_t<decltype(old.*member)>::value_type;
    // Old entries are paired with elements of their own kind only; counting other kinds' elements
    // too would shift the pairing.
    Occurrences mine;
    for (const Element* e : all) {
      const Attribute* a = e->FindAttribute("name");
      if (a && src.Value(*a) == kind) mine.push_back(e);
    }
    const Options& o = p.options();
    // Path "wodle" and kind "command" give "wodle.command", the same form Check builds.
    std::string sub = fmt::format("{}.{}", path, kind);
    return PatchList(
        p, mine, *parents.back(), [place] { return place; }, name, old.*member, now.*member,
        [&o, &sub, kind](const E& e) -> Patch::Render {
          // This closure refers to sub and e, so it may run only while both are alive. Values are
          // checked before any text is made.
          return [&o, &sub, kind, &e](const xml::WriteOptions& layout) -> Result<std::string> {
            if (auto s = CheckValues(o, sub, e); !s) return std::unexpected(s.error());
            xml::Writer w(layout);
            if (auto s = PutWodle(w, kind, e); !s) return std::unexpected(s.error());
            return w.Finish();
          };
        },
        [&p, &sub](const Element& e, const E& before, const E& after) {
          return detail::PatchEntry(p, e, sub, before, after);
        });
  });
}

Status PatchForm<T>::Check(const Options& options, std::string_view path, const T& value) {
  return EachKind([&](std::string_view kind, auto member) -> Status {
    std::string sub = fmt::format("{}.{}", path, kind);
    for (const auto& entry : value.*member) {
      if (auto s = CheckValues(options, sub, entry); !s) return s;
    }
    return {};
  });
}

}  // namespace core::xml_patch
