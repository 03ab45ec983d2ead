/*
 * Turns the cluster settings into a plan, then carries it out. PlanCluster decides which section
 * the document should hold and which systemctl commands to run, without touching either.
 * scanClusterd supplies the template and the settings, logs refused values, runs the commands and
 * finally updates the document in memory when the section differs.
 */
#include "hids/c_ossec_cluster.h"

#include <fmt/format.h>

#include "core/quv_config.h"
#include "hids/c_ossec_steps.h"

namespace c_ossec {

namespace {

using c_ossec_typedef::TConfigCluster;

void Systemctl(std::vector<exec::Command>& out, const char* verb, const char* unit) {
  out.push_back({"systemctl", verb, unit});
}

// The setting's value, or, when it may not enter ossec.conf, the value the section already has.
std::string Checked(const SettingFunc& setting, const char* name, const char* field, const std::string& kept,
                    std::vector<std::string>& refused) {
  std::string value = setting(name);
  if (auto s = ValueAllowed(field, value); !s) {
    refused.push_back(s.error().text());
    return kept;
  }
  return value;
}

}  // namespace

TClusterPlan PlanCluster(const std::optional<TConfigCluster>& current, TConfigCluster tmpl,
                         const SettingFunc& setting) {
  TClusterPlan plan;
  std::string cluster = setting("OSSEC_CLUSTER");
  // The match is exact and case-sensitive: "on" turns the cluster on, while "On" or an empty value
  // turns it off.
  plan.on = cluster == "on" || cluster == "yes" || cluster == "enabled";
  if (!plan.on) {
    // Being off is a change only if the document still has a section, but the stop and mask
    // commands are planned every time, which keeps both units down.
    plan.changed = current.has_value();
    for (const char* verb : {"stop", "mask"}) {
      Systemctl(plan.commands, verb, kClusterUnit);
      Systemctl(plan.commands, verb, kRelayUnit);
    }
    return plan;
  }
  // A refused setting falls back to the document's value, or to the template's when the document
  // has no section yet.
  tmpl.NodeType = Checked(setting, "CLUSTER_MODE", "wu_cluster.node_type",
                          current ? current->NodeType : tmpl.NodeType, plan.refused);
  tmpl.MasterIP = Checked(setting, "CLUSTER_MASTER_IP", "wu_cluster.master_ip",
                          current ? current->MasterIP : tmpl.MasterIP, plan.refused);
  if (tmpl.NodeType.empty()) {
    tmpl.NodeType = "master";
  } else if (tmpl.NodeType == "master") {
    tmpl.ClientDestPort.clear();
  }
  // Unmask has to come first, since systemd will not start a masked unit.
  for (const char* verb : {"unmask", "enable", "start"}) Systemctl(plan.commands, verb, kClusterUnit);
  // The relay runs on a worker only; with another node type it is stopped, disabled and masked.
  bool worker = tmpl.NodeType == "worker";
  for (const char* verb : worker ? std::vector<const char*>{"unmask", "enable", "start"}
                                 : std::vector<const char*>{"stop", "disable", "mask"})
    Systemctl(plan.commands, verb, kRelayUnit);
  // Compared before the move below, which would leave tmpl without its values.
  plan.changed = !current || *current != tmpl;
  plan.section = std::move(tmpl);
  return plan;
}

// A template that cannot be read or parsed ends the step before a command runs, so the services
// and the document stay as they were.
void scanClusterd(TScanRun& run) {
  TConfigCluster tmpl;
  if (auto e = ReadSectionTemplate(kClusterTemplate, "wu_cluster", tmpl)) {
    run.Error(fmt::format(fmt::runtime(e->read ? "c_ossec.scanClusterd:error:template read: {}" : "c_ossec.scanClusterd:error:xml: {}"),
                          e->error.text()));
    return;
  }
  TClusterPlan plan =
      PlanCluster(run.config.Cluster, std::move(tmpl), [](std::string_view k) { return quv_config::QUVConfig().Get(k); });
  for (const std::string& why : plan.refused) run.Error(fmt::format("c_ossec.scanClusterd:error:{}", why));
  if (!plan.on) {
    if (plan.changed) {
      run.Debug(2, "c_ossec.scanClusterd:info: - cluster disabled removing cluster config");
      run.config.Cluster.reset();
      run.changes_made = true;
    }
    run.Debug(2, "c_ossec.scanClusterd:info: - stopping and masking cluster services");
  } else {
    run.Debug(2, "c_ossec.scanClusterd:info: - enabling and starting cluster services");
  }
  // Also outside fix mode: the services follow the settings on every run. Their outcome is
  // neither looked at nor logged.
  for (const exec::Command& c : plan.commands) (void)exec::Exec({c});
  if (plan.on && plan.changed) {
    run.config.Cluster = std::move(plan.section);
    run.changes_made = true;
  }
}

}  // namespace c_ossec
