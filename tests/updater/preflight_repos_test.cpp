#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <ranges>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/hids_kit.h"
#include "support/sandbox.h"
#include "support/stand_in.h"
#include "sysinfo/sysinfo.h"
#include "updater/preflight.h"

namespace preflight {
namespace {

constexpr const char* kNames[] = {"USERNAME",   "PASSWORD",          "AIR_GAPPED",
                                  "HTTP_PROXY", "HTTP_PROXY_PORT",   "HTTP_PROXY_USERNAME",
                                  "HTTP_PROXY_PASSWORD", "REPO_MANAGEMENT_POLICY"};

// A settings store holding exactly these values (every other known name empty).
config::Config Settings(const std::map<std::string, std::string>& values) {
  std::string schema = R"({"section": [{"section_name": "Main", "config_setting": [)";
  bool first = true;
  for (const char* name : kNames) {
    schema += fmt::format(R"({}{{"name": "{}", "setting_type": "string"}})", first ? "" : ",", name);
    first = false;
  }
  schema += "]}]}";
  std::string file;
  for (const auto& [k, v] : values) file += fmt::format("{}=\"{}\"\n", k, v);
  std::string dir = sandbox::ScratchDir();
  sandbox::WriteFile(dir + "/config.json", schema);
  sandbox::WriteFile(dir + "/config", file);
  config::Config c;
  EXPECT_TRUE(c.Read(dir + "/config", dir + "/config.json"));
  return c;
}

Proxy P(std::string host, std::string user = "", std::string pass = "") {
  return Proxy{std::move(host), "3128", std::move(user), std::move(pass)};
}

TEST(ProxySettings, CheckedBeforeAnyFile) {
  struct Case {
    std::map<std::string, std::string> values;
    const char* error;  // nullptr: accepted
    const char* host;
    const char* port;
  } cases[] = {
      {{{"HTTP_PROXY", "http://10.0.0.1"}}, nullptr, "10.0.0.1", "80"},
      {{{"HTTP_PROXY", "https://proxy.example:8080"}, {"HTTP_PROXY_PORT", "0"}}, nullptr, "proxy.example:8080", "0"},
      {{{"HTTP_PROXY", "[2001:db8::1]"}, {"HTTP_PROXY_PORT", "65535"}}, nullptr, "[2001:db8::1]", "65535"},
      {{{"HTTP_PROXY_PORT", "65536"}}, "invalid port", "", ""},
      {{{"HTTP_PROXY_PORT", "-1"}}, "invalid port", "", ""},
      {{{"HTTP_PROXY_PORT", "80x"}}, "invalid port", "", ""},
      {{{"HTTP_PROXY", "evil\";Acquire::x \"y"}}, "invalid proxy setting", "", ""},
      {{{"HTTP_PROXY", "a b"}}, "invalid proxy setting", "", ""},
      {{{"HTTP_PROXY", "a/b@c"}}, "invalid proxy setting", "", ""},
      {{{"HTTP_PROXY", "p"}, {"HTTP_PROXY_USERNAME", "u\tx"}}, "invalid proxy setting", "", ""},
      {{{"HTTP_PROXY", "p"}, {"HTTP_PROXY_PASSWORD", "p w\"@:"}}, nullptr, "p", "80"},
  };
  for (const auto& c : cases) {
    auto settings = Settings(c.values);
    auto p = ProxyFromSettings(settings);
    if (c.error) {
      ASSERT_FALSE(p) << c.error;
      EXPECT_EQ(p.error().text(), c.error);
    } else {
      ASSERT_TRUE(p) << p.error().text();
      EXPECT_EQ(p->Host, c.host);
      EXPECT_EQ(p->Port, c.port);
    }
  }
}

TEST(AptConf, ProxyLinesAndLinesThatShareThePrefix) {
  std::vector<std::string> lines = {
      "  APT::Install-Recommends \"false\";  ",
      "Acquire::http::Proxy \"http://old:1@x:1\";",
      "Acquire::http::Proxy::deb.example.org \"DIRECT\";",
      "Acquire::http::Proxy-Auto-Detect \"/usr/bin/detect\";",
      "Acquire::https::Proxy\t\"https://old\";",
      "Acquire::https::Proxyfoo \"x\";",
  };
  Rewrite r = RewriteAptConf(lines, P("10.0.0.1", "ad min", "p@ss:w+rd"));
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.text,
            "APT::Install-Recommends \"false\";\n"
            "Acquire::http::Proxy \"http://ad%20min:p%40ss%3Aw%2Brd@10.0.0.1:3128\";\n"
            "Acquire::http::Proxy::deb.example.org \"DIRECT\";\n"
            "Acquire::http::Proxy-Auto-Detect \"/usr/bin/detect\";\n"
            "Acquire::https::Proxy \"https://ad%20min:p%40ss%3Aw%2Brd@10.0.0.1:3128\";\n"
            "Acquire::https::Proxyfoo \"x\";");
  // Run again on its own output: nothing changes.
  std::vector<std::string> again;
  for (auto part : std::views::split(r.text, '\n')) again.emplace_back(part.begin(), part.end());
  EXPECT_FALSE(RewriteAptConf(again, P("10.0.0.1", "ad min", "p@ss:w+rd")).changed);
  // No proxy: the two proxy lines go, the others stay.
  Rewrite removed = RewriteAptConf(lines, P(""));
  EXPECT_TRUE(removed.changed);
  EXPECT_EQ(removed.text.find("Acquire::http::Proxy \""), std::string::npos);
  EXPECT_NE(removed.text.find("Proxy-Auto-Detect"), std::string::npos);
  // Nothing to replace: no line is added.
  EXPECT_FALSE(RewriteAptConf({"APT::Get::Assume-Yes \"true\";"}, P("10.0.0.1")).changed);
}

TEST(YumConf, ProxyLines) {
  std::vector<std::string> lines = {"[main]", " proxy=http://other:3128 ", "proxy_username=old",
                                    "gpgcheck=1"};
  Rewrite r = RewriteYumConf(lines, Proxy{"10.0.0.1", "80", "bob", "s3cret"});
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(r.text, "[main]\nproxy=http://10.0.0.1:80\nproxy_username=bob\ngpgcheck=1");
  EXPECT_FALSE(RewriteYumConf({"[main]", "proxy=http://10.0.0.1:80"}, Proxy{"10.0.0.1", "80"}).changed);
  EXPECT_EQ(RewriteYumConf(lines, P("")).text, "[main]\ngpgcheck=1");
}

TEST(MirrorList, FourHostsWithTheLoginEncoded) {
  std::string list = MirrorList("us er", "pa ss+/", "quv-7.0", "redhat", "8");
  EXPECT_EQ(list.substr(0, list.find('\n')),
            fmt::format("https://us%20er:pa%20ss%2B%2F@{}/channels/quv-7.0/redhat/8/$basearch",
                        MirrorHosts()[0]));
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 4);
  EXPECT_EQ(MirrorChannels().size(), 14u);
}

