#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/quv_config.h"
#include "hids/c_ossec_cluster.h"
#include "hids/c_ossec_steps.h"
#include "support/sandbox.h"
#include "support/stand_in.h"

using namespace c_ossec;
using c_ossec_typedef::TConfigCluster;

namespace {

const std::string kConf = "/var/ossec/etc/ossec.conf";
using Commands = std::vector<exec::Command>;

std::string Data(const std::string& name) {
  return sandbox::ReadFile(sandbox::SourceDir() + "/tests/hids/data/sections/" + name);
}

// Expands verb and unit pairs into full argument lists, keeping their order, since the tests
// compare the command sequences exactly.
Commands Units(const std::vector<std::pair<const char*, const char*>>& calls) {
  Commands out;
  for (const auto& [verb, unit] : calls) out.push_back({"systemctl", verb, unit});
  return out;
}

const Commands kOff = Units({{"stop", "wu-cluster"}, {"stop", "wu-relayd"}, {"mask", "wu-cluster"}, {"mask", "wu-relayd"}});
// A masked unit can be neither enabled nor started, so unmask has to come first. The order mirrors
// that for the relay: it is stopped and disabled before it is masked.
const Commands kOnMaster = Units({{"unmask", "wu-cluster"}, {"enable", "wu-cluster"}, {"start", "wu-cluster"},
                                  {"stop", "wu-relayd"}, {"disable", "wu-relayd"}, {"mask", "wu-relayd"}});
const Commands kOnWorker = Units({{"unmask", "wu-cluster"}, {"enable", "wu-cluster"}, {"start", "wu-cluster"},
                                  {"unmask", "wu-relayd"}, {"enable", "wu-relayd"}, {"start", "wu-relayd"}});

// "on", "yes" and "enabled" switch the cluster on; "true" and "On" do not. An empty mode becomes
// master and keeps the template's port 1516, while an explicit "master" empties the port. Only the
// exact type "worker" starts the relay; "client" is written to the section but gets the master's
// commands.
TEST(PlanCluster, SettingsToSectionAndCommands) {
  const TConfigCluster tmpl{"master", "1516", "NODE_IP", "no"};
  struct Case {
    const char* name;
    std::map<std::string, std::string> settings;
    std::optional<TConfigCluster> current;
    bool on;
    std::optional<TConfigCluster> section;
    bool changed;
    Commands commands;
  } cases[] = {
      {"off, section removed", {{"OSSEC_CLUSTER", "off"}}, tmpl, false, std::nullopt, true, kOff},
      {"off, nothing there", {{"OSSEC_CLUSTER", "no"}}, std::nullopt, false, std::nullopt, false, kOff},
      {"true counts as off", {{"OSSEC_CLUSTER", "true"}}, tmpl, false, std::nullopt, true, kOff},
      {"case matters", {{"OSSEC_CLUSTER", "On"}}, std::nullopt, false, std::nullopt, false, kOff},
      {"empty mode is master, port kept",
       {{"OSSEC_CLUSTER", "on"}, {"CLUSTER_MODE", ""}, {"CLUSTER_MASTER_IP", "10.0.0.1"}},
       std::nullopt, true, TConfigCluster{"master", "1516", "10.0.0.1", "no"}, true, kOnMaster},
      {"master empties the port",
       {{"OSSEC_CLUSTER", "yes"}, {"CLUSTER_MODE", "master"}, {"CLUSTER_MASTER_IP", "10.0.0.1"}},
       std::nullopt, true, TConfigCluster{"master", "", "10.0.0.1", "no"}, true, kOnMaster},
      {"worker starts the relay",
       {{"OSSEC_CLUSTER", "enabled"}, {"CLUSTER_MODE", "worker"}, {"CLUSTER_MASTER_IP", "10.0.0.1"}},
       TConfigCluster{"worker", "1516", "10.0.0.1", "no"}, true, TConfigCluster{"worker", "1516", "10.0.0.1", "no"},
       false, kOnWorker},
      {"any other node type stops the relay",
       {{"OSSEC_CLUSTER", "on"}, {"CLUSTER_MODE", "client"}, {"CLUSTER_MASTER_IP", "10.0.0.1"}},
       TConfigCluster{"worker", "1516", "10.0.0.1", "no"}, true, TConfigCluster{"client", "1516", "10.0.0.1", "no"},
       true, kOnMaster},
      {"refused values keep the section's",
       {{"OSSEC_CLUSTER", "on"}, {"CLUSTER_MODE", "worker\n"}, {"CLUSTER_MASTER_IP", "1.2.3.4</master_ip>"}},
       TConfigCluster{"worker", "1516", "10.0.0.1", "no"}, true, TConfigCluster{"worker", "1516", "10.0.0.1", "no"},
       false, kOnWorker},
  };
  for (const Case& c : cases) {
    // A key absent from the case reads as an empty string, the same as a key set to nothing.
    auto setting = [&](std::string_view k) {
      auto it = c.settings.find(std::string(k));
      return it == c.settings.end() ? std::string() : it->second;
    };
    TClusterPlan plan = PlanCluster(c.current, tmpl, setting);
    EXPECT_EQ(plan.on, c.on) << c.name;
    EXPECT_EQ(plan.section, c.section) << c.name;
    EXPECT_EQ(plan.changed, c.changed) << c.name;
    // The commands are compared in the unchanged cases too, because an unchanged section still
    // gets its full command list. In the refused case the kept node type, worker, decides them.
    EXPECT_EQ(plan.commands, c.commands) << c.name;
    // Ties the expectation to the case's name: only that one may report refusals, so renaming it
    // in the table means changing the string here as well.
    EXPECT_EQ(plan.refused.empty(), std::string_view(c.name) != "refused values keep the section's") << c.name;
  }
}

class ClusterScan : public sandbox::Test {
 protected:
  c_ossec_typedef::TConfig config;
  bool changes = false;
  std::unique_ptr<protocol::Interaction> ctx;
  std::vector<std::string> log;
  std::unique_ptr<sandbox::RecordingStandIn> systemctl;

