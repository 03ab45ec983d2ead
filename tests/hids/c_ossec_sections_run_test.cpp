// The section scans together, through the whole run on a played server: one stock-shaped
// ossec.conf (comments, unknown elements, two ossec_config blocks), one set of settings and
// documents, and a table of what each scan changes. A scan that joins the run adds its row (and
// whatever its row needs of the documents); the run's diff must then be exactly the table's.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "hids/c_ossec_agent_ignore.h"
#include "hids/c_ossec_internal_options.h"
#include "hids/c_ossec_rules_section.h"
#include "hids/c_ossec_vulnerability.h"
#include "played_scan.h"

namespace {

using namespace c_ossec;

const std::string kStock = "/tests/hids/data/server-ossec.conf";
const std::string kTemplates = "/var/quv/data/templates/";
const std::string kAgentIgnoreFile = "/var/ossec/etc/rules.d/99_zz_xog_agent_excludes.xml";
const std::string kHubLive = "/var/quv/etc/agents/template.ossec.hub.localfile.xml";

// What one scan does to the fixture in a fix run: its changes to ossec.conf as runs of `diff -U0`
// lines ("-" and "+"), the side files it leaves and the console lines it prints.
struct Row {
  const char* step;
  std::vector<std::string> hunks;
  std::map<std::string, std::string> side_files;
  std::vector<std::string> lines;
};

std::string Line(std::string name, std::string result, std::string status, std::string message,
                 std::string severity = "critical") {
  TestResult r = hxscan::NewTestResult(name, "c_ossec", "", severity, true);
  r.SetResult(result, status, message);
  return r.Format(false, false, false, false, true);
}

// The command gains its expect element; the response follows the commands.
const std::vector<std::string> kActiveResponseOn = {
    "+    <expect>srcip</expect>\n",
    "+  <active-response>\n"
    "+    <command>firewall-drop</command>\n"
    "+    <location>local</location>\n"
    "+    <timeout>60</timeout>\n"
    "+    <repeated_offenders>120,240,480</repeated_offenders>\n"
    "+    <rules_id>5712</rules_id>\n"
    "+  </active-response>\n"};

std::string RulesSection() {
  std::string out =
      "+  <rules>\n"
      "+    <decoder_dir pattern=\".xml$\">etc/decoders.d</decoder_dir>\n"
      "+    <rule_dir pattern=\".xml$\">etc/rules.d</rule_dir>\n"
      "+    <list>etc/lists/audit-keys</list>\n"
      "+    <list>etc/lists/amazon/aws-eventnames</list>\n"
      "+    <list>etc/lists/security-eventchannel</list>\n"
      "+    <list>etc/lists/fim-maintenance</list>\n"
      "+    <list>etc/lists/runtime-exec-hash-blacklist</list>\n";
  for (int i = 1; i <= 12; ++i) out += "+    <list>etc/lists/threat/threat" + std::to_string(i) + "</list>\n";
  return out + "+  </rules>\n";
}

const std::vector<Row>& Table() {
  static const std::vector<Row> rows = {
      {"scan_global",
       {"-    <smtp_server>smtp.example.test</smtp_server>\n"
        "-    <email_from>hids@example.test</email_from>\n"
        "-    <email_to>root@localhost</email_to>\n"
        "-    <email_maxperhour>12</email_maxperhour>\n",
        "-    <log_alert_level>3</log_alert_level>\n"
        "+    <log_alert_level>5</log_alert_level>\n"},
       {},
       {Line("Log Alert Level", "pass", "fixed", "")}},
      {"scan_active_response",
       kActiveResponseOn,
       {},
       {Line("Active Response", "pass", "verified", "Active Response Is Enabled")}},
      {"scanSyslog",
       {"+  <remote>\n"
        "+    <connection>syslog</connection>\n"
        "+    <port>514</port>\n"
        "+    <protocol>udp</protocol>\n"
        "+    <allowed-ips>192.0.2.0/24</allowed-ips>\n"
        "+  </remote>\n",
        "+  <syslog_output>\n"
        "+    <server>192.0.2.10</server>\n"
        "+    <port>514</port>\n"
        "+    <level>1</level>\n"
        "+    <group>sshd|web</group>\n"
        "+    <format>json</format>\n"
        "+  </syslog_output>\n"},
       {},
       {}},
      {"scanHubLocalFile",
       {"+  <localfile>\n"
        "+    <log_format>syslog</log_format>\n"
        "+    <location>/var/log/syslog</location>\n"
        "+  </localfile>\n"
        "+  <localfile>\n"
        "+    <log_format>full_command</log_format>\n"
        "+    <command>netstat -tulpn | sort</command>\n"
        "+    <alias>netstat listening ports</alias>\n"
        "+    <frequency>360</frequency>\n"
        "+  </localfile>\n"},
       {{kHubLive,
         "<localfile>\n    <log_format>syslog</log_format>\n    <location>/var/log/auth.log</location>\n</localfile>\n"
         "<localfile>\n    <log_format>syslog</log_format>\n    <location>/var/log/syslog</location>\n</localfile>\n"
         "<localfile>\n    <log_format>command</log_format>\n    <command>df -P</command>\n"
         "    <frequency>360</frequency>\n</localfile>\n"
         "<localfile>\n    <log_format>full_command</log_format>\n    <command>netstat -tulpn | sort</command>\n"
         "    <alias>netstat listening ports</alias>\n    <frequency>360</frequency>\n</localfile>"}},
       {}},
      {"scanOssecAgentIgnore",
       {},
       {{kAgentIgnoreFile,
         "<group name=\"quv_agent_ignore\">\n"
         "  <rule id=\"190000\" level=\"0\">\n"
         "    <hostname>web01</hostname>\n"
         "    <if_sid>31101,5716</if_sid>\n"
         "    <description>Rule ignores for agent web01</description>\n"
         "                \n"
         "        </rule>\n"
         "</group>\n"}},
       {Line("OSSEC Ignore rules check", "pass", "fixed", "", "info")}},
      {"scanVulnerabilityDetector",
       {"+  <vulnerability-detector>\n"
        "+    <enabled>yes</enabled>\n"
        "+    <interval>5m</interval>\n"
        "+    <provider name=\"debian\">\n"
        "+      <os>bookworm</os>\n"
        "+      <enabled>yes</enabled>\n"
        "+      <update_interval>1h</update_interval>\n"
        "+    </provider>\n"
        "+  </vulnerability-detector>\n"},
       {},
       {}},
      {"scanAuth",
       {"+    <ssl_verify_host>no</ssl_verify_host>\n"
        "+    <ssl_manager_cert>/var/quv/etc/.ssl/web.crt</ssl_manager_cert>\n"
        "+    <ssl_manager_key>/var/quv/etc/.ssl/web.key</ssl_manager_key>\n"
        "+    <ssl_auto_negotiate>no</ssl_auto_negotiate>\n"
        "+    <ciphers>HIGH:!ADH:!EXP:!MD5:!RC4:!3DES:!CAMELLIA:@STRENGTH</ciphers>\n"
        "+    <limit_maxagents>yes</limit_maxagents>\n"},
       {},
       {}},
      // Off: the section goes, unknown children and all.
      {"scanClusterd",
       {"-  <wu_cluster>\n"
        "-    <name>hub</name>\n"
        "-    <node_name>node01</node_name>\n"
        "-    <node_type>master</node_type>\n"
        "-    <port>1516</port>\n"
        "-    <bind_addr>0.0.0.0</bind_addr>\n"
        "-    <nodes>\n"
        "-        <node>NODE_IP</node>\n"
        "-    </nodes>\n"
        "-    <hidden>no</hidden>\n"
        "-    <disabled>yes</disabled>\n"
        "-  </wu_cluster>\n"},
       {},
       {}},
      {"scanIntegration virustotal",
       {"+  <integration>\n"
        "+    <name>virustotal</name>\n"
        "+    <api_key>vt-key</api_key>\n"
        "+    <group>syscheck</group>\n"
        "+    <alert_format>json</alert_format>\n"
        "+  </integration>\n"},
       {},
       {}},
      // The syscollector module is on, as the stock file and the template have it; no glacier
      // entry and no job.
      {"scanWodle", {}, {}, {}},
      {"scanGlacierArchive", {}, {}, {}},
      // The stock file has a ruleset section only: the rules section comes whole, and the list
      // it names that the manager would miss.
      {"scanRulesSection", {RulesSection()}, {{kExecHashBlacklist, kExecHashBlacklistText}}, {}},
      {"scanInternalOptions",
       {},
       {{kInternalOptions, "# tuning\nanalysisd.geoip_jsonout=1\nremoted.debug=2\nlocal.option=kept"}},
       {}},
  };
  return rows;
}

// The changed lines of ossec.conf, by the real diff: its "-" and "+" lines in file order.
std::string DiffLines(const std::string& before, const std::string& after) {
  const std::string a = sandbox::ScratchDir() + "/before.conf";
  sandbox::WriteFile(a, before);
  std::string out;
  sandbox::Run({"diff", "-U0", a, after}, &out);
  std::string lines;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
    at = end == std::string::npos ? out.size() : end + 1;
    if (!line.starts_with("---") && !line.starts_with("+++") && !line.starts_with("@@")) lines += line;
  }
  return lines;
}

