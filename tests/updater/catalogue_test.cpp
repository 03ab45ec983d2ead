/*
 * Checks how the updater picks its items, turns them into component records, lists their packages
 * and logs version changes, all on a host that is set up by hand. The fixture resets the
 * process-wide sysinfo instance, fills the areas the catalogue reads and makes a context whose
 * logger keeps its lines. The tests then change that shared instance between calls, so each
 * expectation depends on the flags set above it and the steps cannot be reordered freely. Settings
 * go through real files in the scratch directory, because a name the schema lacks and a name
 * without a value give different results.
 */
#include "updater/catalogue.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "sysinfo/sysinfo.h"

namespace zib {
namespace {

// A played hub: the areas the catalogue reads, set by hand.
class Catalogue : public sandbox::Test {
 protected:
  // The reset comes before the areas are filled, so nothing from an earlier test remains. The host
  // starts as a dpkg one without panel, Apache or nginx. In the registry MODSEC is behind (6.1.40
  // against 6.1.42), OSSEC is level at 6.1.31, and only OSSEC has a testing entry; later tests
  // count on these numbers.
  void SetUp() override {
    sandbox::Test::SetUp();
    sysinfo::ResetForTests();
    auto& si = sysinfo::Instance();
    si.System = std::make_shared<sysinfo::system::System>();
    si.Packages = std::make_shared<sysinfo::packages::Packages>();
    si.Packages->DPKG = true;
    si.HX = std::make_shared<sysinfo::hx::HX>();
    si.Apache = std::make_shared<sysinfo::apache::Apache>();
    si.Nginx = std::make_shared<sysinfo::nginx::Nginx>();
    si.Vers = std::make_shared<sysinfo::Versions>(sandbox::ScratchDir() + "/VERSION");
    si.Vers->Set("local", "MODSEC", "6.1.40", false);
    si.Vers->Set("remote", "MODSEC", "6.1.42", true);
    si.Vers->Set("local", "OSSEC", "6.1.31", true);
    si.Vers->Set("remote", "OSSEC", "6.1.31", true);
    si.Vers->Set("remote", "OSSEC_TESTING", "6.2.0", true);
    context = protocol::NewInteractionInternal(false, logger, nullptr);
  }

  // A store whose schema holds `schema` names, with the values given.
  config::Config Settings(const std::vector<std::string>& schema,
                          const std::map<std::string, std::string>& values) {
    // A name in the schema without a value is a known setting left unset, while a name missing
    // from the schema is unknown. The doubled braces in the format text are literal ones, and the
    // comma goes before every entry but the first.
    std::string doc = R"({"section": [{"section_name": "Main", "config_setting": [)";
    for (std::size_t i = 0; i < schema.size(); ++i) {
      doc += fmt::format(R"({}{{"name": "{}", "setting_type": "string"}})", i ? "," : "", schema[i]);
    }
    doc += "]}]}";
    std::string file;
    for (const auto& [k, v] : values) file += fmt::format("{}=\"{}\"\n", k, v);
    sandbox::WriteFile(sandbox::ScratchDir() + "/config.json", doc);
    sandbox::WriteFile(sandbox::ScratchDir() + "/config", file);
    config::Config c;
    // Both files must be written before this read. EXPECT is used because the function returns a
    // value.
    EXPECT_TRUE(c.Read(sandbox::ScratchDir() + "/config", sandbox::ScratchDir() + "/config.json"));
    return c;
  }

  static std::vector<std::string> Keys(const std::vector<Component>& list) {
    std::vector<std::string> keys;
    for (const auto& c : list) keys.push_back(c.Key);
    return keys;
  }

