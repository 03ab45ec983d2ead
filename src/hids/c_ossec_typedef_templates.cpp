/*
 * Reads section templates from files and merges active responses into a template. The sca and
 * vulnerability-detector readers share one XML helper that differs only by root name, while the
 * active-response document is JSON. Read and decode failures go back to the caller as a status.
 */
#include "hids/c_ossec_typedef_templates.h"

#include "core/wu_file.h"
#include "core/xml.h"
#include "hids/c_ossec_typedef_compare.h"

namespace c_ossec_typedef {

namespace {

template <class T>
core::Status SectionFromFile(T& receiver, std::string_view root, const std::string& path) {
  auto text = wu_file::FileReadBytes(path);
  if (!text) return std::unexpected(text.error());
  core::xml::ReadOptions raw;
  raw.raw = true;
  return core::xml::Decode(*text, root, receiver, raw);
}

}  // namespace

void TTemplateAR::AddAR(const TConfigActiveResponse& r) {
  for (TConfigActiveResponse& e : ActiveResponses) {
    if (IsEqual(e, r)) return;
    if (e.MatchKey == r.MatchKey || IsSameCommandAndRules(e, r)) {
      // Only the first match is replaced, in place, so the entry keeps its position and later
      // matches remain.
      e = r;
      return;
    }
  }
  ActiveResponses.push_back(r);
}

core::Status TTemplateARs::FromFile(const std::string& path) {
  auto text = wu_file::FileReadBytes(path);
  if (!text) return std::unexpected(text.error());
  // Decoding into a local list and moving it over only on success protects the current templates
  // from a half-read document.
  std::vector<TTemplateAR> decoded;
  if (auto s = core::json::Read(*text, decoded); !s) return s;
  Templates = std::move(decoded);
  return {};
}

core::Status FromFile(TConfigSca& receiver, const std::string& path) {
  return SectionFromFile(receiver, "sca", path);
}

core::Status FromFile(TConfigVulnerabilityDetector& receiver, const std::string& path) {
  return SectionFromFile(receiver, "vulnerability-detector", path);
}

}  // namespace c_ossec_typedef
