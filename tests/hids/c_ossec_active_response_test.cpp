/*
 * Checks how the lists of active-response commands and responses are built and how they reach the
 * OSSEC configuration, at three depths. The plain tests hand templates, overrides and a settings
 * lookup straight to BuildActiveResponses and inspect the lists or refusals it returns. ARScan
 * runs the one scan step over an in-memory config, with the template and override documents
 * written into the sandbox. PlayedActiveResponse performs the run on a played installation and
 * compares the text of the resulting configuration file. In the last two, documents and settings
 * have to be in place before Run, as the step works from them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "c_ossec_section_scan_fixture.h"
#include "core/quv_config.h"
#include "hids/c_ossec_active_response.h"
#include "hids/c_ossec_scan.h"
#include "hids/c_ossec_steps.h"
#include "played_scan.h"
#include "support/sandbox.h"

using namespace c_ossec;
using c_ossec_typedef::TConfigActiveResponse;
using c_ossec_typedef::TConfigCommand;
using c_ossec_typedef::TTemplateAR;

namespace {

// Makes one response per rule id, so {"1"} gives a single local response and an empty list gives a
// template with a command but no responses. The executable is derived from the name: "fw" becomes
// "fw.sh".
TTemplateAR Tmpl(std::string condition, std::string name, std::string allowed, std::vector<std::string> rules) {
  TTemplateAR t;
  t.Condition = std::move(condition);
  t.Command = {name, name + ".sh", "srcip", std::move(allowed)};
  for (auto& id : rules) {
    TConfigActiveResponse r;
    r.Command = name;
    r.Location = "local";
    r.RulesID = {id};
    t.ActiveResponses.push_back(r);
  }
  return t;
}

// Fills just enough for a valid entry; Key, Level, Timeout, Multiplier and RuleIDs stay at their
// defaults until a test sets them. Location is "all" where Tmpl uses "local", which lets a test
// tell an override's response from a template's.
documents::rulesuser::ActiveResponse Override(std::string name, std::string allowed) {
  documents::rulesuser::ActiveResponse e;
  e.Name = name;
  e.Executable = name + ".sh";
  e.Expect = "srcip";
  e.TimeoutAllowed = std::move(allowed);
  e.Location = "all";
  return e;
}

struct Settings {
  std::map<std::string, std::string> v;
  // The returned function holds a pointer to this object, so the Settings must outlive it; a
  // temporary is enough when the call that uses the function is in the same full expression. An
  // unset key reads as an empty string, the same as a key set to nothing.
  std::function<std::string(std::string_view)> Get() const {
    return [this](std::string_view k) {
      auto it = v.find(std::string(k));
      return it == v.end() ? std::string() : it->second;
    };
  }
};

// The repeated offenders are the timeout times the first three powers of the multiplier: 100 and 2
// give 200, 400, 800. Text that is not wholly a number falls back, as " 60" and "2x" do, while a
// leading plus is accepted.
TEST(ActiveResponse, ShunNumbers) {
  struct Case {
    std::string t, m;
    std::int64_t timeout, mult;
    std::string repeated;
  } cases[] = {
      {"", "", 600, 3, "1800,5400,16200"},
      {"60", "0", 60, 1, "60,60,60"},
      {"+60", "-2", 60, 1, "60,60,60"},
      {" 60", "2x", 600, 3, "1800,5400,16200"},
      {"100", "2", 100, 2, "200,400,800"},
      {"9223372036854775807", "2", 600, 3, "1800,5400,16200"},  // overflow: the fallbacks
      {"3037000499", "1", 3037000499, 1, "3037000499,3037000499,3037000499"},
  };
  for (const Case& c : cases) {
    // The pair {600, 3} replaces values that do not parse; the last argument replaces a multiplier
    // that parses but is below 1, hence 1 for both "0" and "-2". On overflow both numbers fall
    // back together, even though the multiplier "2" was readable by itself.
    TShun s = ShunOf(c.t, c.m, {600, 3}, 1);
    EXPECT_EQ(s.timeout, c.timeout) << c.t << "/" << c.m;
    EXPECT_EQ(s.multiplier, c.mult) << c.t << "/" << c.m;
    EXPECT_EQ(s.RepeatedOffenders(), c.repeated) << c.t << "/" << c.m;
  }
  // An override's multiplier below 1 takes the run's.
  EXPECT_EQ(ShunOf("10", "0", {600, 3}, 3).RepeatedOffenders(), "30,90,270");
}

// A condition is either "none" or the name of a setting. ABSENT is unset, so its command c is
// dropped, and the later template that shares c goes with it although its own condition holds.
TEST(ActiveResponse, ConditionsAndSharedCommands) {
  Settings s{{{"ENABLED", "yes"}, {"OSSEC_SHUN_ENABLE_TIMEOUT", "yes"}}};
  std::vector<TTemplateAR> t = {
      Tmpl("none", "a", "no", {"1"}),
      Tmpl("ENABLED", "b", "no", {"2"}),
      Tmpl("ABSENT", "c", "no", {"3"}),
      Tmpl("none", "c", "no", {"4"}),   // shares the dropped command
      Tmpl("none", "xog-ipset", "no", {"5"}),
      Tmpl("none", "empty", "no", {}),  // no active responses
      Tmpl("none", "shun", "OSSEC_SHUN_ENABLE_TIMEOUT", {"6"}),
  };
  // The last argument says whether the lists are for an agent. With false the ipset command is
  // left out, so a, b and shun remain of the seven templates.
  auto r = BuildActiveResponses(t, {}, s.Get(), false);
  ASSERT_TRUE(r.refused.empty());
  std::vector<std::string> names;
  for (auto& c : r.commands) names.push_back(c.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "shun"}));
  // The template gave a setting's name here, and the list carries that setting's value instead.
  EXPECT_EQ(r.commands[2].TimeoutAllowed, "yes");
  ASSERT_EQ(r.active_responses.size(), 3u);
  // No shun time or multiplier is set, so the defaults 600 and 3 apply: 600*3 = 1800, then 5400
  // and 16200.
  EXPECT_EQ(r.active_responses[2].Timeout, "600");
  EXPECT_EQ(r.active_responses[2].RepeatedOffenders, "1800,5400,16200");
  // Command a does not allow a timeout, so its response carries none, whatever the run's shun time
  // is.
  EXPECT_EQ(r.active_responses[0].Timeout, "");
  // On an agent the ipset command stays.
  r = BuildActiveResponses(t, {}, s.Get(), true);
  EXPECT_EQ(r.commands.size(), 4u);
}

TEST(ActiveResponse, OverridePasses) {
  // The run's own numbers, 100 and 2, differ from the built-in 600 and 3, so 200,400,800 in a row
  // below shows that the run's values were taken and not the defaults.
  Settings s{{{"OSSEC_SHUN_TIME", "100"}, {"HIDS_SHUN_MULTIPLIER", "2"}, {"OSSEC_SHUN_ENABLE_TIMEOUT", "yes"}}};
  std::vector<TTemplateAR> t = {Tmpl("none", "fw", "no", {"1"})};
  // Row one: without permission for a timeout, the override's 30 and 2 are ignored. Row two: rule
  // ids win over a level, so level 7 disappears. Row three: "x" and "0" give way to the run's 100
  // and 2, and level "0" counts as no level. Row four: permission through a setting's name works
  // as "yes" does, with empty numbers taken from the run.
  struct Case {
    std::string allowed, timeout, mult, level;
    std::vector<std::string> rules;
    std::string want_timeout, want_repeated, want_level;
  } cases[] = {
      {"no", "30", "2", "7", {}, "", "", "7"},
      {"yes", "30", "2", "7", {"10"}, "30", "60,120,240", ""},
      {"yes", "x", "0", "0", {}, "100", "200,400,800", ""},
      {"OSSEC_SHUN_ENABLE_TIMEOUT", "", "", "7", {}, "100", "200,400,800", "7"},
  };
  for (const Case& c : cases) {
    auto e = Override("own", c.allowed);
    e.Timeout = c.timeout;
    e.Multiplier = c.mult;
    e.Level = c.level;
    e.RuleIDs = c.rules;
    e.Key = "k";
    auto r = BuildActiveResponses(t, {e}, s.Get(), false);
    ASSERT_EQ(r.commands.size(), 2u) << c.allowed;
    // A new command collects no template's responses; the second pass adds the override's own.
    ASSERT_EQ(r.active_responses.size(), 2u);
    // The template's response stays at index 0, and the override's own comes after it.
    const auto& a = r.active_responses[1];
    EXPECT_EQ(a.Command, "own");
    EXPECT_EQ(a.Location, "all");
    EXPECT_EQ(a.Timeout, c.want_timeout) << c.allowed;
    EXPECT_EQ(a.RepeatedOffenders, c.want_repeated) << c.allowed;
    EXPECT_EQ(a.Level, c.want_level) << c.allowed;
    EXPECT_EQ(a.MatchKey, "k");
  }
  // An override of the template's own command replaces it, keeping its responses; without a key
  // its response would take the place of the first one with an empty key.
  auto e = Override("fw", "no");
  e.RuleIDs = {"9"};
  e.Key = "k";
  auto r = BuildActiveResponses(t, {e}, s.Get(), false);
  // One command because the names match, yet two responses: the template's for rule 1 and the
  // override's for rule 9.
  ASSERT_EQ(r.commands.size(), 1u);
  EXPECT_EQ(r.active_responses.size(), 2u);
}

// A single unacceptable value refuses the whole build. The rows try an executable with a directory
// part, one that is "..", a line break in a name and markup in a location.
TEST(ActiveResponse, RefusedOverrideKeepsTheLists) {
  std::vector<TTemplateAR> t = {Tmpl("none", "fw", "no", {"1"})};
  struct Case {
    std::string field;
    std::function<void(documents::rulesuser::ActiveResponse&)> set;
  } cases[] = {
      {"executable", [](auto& e) { e.Executable = "/tmp/x.sh"; }},
      {"executable", [](auto& e) { e.Executable = ".."; }},
      {"name", [](auto& e) { e.Name = "a\nb"; }},
      {"location", [](auto& e) { e.Location = "local</location><x>"; }},
  };
  for (const Case& c : cases) {
    auto e = Override("own", "no");
    c.set(e);
    // The first override is valid on purpose: neither it nor the template's command may come
    // through once its neighbour is refused.
    auto r = BuildActiveResponses(t, {Override("ok", "no"), e}, Settings{}.Get(), false);
    ASSERT_EQ(r.refused.size(), 1u) << c.field;
    // Entries are counted from 0, so the second override is entry 1.
    EXPECT_NE(r.refused[0].find("active-response entry 1"), std::string::npos) << r.refused[0];
    EXPECT_NE(r.refused[0].find(c.field), std::string::npos) << r.refused[0];
    // The row with a line break in the name must not carry that break into the message, which has
    // to stay on one line.
    EXPECT_EQ(r.refused[0].find('\n'), std::string::npos) << r.refused[0];
    EXPECT_TRUE(r.commands.empty());
  }
  // Setting values are checked as well. This one is refused although the template says "no" for
  // its timeout and there is no override at all.
  Settings bad{{{"OSSEC_SHUN_ENABLE_TIMEOUT", "y\nes"}}};
  auto r = BuildActiveResponses(t, {}, bad.Get(), false);
  ASSERT_EQ(r.refused.size(), 1u);
  EXPECT_NE(r.refused[0].find("OSSEC_SHUN_ENABLE_TIMEOUT"), std::string::npos) << r.refused[0];
}

class ARScan : public section_scan::Fixture {
 protected:
  // The template names a setting for its timeout, which lets each test choose the outcome, and has
  // two rule ids so that their order can be changed. The empty rules document stands for no
  // overrides.
  void SetUp() override {
    Fixture::SetUp();
    state = {};
    sandbox::WriteFile("/var/quv/etc/rules.json", "{}");
    sandbox::WriteFile(kARTemplate,
                       R"([{"condition":"none","command":{"name":"fw","executable":"fw.sh","expect":"srcip",)"
                       R"("timeout_allowed":"OSSEC_SHUN_ENABLE_TIMEOUT"},"active_response":[{"command":"fw",)"
                       R"("location":"local","rules_id":["1","2"]}]}])");
  }
  void Run(bool fix) { Fixture::Run(scan_active_response, fix); }
};

// A run without fix mode must leave both the config and the change mark alone even when there is
// something to generate. The run after it generates, and the last one compares the lists without
// regard to order.
TEST_F(ARScan, GeneratesOnceThenVerifies) {
  quv_config::QUVConfig().Values["OSSEC_ACTIVE_RESPONSE"] = "yes";
  quv_config::QUVConfig().Values["OSSEC_SHUN_ENABLE_TIMEOUT"] = "yes";
  Run(false);
  EXPECT_FALSE(mark);
  EXPECT_TRUE(config.Command.empty());
  Run(true);
  EXPECT_TRUE(mark);
  ASSERT_EQ(config.Command.size(), 1u);
  EXPECT_EQ(config.Command[0].TimeoutAllowed, "yes");
  ASSERT_EQ(config.ActiveResponse.size(), 1u);
  EXPECT_EQ(config.ActiveResponse[0].RepeatedOffenders, "1800,5400,16200");
  EXPECT_NE(output.find("Active Response Is Enabled"), std::string::npos) << output;
  // The same lists in another order change nothing.
  std::reverse(config.ActiveResponse[0].RulesID.begin(), config.ActiveResponse[0].RulesID.end());
  Run(true);
  EXPECT_FALSE(mark);
}

TEST_F(ARScan, TemplateErrorAndUnreadableOverrides) {
  // "on" enables the step as well: the run gets as far as reading the template.
  quv_config::QUVConfig().Values["OSSEC_ACTIVE_RESPONSE"] = "on";
  sandbox::WriteFile(kARTemplate, "[{");
  Run(true);
  // A template that does not parse is logged once and changes nothing, though the step still
  // prints its heading.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("0:c_ossec._test_ARCommands:error:")) << errors[0];
  EXPECT_NE(output.find("Active Response"), std::string::npos);
  EXPECT_FALSE(mark);
  // An override document that cannot be read: the header only.
  std::filesystem::remove("/var/quv/etc/rules.json");
  sandbox::WriteFile("/var/quv/etc/rules.json", "{");
  Run(true);
  const std::string header = "Checking OSSEC Active Response";
  ASSERT_NE(output.find(header), std::string::npos);
  // The search starts behind the header because the header itself contains the words looked for.
  EXPECT_EQ(output.find("Active Response", output.find(header) + header.size()), std::string::npos) << output;
  EXPECT_FALSE(mark);
}

// OSSEC_ACTIVE_RESPONSE is not set in this test. The step then replaces whatever is configured,
// here one command and three responses, with a single response marked as disabled.
TEST_F(ARScan, OffReducesToOneDisabledEntry) {
  config.Command = {{"fw", "fw.sh", "srcip", "yes"}};
  config.ActiveResponse.resize(3);
  Run(false);
  EXPECT_FALSE(mark);
  EXPECT_NE(output.find("Not running in fix mode"), std::string::npos) << output;
  Run(true);
  EXPECT_TRUE(mark);
  EXPECT_TRUE(config.Command.empty());
  ASSERT_EQ(config.ActiveResponse.size(), 1u);
  EXPECT_EQ(config.ActiveResponse[0].Disabled, "yes");
  EXPECT_NE(output.find("applied"), std::string::npos);
  // The config is already in its reduced form, so this run reports the disabled state without
  // applying anything; a second "applied" would mean the step never settles.
  Run(true);
  EXPECT_FALSE(mark);
  EXPECT_NE(output.find("Disabled by configuration"), std::string::npos);
  EXPECT_EQ(output.find("applied"), std::string::npos) << output;
}

}  // namespace

// --- On a played installation, through the run ---

namespace {

class PlayedActiveResponse : public played::PlayedScan {
 protected:
  // Lays one ordinary template, one for the ipset command that a server must not receive, and one
  // override limited by level. Tests call it after Play and before Run. Shun time 60 with
  // multiplier 2 leads to 120,240,480 in the generated file.
  void LayDocuments() {
    sandbox::WriteFile(kARTemplate,
                       R"([{"condition":"none","command":{"name":"firewall-drop","executable":"firewall-drop",)"
                       R"("expect":"srcip","timeout_allowed":"OSSEC_SHUN_ENABLE_TIMEOUT"},)"
                       R"("active_response":[{"command":"firewall-drop","location":"local","rules_id":["5712"]}]},)"
                       R"({"condition":"none","command":{"name":"xog-ipset","executable":"xog-ipset","expect":"srcip",)"
                       R"("timeout_allowed":"no"},"active_response":[{"command":"xog-ipset","location":"local",)"
                       R"("rules_id":["100"]}]}])");
    sandbox::WriteFile("/var/quv/etc/rules.json",
                       R"({"active-response": [{"key": "k1", "name": "notify-ops", "executable": "notify-ops",)"
                       R"( "expect": "", "timeout_allowed": "no", "location": "server", "level": "9"}]})");
    sandbox::WriteFile(kInternalOptions, "");
    Settings({{"OSSEC_ACTIVE_RESPONSE", "yes"}, {"OSSEC_SHUN_ENABLE_TIMEOUT", "yes"}, {"OSSEC_SHUN_TIME", "60"},
              {"HIDS_SHUN_MULTIPLIER", "2"}});
  }
};

// The other steps of the run find nothing to change here.
const std::string kOtherSections =
    "  <global>\n"
    "    <logall>no</logall>\n"
    "  </global>\n"
    "  <remote>\n"
    "    <connection>secure</connection>\n"
    "  </remote>\n";

// The command lacks its expect element, so the step has something to change, and the XML comment
// shows whether surrounding text survives. This constant is built from kOtherSections, which
// therefore has to be defined above it in the same file.
const std::string kCommandConf =
    "<ossec_config>\n" + kOtherSections +
    "  <!-- responses -->\n"
    "  <command>\n"
    "    <name>firewall-drop</name>\n"
    "    <executable>firewall-drop</executable>\n"
    "    <timeout_allowed>yes</timeout_allowed>\n"
    "  </command>\n"
    "</ossec_config>\n";

TEST_F(PlayedActiveResponse, GeneratedOnAServerOnce) {
  Play(sandbox::HidsFlavour::kServer, "4.2.0-1", std::nullopt, kCommandConf);
  LayDocuments();
  Run(true);
  // The server never gets the ipset command; the override's command and response follow the
  // template's.
  // The other sections are other steps' (those the fixture lacks are added after these).
  const std::string conf = sandbox::ReadFile(kConf);
  // Only the beginning of the file is compared, since sections of other steps may follow. The
  // notify-ops response has no timeout elements because its command says "no".
  EXPECT_TRUE(conf.starts_with(
            "<ossec_config>\n" + kOtherSections +
            "  <!-- responses -->\n"
            "  <command>\n"
            "    <name>firewall-drop</name>\n"
            "    <executable>firewall-drop</executable>\n"
            "    <expect>srcip</expect>\n"
            "    <timeout_allowed>yes</timeout_allowed>\n"
            "  </command>\n"
            "  <command>\n"
            "    <name>notify-ops</name>\n"
            "    <executable>notify-ops</executable>\n"
            "    <expect></expect>\n"
            "    <timeout_allowed>no</timeout_allowed>\n"
            "  </command>\n"
            "  <active-response>\n"
            "    <command>firewall-drop</command>\n"
            "    <location>local</location>\n"
            "    <timeout>60</timeout>\n"
            "    <repeated_offenders>120,240,480</repeated_offenders>\n"
            "    <rules_id>5712</rules_id>\n"
            "  </active-response>\n"
            "  <active-response>\n"
            "    <command>notify-ops</command>\n"
            "    <location>server</location>\n"
            "    <level>9</level>\n"
            "  </active-response>\n"))
      << conf;
  // No response after the override's.
  EXPECT_EQ(conf.find("xog-ipset"), std::string::npos);
  // The text notify-ops</command> occurs only inside the response, as the command's definition
  // uses a name element; the search therefore starts at the override's response.
  EXPECT_EQ(conf.find("<active-response>", conf.find("notify-ops</command>")), std::string::npos);
  EXPECT_NE(output.find("Active Response Is Enabled"), std::string::npos) << output;
  EXPECT_EQ(ctx->TasksDeferred, std::vector<int>{kTaskRestart});

  // A fresh context drops the restart deferred by the first run, so an empty task list here proves
  // that the second run asked for nothing.
  NewContext();
  Run(true);
  EXPECT_TRUE(ctx->TasksDeferred.empty());
  EXPECT_TRUE(ctx->RBCFilesChanged.empty());
}

TEST_F(PlayedActiveResponse, NotAStepOfAgentsOrHybrids) {
  for (auto flavour : {sandbox::HidsFlavour::kAgent, sandbox::HidsFlavour::kHybrid}) {
    // Each flavour needs a clean overlay, or the second would be played on top of the first one's
    // files. An empty string means the reset succeeded.
    ASSERT_EQ(sandbox::ResetOverlay(), "");
    Fresh();
    Play(flavour, "4.2.0-1", std::nullopt, kCommandConf);
    LayDocuments();
    Run(true);
    EXPECT_EQ(output.find("Checking OSSEC Active Response"), std::string::npos) << output;
    const std::string conf = sandbox::ReadFile(kConf);
    EXPECT_NE(conf.find("  <!-- responses -->\n  <command>\n    <name>firewall-drop</name>\n"
                        "    <executable>firewall-drop</executable>\n    <timeout_allowed>yes</timeout_allowed>\n"
                        "  </command>\n"),
              std::string::npos)
        << conf;
    // The documents and settings are the same as on the server, so the flavour alone keeps the
    // responses out.
    EXPECT_EQ(conf.find("active-response"), std::string::npos) << conf;
  }
}

}  // namespace