  void SetUp() override {
    sandbox::Test::SetUp();
    quv_config::ResetQUVConfig();
    ctx = protocol::NewInteractionInternal(false, nullptr, nullptr);
    sandbox::WriteFile(kClusterTemplate, Data("template.ossec.clusterd.xml"));
    systemctl = std::make_unique<sandbox::RecordingStandIn>(sandbox::InstallStandInOnPath("systemctl", "#!/bin/sh\n"),
                                                            sandbox::StandInAnswer{"active\n", "noise\n", 3});
  }
  void Settings(const std::map<std::string, std::string>& values) {
    for (const auto& [k, v] : values) quv_config::QUVConfig().Values[k] = v;
  }
  // Starts from an empty config, so a section removed or added by an earlier scan cannot carry
  // over.
  void Load(const std::string& text) {
    config = {};
    sandbox::WriteFile(kConf, text);
    ASSERT_TRUE(config.FromFile(kConf));
  }
  // The mode is set on the shared context for each scan, and the flag and log are cleared, so the
  // checks after it concern this scan only. The recorded systemctl calls are not cleared and add
  // up.
  void Scan(bool fix) {
    changes = false;
    log.clear();
    ctx->Modes.Fix = fix;
    TScanRun run{*ctx, changes, config};
    run.error_log = [this](int l, std::string_view m) { log.push_back("E" + std::to_string(l) + ":" + std::string(m)); };
    run.debug_log = [this](int l, std::string_view m) { log.push_back("D" + std::to_string(l) + ":" + std::string(m)); };
    scanClusterd(run);
  }
  // What systemctl was asked, without its path.
  Commands Asked() const {
    Commands out;
    for (const auto& call : systemctl->Calls()) {
      exec::Command c = call.argv;
      c[0] = "systemctl";
      out.push_back(c);
    }
    return out;
  }
};

TEST_F(ClusterScan, OffRemovesTheSectionAndStopsTheServicesInEveryMode) {
  Settings({{"OSSEC_CLUSTER", "off"}});
  for (bool fix : {false, true}) {
    // A new recorder at the same path starts with no calls, which lets both modes be compared
    // against the same four commands.
    systemctl = std::make_unique<sandbox::RecordingStandIn>(systemctl->path());
    Load(Data("cluster-ossec.conf"));
    Scan(fix);
    EXPECT_TRUE(changes);
    EXPECT_FALSE(config.Cluster);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "D2:c_ossec.scanClusterd:info: - cluster disabled removing cluster config",
                       "D2:c_ossec.scanClusterd:info: - stopping and masking cluster services"}));
    EXPECT_EQ(Asked(), kOff);
    // Removing the section must leave the comment in front of it in place.
    std::string rendered = *config.Render();
    EXPECT_EQ(rendered.find("wu_cluster"), std::string::npos) << rendered;
    EXPECT_NE(rendered.find("<!-- Cluster -->"), std::string::npos) << rendered;
  }
  // Nothing left to remove: no mark, the services are told again.
  Scan(true);
  EXPECT_FALSE(changes);
  EXPECT_EQ(log, std::vector<std::string>{"D2:c_ossec.scanClusterd:info: - stopping and masking cluster services"});
  // Four commands from the fix run in the loop plus four from this one.
  EXPECT_EQ(Asked().size(), 8u);
}

