// The vulnerability report configuration: record types carried in group and agent records; no
// operation of these programs reads or fills them.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "core/json.h"

namespace documents::vulnconf {

struct ConfRule {
  std::string OsName;
  std::string OsVersion;
  double MinCVSS = 0;
  bool IgnoreUnfixed = false;
  bool IgnoreUnscored = false;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("osname", &ConfRule::OsName), Field("osversion", &ConfRule::OsVersion),
                      Field("mincvss", &ConfRule::MinCVSS),
                      Field("ignoreunfixed", &ConfRule::IgnoreUnfixed),
                      Field("ignoreunscored", &ConfRule::IgnoreUnscored)};
  }
  bool operator==(const ConfRule&) const = default;
};

struct Conf {
  ConfRule Global;
  bool EOL = false;
  std::vector<ConfRule> OSRules;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("global", &Conf::Global), Field("eol", &Conf::EOL),
                      Field("osrules", &Conf::OSRules)};
  }
  bool operator==(const Conf&) const = default;
};

}  // namespace documents::vulnconf