// --- On played hosts ---

struct StatMode {
  static mode_t Of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
};

class ReposHost : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    sysinfo::ResetForTests();
    sandbox::LayOSDetection();
    context = protocol::NewInteractionInternal(false, nullptr, nullptr);
  }
  // Builds the areas the upkeep reads and points the package manager at a recording stand-in.
  void Analyse(const std::string& manager_path) {
    auto& si = sysinfo::Instance();
    si.Update("system");
    si.Update("packages");
    si.Update("hx");
    manager = std::make_unique<sandbox::RecordingStandIn>(manager_path);
    si.Packages->PathBin = manager_path;
  }
  std::unique_ptr<protocol::Interaction> context;
  std::unique_ptr<sandbox::RecordingStandIn> manager;
};

TEST_F(ReposHost, DebianFullProductListsAndAuth) {
  Analyse("/usr/local/bin/apt-get-standin");
  sandbox::WriteFile("/var/quv/data/templates/template.quv.list",
                     "deb https://$USERNAME:$PASSWORD@repo/$DIST $DIR main # $ARCH\n");
  sandbox::WriteFile("/var/quv/data/templates/template.quv-testing.list", "deb testing $DIR\n");
  auto settings = Settings({{"USERNAME", "alice"}, {"PASSWORD", "pw"}});
  ASSERT_TRUE(Repos(*context, true, settings));
  EXPECT_EQ(sandbox::ReadFile("/etc/apt/sources.list.d/quv.list"),
            "deb https://alice:pw@repo/debian bookworm main # amd64\n");
  EXPECT_EQ(sandbox::ReadFile("/etc/apt/sources.list.d/quv-testing.list.disabled"), "deb testing bookworm\n");
  EXPECT_EQ(StatMode::Of("/etc/apt/sources.list.d/quv.list"), 0644u);
  ASSERT_EQ(manager->Calls().size(), 2u);
  EXPECT_EQ(manager->Calls()[0].argv, (std::vector<std::string>{manager->path(), "update", "-y"}));
  // Unchanged on the next run: no refresh.
  ASSERT_TRUE(Repos(*context, true, settings));
  EXPECT_EQ(manager->Calls().size(), 2u);

  // The login file alone, created 0600.
  auto disabled = Settings({{"USERNAME", "alice"}, {"PASSWORD", "pw"}, {"REPO_MANAGEMENT_POLICY", "disabled"}});
  sandbox::WriteFile("/var/quv/data/templates/template.apt-auth.list", "machine repo login $USERNAME password $PASSWORD\n");
  ASSERT_TRUE(Repos(*context, true, disabled));
  EXPECT_EQ(sandbox::ReadFile("/etc/apt/auth.conf.d/kestavon.conf"), "machine repo login alice password pw\n");
  EXPECT_EQ(StatMode::Of("/etc/apt/auth.conf.d/kestavon.conf"), 0600u);
}