// Whether the diff is exactly the rows' changes: each row's change a run of lines of its own (new
// sections placed side by side meet in one hunk of the diff, so hunks are not compared), and no
// other line.
::testing::AssertionResult DiffIsTheTable(const std::string& diff, const std::vector<Row>& rows) {
  std::vector<bool> used(diff.size(), false);
  std::size_t total = 0;
  for (const Row& r : rows) {
    for (const std::string& change : r.hunks) {
      total += change.size();
      std::size_t at = 0;
      while ((at = diff.find(change, at)) != std::string::npos) {
        bool line_start = at == 0 || diff[at - 1] == '\n';
        if (line_start && std::none_of(used.begin() + at, used.begin() + at + change.size(), [](bool u) { return u; }))
          break;
        ++at;
      }
      if (at == std::string::npos)
        return ::testing::AssertionFailure() << r.step << " changed otherwise:\n" << change << "\nthe diff:\n" << diff;
      std::fill(used.begin() + at, used.begin() + at + change.size(), true);
    }
  }
  if (total != diff.size()) return ::testing::AssertionFailure() << "lines no row owns in the diff:\n" << diff;
  return ::testing::AssertionSuccess();
}

const std::vector<std::vector<std::string>> kClusterOff = {{"systemctl", "stop", "wu-cluster"},
                                                           {"systemctl", "stop", "wu-relayd"},
                                                           {"systemctl", "mask", "wu-cluster"},
                                                           {"systemctl", "mask", "wu-relayd"}};