  // Keeps each line whatever its level. The text is copied, since a string view need not outlive
  // the call.
  struct Recorder : protocol::Logger {
    std::vector<std::string> lines;
    void Close() override {}
    void Log(int, std::string_view text) override { lines.emplace_back(text); }
    void SetLevel(int) override {}
  };
  std::shared_ptr<Recorder> logger = std::make_shared<Recorder>();
  std::unique_ptr<protocol::Interaction> context;
};

TEST_F(Catalogue, ItemsByInstallation) {
  using V = std::vector<std::string>;
  auto& hx = *sysinfo::Instance().HX;
  // The setting has three states. Unknown to the schema counts as on, which gives all eight items;
  // known but unset counts as off, like "no", and leaves six. When off, the scanner's items also
  // drop out of a list the caller gave, so {"vulnerability-feed", "ossec"} becomes {"ossec"}.
  // Other given names pass unchecked, as "x" shows. With neither product installed the list is
  // empty.
  struct Case {
    const char* name;
    bool full, zib;
    V schema;
    std::map<std::string, std::string> values;
    V items, want;
  } cases[] = {
      {"full, scanner off, given", true, false, {"QUV_VULNERABILITY_SCANNER"},
       {{"QUV_VULNERABILITY_SCANNER", "no"}}, {"vulnerability-feed", "ossec"}, {"ossec"}},
      {"full, setting unknown", true, false, {}, {}, {},
       {"quv", "quv-web", "modsec", "ossec", "clamav", "geomap", "vulnerability-scanner", "vulnerability-feed"}},
      {"full, scanner off, none", true, false, {"QUV_VULNERABILITY_SCANNER"}, {}, {},
       {"quv", "quv-web", "modsec", "ossec", "clamav", "geomap"}},
      {"full, scanner on, given", true, false, {"QUV_VULNERABILITY_SCANNER"},
       {{"QUV_VULNERABILITY_SCANNER", "yes"}}, {"vulnerability-feed", "x"}, {"vulnerability-feed", "x"}},
      {"rules only, none", false, true, {}, {}, {}, {"zib", "modsec"}},
      {"rules only, given", false, true, {}, {}, {"clamav"}, {"clamav"}},
      {"neither", false, false, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    // Both flags are written for each case because the instance is shared and would otherwise keep
    // those of the case before.
    hx.Installed = c.full;
    hx.InstalledZIB = c.zib;
    auto settings = Settings(c.schema, c.values);
    EXPECT_EQ(itemsGet(*context, c.items, settings), c.want) << c.name;
  }
}

TEST_F(Catalogue, RecordsPerItem) {
  auto& si = sysinfo::Instance();
  si.HX->Installed = true;
  auto settings = Settings({"QUV_VULNERABILITY_SCANNER"}, {{"QUV_VULNERABILITY_SCANNER", "yes"}});
  // "hids" and "waf" are other names for ossec and modsec, and "bogus" is dropped without an
  // error. Duplicates are not merged: "hids" and "ossec" give two ossec records, so five names
  // lead to four.
  auto list = componentsGet(*context, "", {"hids", "ossec", "bogus", "waf", "geomap"}, settings);
  EXPECT_EQ(Keys(list), (std::vector<std::string>{"ossec", "ossec", "modsec", "geomap"}));
  EXPECT_EQ(list[0].Title, "Kestavon HIDS Rules");
  EXPECT_EQ(list[0].RequiredConfig, "OSSEC_ENABLED");
  EXPECT_TRUE(list[0].IsCurrent);
  EXPECT_EQ(list[2].VersionLocal, "6.1.40");
  EXPECT_EQ(list[2].VersionRemote, "6.1.42");
  EXPECT_EQ(list[3].VersionLocal, "0");  // not in the registry
  EXPECT_EQ(list[3].RequiredConfig, "");

  // nginx without Plesk: the nginx flavour, versions still those of MODSEC.
  si.Nginx->Installed = true;
  list = componentsGet(*context, "", {"waf"}, settings);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Key, "nginx-waf");
  EXPECT_EQ(list[0].VKey, "NGINX_MODSEC");
  EXPECT_EQ(list[0].Title, "Kestavon Nginx WAF Rules");
  EXPECT_EQ(list[0].VersionRemote, "6.1.42");
  // With Plesk the Apache flavour again.
  si.System->Panel.HasPanel = si.System->Panel.IsPlesk = true;
  EXPECT_EQ(componentsGet(*context, "", {"modsec"}, settings)[0].Key, "modsec");

  // The testing channel takes the testing entries; a missing one reads "0".
  list = componentsGet(*context, "testing", {"ossec", "clamav"}, settings);
  EXPECT_EQ(list[0].VersionRemote, "6.2.0");
  EXPECT_EQ(list[1].VersionRemote, "0");
  // "stable" reads the plain OSSEC entry, as the empty channel does.
  EXPECT_EQ(componentsGet(*context, "stable", {"ossec"}, settings)[0].VersionRemote, "6.1.31");
}

TEST_F(Catalogue, PackageLists) {
  auto& si = sysinfo::Instance();
  using V = std::vector<std::string>;
  auto mode = [&](const char* m) { return Settings({"OSSEC_MODE"}, {{"OSSEC_MODE", m}}); };
  // dpkg host without Apache.
  auto server = mode("server");
  // The mode picks the OSSEC package by name. A value such as "hybrid" is no known mode and adds
  // nothing, leaving only quv.
  EXPECT_EQ(componentQuv(*context, false, "", "", server).Packages, (V{"quv", "ossec-hids-server"}));
  auto other = mode("hybrid");
  EXPECT_EQ(componentQuv(*context, false, "", "", other).Packages, (V{"quv"}));
  // dpkg host with the Debian Apache.
  si.Apache->Installed = si.Apache->IsApache2 = true;
  auto agent = mode("agent");
  EXPECT_EQ(componentQuv(*context, false, "", "", agent).Packages,
            (V{"quv", "libapache2-mod-security2", "ossec-hids-agent"}));
  EXPECT_EQ(componentZib(*context, false, "", "").Packages, (V{"zib", "libapache2-mod-security2"}));
  // Plesk replaces the name of the Apache module package and does not add a second one.
  si.System->Panel.HasPanel = si.System->Panel.IsPlesk = true;
  EXPECT_EQ(componentZib(*context, false, "", "").Packages, (V{"zib", "libapache2-modsecurity-plesk"}));
  // rpm host.
  si.Packages->DPKG = false;
  si.Packages->RPM = true;
  auto client = mode("client");
  auto quv = componentQuv(*context, false, "", "", client);
  // The OSSEC package is appended last: 11 packages without a mode, as checked at the end, plus
  // this one make 12.
  EXPECT_EQ(quv.Packages.size(), 12u);
  EXPECT_EQ(quv.Packages.back(), "ossec-hids-client");
  EXPECT_EQ(componentZib(*context, false, "", "").Packages, (V{"zib", "mod_security"}));
  // Settings without OSSEC_MODE add nothing.
  auto none = Settings({}, {});
  EXPECT_EQ(componentQuv(*context, false, "", "", none).Packages.size(), 11u);
}

TEST_F(Catalogue, VersionStagesAndLog) {
  auto& si = sysinfo::Instance();
  sysinfo::packages::Package installed;
  installed.Name = "quv";
  installed.Version = "6.1.2-3";
  // Must be in place before the component is made, since making it already records the installed
  // version as the state before the update.
  si.Packages->PkgMap["quv"] = installed;
  auto settings = Settings({}, {});
  Component quv = componentQuv(*context, false, "6.1.2-3", "6.1.4-1", settings);
  EXPECT_EQ(quv.VersionsPre->at("quv"), "6.1.2-3");
  Component copy = quv;
  // Plays the update itself: the "post" stage looks the package up again and finds 6.1.4-1.
  si.Packages->PkgMap["quv"].Version = "6.1.4-1";
  copy.Versions(*context, "post");  // a copy fills the maps the original sees
  // An unknown stage name records nothing, so the log below shows just the two real stages.
  copy.Versions(*context, "other");
  quv.VersionsCompare(*context);
  EXPECT_EQ(logger->lines, (std::vector<std::string>{
                               "updates:quv",
                               "... quv                      :6.1.2-3         -> 6.1.4-1",
                           }));
  logger->lines.clear();
  // A rule set and not a package: its version is the same at both stages, so the log says "no
  // change" in place of an arrow.
  Component rule = componentModsec(*context, false, "6.1.40", "6.1.40");
  rule.Versions(*context, "post");
  rule.VersionsCompare(*context);
  EXPECT_EQ(logger->lines.back(), "... modsec                   :6.1.40          no change");
}

}  // namespace
}  // namespace zib
