/*
 * Loads the override document into a Rules value and answers lookups by file name and decoder
 * name. New runs FromFile and then BuildMaps, and the lookups search only the maps, not the lists.
 * The maps hold raw pointers into ByFile, ByDecoder and ByRule, so BuildMaps must run again after
 * a change that adds, removes or reallocates elements there.
 */
#include "documents/rulesuser.h"

#include "core/files.h"

namespace documents::rulesuser {

// Copied maps would still point into the other object's vectors, so only the lists are copied. A
// list added to Rules must be added here too, or copies lose it.
Rules::Rules(const Rules& other)
    : Syslog(other.Syslog),
      Glacier(other.Glacier),
      Engine(other.Engine),
      RBL(other.RBL),
      AR(other.AR),
      AlertsOutput(other.AlertsOutput),
      ByFile(other.ByFile),
      ByDecoder(other.ByDecoder),
      ByRule(other.ByRule),
      ByRuleFile(other.ByRuleFile) {
  BuildMaps();
}

Rules& Rules::operator=(const Rules& other) {
  // The temporary's maps stay valid because move assignment hands over the vector buffers they
  // point into.
  if (this != &other) *this = Rules(other);
  return *this;
}

core::Status Rules::FromFile(const std::string& path) {
  auto text = core::ReadFile(path);
  if (!text) return std::unexpected(text.error());
  if (!core::json::Read(*text, *this)) return std::unexpected(OpaqueJsonError(path, *text));
  // A response bound to rule ids fires on those rules whatever their level.
  static const std::string kAnyLevel = "0";
  for (ActiveResponse& ar : AR)
    if (!ar.RuleIDs.empty() && ar.Level != kAnyLevel) ar.Level = kAnyLevel;
  return {};
}

void Rules::BuildMaps() {
  mFile.clear();
  mDecoder.clear();
  mRule.clear();
  for (ModByFile& f : ByFile) mFile.insert_or_assign(f.Filename, &f);
  for (ModByDecoder& d : ByDecoder) mDecoder.insert_or_assign(d.Decoder, &d);
  for (WAF_HIDS& r : ByRule) {
    if (r.SettingType.size() != 1) continue;
    std::string host;
    if (r.SettingType == "G") {
      host = "_global";
    } else if (r.SettingType == "V") {
      // A "V" entry without a host shares the "_global" key, so it replaces an earlier "G" entry
      // of the same rule id.
      host = r.Vhost.empty() ? "_global" : r.Vhost;
    } else {
      continue;
    }
    mRule[host].insert_or_assign(r.RuleId, &r);
  }
}

Found Rules::IsFileEnabled(std::string_view name) const {
  auto it = mFile.find(std::string(name));
  // Both flags are false here; exists tells an unlisted file from one switched off.
  if (it == mFile.end()) return {};
  return {it->second->Enabled, true};
}

Found Rules::IsDecoderEnabled(std::string_view name) const {
  auto it = mDecoder.find(std::string(name));
  if (it == mDecoder.end()) return {};
  return {it->second->Enabled, true};
}

std::vector<WAF_HIDS> GetById(const std::vector<WAF_HIDS>& list, std::string_view rule_id) {
  std::vector<WAF_HIDS> out;
  for (const WAF_HIDS& r : list)
    if (r.RuleId == rule_id && r.SettingType == "G") out.push_back(r);
  return out;
}

WithError<Rules> New(const std::string& path) {
  WithError<Rules> out;
  if (auto read = out.Value.FromFile(path); !read) out.Err = read.error();
  out.Value.BuildMaps();
  return out;
}

}  // namespace documents::rulesuser