class SectionsRun : public played::PlayedScan {
 protected:
  std::string stock;
  std::unique_ptr<sandbox::RecordingStandIn> systemctl;

  void SetUp() override {
    played::PlayedScan::SetUp();
    stock = sandbox::ReadFile(sandbox::SourceDir() + kStock);
    Play(sandbox::HidsFlavour::kServer, "4.2.0-1", "4.2.0-1", stock);
    LayDocuments();
    // What the run reads; the values the stock file holds, but for the log level.
    Settings({{"OSSEC_MODE", "server"},
              {"OSSEC_ENABLED", "yes"},
              {"OSSEC_NOTIFY", "no"},
              {"HIDS_LOG_ALERT_LEVEL", "5"},
              {"HIDS_OUTPUT_JSON", "yes"},
              {"HIDS_ARCHIVE_ALL", "no"},
              {"OSSEC_ACTIVE_RESPONSE", "yes"},
              {"OSSEC_SHUN_ENABLE_TIMEOUT", "yes"},
              {"OSSEC_SHUN_TIME", "60"},
              {"HIDS_SHUN_MULTIPLIER", "2"},
              {"HIDS_DEBIAN_VULN_DATASET", "yes"},
              {"HIDS_analysisd_debug", "2"},
              {"OSSEC_CLUSTER", "off"},
              {"HIDS_INTEGRATION_VIRUSTOTAL", "yes"},
              {"HIDS_INTEGRATION_VIRUSTOTAL_API_KEY", "vt-key"},
              {"HIDS_SYSCOLLECTOR_MODULE", "yes"},
              {"OSSEC_AUTHD_DISABLED", "no"},
              {"OSSEC_AUTHD_PORT", "1515"},
              {"OSSEC_AUTHD_USE_SOURCE_IP", "no"},
              {"OSSEC_AUTHD_PURGE", "yes"},
              {"OSSEC_AUTHD_USE_PASSWORD", "no"},
              {"QUVWEB_CERTIFICATE", "web"}});
    systemctl = std::make_unique<sandbox::RecordingStandIn>(sandbox::InstallStandInOnPath("systemctl", "#!/bin/sh\n"));
  }

