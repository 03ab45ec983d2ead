// Small builders the section checks use: the aws-s3 wodle's settings from the product settings,
// and an sca section aligned with its template (plus the host's CIS policy on Red Hat/CentOS).
#pragma once

#include <string>

#include "hids/c_ossec_typedef_monitoring.h"
#include "hids/c_ossec_typedef_wodle.h"
#include "sysinfo/system.h"

namespace c_ossec {

struct awsS3Config {
  std::string Interval;
  std::string RunOnStart;
  std::string SkipOnError;
  std::string OnlyLogsAfter;
  std::string Regions;
  std::string DiscardField;
  std::string DiscardRegex;
  bool DiscardEnabled = false;
};

// Read on every call; keys and credentials of the wodle are never touched or logged here.
awsS3Config awsS3ConfigFromState();
void applyAwsS3WodleSettings(c_ossec_typedef::TConfigWodleAWSS3& wodle,
                             c_ossec_typedef::TConfigWodleAWSS3Bucket& bucket);

// Takes the template's four values and appends the wanted policies the live list lacks; `os` is
// the inventory's OS record (null: no CIS policy). Sets `changed`, never clears it.
void configScaApplyTemplate(bool& changed, c_ossec_typedef::TConfigSca& live,
                            const c_ossec_typedef::TConfigSca& tmpl, const sysinfo::system::OS* os);

}  // namespace c_ossec