TEST_F(ReposHost, DebianMissingTemplateWritesNothing) {
  Analyse("/usr/local/bin/apt-get-standin");
  sandbox::WriteFile("/etc/apt/sources.list.d/vorlex-common.list", "deb working\n");
  auto settings = Settings({{"USERNAME", "a"}, {"PASSWORD", "b"}});
  ASSERT_TRUE(Repos(*context, false, settings));
  EXPECT_EQ(sandbox::ReadFile("/etc/apt/sources.list.d/vorlex-common.list"), "deb working\n");
  EXPECT_TRUE(manager->Calls().empty());
}

TEST_F(ReposHost, DebianAptConfProxyAndRefreshFailure) {
  Analyse("/usr/local/bin/apt-get-standin");
  sandbox::WriteFile("/etc/apt/apt.conf", "Acquire::http::Proxy \"http://old\";\nAPT::x \"1\";\n", 0640);
  manager->Answer({.stderr_text = "E: no network\n", .exit = 100});
  auto settings = Settings({{"HTTP_PROXY", "http://10.0.0.1"}, {"HTTP_PROXY_USERNAME", "u"}});
  auto s = AptProxy(*context, settings);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "E: no network\n");
  EXPECT_EQ(sandbox::ReadFile("/etc/apt/apt.conf"), "Acquire::http::Proxy \"http://u:@10.0.0.1:80\";\nAPT::x \"1\";");
  EXPECT_EQ(StatMode::Of("/etc/apt/apt.conf"), 0640u);  // apt run by other users reads it

  // An injected host fails before any file is touched.
  auto bad = Settings({{"HTTP_PROXY", "x\";Acquire::Evil \"1"}});
  EXPECT_EQ(AptProxy(*context, bad).error().text(), "invalid proxy setting");
  EXPECT_EQ(manager->Calls().size(), 1u);
}

TEST_F(ReposHost, OverlongLineFailsAndLeavesTheFile) {
  Analyse("/usr/local/bin/apt-get-standin");
  std::string content = "Acquire::http::Proxy \"http://old\";\n" + std::string(70000, 'x') + "\n";
  sandbox::WriteFile("/etc/apt/apt.conf", content);
  auto settings = Settings({});
  EXPECT_FALSE(AptProxy(*context, settings));
  EXPECT_EQ(sandbox::ReadFile("/etc/apt/apt.conf"), content);
}

