/*
 * Checks how nginx settings are read from text, then how New() combines a package list, the
 * executable's build settings and the configuration file into one record. That record is a
 * snapshot: TestConfig() and SetRunning() update parts of it later, on request. The host tests
 * therefore lay out files, packages and replacement commands before calling New(). One fixture
 * uses the machine's own nginx with a filtered process list, and a second builds on it with a
 * scripted executable whose configuration test can be made to fail.
 */
#include "sysinfo/nginx.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "sysinfo/fake_packages.h"
#include "sysinfo/packages.h"

namespace {

using sysinfo::nginx::BuildPaths;
using sysinfo::nginx::Module;
using sysinfo::nginx::Nginx;
using sysinfo::testing::FakePackages;

// What Debian's nginx prints for "-V": everything on standard error, the build settings on the
// last line among options that hold blanks inside quotes.
constexpr const char* kDebianV =
    "nginx version: nginx/1.22.1\n"
    "built with OpenSSL 3.0.11 19 Sep 2023\n"
    "TLS SNI support enabled\n"
    "configure arguments: --with-cc-opt='-g -O2 -fPIC' --prefix=/usr/share/nginx "
    "--conf-path=/etc/nginx/nginx.conf --http-log-path=/var/log/nginx/access.log "
    "--error-log-path=stderr --lock-path=/var/lock/nginx.lock "
    "--modules-path=/usr/lib/nginx/modules "
    "--http-client-body-temp-path=/var/lib/nginx/body --with-compat\n";

// An RHEL-style build that names its executable and error log.
constexpr const char* kRHELV =
    "nginx version: nginx/1.20.1\n"
    "configure arguments: --prefix=/usr/share/nginx --sbin-path=/usr/sbin/nginx "
    "--modules-path=/usr/lib64/nginx/modules --conf-path=/etc/nginx/nginx.conf "
    "--error-log-path=/var/log/nginx/error.log --http-log-path=/var/log/nginx/access.log\n";

TEST(NginxParseBuildSettings, TakesThePathsFromEitherStream) {
  struct Case {
    const char* name;
    std::string out, err;
    // An empty optional means the option was absent, while an empty string means it was given
    // without a value. The two are kept apart because an empty value still replaces the path.
    std::optional<std::string> bin;
    std::string module, conf, root, confs, logs;
  };
  const Case cases[] = {
      {"settings on standard error only", "", kDebianV, std::nullopt, "/usr/lib/nginx/modules",
       "/etc/nginx/nginx.conf", "/etc/nginx", "/etc/nginx/conf.d", "stderr"},
      {"settings on standard output", kRHELV, "", "/usr/sbin/nginx", "/usr/lib64/nginx/modules",
       "/etc/nginx/nginx.conf", "/etc/nginx", "/etc/nginx/conf.d", "/var/log/nginx/error.log"},
      {"standard output wins when it holds anything", "--conf-path=/a/nginx.conf",
       "--conf-path=/b/nginx.conf", std::nullopt, "", "/a/nginx.conf", "/a", "/a/conf.d", ""},
      // The text before a match on the same piece stays; ".*" stops at a line end.
      {"piece across a line end", "x\n--conf-path=/etc/n/nginx.conf", "", std::nullopt, "",
       "x\n/etc/n/nginx.conf", "x\n/etc/n", "x\n/etc/n/conf.d", ""},
      {"every /nginx.conf removed from the root", "--conf-path=/srv/nginx.conf/nginx.conf", "",
       std::nullopt, "", "/srv/nginx.conf/nginx.conf", "/srv", "/srv/conf.d", ""},
      {"configuration file of another name", "--conf-path=/etc/ng/main.conf", "", std::nullopt, "",
       "/etc/ng/main.conf", "/etc/ng/main.conf", "/etc/ng/main.conf/conf.d", ""},
      {"an empty executable setting still replaces", "--sbin-path= --error-log-path=/l", "", "", "",
       "", "", "", "/l"},
      {"the last of two settings wins", "--modules-path=/m1 --modules-path=/m2", "", std::nullopt,
       "/m2", "", "", "", ""},
      {"no settings", "", "", std::nullopt, "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The paths build on each other: /etc/nginx/nginx.conf loses "/nginx.conf" to give the root
    // /etc/nginx, and "/conf.d" is appended to that. The streams aren't merged: standard error
    // counts when standard output is empty.
    BuildPaths p = sysinfo::nginx::ParseBuildSettings(c.out, c.err);
    EXPECT_EQ(p.PathBin, c.bin);
    EXPECT_EQ(p.PathModule, c.module);
    EXPECT_EQ(p.PathConf, c.conf);
    EXPECT_EQ(p.PathRoot, c.root);
    // With no configuration path there is no root, and this stays empty rather than becoming
    // "/conf.d".
    EXPECT_EQ(p.PathConfs, c.confs);
    EXPECT_EQ(p.PathLogs, c.logs);
  }
}

TEST(NginxParseUserDirective, UserAndGroupOrUserAlone) {
  struct Case {
    const char* text;
    std::string user, group;
    // True when the directive names a user alone, so that the group has to be looked up. It is
    // false when nothing matched, as there is no name to look up.
    bool needs_groups;
  };
  const Case cases[] = {
      {"user nginx nginx;", "nginx", "nginx", false},
      {"user www-data;", "www-data", "", true},
      {"user www-data www-data;", "www-data", "www-data", false},
      // Digits, "_" and an upper-case directive match neither form.
      {"user nginx2;", "", "", false},
      {"user www_data www_data;", "", "", false},
      {"User nginx;", "", "", false},
      {"user_agent x;", "", "", false},
      {"", "", "", false},
      // The value is the text with the match replaced, so what follows the match stays.
      {"user nginx;  # main", "nginx  # main", "", true},
      // A name may look like an option; the caller keeps it from being taken for one.
      {"user -G;", "-G", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // For "user nginx;  # main" the match "user nginx;" is replaced by "nginx" and the rest is
    // kept, giving "nginx  # main".
    auto d = sysinfo::nginx::ParseUserDirective(c.text);
    EXPECT_EQ(d.User, c.user);
    EXPECT_EQ(d.Group, c.group);
    EXPECT_EQ(d.needs_groups, c.needs_groups);
  }
}

TEST(NginxParseGroups, TextAfterTheLastColon) {
  EXPECT_EQ(sysinfo::nginx::ParseGroups("www-data : www-data"), "www-data");
  EXPECT_EQ(sysinfo::nginx::ParseGroups("nginx : nginx adm web"), "nginx adm web");
  EXPECT_EQ(sysinfo::nginx::ParseGroups("a : b : c"), "c");
  // Without a colon there is no group list, so the result is empty rather than the whole text.
  EXPECT_EQ(sysinfo::nginx::ParseGroups("www-data"), "");
  EXPECT_EQ(sysinfo::nginx::ParseGroups(""), "");
}

TEST(NginxPretty, AlignedFieldsAndTheModuleMap) {
  Nginx n;
  n.Installed = true;
  n.Version = "1.20.1-14.el9";
  n.VersionRPM = "1.20.1-14.el9";
  n.RPM = "nginx-1.20.1-14.el9.src.rpm";
  n.PathBin = "/usr/sbin/nginx";
  n.ConfigOk = true;
  n.PathRoot = "/etc/nginx";
  n.PathConf = "/etc/nginx/nginx.conf";
  n.PathConfs = "/etc/nginx/conf.d";
  n.PathModule = "/usr/lib64/nginx/modules";
  n.PathLogs = "/var/log/nginx/error.log";
  n.Modules["mod_security"] = Module{"mod_security",
                                     true,
                                     false,
                                     "libmodsecurity-3.0.6-1.el9.src.rpm",
                                     "3.0.6",
                                     "/etc/nginx/conf.d/00_mod_security.conf",
                                     "/etc/nginx/modsecurity.d"};
  // Added second but printed first, because the map is written in key order. Its four empty
  // strings still print their separators, which gives the run of four blanks before the closing
  // brace.
  n.Modules["a_first"] = Module{"", false, false, "", "", "", ""};
  n.PathConfOk = true;
  n.User = "nginx";
  n.Group = "nginx";
  // The comparison is exact, so field order and padding are part of the contract. Running,
  // LoadedModules and ConfigError have no line in this text.
  EXPECT_EQ(
      n.Pretty(),
      "    Installed      : true\n"
      "    Version        : 1.20.1-14.el9\n"
      "    VersionRPM     : 1.20.1-14.el9\n"
      "    RPM            : nginx-1.20.1-14.el9.src.rpm\n"
      "    PathBin        : /usr/sbin/nginx\n"
      "    ConfigOk       : true\n"
      "    PathRoot       : /etc/nginx\n"
      "    PathConf       : /etc/nginx/nginx.conf\n"
      "    PathConfs      : /etc/nginx/conf.d\n"
      "    PathModule     : /usr/lib64/nginx/modules\n"
      "    PathLogs       : /var/log/nginx/error.log\n"
      "    Modules        : map[a_first:{ false false    } mod_security:{mod_security true false "
      "libmodsecurity-3.0.6-1.el9.src.rpm 3.0.6 /etc/nginx/conf.d/00_mod_security.conf "
      "/etc/nginx/modsecurity.d}]\n"
      "    PathConfOk     : true\n"
      "    User           : nginx\n"
      "    Group          : nginx\n");
}

// Keeps the real process list usable for a search by name, and owns at most one process that poses
// as nginx.
class NginxHost : public sandbox::Test {
 protected:
  void SetUp() override {
    // The base set-up comes first, because the replacement command is installed into the sandbox
    // it prepares.
    sandbox::Test::SetUp();
    // The process list must name nginx only where a test starts it, but this binary's own name
    // holds the word: the process list is the real one without this binary's processes.
    std::string self;
    std::ifstream("/proc/self/comm") >> self;
    // The script calls /bin/ps by its full path, since a plain "ps" could find the script itself.
    // The name is matched as fixed text after a blank, so characters special to a pattern have no
    // effect.
    sandbox::InstallStandInOnPath(
        "ps", fmt::format("#!/bin/sh\n/bin/ps \"$@\" | grep -v -F -e ' {}'\n", self));
  }

  // A process named nginx (a copy of sleep under that name), ended with the test.
  void StartNginxProcess() {
    std::string copy = sandbox::ScratchDir() + "/nginx";
    std::filesystem::copy_file("/bin/sleep", copy,
                               std::filesystem::copy_options::overwrite_existing);
    // Until exec replaces it, the child still carries the test binary's name, so a successful fork
    // doesn't yet mean that a process called nginx exists.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // If exec fails, _exit ends the child at once, without running the exit handlers and buffered
    // output it inherited from the test process.
    if (pid == 0) {
      ::execl(copy.c_str(), "nginx", "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Stored before the wait below, so that TearDown can still end the process if it never shows
    // the expected name.
    child_ = pid;
    // It shows under its name once exec is done.
    for (int i = 0; i < 1000; ++i) {
      // Declared inside the loop, so a failed read leaves an empty name instead of the previous
      // one. With 1000 rounds of 2 ms each, the wait lasts about two seconds at least before the
      // test fails.
      std::string comm;
      std::ifstream(fmt::format("/proc/{}/comm", pid)) >> comm;
      if (comm == "nginx") return;
      ::usleep(2000);
    }
    FAIL() << "the nginx process did not start";
  }

  void TearDown() override {
    // The check matters because kill with -1 would signal every process the test is permitted to
    // signal. Waiting afterwards reaps the child, so no zombie remains.
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
  }

  // Stays -1 until a process has been forked.
  pid_t child_ = -1;
};

// The host this machine is: Debian's nginx with its ModSecurity connector, read through the real
// package list.
TEST_F(NginxHost, RealDebianHost) {
  auto pkgs = sysinfo::packages::New("debian");
  auto found = pkgs->Get("nginx");
  // Later checks compare the record with this entry, so the test can't go on without it.
  ASSERT_TRUE(found.found) << "nginx is not installed on this machine";

  auto n = sysinfo::nginx::New(*pkgs);
  EXPECT_TRUE(n->IsInstalled());
  EXPECT_EQ(n->Version, found.Version);
  EXPECT_EQ(n->VersionRPM, found.Version);
  // The package text is the name and version joined by a dash, and not a source package file name
  // as on the RHEL-style host.
  EXPECT_EQ(n->RPM, "nginx-" + found.Version);
  EXPECT_EQ(n->PathBin, "/usr/sbin/nginx");
  EXPECT_EQ(n->PathConf, "/etc/nginx/nginx.conf");
  EXPECT_EQ(n->PathRoot, "/etc/nginx");
  EXPECT_EQ(n->PathConfs, "/etc/nginx/conf.d");
  EXPECT_EQ(n->PathModule, "/usr/lib/nginx/modules");
  EXPECT_EQ(n->PathLogs, "stderr");  // Debian's build logs to standard error
  EXPECT_TRUE(n->PathConfOk);
  EXPECT_NE(
      std::find(n->LoadedModules.begin(), n->LoadedModules.end(), "ngx_http_modsecurity_module.so"),
      n->LoadedModules.end());
  // The order is fixed by sorting, so it doesn't depend on how the directory happens to list its
  // entries.
  EXPECT_TRUE(std::is_sorted(n->LoadedModules.begin(), n->LoadedModules.end()));
  EXPECT_EQ(n->User, "www-data");
  EXPECT_EQ(n->Group, "www-data");  // through "groups"
  // Debian names the connector's library libmodsecurity3; the entry finds it by that name.
  ASSERT_EQ(n->Modules.count("mod_security"), 1u);
  const auto& sec = n->Modules.at("mod_security");
  EXPECT_EQ(sec.Name, "mod_security");
  EXPECT_TRUE(sec.IsInstalled());
  EXPECT_EQ(sec.RPM, pkgs->Get("libmodsecurity3").Pkg);
  EXPECT_EQ(sec.PathConf, "/etc/nginx/conf.d/00_mod_security.conf");
  EXPECT_EQ(sec.PathConfs, "/etc/nginx/modsecurity.d");
  EXPECT_TRUE(n->ConfigOk);
  // Holds even though the test binary's own name contains nginx, because the fixture filters that
  // process out of the list.
  EXPECT_FALSE(n->IsRunning());

  // The real configuration test, then a broken configuration, then the good one again.
  EXPECT_TRUE(n->TestConfig());
  EXPECT_TRUE(n->IsConfigOk());
  std::string good = sandbox::ReadFile("/etc/nginx/nginx.conf");
  // The good text is kept and one unknown directive appended, so that line alone makes the test
  // fail. The saved text is written back below to show that the same record can recover.
  sandbox::WriteFile("/etc/nginx/nginx.conf", good + "\nthis is no directive\n");
  EXPECT_FALSE(n->TestConfig());
  EXPECT_FALSE(n->IsConfigOk());
  EXPECT_FALSE(n->IsConfigTimedOut());
  // " -- " separates what the command wrote on standard output from what it wrote on standard
  // error.
  EXPECT_NE(n->GetConfigError().find(" -- "), std::string::npos);
  EXPECT_NE(n->GetConfigError().find("nginx.conf"), std::string::npos);
  sandbox::WriteFile("/etc/nginx/nginx.conf", good);
  EXPECT_TRUE(n->TestConfig());
  // A passing test clears the message left by the failed one.
  EXPECT_EQ(n->GetConfigError(), "");
}

TEST_F(NginxHost, RunningIsSeenInTheProcessList) {
  auto pkgs = sysinfo::packages::New("debian");
  auto idle = sysinfo::nginx::New(*pkgs);
  EXPECT_FALSE(idle->IsRunning());
  // No line names nginx, so grep fails: the flag stays as it was.
  idle->Running = true;
  // The return value tells whether the search succeeded, not whether nginx runs: here it is false
  // while the flag stays true. Setting the flag by hand beforehand makes that visible.
  EXPECT_FALSE(idle->SetRunning());
  EXPECT_TRUE(idle->IsRunning());

  StartNginxProcess();
  auto busy = sysinfo::nginx::New(*pkgs);
  EXPECT_TRUE(busy->IsRunning());
  // The old record keeps what it saw until asked again.
  idle->Running = false;
  // Now a line names nginx, so the search succeeds and turns the cleared flag back on.
  EXPECT_TRUE(idle->SetRunning());
  EXPECT_TRUE(idle->IsRunning());
}

TEST_F(NginxHost, NotInstalled) {
  // The list holds another package, so the lookup of nginx misses although the list isn't empty.
  FakePackages none({{"apache2", "2.4.57-2", "apache2-2.4.57-2"}});
  auto n = sysinfo::nginx::New(none);
  EXPECT_FALSE(n->IsInstalled());
  EXPECT_TRUE(n->Modules.empty());
  EXPECT_EQ(n->PathBin, "");
  EXPECT_FALSE(n->ConfigOk);
  // No test runs and nothing changes.
  n->ConfigOk = true;
  n->ConfigError = "kept";
  EXPECT_FALSE(n->TestConfig());
  EXPECT_TRUE(n->IsConfigOk());
  EXPECT_EQ(n->GetConfigError(), "kept");
}

// Installed by its package, but no executable on the path.
TEST_F(NginxHost, InstalledButNotFound) {
  // Removed before New(), so the package list says installed while the search for the executable
  // finds nothing. Installed follows the package list.
  std::filesystem::remove("/usr/sbin/nginx");
  FakePackages pkgs({{"nginx", "1.22.1-9", "nginx-1.22.1-9"},
                     {"libmodsecurity", "3.0.9", "libmodsecurity-3.0.9"}});
  auto n = sysinfo::nginx::New(pkgs);
  EXPECT_TRUE(n->IsInstalled());
  EXPECT_EQ(n->PathBin, "");
  EXPECT_EQ(n->PathConf, "");
  EXPECT_EQ(n->PathRoot, "");
  EXPECT_FALSE(n->PathConfOk);
  EXPECT_TRUE(n->LoadedModules.empty());
  EXPECT_EQ(n->User, "");
  ASSERT_EQ(n->Modules.count("mod_security"), 1u);
  const Module& sec = n->Modules.at("mod_security");
  EXPECT_TRUE(sec.Installed);
  // The directories come from the build settings, which can't be read here, so the bare file names
  // remain. With settings the same entry reads /etc/nginx/conf.d/00_mod_security.conf.
  EXPECT_EQ(sec.PathConf, "00_mod_security.conf");
  EXPECT_EQ(sec.PathConfs, "modsecurity.d");
  // New() reports the configuration as good for an installed package without having a test result.
  // The first TestConfig() call below replaces that starting value.
  EXPECT_TRUE(n->ConfigOk);

  // A test program that cannot be started is a failed test, with the start error kept.
  EXPECT_FALSE(n->TestConfig());
  EXPECT_FALSE(n->IsConfigOk());
  EXPECT_FALSE(n->IsConfigTimedOut());
  EXPECT_NE(n->GetConfigError(), "");
}

TEST_F(NginxHost, StaleExecutableFailsTheTest) {
  // Filled in by hand instead of through New(), so that PathBin can name a file that doesn't
  // exist. The error has to contain that path, which tells the reader what couldn't be started.
  Nginx n;
  n.Installed = true;
  n.ConfigOk = true;
  n.PathBin = "/usr/sbin/nginx-gone";
  EXPECT_FALSE(n.TestConfig());
  EXPECT_FALSE(n.IsConfigOk());
  EXPECT_NE(n.GetConfigError().find("/usr/sbin/nginx-gone"), std::string::npos);
}

// An RHEL-style host: the build settings on standard output, "user nginx nginx;", the
// ModSecurity library under its RHEL name.
class NginxPlayedRHEL : public NginxHost {
 protected:
  void SetUp() override {
    NginxHost::SetUp();
    sandbox::PlayDistribution("ID=\"rocky\"\nVERSION_ID=\"9.3\"\n",
                              "Rocky Linux release 9.3 (Blue Onyx)\n");
    // Set before the script is written, because the path is placed into its text. The file's
    // existence alone selects the failing branch of "-t"; its content is not read.
    fail_flag_ = sandbox::ScratchDir() + "/nginx-t-fails";
    // The settings are pasted between single quotes in the shell script, so they must not contain
    // one themselves. The Debian text above does and would end the quoting early. Any option other
    // than -V and -t exits with 2.
    sandbox::InstallStandIn("/usr/sbin/nginx", fmt::format(R"(#!/bin/sh
case "$1" in
  -V) printf '%s' '{}'; exit 0 ;;
  -t) if [ -e {} ]; then echo out; echo "nginx: [emerg] unknown directive" >&2; exit 1; fi
      echo "nginx: configuration file /etc/nginx/nginx.conf test is successful" >&2; exit 0 ;;
esac
exit 2
)",
                                                           kRHELV, fail_flag_));
    // The module files are empty because the tests look at their names. The entry ending in a
    // slash is a directory, there to show that it stays out of the module list.
    sandbox::LayTree("", {{"/etc/nginx/nginx.conf", "user nginx nginx;\nworker_processes auto;\n"},
                          {"/usr/lib64/nginx/modules/ngx_stream_module.so", ""},
                          {"/usr/lib64/nginx/modules/mod-http-modsecurity.so", ""},
                          {"/usr/lib64/nginx/modules/sub/", ""}});
  }

  FakePackages pkgs_{{{"nginx", "1.20.1", "nginx-1.20.1-14.el9.src.rpm"},
                      {"libmodsecurity", "3.0.6", "libmodsecurity-3.0.6-1.el9.src.rpm"}},
                     true};
  std::string fail_flag_;
};

TEST_F(NginxPlayedRHEL, BuildsFromTheHost) {
  auto n = sysinfo::nginx::New(pkgs_);
  EXPECT_TRUE(n->IsInstalled());
  EXPECT_EQ(n->RPM, "nginx-1.20.1-14.el9.src.rpm");
  EXPECT_EQ(n->Version, "1.20.1");
  EXPECT_EQ(n->PathBin, "/usr/sbin/nginx");
  EXPECT_EQ(n->PathModule, "/usr/lib64/nginx/modules");
  EXPECT_EQ(n->PathLogs, "/var/log/nginx/error.log");
  // Both files appear in sorted order although they were laid out the other way round, and the
  // directory "sub" is left out.
  EXPECT_EQ(n->LoadedModules,
            (std::vector<std::string>{"mod-http-modsecurity.so", "ngx_stream_module.so"}));
  EXPECT_EQ(n->User, "nginx");
  EXPECT_EQ(n->Group, "nginx");
  const Module& sec = n->Modules.at("mod_security");
  EXPECT_TRUE(sec.IsInstalled());
  EXPECT_FALSE(sec.IsLoaded());
  EXPECT_EQ(sec.Version, "3.0.6");
  EXPECT_EQ(sec.RPM, "libmodsecurity-3.0.6-1.el9.src.rpm");
  EXPECT_EQ(sec.PathConf, "/etc/nginx/conf.d/00_mod_security.conf");
  EXPECT_EQ(sec.PathConfs, "/etc/nginx/modsecurity.d");
}

TEST_F(NginxPlayedRHEL, TestConfigRecordsEachOutcome) {
  auto n = sysinfo::nginx::New(pkgs_);
  // Created after New(), which needs the settings from "-V". The flag changes how the next "-t"
  // answers, so one record can see a failure and then a success.
  sandbox::WriteFile(fail_flag_, "");
  EXPECT_FALSE(n->TestConfig());
  // Each stream keeps its own line end, so "out\n", the separator and the standard error text join
  // without trimming.
  EXPECT_EQ(n->GetConfigError(), "out\n -- nginx: [emerg] unknown directive\n");
  std::filesystem::remove(fail_flag_);
  EXPECT_TRUE(n->TestConfig());
  EXPECT_TRUE(n->IsConfigOk());
  EXPECT_FALSE(n->IsConfigTimedOut());
  EXPECT_EQ(n->GetConfigError(), "");
}

// A directive naming the user alone: the group list comes from "groups", with the name after
// "--" so that a name like an option stays a name.
TEST_F(NginxPlayedRHEL, UserAloneAsksGroups) {
  std::string args = sandbox::ScratchDir() + "/groups-args";
  // The script logs its arguments one per line, then answers with the second one, since the first
  // is "--". For -G it prints "-G : web adm", and the text after the colon becomes the group.
  sandbox::InstallStandInOnPath("groups", fmt::format(R"(#!/bin/sh
printf '%s\n' "$@" > {}
echo "$2 : web adm"
)",
                                                      args));
  // Replaces the fixture's two-name directive before New() reads it. Without the separator, -G
  // would reach the command as an option instead of a name.
  sandbox::WriteFile("/etc/nginx/nginx.conf", "user -G;\n");
  auto n = sysinfo::nginx::New(pkgs_);
  EXPECT_EQ(n->User, "-G");
  EXPECT_EQ(n->Group, "web adm");
  EXPECT_EQ(sandbox::ReadFile(args), "--\n-G\n");
}

TEST_F(NginxPlayedRHEL, UnknownUserLeavesTheGroupEmpty) {
  sandbox::WriteFile("/etc/nginx/nginx.conf", "user ghost;\n");
  auto n = sysinfo::nginx::New(pkgs_);
  // The name is kept as written even though the lookup yields no group for it, so a user without a
  // group is a valid state of the record.
  EXPECT_EQ(n->User, "ghost");
  EXPECT_EQ(n->Group, "");
}

TEST_F(NginxPlayedRHEL, UserNameWithDigitsIsNotRead) {
  // The digit keeps both directive forms from matching. Unlike the unknown user above, even the
  // user name is empty, and no group lookup is called for.
  sandbox::WriteFile("/etc/nginx/nginx.conf", "user nginx1 nginx1;\n");
  auto n = sysinfo::nginx::New(pkgs_);
  EXPECT_EQ(n->User, "");
  EXPECT_EQ(n->Group, "");
}

}  // namespace
