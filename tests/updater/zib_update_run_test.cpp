// `zib -u` as a whole program on the demo host with the real apache2, nginx and ClamAV: rule
// archives built here with tar and bzip2, served by the update-server stand-in, downloaded,
// unpacked, installed and applied; systemctl and apt are recording stand-ins.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/sandbox.h"
#include "support/stand_in.h"
#include "support/update_server.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kLog = "/var/quv/log/zib.log";
constexpr const char* kTitle = "\n\x1b[1;36mMorvane Updater\x1b[0m\n\nAnalyzing system ... done.\n\n";
constexpr const char* kComponents = "\n\x1b[1;34mComponents\x1b[0m\n\n";
constexpr const char* kApplying = "\n\x1b[1;34mApplying Updates\x1b[0m\n\n";
constexpr const char* kPassword = "demo-password";
constexpr const char* kProxyPassword = "proxy-secret";
constexpr const char* kWafPath = "/channels/rules/nginx-latest/nginx-waf-6.1.42.tar.bz2";
constexpr const char* kClamavPath = "/channels/rules/subscription/clamav-20261226.tar.bz2";
// The hex form of "zib-test-marker".
constexpr const char* kSignature = "Zib.Test.Ndb:0:*:7a69622d746573742d6d61726b6572\n";

struct Ran {
  int status = 0;
  std::string out;
  std::string raw_log;
  std::vector<std::string> log;  // without the date and time in front
};

class UpdateRun : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    std::string out;
    ASSERT_EQ(sandbox::Run({"bash", sandbox::SourceDir() + "/tests/support/demo-host/lay"}, &out), 0) << out;
    // What the product's package lays on a full host and the demo host leaves out.
    for (const char* dir : {"/var/quv/updates", "/var/quv/data/rules"}) {
      std::filesystem::create_directories(dir);
      ::chmod(dir, 0744);
    }
    Settings({{"FEED_SOURCE", "subscription"}, {"CLAMAV_DatabaseDirectory", "/var/lib/clamav"}});

    served = sandbox::ScratchDir() + "/served";
    std::filesystem::copy(sandbox::SourceDir() + "/tests/support/demo-host/update-server", served,
                          std::filesystem::copy_options::recursive);
    Archive("nginx-waf", kWafPath,
            {{"waf_rule_config", "6.1.42,x,zib_test.conf,NULL,yes,x,x,NULL\n"},
             {"zib_test.conf", "SecRule ARGS \"@contains zibtest\" \"id:990001,phase:2,deny,status:403\"\n"}});
    Archive("clamav", kClamavPath, {{"zib.ndb", kSignature}});

    systemctl = std::make_unique<sandbox::RecordingStandIn>("/bin/systemctl");
    // apt notes its words and the product's lists as they stand at each call.
    apt_log = sandbox::ScratchDir() + "/apt.log";
    sandbox::InstallStandIn("/usr/bin/apt", fmt::format("#!/bin/sh\n{{ echo \"apt $*\"; LC_ALL=C ls "
                                                        "/etc/apt/sources.list.d | grep -e quv -e vorlex; }} >> {}\n",
                                                        apt_log));
    ASSERT_EQ(server.Start(served), "");
  }

  // Adds settings to the demo host's schema and settings file.
  static void Settings(const std::map<std::string, std::string>& values) {
    auto schema = nlohmann::json::parse(sandbox::ReadFile("/var/quv/etc/config.json"));
    std::string config = sandbox::ReadFile("/var/quv/etc/config");
    for (const auto& [name, value] : values) {
      schema["section"][0]["config_setting"].push_back(
          {{"name", name}, {"setting_type", "string"}, {"value_default", ""}});
      config += fmt::format("{}=\"{}\"\n", name, value);
    }
    sandbox::WriteFile("/var/quv/etc/config.json", schema.dump(1));
    sandbox::WriteFile("/var/quv/etc/config", config, 0640);
  }

  // A bzip2 tar whose top directory is the key, at its server path.
  void Archive(const std::string& key, const std::string& path, const std::map<std::string, std::string>& files) {
    std::string src = sandbox::ScratchDir() + "/fixture-" + key;
    sandbox::LayTree(src + "/" + key, files);
    std::filesystem::create_directories(std::filesystem::path(served + path).parent_path());
    std::string out;
    ASSERT_EQ(sandbox::Run({"tar", "-cjf", served + path, "-C", src, key}, &out), 0) << out;
  }

  Ran Run(std::vector<std::string> args) {
    std::filesystem::remove(kLog);
    args.insert(args.begin(), sandbox::BuildDir() + "/zib");
    Ran r;
    r.status = sandbox::Run(args, &r.out);
    std::ifstream in(kLog);
    for (std::string line; std::getline(in, line);) {
      r.raw_log += line + "\n";
      r.log.push_back(line.size() > 20 ? line.substr(20) : line);
    }
    return r;
  }

  std::vector<std::string> Paths() const {
    std::vector<std::string> out;
    for (const auto& req : server.Requests()) out.push_back(req.method + " " + req.path);
    return out;
  }

  // No secret in the console, the log, the stand-ins' words or the addresses asked for.
  void ExpectNoSecret(const Ran& r) {
    for (const char* secret : {kPassword, kProxyPassword}) {
      EXPECT_THAT(r.out, Not(HasSubstr(secret)));
      EXPECT_THAT(r.raw_log, Not(HasSubstr(secret)));
      for (const auto& call : systemctl->Calls()) {
        for (const auto& w : call.argv) EXPECT_THAT(w, Not(HasSubstr(secret)));
      }
      if (std::filesystem::exists(apt_log)) {
        EXPECT_THAT(sandbox::ReadFile(apt_log), Not(HasSubstr(secret)));
      }
      for (const auto& req : server.Requests()) EXPECT_THAT(req.path, Not(HasSubstr(secret)));
    }
  }

  std::vector<std::vector<std::string>> SystemctlCalls() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& call : systemctl->Calls()) out.emplace_back(call.argv.begin() + 1, call.argv.end());
    return out;
  }

  std::string served, apt_log;
  std::unique_ptr<sandbox::RecordingStandIn> systemctl;
  sandbox::UpdateServer server;
};

