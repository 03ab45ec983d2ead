// The manager's modules (wodles): syscollector from the shipped template, the aws-s3 module from
// the settings and the CloudTrail bucket path list, open-scap switched by distribution and
// setting.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "hids/c_ossec_steps.h"
#include "hids/c_ossec_typedef_config.h"

namespace c_ossec {

inline constexpr const char* kWodleTemplate = "/var/quv/data/templates/template.ossec.wodle.xml";

// One bucket of the path list: the path behind its "AWSLogs" folder and the role to assume.
struct TBucketWodleTransport {
  std::string Path;
  std::string IamARN;
  bool operator==(const TBucketWodleTransport&) const = default;
};
using TBucketMap = std::map<std::string, TBucketWodleTransport>;

// Bucket name -> transport from the path list's lines; lines the list's parser does not take are
// skipped, and a later line for a name wins.
TBucketMap BucketWodleMap(const std::vector<std::string>& lines);

// The bytes a syscollector wodle is compared by: one writer for both sides, so the file's layout
// and content the record does not model never count.
core::Result<std::string> SyscollectorBytes(const c_ossec_typedef::TConfigWodleSysCollector& wodle);

}  // namespace c_ossec