  // What systemctl was asked, without its path.
  std::vector<std::vector<std::string>> Asked() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& call : systemctl->Calls()) {
      out.push_back(call.argv);
      out.back()[0] = "systemctl";
    }
    return out;
  }

  void LayDocuments() {
    sandbox::WriteFile(kTemplates + "template.ossec.ar.json",
                       R"([{"condition":"none","command":{"name":"firewall-drop","executable":"firewall-drop",)"
                       R"("expect":"srcip","timeout_allowed":"OSSEC_SHUN_ENABLE_TIMEOUT"},)"
                       R"("active_response":[{"command":"firewall-drop","location":"local","rules_id":["5712"]}]},)"
                       R"({"condition":"HIDS_AR_MAIL","command":{"name":"mail-ops","executable":"mail-ops",)"
                       R"("expect":"","timeout_allowed":"no"},"active_response":[{"command":"mail-ops",)"
                       R"("location":"server","level":"10"}]}])");
    sandbox::WriteFile(kTemplates + "template.ossec.vulnerability-detector.xml",
                       "<vulnerability-detector>\n  <enabled>yes</enabled>\n  <interval>5m</interval>\n"
                       "  <provider name=\"debian\">\n    <enabled>no</enabled>\n    <os>bookworm</os>\n"
                       "    <update_interval>1h</update_interval>\n  </provider>\n</vulnerability-detector>\n");
    sandbox::WriteFile(kTemplates + "template-ossec-4.2-internal_options.conf",
                       "# tuning\nanalysisd.geoip_jsonout=0\nremoted.debug=0\nlocal.option=1\n");
    sandbox::WriteFile(kInternalOptions, "analysisd.geoip_jsonout=1\nremoted.debug=0\nlocal.option=kept\n", 0640);
    sandbox::WriteFile("/var/quv/etc/rules.json",
                       R"({"syslog": [{"setting_type": "G", "rule_type": "syslog", "port": "514", "protocol": "udp",)"
                       R"( "ips_allowed": ["192.0.2.0/24"], "ips_denied": []}],)"
                       R"( "alerts_output": [{"server": "192.0.2.10", "port": "514", "level": "any",)"
                       R"( "groups": ["sshd", "web"], "format": "json"}]})");
    // The section templates the other scans' own tests use.
    const std::string data = sandbox::SourceDir() + "/tests/hids/data/";
    for (const char* t : {"template.ossec.auth.xml", "template.ossec.clusterd.xml", "template.ossec.virustotal.xml",
                          "template.ossec.slack.xml"})
      sandbox::WriteFile(kTemplates + t, sandbox::ReadFile(data + "sections/" + t));
    for (const char* t : {"template.ossec.hub.localfile.xml", "template.ossec.wodle.xml"})
      sandbox::WriteFile(kTemplates + t, sandbox::ReadFile(data + "hub_wodle/" + t));
    sandbox::WriteFile("/var/quv/etc/agent_ignore_list.json",
                       R"({"Agents": {"web01": {"RuleIds": {"5716": {}, "31101": {}}}}, "AgentGroups": {}})");
  }

  // The fix run checked against the rows: the diff, the side files, the lines, one write, one
  // restart.
  void ExpectFixRun(const std::vector<Row>& rows) {
    Run(true);
    EXPECT_TRUE(DiffIsTheTable(DiffLines(stock, kConf), rows));
    for (const Row& r : rows) {
      for (const auto& [path, content] : r.side_files)
        EXPECT_EQ(sandbox::ReadFile(path), content) << r.step << " " << path;
      for (const std::string& line : r.lines) EXPECT_NE(output.find(line), std::string::npos) << r.step << line;
    }
    EXPECT_EQ(ctx->FilesChanged, std::vector<std::string>{kConf});
    EXPECT_EQ(ctx->TasksDeferred, std::vector<int>{kTaskRestart});
  }
};

TEST_F(SectionsRun, ReportRunChangesNoFileOfTheManager) {
  const std::string options = sandbox::ReadFile(kInternalOptions);
  Run(false);
  EXPECT_EQ(sandbox::ReadFile(kConf), stock);
  EXPECT_FALSE(std::filesystem::exists(kAgentIgnoreFile));
  EXPECT_EQ(sandbox::ReadFile(kInternalOptions), options);
  // The hub's live template is the product's own copy, kept in every mode; a list the section
  // names is created when it is missing.
  for (const auto& [path, backup] : ctx->RBCFilesChanged) EXPECT_TRUE(path == kHubLive || path == kExecHashBlacklist) << path;
  EXPECT_TRUE(ctx->RBCFilesRemoved.empty());
  EXPECT_TRUE(ctx->TasksDeferred.empty());
  EXPECT_NE(output.find(Line("OSSEC Ignore rules check", "fail", "not fixed", "not running in fix mode", "info")),
            std::string::npos)
      << output;
}

