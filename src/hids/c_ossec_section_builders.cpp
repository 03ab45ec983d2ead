/*
 * Turns product settings into aws-s3 wodle values and brings an sca section into line with its
 * template. The aws-s3 path runs from the settings through one plain struct into the caller's
 * wodle and bucket, overwriting the fields it covers. The sca path edits the live section only
 * where it differs and reports that through `changed`.
 */
#include "hids/c_ossec_section_builders.h"

#include <algorithm>

#include "core/quv_config.h"
#include "core/text.h"

namespace c_ossec {

namespace {

// An empty setting counts as absent, so blanking it brings the default back; a value of only
// spaces is not empty and passes through.
std::string SettingOr(std::string_view name, std::string_view fallback) {
  std::string value = quv_config::QUVConfig().Get(name);
  return value.empty() ? std::string(fallback) : value;
}

}  // namespace

awsS3Config awsS3ConfigFromState() {
  awsS3Config c;
  c.Interval = SettingOr("HIDS_AWS_S3_MODULE_INTERVAL", "10m");
  c.RunOnStart = SettingOr("HIDS_AWS_S3_MODULE_RUN_ON_START", "yes");
  c.SkipOnError = SettingOr("HIDS_AWS_S3_MODULE_SKIP_ON_ERROR", "yes");
  c.OnlyLogsAfter = SettingOr("HIDS_AWS_S3_MODULE_ONLY_LOGS_AFTER", "");
  c.Regions = SettingOr("HIDS_AWS_S3_MODULE_REGIONS", "");
  c.DiscardField = SettingOr("HIDS_AWS_S3_MODULE_DISCARD_FIELD", "userIdentity.invokedBy");
  c.DiscardRegex = SettingOr("HIDS_AWS_S3_MODULE_DISCARD_REGEX", "AWS Internal");
  // Has no default: anything but exactly "yes" or "on" leaves the filter off.
  const std::string enabled = quv_config::QUVConfig().Get("HIDS_AWS_S3_MODULE_DISCARD_ENABLED");
  c.DiscardEnabled = enabled == "yes" || enabled == "on";
  return c;
}

void applyAwsS3WodleSettings(c_ossec_typedef::TConfigWodleAWSS3& wodle,
                             c_ossec_typedef::TConfigWodleAWSS3Bucket& bucket) {
  const awsS3Config c = awsS3ConfigFromState();
  wodle.Interval = c.Interval;
  wodle.RunOnStart = c.RunOnStart;
  wodle.SkipOnError = c.SkipOnError;
  bucket.OnlyLogsAfter = c.OnlyLogsAfter;
  bucket.Regions = c.Regions;
  // Cleared first so that repeated calls leave at most one filter. A field or regex of only
  // spaces, which SettingOr lets through, gives none.
  bucket.DiscardRegex.clear();
  if (c.DiscardEnabled && !core::TrimSpace(c.DiscardField).empty() && !core::TrimSpace(c.DiscardRegex).empty())
    bucket.DiscardRegex.push_back({c.DiscardField, c.DiscardRegex});
}

void configScaApplyTemplate(bool& changed, c_ossec_typedef::TConfigSca& live,
                            const c_ossec_typedef::TConfigSca& tmpl, const sysinfo::system::OS* os) {
  for (auto member : {&c_ossec_typedef::TConfigSca::Enabled, &c_ossec_typedef::TConfigSca::ScanOnStart,
                      &c_ossec_typedef::TConfigSca::Interval, &c_ossec_typedef::TConfigSca::SkipNFS}) {
    if (live.*member == tmpl.*member) continue;
    live.*member = tmpl.*member;
    changed = true;
  }
  // A copy, so the CIS policy is not added to the template. CentOS 7 gives "cis_rhel7_linux.yml";
  // version 8 adds nothing.
  std::vector<std::string> wanted = tmpl.Policies.Policy;
  if (os != nullptr && (os->Distro == "redhat" || os->Distro == "centos") &&
      (os->VersionMajor == "7" || os->VersionMajor == "6" || os->VersionMajor == "5"))
    wanted.push_back("cis_rhel" + os->VersionMajor + "_linux.yml");
  auto& have = live.Policies.Policy;
  // Live policies outside the wanted list stay. A name wanted twice is added once, because `have`
  // grows during the loop.
  for (const auto& policy : wanted) {
    if (std::find(have.begin(), have.end(), policy) != have.end()) continue;
    have.push_back(policy);
    changed = true;
  }
}

}  // namespace c_ossec
