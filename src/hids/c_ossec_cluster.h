// The manager's cluster section and its two services: on or off by the settings, the services
// brought in line on every run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/exec.h"
#include "hids/c_ossec_auth.h"

namespace c_ossec {

inline constexpr const char* kClusterTemplate = "/var/quv/data/templates/template.ossec.clusterd.xml";
inline constexpr const char* kClusterUnit = "wu-cluster";
inline constexpr const char* kRelayUnit = "wu-relayd";

struct TClusterPlan {
  bool on = false;
  // The section ossec.conf is to hold; none: no section.
  std::optional<c_ossec_typedef::TConfigCluster> section;
  bool changed = false;                 // the document's section differs from `section`
  std::vector<exec::Command> commands;  // systemctl, verb and unit, in order
  std::vector<std::string> refused;     // settings that may not enter ossec.conf
};

// The decision from the document's section, the template and the settings.
TClusterPlan PlanCluster(const std::optional<c_ossec_typedef::TConfigCluster>& current,
                         c_ossec_typedef::TConfigCluster tmpl, const SettingFunc& setting);

}  // namespace c_ossec