TEST_F(ClusterScan, WorkerSectionThenNoChangeButCommandsAgain) {
  Settings({{"OSSEC_CLUSTER", "on"}, {"CLUSTER_MODE", "worker"}, {"CLUSTER_MASTER_IP", "10.0.0.9"}});
  const std::string before = Data("cluster-ossec.conf");
  Load(before);
  Scan(true);
  EXPECT_TRUE(changes);
  EXPECT_EQ(log, std::vector<std::string>{"D2:c_ossec.scanClusterd:info: - enabling and starting cluster services"});
  EXPECT_EQ(Asked(), kOnWorker);
  std::string want = before;
  // 29 is the length of the text being replaced.
  want.replace(want.find("<node_type>master</node_type>"), 29, "<node_type>worker</node_type>");
  want.replace(want.find("    <master_ip>10.0.0.1"), 23, "    <client_dst_port>1516</client_dst_port>\n    <master_ip>10.0.0.9");
  EXPECT_EQ(*config.Render(), want);

  // Loads the expected text as the file, so the section already matches the settings and only the
  // commands remain to be done.
  Load(want);
  Scan(true);
  EXPECT_FALSE(changes);
  // Six commands from the first scan and six more from the second, although nothing in the section
  // changed.
  EXPECT_EQ(Asked().size(), 12u);
  // Nothing the service manager said is kept or logged.
  for (const std::string& line : log) EXPECT_EQ(line.find("noise"), std::string::npos) << line;
}

// The cluster is off, so no template value would end up in the document, yet a template that
// cannot be read or parsed still ends the step before anything happens. The section stays and the
// services are left alone.
TEST_F(ClusterScan, TemplateFailureRunsNoCommand) {
  Settings({{"OSSEC_CLUSTER", "off"}});
  struct Case {
    std::string tmpl;  // empty: no file
    std::string log;
  } cases[] = {
      {"", "E0:c_ossec.scanClusterd:error:template read: "},
      {"<wu_cluster><node_type></wu_cluster>", "E0:c_ossec.scanClusterd:error:xml: "},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(kClusterTemplate);
    if (!c.tmpl.empty()) sandbox::WriteFile(kClusterTemplate, c.tmpl);
    Load(Data("cluster-ossec.conf"));
    Scan(true);
    EXPECT_FALSE(changes);
    EXPECT_TRUE(config.Cluster);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind(c.log, 0), 0u) << log[0];
    // One recorder serves both cases, so an empty list on the second pass covers the first as
    // well.
    EXPECT_TRUE(systemctl->Calls().empty());
  }
}

}  // namespace
