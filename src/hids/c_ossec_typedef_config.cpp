/*
 * Loads the configuration document, turns it back into bytes and writes it when those bytes differ
 * from what was read. FromFile keeps the located source and a snapshot of the record in Origin;
 * Render compares the current record with that snapshot and patches the source, or renders
 * everything when there is no origin. ToFile builds on Render and SameAsRead. Values set by the
 * writer go through CheckDialect, which the shared patch options carry.
 */
#include "hids/c_ossec_typedef_config.h"

#include <memory>

#include "core/files.h"
#include "core/wu_file.h"

namespace c_ossec_typedef {

namespace xp = core::xml_patch;

namespace {

constexpr std::string_view kRoot = "ossec_config";

// Sections the writer's layout leaves out when they are empty.
constexpr std::string_view kDroppedWhenEmpty[] = {
    "<active-response></active-response>", "<alerts></alerts>",
    "<email_alerts></email_alerts>",       "<labels></labels>",
    "<logging></logging>",                 "<policies></policies>",
    "<rootcheck></rootcheck>",             "<socket></socket>",
    "<syscheck></syscheck>",               "<global></global>",
    "<rules></rules>"};

}  // namespace

core::Status CheckDialect(std::string_view path, std::string_view attribute, std::string_view value,
                          xp::ValueKind kind) {
  // The section is the path's first element, the field the rest of it.
  auto dot = path.find('.');
  // Without a dot, substr takes the whole path as section and the field stays empty. For
  // "global.email_to" the section is "global" and the field "email_to".
  std::string_view section = path.substr(0, dot);
  std::string field(dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1));
  // An attribute extends the field: path "a.b" with attribute "c" gives section "a" and field
  // "b.c", while path "a" alone gives just "c".
  if (!attribute.empty()) field = field.empty() ? std::string(attribute) : fmt::format("{}.{}", field, attribute);
  core::Status s = kind == xp::ValueKind::kText
                       ? core::xml::CheckDialectText(section, field, value)
                       : core::xml::CheckDialectAttribute(section, field, value);
  if (s) return s;
  if (attribute.empty()) return core::Fail("value not allowed in ossec.conf: {}", path);
  return core::Fail("value not allowed in ossec.conf: {}.{}", path, attribute);
}

const xp::Options& ConfigPatchOptions() {
  // Built once on first use and kept until the program ends, so callers may hold the reference.
  static const xp::Options options = [] {
    xp::Options o;
    o.check = CheckDialect;
    o.drop_line = [](std::string_view line) {
      for (std::string_view d : kDroppedWhenEmpty) {
        // The whole line must match, so an element with an attribute or any content is kept.
        if (line == d) return true;
      }
      return false;
    };
    return o;
  }();
  return options;
}

core::Status TConfig::FromFile(const std::string& path) {
  auto bytes = wu_file::FileReadBytes(path);
  if (!bytes) return std::unexpected(bytes.error());
  auto located = xp::Source::Locate(std::move(*bytes));
  if (!located) return std::unexpected(located.error());
  // Everything is read into a separate record, so an early return leaves the receiver untouched.
  TConfig fresh;
  if (auto s = xp::ReadRoots(*located, kRoot, fresh); !s) return s;
  // The snapshot is copied before Origin is filled, so it holds only the values and no reference
  // to the source.
  auto read = std::make_shared<const TConfig>(fresh);
  fresh.Origin.source = std::make_shared<const xp::Source>(std::move(*located));
  fresh.Origin.read = std::move(read);
  *this = std::move(fresh);
  return {};
}

core::Result<std::string> TConfig::Render() const {
  const xp::Options& options = ConfigPatchOptions();
  if (!Origin.source || !Origin.read) return xp::RenderWhole(kRoot, *this, options);
  xp::Patch patch(*Origin.source, options);
  xp::Occurrences blocks;
  for (const xp::Element& e : Origin.source->roots()) {
    if (e.name == kRoot) blocks.push_back(&e);
  }
  // Passes the old and the current record for all root blocks together, since one section may be
  // spread over several of them.
  if (auto s = xp::PatchFields(patch, blocks, "", *Origin.read, *this); !s)
    return std::unexpected(s.error());
  return patch.Apply();
}

bool TConfig::SameAsRead(std::string_view bytes) const {
  // Without a source this is false, so a document that was never read is always written.
  return Origin.source && bytes == Origin.source->bytes();
}

core::Status TConfig::ToFile(const std::string& path) const {
  auto bytes = Render();
  if (!bytes) return std::unexpected(bytes.error());
  if (SameAsRead(*bytes)) return {};
  return core::SafeWriteFile(path, *bytes, 0640);
}

// Stops at the first non-empty key. Bucket keys are checked apart from those of their wodle, as
// either level can carry its own.
bool TConfig::HoldsSecret() const {
  if (DatabaseOutput && !DatabaseOutput->Password.empty()) return true;
  for (const auto& i : Integrations) {
    if (!i.APIKey.empty()) return true;
  }
  for (const auto& w : Wodle.WodleAWSS3) {
    if (!w.AccessKey.empty() || !w.SecretKey.empty()) return true;
    for (const auto& b : w.Bucket) {
      if (!b.AccessKey.empty() || !b.SecretKey.empty()) return true;
    }
  }
  for (const auto& w : Wodle.WodleAzureLogs) {
    if (!w.LogAnalytics.ApplicationKey.empty() || !w.Graph.ApplicationKey.empty() ||
        !w.Storage.AccountKey.empty())
      return true;
  }
  return false;
}

}  // namespace c_ossec_typedef