TEST_F(SectionsRun, FixRunChangesExactlyTheTableThenNothing) {
  ExpectFixRun(Table());
  EXPECT_EQ(Asked(), kClusterOff);
  EXPECT_FALSE(std::filesystem::exists("/etc/cron.daily/glacier-archive"));
  // It now holds the integration key: the manager's group alone reads it.
  EXPECT_EQ(sandbox::StatOf(kConf), (sandbox::Stat{0640, 0, kit->gid()}));
  EXPECT_EQ(sandbox::StatOf(kAgentIgnoreFile), (sandbox::Stat{0644, 0, kit->gid()}));
  EXPECT_EQ(sandbox::StatOf(kInternalOptions).mode, 0640u);  // an existing file keeps its mode

  // A second fix run finds every section and side file as it wants them.
  struct stat conf_before {};
  ASSERT_EQ(stat(kConf, &conf_before), 0);
  NewContext();
  Run(true);
  EXPECT_TRUE(ctx->RBCFilesChanged.empty());
  EXPECT_TRUE(ctx->RBCFilesRemoved.empty());
  EXPECT_TRUE(ctx->TasksDeferred.empty());
  EXPECT_TRUE(ctx->FilesChanged.empty());
  struct stat conf_after {};
  ASSERT_EQ(stat(kConf, &conf_after), 0);
  EXPECT_EQ(conf_before.st_ino, conf_after.st_ino);
  EXPECT_NE(output.find(Line("OSSEC Ignore rules check", "pass", "verified", "", "info")), std::string::npos);
  // The cluster services follow the settings on every run.
  std::vector<std::vector<std::string>> twice = kClusterOff;
  twice.insert(twice.end(), kClusterOff.begin(), kClusterOff.end());
  EXPECT_EQ(Asked(), twice);
}

TEST_F(SectionsRun, ActiveResponseOff) {
  Settings({{"OSSEC_ACTIVE_RESPONSE", "no"}});
  std::vector<Row> rows = Table();
  for (Row& r : rows) {
    if (std::string_view(r.step) != "scan_active_response") continue;
    // The commands go; one disabled entry stays.
    r.hunks = {"-  <command>\n"
               "-    <name>firewall-drop</name>\n"
               "-    <executable>firewall-drop</executable>\n"
               "-    <timeout_allowed>yes</timeout_allowed>\n"
               "-  </command>\n",
               "+  <active-response>\n"
               "+    <disabled>yes</disabled>\n"
               "+  </active-response>\n"};
    r.lines = {Line("Active Response", "info", "applied", "Disabled by configuration")};
  }
  ExpectFixRun(rows);
}

TEST_F(SectionsRun, FailedFinalWritePutsBackTheSideFilesAwaitingTheRestart) {
  // ossec.conf behind a link another user owns: the final write is refused.
  const std::string real = "/var/ossec/etc/real.conf";
  std::filesystem::remove(kConf);
  sandbox::WriteFile(real, stock, 0640);
  std::filesystem::create_symlink(real, kConf);
  ASSERT_EQ(lchown(kConf, 1000, 1000), 0);
  const std::string options_before = sandbox::ReadFile(kInternalOptions);
  Run(true);
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                          [](const std::string& e) { return e.starts_with("0:c_ossec.Scan:error:failed to write:"); }));
  EXPECT_EQ(sandbox::ReadFile(real), stock);
  // Both were changed by the run and are back as they were, so the next run repeats the change
  // and the restart.
  EXPECT_FALSE(std::filesystem::exists(kAgentIgnoreFile));
  EXPECT_EQ(sandbox::ReadFile(kInternalOptions), options_before);
  EXPECT_TRUE(Logged(errors, "0:c_ossec.Scan:restored:" + kAgentIgnoreFile));
  EXPECT_TRUE(Logged(errors, "0:c_ossec.Scan:restored:" + std::string(kInternalOptions)));
  // A side file that does not wait for the restart stays.
  EXPECT_TRUE(std::filesystem::exists(kHubLive));
  EXPECT_TRUE(ctx->TasksDeferred.empty());
}

}  // namespace