TEST_F(ReposHost, RedHatReposMirrorListsAndProxy) {
  auto yum = sandbox::PlayRedHat("8");
  sysinfo::Instance().Update("system");
  ASSERT_EQ(sysinfo::Instance().System->OS.Distro, "redhat");
  sandbox::CreateGroup("vorlex");
  uid_t v = sandbox::CreateUser("vorlex", -1, "vorlex");
  sandbox::LayTree("", {{"/var/quv/etc/", ""}});
  ASSERT_EQ(::chown("/var/quv/etc", v, 0), 0);
  for (const char* name : {"xog", "quv", "vorlex-common"}) {
    sandbox::WriteFile(fmt::format("/var/quv/data/templates/template.{}.repo", name), fmt::format("[{}]\n", name));
  }
  sandbox::WriteFile("/etc/yum.conf", "[main]\nproxy=http://other:3128\n", 0644);
  auto settings = Settings({{"USERNAME", "alice"}, {"PASSWORD", "p w"}, {"HTTP_PROXY", "http://10.0.0.1"},
                           {"REPO_MANAGEMENT_POLICY", "default"}});
  ASSERT_TRUE(Repos(*context, false, settings));
  EXPECT_EQ(sandbox::ReadFile("/etc/yum.conf"), "[main]\nproxy=http://10.0.0.1:80");
  EXPECT_EQ(sandbox::ReadFile("/etc/yum.repos.d/quv.repo"), "[quv]\n");
  std::string mirror = "/var/quv/etc/quv-6.0-mirrorlist";
  EXPECT_EQ(StatMode::Of(mirror), 0600u);
  EXPECT_EQ(sandbox::ReadFile(mirror).substr(0, 32), "https://alice:p%20w@" + std::string(MirrorHosts()[0]).substr(0, 12));
  EXPECT_TRUE(yum->Calls().empty());

  // A mirror list the product user turned into a link to a file of root's is refused.
  sandbox::WriteFile("/etc/target", "keep\n", 0600);
  std::filesystem::remove("/var/quv/etc/xog-4.0-mirrorlist");
  ASSERT_EQ(::symlink("/etc/target", "/var/quv/etc/xog-4.0-mirrorlist"), 0);
  ASSERT_EQ(::lchown("/var/quv/etc/xog-4.0-mirrorlist", v, v), 0);
  EXPECT_FALSE(YumRepos(*context, false, settings));
  EXPECT_EQ(sandbox::ReadFile("/etc/target"), "keep\n");
  EXPECT_EQ(StatMode::Of("/etc/target"), 0600u);
}

TEST_F(ReposHost, PolicyDisabledAndDisable) {
  // yum host, "disabled": proxy lines kept in line, no repository file, mirror lists written.
  auto yum = sandbox::PlayRedHat("9");
  sysinfo::Instance().Update("system");
  sandbox::WriteFile("/var/quv/data/templates/template.vorlex-common.repo", "[vorlex-common]\n");
  sandbox::WriteFile("/etc/yum.conf", "[main]\nproxy=http://old:1\n");
  auto disabled = Settings({{"REPO_MANAGEMENT_POLICY", "disabled"}});
  ASSERT_TRUE(Repos(*context, false, disabled));
  EXPECT_EQ(sandbox::ReadFile("/etc/yum.conf"), "[main]");
  EXPECT_FALSE(std::filesystem::exists("/etc/yum.repos.d/vorlex-common.repo"));
  EXPECT_TRUE(std::filesystem::exists("/var/quv/etc/vorlex-kernel-testing-mirrorlist"));
  // "disable": the proxy lines stay as they are.
  sandbox::WriteFile("/etc/yum.conf", "[main]\nproxy=http://old:1\n");
  auto disable = Settings({{"REPO_MANAGEMENT_POLICY", "disable"}});
  ASSERT_TRUE(Repos(*context, false, disable));
  EXPECT_EQ(sandbox::ReadFile("/etc/yum.conf"), "[main]\nproxy=http://old:1\n");
}

TEST_F(ReposHost, AirGappedAndOtherDistributionsDoNothing) {
  Analyse("/usr/local/bin/apt-get-standin");
  sandbox::WriteFile("/var/quv/data/templates/template.quv.list", "deb x\n");
  auto settings = Settings({{"USERNAME", "a"}, {"PASSWORD", "b"}, {"AIR_GAPPED", "yes"}});
  ASSERT_TRUE(Repos(*context, true, settings));
  EXPECT_FALSE(std::filesystem::exists("/etc/apt/sources.list.d/quv.list"));
  sysinfo::Instance().System->OS.Distro = "suse";
  auto plain = Settings({{"USERNAME", "a"}, {"PASSWORD", "b"}});
  ASSERT_TRUE(Repos(*context, true, plain));
  EXPECT_FALSE(std::filesystem::exists("/etc/apt/sources.list.d/quv.list"));
}

}  // namespace
}  // namespace preflight