template <class T>
bool Contains(const std::vector<T>& items, const T& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

TEST_F(UpdateRun, DownloadsAppliesAndWritesTheVersionFileOnce) {
  Ran r = Run({"-u", "modsec", "clamav", "geomap", "-loglevel", "1"});
  EXPECT_EQ(r.status, 0);
  std::string head = std::string(kTitle) + kComponents +
                     "Kestavon Nginx WAF Rules  6.1.40          -> 6.1.42\n"
                     "Kestavon ClamAV Rules     20261220        -> 20261226\n"
                     "Kestavon Geomap Rules     20261101        current\n" +
                     kApplying + "applying WAF rules ... done\napplying ClamAV rules ... done\n";
  ASSERT_TRUE(r.out.starts_with(head)) << r.out;
  // The deferred tasks: nginx started after its rules changed.
  EXPECT_THAT(r.out.substr(head.size()), HasSubstr("Starting nginx...\nOK\n"));
  EXPECT_TRUE(Contains(SystemctlCalls(), std::vector<std::string>{"start", "nginx.service"})) << ::testing::PrintToString(SystemctlCalls());

  for (const char* line : {
           "update:c:{Key:\"nginx-waf\" VKey:\"NGINX_MODSEC\" Title:\"Kestavon Nginx WAF Rules\" DownloadType:\"rule\" "
           "IsCurrent:false VersionLocal:\"6.1.40\" VersionRemote:\"6.1.42\" Packages:[] RequiredRPM:\"\" "
           "RequiredConfig:\"MODSEC_ENABLED\" WasUpdated:false VersionsPre:map[\"nginx-waf\":\"6.1.40\"] "
           "VersionsPost:map[]}",
           "update:res:{Updated:true NewVersion:\"6.1.42\" Restarts:[] Error:<nil>}",
           "update:res:{Updated:true NewVersion:\"20261226\" Restarts:[] Error:<nil>}",
           "updates:cleanup:removed 1 archive(s) from /var/quv/updates",
           "... nginx-waf                :6.1.40          -> 6.1.42",
           "... clamav                   :20261220        -> 20261226",
           "... geomap                   :20261101        no change",
       }) {
    EXPECT_TRUE(Contains(r.log, std::string(line))) << line << "\n" << r.raw_log;
  }
  EXPECT_EQ(r.log.back(), "done");

  // The version list, then one POST per archive with the login and the user agent.
  EXPECT_EQ(Paths(), (std::vector<std::string>{"POST /channels/rules/VERSION6", std::string("POST ") + kWafPath,
                                               std::string("POST ") + kClamavPath}));
  for (const auto& req : server.Requests()) {
    if (req.path == "/channels/rules/VERSION6") continue;
    EXPECT_EQ(req.Header("Authorization"), "Basic ZGVtbzpkZW1vLXBhc3N3b3Jk");  // demo:demo-password
    EXPECT_EQ(req.Header("User-Agent"), "Morvane Updater Modified (6.0)");
    EXPECT_EQ(req.body, "");
  }

  // The feeds are in place and installed; no archive is left.
  EXPECT_TRUE(std::filesystem::exists("/var/quv/data/rules/nginx-waf/zib_test.conf"));
  EXPECT_EQ(sandbox::ReadFile("/var/lib/clamav/zib.ndb"), kSignature);
  EXPECT_TRUE(std::filesystem::is_empty("/var/quv/updates"));
  std::string version = sandbox::ReadFile("/var/quv/etc/VERSION");
  for (const char* line : {"MODSEC_VERSION=6.1.42\n", "NGINX_MODSEC_VERSION=6.1.42\n", "CLAMAV_VERSION=20261226\n",
                           "GEOMAP_VERSION=20261101\n"}) {
    EXPECT_THAT(version, HasSubstr(line));
  }
  ExpectNoSecret(r);

  // A second run finds everything current (nginx-waf through MODSEC), asks only for the version
  // list and leaves the version file alone.
  struct stat before {};
  ASSERT_EQ(::stat("/var/quv/etc/VERSION", &before), 0);
  const std::size_t requests = server.Requests().size();
  Ran again = Run({"-u", "modsec", "clamav", "geomap"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, std::string(kTitle) + kComponents +
                           "Kestavon Nginx WAF Rules  6.1.42          current\n"
                           "Kestavon ClamAV Rules     20261226        current\n"
                           "Kestavon Geomap Rules     20261101        current\n" +
                           kApplying);
  auto paths = Paths();
  EXPECT_EQ(std::vector<std::string>(paths.begin() + requests, paths.end()),
            std::vector<std::string>{"POST /channels/rules/VERSION6"});
  struct stat after {};
  ASSERT_EQ(::stat("/var/quv/etc/VERSION", &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(sandbox::ReadFile("/var/quv/etc/VERSION"), version);
  ExpectNoSecret(again);
}

// Failed downloads are reported per component and in the error list; the run still ends well,
// applies nothing and leaves the version file and the live rules as they were.
TEST_F(UpdateRun, FailedDownloads) {
  sandbox::LayTree("/var/quv/data/rules/clamav", {{"old.ndb", kSignature}});
  std::filesystem::remove(served + kWafPath);
  server.Program(kClamavPath, {.status = 500, .body = "busy"});
  const std::string version = sandbox::ReadFile("/var/quv/etc/VERSION");
  Ran r = Run({"-u", "modsec", "clamav"});
  EXPECT_EQ(r.status, 0);
  const std::string waf = sandbox::UpdateServer::Url(kWafPath), clamav = sandbox::UpdateServer::Url(kClamavPath);
  EXPECT_EQ(r.out, std::string(kTitle) + kComponents +
                       "Kestavon Nginx WAF Rules  6.1.40          error\n"
                       "Kestavon ClamAV Rules     20261220        error\n"
                       "\nErrors encountered:\terror:" + waf + ":404\n\terror:" + clamav + ":500\n" + kApplying);
  EXPECT_TRUE(Contains(r.log, "error:download:" + waf + ":404")) << r.raw_log;
  EXPECT_TRUE(Contains(r.log, "error:download:" + clamav + ":500")) << r.raw_log;
  EXPECT_EQ(sandbox::ReadFile("/var/quv/etc/VERSION"), version);
  EXPECT_EQ(sandbox::ReadFile("/var/quv/data/rules/clamav/old.ndb"), kSignature);
  EXPECT_FALSE(std::filesystem::exists("/var/quv/data/rules/nginx-waf"));
  EXPECT_TRUE(std::filesystem::is_empty("/var/quv/updates"));
  ExpectNoSecret(r);
}

TEST_F(UpdateRun, NginxNotRestartedWhenItsConfigurationFails) {
  sandbox::WriteFile("/etc/nginx/conf.d/zz-broken.conf", "no_such_directive on;\n");
  Ran r = Run({"-u", "modsec"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, HasSubstr("Kestavon Nginx WAF Rules  6.1.40          -> 6.1.42\n"));
  EXPECT_THAT(r.out, HasSubstr("Nginx configuration has errors, not restarting.\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Starting nginx...")));
  EXPECT_THAT(r.out, Not(HasSubstr("Restarting nginx...")));
  for (const auto& call : SystemctlCalls()) EXPECT_THAT(call, Not(::testing::Contains("nginx.service")));
  ExpectNoSecret(r);
}

// On the beta channel the lists are switched before the client is built and back when it cannot
// be; nothing is downloaded and nothing applied.
TEST_F(UpdateRun, BetaListsSwitchedBackWhenTheClientCannotBeBuilt) {
  const std::string before = sandbox::ReadFile("/etc/apt/sources.list.d/quv.list");
  Settings({{"HTTP_PROXY", "bad host"}, {"HTTP_PROXY_PORT", "x"}});
  std::string config = sandbox::ReadFile("/var/quv/etc/config");
  const std::string empty = "HTTP_PROXY_PASSWORD=\"\"";
  ASSERT_NE(config.find(empty), std::string::npos);
  config.replace(config.find(empty), empty.size(), fmt::format("HTTP_PROXY_PASSWORD=\"{}\"", kProxyPassword));
  sandbox::WriteFile("/var/quv/etc/config", config, 0640);
  Ran r = Run({"-u", "modsec", "-channel", "beta"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kTitle) + kComponents);
  EXPECT_EQ(sandbox::ReadFile(apt_log),
            "apt update\nquv-testing.list\nquv.list.disabled\n"
            "apt update\nquv-testing.list.disabled\nquv.list\n");
  EXPECT_EQ(sandbox::ReadFile("/etc/apt/sources.list.d/quv.list"), before);
  ASSERT_GE(r.log.size(), 2u);
  EXPECT_TRUE(r.log[r.log.size() - 2].starts_with("error:parse proxy address")) << r.raw_log;
  EXPECT_EQ(r.log.back(), "done");
  for (const auto& req : server.Requests()) EXPECT_THAT(req.path, Not(HasSubstr("/nginx-")));
  ExpectNoSecret(r);
}

}  // namespace
