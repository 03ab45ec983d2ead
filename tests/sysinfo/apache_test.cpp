#include "sysinfo/apache.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/paths.h"
#include "support/sandbox.h"
#include "sysinfo/fake_packages.h"
#include "sysinfo/packages.h"
#include "sysinfo/paths.h"

// Handed to posix_spawn, so that started processes inherit this environment.
extern char** environ;

namespace sysinfo::apache {
namespace {

using testing::FakePackages;

// --- Parsers ---

TEST(ApacheParse, Setting) {
  struct Case {
    std::string name, output;
    std::optional<std::string> want;
  };
  // The output is judged as a whole: a single NAME="value" line gives the value, and a second line
  // makes the setting absent even when it is commented out or says the same. An empty value counts
  // as present and is not the same as an absent one.
  const std::vector<Case> cases = {
      {"APACHE_IGNORE", "APACHE_IGNORE=\"on\"\n", "on"},
      {"APACHE_IGNORE", "APACHE_IGNORE=\"\"", ""},
      {"X", "X=\"a\"b\"", "a\"b"},        // up to the closing quote at the end
      {"X", "X=\"a=\"b\"\"", "a=\"b\""},  // from the first =" on
      {"X", "X=on", std::nullopt},        // unquoted
      {"X", "X=\"on\" ", "on"},           // trailing blank trimmed with the output
      {"X", "#X=\"on\"", std::nullopt},   // commented
      {"X", "NOT_X=\"on\"", std::nullopt},
      {"X", "X=\"on\"\n#X=\"off\"", std::nullopt},  // two matching lines
      {"X", "X=\"on\"\nX=\"on\"", std::nullopt},
      {"X", "", std::nullopt},
      {"X", "X=\"o\xffn\"", "o\xffn"},  // bytes kept as they are
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseSetting(c.name, c.output), c.want) << c.name << " in " << c.output;
  }
}

TEST(ApacheParse, Envvars) {
  std::vector<std::string> lines = {
      "unset HOME",
      "if [ \"${APACHE_CONFDIR##/etc/apache2-}\" != \"${APACHE_CONFDIR}\" ] ; then",
      "\tSUFFIX=\"-${APACHE_CONFDIR##/etc/apache2-}\"",
      "export APACHE_RUN_USER=www-data",
      "  export APACHE_PID_FILE=/var/run/apache2$SUFFIX/apache2.pid  ",
      "export APACHE_LOG_DIR=/var/log/apache2$SUFFIX$SUFFIX",
      "export APACHE_LYNX='www-browser -dump'",
      "#export APACHE_ARGUMENTS=''",
      "export LANG",
      "export lower=x",
      "export EMPTY=",
      "export LANG=C",
  };
  // Entries come in the order of the lines. $SUFFIX is dropped wherever it stands, even twice in a
  // row, and quotes are kept. "export LANG" has no value and lower=x no capital name, so both are
  // passed over, while EMPTY stays with an empty value.
  std::vector<std::pair<std::string, std::string>> want = {
      {"APACHE_RUN_USER", "www-data"},
      {"APACHE_PID_FILE", "/var/run/apache2/apache2.pid"},
      {"APACHE_LOG_DIR", "/var/log/apache2"},
      {"APACHE_LYNX", "'www-browser -dump'"},
      {"EMPTY", ""},
      {"LANG", "C"},
  };
  EXPECT_EQ(ParseEnvvars(lines), want);
}

TEST(ApacheParse, CompiledSettings) {
  struct Case {
    std::string line;
    CompiledSetting::Kind kind;
    std::string value;
  };
  // The name on the line decides the kind and the quotes give the value, so an unquoted root is
  // still recognised as the root but has an empty value. Names outside the three known ones give
  // kNone.
  const std::vector<Case> cases = {
      {" -D HTTPD_ROOT=\"/etc/httpd\"", CompiledSetting::kRoot, "/etc/httpd"},
      {" -D SERVER_CONFIG_FILE=\"conf/httpd.conf\"", CompiledSetting::kConfigFile, "conf/httpd.conf"},
      {" -D DEFAULT_ERRORLOG=\"logs/error_log\"", CompiledSetting::kErrorLog, "logs/error_log"},
      {" -D HTTPD_ROOT=/etc/httpd", CompiledSetting::kRoot, ""},
      {" -D DEFAULT_PIDLOG=\"/run/httpd.pid\"", CompiledSetting::kNone, ""},
      {"Server version: Apache/2.4.57", CompiledSetting::kNone, ""},
      // A line naming the root wins over the other names on it.
      {"HTTPD_ROOT=\"/r\" SERVER_CONFIG_FILE=\"c\"", CompiledSetting::kRoot, "/r"},
  };
  for (const auto& c : cases) {
    auto got = ParseCompiledSetting(c.line);
    EXPECT_EQ(got.kind, c.kind) << c.line;
    EXPECT_EQ(got.value, c.value) << c.line;
  }
}

TEST(ApacheParse, LogDir) {
  EXPECT_EQ(LogDirOf("logs/error_log"), "logs/");
  EXPECT_EQ(LogDirOf("/var/log/httpd/error_log"), "/var/log/httpd/");
  // The result ends in a slash in each of these cases; a bare file name gives "./" so that this
  // holds there as well.
  EXPECT_EQ(LogDirOf("error_log"), "./");
  EXPECT_EQ(LogDirOf("/error_log"), "/");
}

TEST(ApacheParse, UserAndGroup) {
  struct Case {
    std::string output, user, group;
  };
  // Each parser strips its own keyword when the spelling matches exactly, and otherwise returns
  // the trimmed text whole. So "User  apache " gives "apache" for the user, but "User  apache",
  // with its inner blanks, for the group.
  const std::vector<Case> cases = {
      {"User apache\n", "apache", "User apache"},
      {"Group apache\n", "Group apache", "apache"},
      {"user apache\n", "user apache", "user apache"},  // only "User " exactly
      {"User  apache \n", "apache", "User  apache"},
      // Only the start of the output is reduced; later lines stay.
      {"User apache\nuser nobody\n", "apache\nuser nobody", "User apache\nuser nobody"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseHttpdUser(c.output), c.user) << c.output;
    EXPECT_EQ(ParseHttpdGroup(c.output), c.group) << c.output;
  }
  EXPECT_EQ(ParseEnvvarsValue("export APACHE_RUN_USER=www-data\n"), "www-data");
  // Takes the first line and what follows its last "=", then trims: "a=b " gives "b", and the
  // second line is not looked at.
  EXPECT_EQ(ParseEnvvarsValue("export APACHE_RUN_USER=a=b \nexport X=y\n"), "b");
  // The first line has no "=", so the result is empty even though the next line holds a value.
  EXPECT_EQ(ParseEnvvarsValue("# APACHE_RUN_USER is set below\nexport APACHE_RUN_USER=x"), "");
  EXPECT_EQ(ParseEnvvarsValue(""), "");
}

// --- Hosts ---

// A copy of an executable under another name, so that the process list shows that name.
class ApacheHost : public sandbox::Test {
 protected:
  // Waiting after the kill matters: an unreaped child would stay in the process list, where a
  // later case could take it for a running server.
  void TearDown() override {
    for (pid_t pid : started_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  void StartProcessNamed(const std::string& name) {
    std::string copy = sandbox::ScratchDir() + "/" + name;
    std::filesystem::copy_file("/bin/sleep", copy, std::filesystem::copy_options::overwrite_existing);
    ::chmod(copy.c_str(), 0755);
    // Sleeps for 600 seconds, far longer than a case needs. The casts are there because
    // posix_spawn takes non-const pointers, though it does not write through them.
    std::vector<char*> argv = {const_cast<char*>(copy.c_str()), const_cast<char*>("600"), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, copy.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    // A failed assertion above returns from this helper, so the list holds started processes only.
    started_.push_back(pid);
  }

  // Replaces the whole settings file. A case must call this before New for the record to reflect
  // it.
  static void Settings(const std::string& content) {
    sandbox::WriteFile(core::paths::kSettingsFile, content);
  }

  // lstat looks at a link itself, not at its target. The mask keeps the set-id and sticky bits, so
  // an expected 0640 also means that none of them is set. A missing path gives 0.
  static mode_t ModeOf(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }
  static std::pair<uid_t, gid_t> OwnerOf(const std::string& path) {
    struct stat st;
    // A missing path gives an owner that matches none of the expected pairs.
    if (::lstat(path.c_str(), &st) != 0) return {-1, -1};
    return {st.st_uid, st.st_gid};
  }

  std::vector<pid_t> started_;
};

// The real Debian server of this machine, with its modules.
class DebianApache : public ApacheHost {
 protected:
  // A row holds a name, its version and the full package name. The mod-qos package is left out on
  // purpose, so that one module is reported as not installed.
  FakePackages packages_{{
      {"apache2", "2.4.72-1~deb12u1", "apache2-2.4.72-1~deb12u1"},
      {"libapache2-mod-security2", "2.9.7-1+deb12u2", "libapache2-mod-security2-2.9.7-1+deb12u2"},
      {"libapache2-mod-evasive", "1.10.1-5", "libapache2-mod-evasive-1.10.1-5"},
  }};
};

// Paths and users come from the server in the sandbox, but versions come from the fake list, so an
// upgrade of the machine's package does not change what is expected here.
TEST_F(DebianApache, RecordOfTheRealServer) {
  auto a = New(packages_);
  EXPECT_TRUE(a->IsInstalled());
  EXPECT_TRUE(a->IsApache2);
  EXPECT_FALSE(a->IsHttpd);
  EXPECT_FALSE(a->IsEasyApache);
  EXPECT_FALSE(a->IsRunning());
  EXPECT_EQ(a->PathBin, "/usr/sbin/apache2");
  EXPECT_EQ(a->PathApachectl, "/usr/sbin/apachectl");
  EXPECT_EQ(a->RPM, "apache2-2.4.72-1~deb12u1");
  EXPECT_EQ(a->Version, "2.4.72-1~deb12u1");
  EXPECT_EQ(a->VersionRPM, a->Version);
  EXPECT_EQ(a->PathRoot, "/etc/apache2");
  EXPECT_EQ(a->PathConf, "/etc/apache2/apache2.conf");
  EXPECT_TRUE(a->PathConfOK);
  EXPECT_EQ(a->PathConfs, "/etc/apache2/mods-available/");
  // The Debian layout, whatever "-V" printed.
  EXPECT_EQ(a->PathModule, "/usr/lib/apache2/modules");
  EXPECT_EQ(a->PathLogs, "/var/log/apache2");
  EXPECT_EQ(a->ServerRoot, "");
  EXPECT_EQ(a->User, "www-data");
  EXPECT_EQ(a->Group, "www-data");
  // Debian gives www-data the fixed ids 33 and 33.
  EXPECT_EQ(a->UserId, 33);
  EXPECT_EQ(a->GroupId, 33);

  // A module that is not installed still has an entry, with a name but without package and paths,
  // so lookups with at() work for it.
  ASSERT_EQ(a->Modules.size(), 3u);  // no mod_ssl entry
  const Module& sec = a->Modules.at("mod_security");
  EXPECT_EQ(sec.Name, "libapache2-mod-security2");
  EXPECT_TRUE(sec.IsInstalled());
  EXPECT_FALSE(sec.IsLoaded());
  EXPECT_EQ(sec.RPM, "libapache2-mod-security2-2.9.7-1+deb12u2");
  EXPECT_EQ(sec.Version, "2.9.7-1+deb12u2");
  // The double slash comes from joining a directory that already ends in one with a name that
  // starts with one; the test pins the text as it is.
  EXPECT_EQ(sec.PathConf, "/etc/apache2/mods-available//security2.conf");
  EXPECT_EQ(sec.PathConfs, "/etc/apache2/modsecurity.d/");
  const Module& evasive = a->Modules.at("mod_evasive");
  EXPECT_TRUE(evasive.Installed);
  EXPECT_EQ(evasive.PathConf, "/etc/apache2/mods-available//evasive.conf");
  EXPECT_EQ(evasive.PathConfs, "");
  const Module& qos = a->Modules.at("mod_qos");
  EXPECT_EQ(qos.Name, "libapache2-mod-qos");
  EXPECT_FALSE(qos.Installed);
  EXPECT_EQ(qos.PathConf, "");
  EXPECT_EQ(qos.RPM, "");

  // Built but not yet tested.
  EXPECT_TRUE(a->IsConfigOk());
  // Before the first test a record reads as fine but not known, so a caller that needs a real
  // verdict has to ask both questions.
  EXPECT_FALSE(a->IsConfigKnown());
  EXPECT_FALSE(a->IsConfigTimedOut());
  EXPECT_EQ(a->GetConfigError(), "");
}

TEST_F(DebianApache, RealPackageList) {
  auto pkgs = packages::New("debian");
  auto a = New(*pkgs);
  // Compared with what the package list itself reports and not with a fixed version, because the
  // real package changes over time.
  EXPECT_EQ(a->RPM, "apache2-" + pkgs->Get("apache2").Version);
  EXPECT_FALSE(a->Version.empty());
  EXPECT_TRUE(a->Modules.at("mod_security").Installed);
  EXPECT_TRUE(a->Modules.at("mod_evasive").Installed);
}

TEST_F(DebianApache, ExportsTheEnvironmentFile) {
  // Appends to the stock file so that its own exports stay in force. The two lines for one name
  // show that the later wins, and $SUFFIX disappears from the value.
  sandbox::WriteFile(paths::kApacheEnvvars, sandbox::ReadFile(paths::kApacheEnvvars) +
                                                "export ZIB_PROBE=\"first\"\n"
                                                "export ZIB_PROBE=second$SUFFIX/x\n");
  auto a = New(packages_);
  EXPECT_EQ(a->Env.at("APACHE_RUN_USER"), "www-data");
  EXPECT_EQ(a->Env.at("APACHE_RUN_DIR"), "/var/run/apache2");
  EXPECT_EQ(a->Env.at("ZIB_PROBE"), "second/x");  // later lines win
  EXPECT_EQ(a->Env.count("HOME"), 0u);
  // New sets the variables in this process too, not just in Env. They outlive the record, which is
  // why the probe is removed at the end.
  ASSERT_NE(std::getenv("ZIB_PROBE"), nullptr);
  EXPECT_STREQ(std::getenv("ZIB_PROBE"), "second/x");
  EXPECT_STREQ(std::getenv("APACHE_LOG_DIR"), "/var/log/apache2");
  ::unsetenv("ZIB_PROBE");
}

TEST_F(DebianApache, TestConfigOfTheRealServer) {
  auto a = New(packages_);
  // TestConfig takes its time stamp from this clock, so ConfigTestedAt can be compared with an
  // exact value. The clock has to be in place before the call.
  core::FixedClock clock(core::TimePoint(std::chrono::seconds(1700000000)));
  auto [ok, error] = a->TestConfig();
  EXPECT_TRUE(ok) << error;
  EXPECT_EQ(error, "");
  EXPECT_FALSE(a->IsConfigTimedOut());
  EXPECT_TRUE(a->IsConfigOk());
  EXPECT_TRUE(a->IsConfigKnown());
  EXPECT_EQ(a->ConfigTestedAt, core::TimePoint(std::chrono::seconds(1700000000)));

  // A broken configuration fails with both output streams.
  sandbox::WriteFile("/etc/apache2/conf-enabled/zz-broken.conf", "NoSuchDirective on\n");
  // Tested again on the same record: the new verdict replaces the good one from above.
  auto failed = a->TestConfig();
  EXPECT_FALSE(failed.ok);
  // The separator stands between standard output and the error stream.
  EXPECT_NE(failed.error.find(" -- "), std::string::npos) << failed.error;
  EXPECT_NE(failed.error.find("NoSuchDirective"), std::string::npos) << failed.error;
  EXPECT_FALSE(a->IsConfigOk());
  EXPECT_TRUE(a->IsConfigKnown());
  EXPECT_EQ(a->GetConfigError(), failed.error);
}

TEST_F(DebianApache, Running) {
  // Built before the process exists, so it shows what an old record says once the server has come
  // up.
  auto idle = New(packages_);
  EXPECT_FALSE(idle->IsRunning());
  StartProcessNamed("apache2");
  auto a = New(packages_);
  EXPECT_TRUE(a->IsRunning());
  // The old record is unchanged until asked; asking never clears.
  EXPECT_FALSE(idle->IsRunning());
  idle->SetIsRunning();
  EXPECT_TRUE(idle->IsRunning());
  // Called by hand to end the process in mid-test. The list is cleared afterwards, or the
  // automatic call at the end would signal a process number that has been reaped and may belong to
  // something else by then.
  TearDown();
  started_.clear();
  // No such process is left, and still the flag stays: SetIsRunning can turn it on but not off,
  // and a fresh answer needs a new record.
  a->SetIsRunning();
  EXPECT_TRUE(a->IsRunning());
}

// A server root without its own environment file falls back to the stock root for the user.
TEST_F(DebianApache, RootWithoutEnvironmentFile) {
  sandbox::LayTree("/srv/a2", {{"apache2.conf", ""}, {"conf.d/", ""}});
  // Prints the same three settings whatever its arguments are. The root it names has a
  // configuration file and conf.d, but no environment file.
  sandbox::InstallStandInOnPath("apache2",
                                "#!/bin/sh\n"
                                "printf ' -D HTTPD_ROOT=\"/srv/a2\"\\n -D DEFAULT_ERRORLOG=\"logs/x\"\\n'\n"
                                "printf ' -D SERVER_CONFIG_FILE=\"apache2.conf\"\\n'\n");
  auto a = New(packages_);
  EXPECT_TRUE(a->IsApache2);
  // A relative configuration file is joined to the compiled-in root: /srv/a2 and apache2.conf.
  // Only the configuration paths follow that root.
  EXPECT_EQ(a->PathConf, "/srv/a2/apache2.conf");
  EXPECT_EQ(a->PathConfs, "/srv/a2/conf.d/");
  EXPECT_EQ(a->PathModule, "/usr/lib/apache2/modules");
  // The printed "logs/x" has no effect here, because the Debian layout sets the log directory.
  EXPECT_EQ(a->PathLogs, "/var/log/apache2");
  EXPECT_EQ(a->PathRoot, "/etc/apache2");
  EXPECT_EQ(a->User, "www-data");
  EXPECT_EQ(a->UserId, 33);
}

TEST_F(DebianApache, IgnoreSetting) {
  struct Case {
    std::string settings;
    bool installed;
  };
  // Only the exact value "on" makes the server count as absent; "ON" does not.
  const std::vector<Case> cases = {
      {"APACHE_IGNORE=\"on\"\n", false},
      {"APACHE_IGNORE=\"off\"\n", true},
      {"APACHE_IGNORE=\"ON\"\n", true},
      {"#APACHE_IGNORE=\"on\"\n", true},
      {"APACHE_IGNORE=\"on\"\n#APACHE_IGNORE=\"on\"\n", true},  // two matching lines: absent
      {"OTHER=\"1\"\n", true},
  };
  for (const auto& c : cases) {
    Settings(c.settings);
    auto a = New(packages_);
    EXPECT_EQ(a->Installed, c.installed) << c.settings;
    // An ignored server leaves the record empty and the host untouched, though the real binary is
    // still there.
    if (!c.installed) {
      EXPECT_FALSE(a->IsApache2);
      EXPECT_EQ(a->PathBin, "");
      EXPECT_TRUE(a->Modules.empty());
      EXPECT_FALSE(a->IsConfigOk());
      // Holds because the ignoring case comes first in the table; the cases after it build a full
      // record, which creates the list. Keep that case first when adding rows.
      EXPECT_FALSE(std::filesystem::exists(paths::kAccessList));
      auto [ok, error] = a->TestConfig();
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, "httpd binary not found");
      // Finding no binary is a verdict too, so the state counts as known after this call.
      EXPECT_TRUE(a->IsConfigKnown());
    }
  }
}

TEST_F(DebianApache, RulesDirectorySetting) {
  sandbox::LayTree("", {{"/srv/rules/", ""}});
  Settings("MODSEC_RULES_PATH=\"/srv/rules\"\n");
  // An existing directory is used exactly as written, without an added slash; the missing one
  // below falls back to the default.
  EXPECT_EQ(New(packages_)->Modules.at("mod_security").PathConfs, "/srv/rules");
  Settings("MODSEC_RULES_PATH=\"/srv/missing\"\n");
  EXPECT_EQ(New(packages_)->Modules.at("mod_security").PathConfs, "/etc/apache2/modsecurity.d/");
}

TEST_F(DebianApache, ModSecurityUnderItsFallbackPackage) {
  FakePackages plesk({
      {"apache2", "2.4.72", "apache2-2.4.72"},
      {"libapache2-modsecurity-plesk", "2.9.8", "libapache2-modsecurity-plesk-2.9.8"},
  });
  auto a = New(plesk);
  const Module& sec = a->Modules.at("mod_security");
  // The entry keeps its usual name, while package and version come from the fallback that was
  // found.
  EXPECT_EQ(sec.Name, "libapache2-mod-security2");
  EXPECT_TRUE(sec.Installed);
  EXPECT_EQ(sec.RPM, "libapache2-modsecurity-plesk-2.9.8");
  EXPECT_EQ(sec.Version, "2.9.8");
  EXPECT_FALSE(a->Modules.at("mod_evasive").Installed);
}

TEST_F(DebianApache, FilePermissions) {
  // The starting modes differ from the expected ones (0600 to 0640, 0755 to 0700, 0700 to 0770),
  // so an unchanged file cannot pass by chance.
  sandbox::WriteFile(paths::kDenyList, "192.0.2.1\n", 0600);
  sandbox::LayTree("", {{"/var/quv/data/suspicious/", ""}, {"/var/quv/data/msa/", ""}});
  ::chmod(paths::kSuspiciousDir, 0755);
  ::chmod(paths::kMsaDir, 0700);
  New(packages_);
  const std::pair<uid_t, gid_t> www{33, 33};
  // The lists: root's, readable by the web group only.
  const std::pair<uid_t, gid_t> root_www{0, 33};
  EXPECT_EQ(ModeOf(paths::kAccessList), 0640u);  // created
  EXPECT_EQ(sandbox::ReadFile(paths::kAccessList), "");
  EXPECT_EQ(OwnerOf(paths::kAccessList), root_www);
  EXPECT_EQ(ModeOf(paths::kDenyList), 0640u);  // existing, content kept
  EXPECT_EQ(sandbox::ReadFile(paths::kDenyList), "192.0.2.1\n");
  EXPECT_EQ(OwnerOf(paths::kDenyList), root_www);
  // This case does not lay out the audit directory, so New has to provide it.
  EXPECT_EQ(ModeOf(paths::kAuditDir), 0755u);
  EXPECT_EQ(OwnerOf(paths::kAuditDir), www);
  EXPECT_EQ(ModeOf(paths::kSuspiciousDir), 0700u);
  EXPECT_EQ(OwnerOf(paths::kSuspiciousDir), www);
  EXPECT_EQ(ModeOf(paths::kMsaDir), 0770u);
  EXPECT_EQ(OwnerOf(paths::kMsaDir), www);
}

TEST_F(DebianApache, FilePermissionsNeverFollowALink) {
  // 0600 here and 0711 on the directory are modes that New gives to none of its files, so a change
  // that went through a link would show.
  sandbox::WriteFile("/srv/target", "secret\n", 0600);
  sandbox::LayTree("", {{"/var/quv/etc/", ""}, {"/srv/dir/", ""}, {"/var/quv/data/", ""}});
  ::chmod("/srv/dir", 0711);
  // The links have to stand before New runs, and their parent directories before the links.
  ASSERT_EQ(::symlink("/srv/target", paths::kAccessList), 0);
  ASSERT_EQ(::symlink("/srv/dir", paths::kMsaDir), 0);
  ASSERT_EQ(::symlink("/srv/dir", paths::kSuspiciousDir), 0);
  ASSERT_EQ(::symlink("/srv/dir", paths::kAuditDir), 0);
  New(packages_);
  // These look at the targets themselves: mode, owner and content must be as they were, since
  // following a link would hand a foreign file to the web user.
  EXPECT_EQ(ModeOf("/srv/target"), 0600u);
  EXPECT_EQ(OwnerOf("/srv/target"), (std::pair<uid_t, gid_t>{0, 0}));
  EXPECT_EQ(sandbox::ReadFile("/srv/target"), "secret\n");
  EXPECT_EQ(ModeOf("/srv/dir"), 0711u);
  EXPECT_EQ(OwnerOf("/srv/dir"), (std::pair<uid_t, gid_t>{0, 0}));
  // The deny list beside it is still handled.
  EXPECT_EQ(OwnerOf(paths::kDenyList), (std::pair<uid_t, gid_t>{0, 33}));
}

// --- A played Red Hat-style host: a stand-in server program and its tree ---

// The stand-in prints the compiled-in settings for "-V" and answers "-t" with `test_script`.
std::string HttpdStandIn(const std::string& root, const std::string& test_script) {
  // The quoted EOF keeps the shell from expanding anything in the listing. test_script is placed
  // before ";;" and must be valid there. Arguments other than -V and -t exit with 2, so an
  // unexpected call fails instead of looking like a success.
  return "#!/bin/sh\n"
         "case \"$1\" in\n"
         "-V) cat <<'EOF'\n"
         "Server version: Apache/2.4.57 (Red Hat Enterprise Linux)\n"
         "Server compiled with....\n"
         " -D HTTPD_ROOT=\"" + root + "\"\n"
         " -D SUEXEC_BIN=\"/usr/sbin/suexec\"\n"
         " -D DEFAULT_PIDLOG=\"/run/httpd/httpd.pid\"\n"
         " -D DEFAULT_ERRORLOG=\"logs/error_log\"\n"
         " -D SERVER_CONFIG_FILE=\"conf/httpd.conf\"\n"
         "EOF\n"
         ";;\n"
         "-t) " + test_script + ";;\n"
         "*) exit 2;;\n"
         "esac\n";
}

class RedHatApache : public ApacheHost {
 protected:
  void SetUp() override {
    ApacheHost::SetUp();
    sandbox::PlayDistribution(
        "NAME=\"Red Hat Enterprise Linux\"\nID=\"rhel\"\nVERSION_ID=\"9.3\"\n",
        "Red Hat Enterprise Linux release 9.3 (Plow)\n");
    // The group comes first because the user is created as a member of it.
    sandbox::CreateGroup("apache", 48);
    sandbox::CreateUser("apache", 48, "apache");
    sandbox::LayTree("", {{"/var/quv/etc/", ""}});
    sandbox::LayTree("/etc/httpd", {
                                       {"conf/httpd.conf",
                                        "ServerRoot \"/etc/httpd\"\nUser apache\nGroup apache\n"},
                                       {"conf.d/", ""},
                                       {"modules/", ""},
                                   });
    // Real httpd writes "Syntax OK" to the error stream as well, so a passing test must not take
    // text there for a failure.
    httpd_ = InstallHttpd("/etc/httpd", "echo 'Syntax OK' >&2; exit 0");
    apachectl_ = sandbox::InstallStandInOnPath("apachectl", "#!/bin/sh\nexit 0\n");
  }

  // Installing again replaces the script that an existing record's PathBin points to; the
  // TestConfig cases use this to change the outcome after New.
  static std::string InstallHttpd(const std::string& root, const std::string& test_script) {
    return sandbox::InstallStandInOnPath("httpd", HttpdStandIn(root, test_script));
  }

  FakePackages packages_{{
                             {"httpd", "2.4.57", "httpd-2.4.57-5.el9.src.rpm"},
                             {"mod_security", "2.9.6", "mod_security-2.9.6-1.el9.src.rpm"},
                             {"mod_ssl", "2.4.57", "httpd-2.4.57-5.el9.src.rpm"},
                         },
                         true};
  std::string httpd_, apachectl_;
};

TEST_F(RedHatApache, Record) {
  auto a = New(packages_);
  EXPECT_TRUE(a->Installed);
  EXPECT_TRUE(a->IsHttpd);
  EXPECT_FALSE(a->IsApache2);
  EXPECT_FALSE(a->IsEasyApache);
  EXPECT_EQ(a->PathBin, httpd_);
  EXPECT_EQ(a->PathApachectl, apachectl_);
  EXPECT_EQ(a->RPM, "httpd-2.4.57-5.el9.src.rpm");
  EXPECT_EQ(a->Version, "2.4.57");
  EXPECT_EQ(a->PathRoot, "/etc/httpd");
  EXPECT_EQ(a->PathModule, "/etc/httpd/modules/");
  EXPECT_EQ(a->PathConf, "/etc/httpd/conf/httpd.conf");
  EXPECT_TRUE(a->PathConfOK);
  EXPECT_EQ(a->PathConfs, "/etc/httpd/conf.d/");
  // Cut from the printed "logs/error_log" and left relative: the server root is not put in front.
  EXPECT_EQ(a->PathLogs, "logs/");
  EXPECT_EQ(a->User, "apache");
  EXPECT_EQ(a->Group, "apache");
  EXPECT_EQ(a->UserId, 48);
  EXPECT_EQ(a->GroupId, 48);
  EXPECT_TRUE(a->Env.empty());

  // One more than on Debian, because mod_ssl is a package of its own here.
  ASSERT_EQ(a->Modules.size(), 4u);
  EXPECT_EQ(a->Modules.at("mod_security").PathConf, "/etc/httpd/conf.d/00_mod_security.conf");
  EXPECT_EQ(a->Modules.at("mod_security").PathConfs, "/etc/httpd/modsecurity.d/");
  EXPECT_EQ(a->Modules.at("mod_ssl").PathConf, "/etc/httpd/conf.d/ssl.conf");
  EXPECT_EQ(a->Modules.at("mod_ssl").RPM, "httpd-2.4.57-5.el9.src.rpm");
  EXPECT_EQ(a->Modules.at("mod_evasive").Name, "mod_evasive");
  EXPECT_FALSE(a->Modules.at("mod_evasive").Installed);
  EXPECT_EQ(a->Modules.at("mod_evasive").PathConf, "");
  EXPECT_FALSE(a->Modules.at("mod_qos").Installed);

  EXPECT_EQ(OwnerOf(paths::kAccessList), (std::pair<uid_t, gid_t>{0, 48}));
}

TEST_F(RedHatApache, UnknownUserKeepsIdZero) {
  sandbox::WriteFile("/etc/httpd/conf/httpd.conf", "user nobody-here\nGroup apache\n");
  auto a = New(packages_);
  // The search finds the lower-case line but the keyword is stripped only when spelled "User ", so
  // the whole line becomes the name. No such user exists, which leaves the id at 0, and the group
  // is still resolved.
  EXPECT_EQ(a->User, "user nobody-here");
  EXPECT_EQ(a->UserId, 0);
  EXPECT_EQ(a->GroupId, 48);
}

TEST_F(RedHatApache, MissingUserLineSetsNeither) {
  sandbox::WriteFile("/etc/httpd/conf/httpd.conf", "Group apache\n");
  auto a = New(packages_);
  EXPECT_EQ(a->User, "");
  // The group line is there, yet without a user the group is not taken over either.
  EXPECT_EQ(a->Group, "");
  EXPECT_EQ(a->GroupId, 0);
}

TEST_F(RedHatApache, Running) {
  StartProcessNamed("httpd");
  EXPECT_TRUE(New(packages_)->IsRunning());
}

TEST_F(RedHatApache, FailedVersionRunLeavesPaths) {
  // The binary is present but its -V run fails: the server still counts as installed, and the
  // paths that depend on the listing stay empty.
  sandbox::InstallStandInOnPath("httpd", "#!/bin/sh\nexit 1\n");
  auto a = New(packages_);
  EXPECT_TRUE(a->Installed);
  EXPECT_EQ(a->PathRoot, "");
  EXPECT_EQ(a->PathConfs, "");
  EXPECT_FALSE(a->PathConfOK);
  EXPECT_EQ(a->User, "");  // grep over an empty path fails
}

TEST_F(RedHatApache, TestConfigOutcomes) {
  auto a = New(packages_);
  // Swapped in after New, so TestConfig runs the new script through the path already on record.
  InstallHttpd("/etc/httpd", "echo 'line 3: bad'; echo 'Syntax error' >&2; exit 1");
  auto failed = a->TestConfig();
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "line 3: bad\n -- Syntax error\n");
  EXPECT_FALSE(a->IsConfigOk());
  EXPECT_TRUE(a->IsConfigKnown());

  InstallHttpd("/etc/httpd", "exit 0");
  EXPECT_TRUE(a->TestConfig().ok);
  EXPECT_TRUE(a->IsConfigOk());
  // A passing test also clears the text of the earlier failure.
  EXPECT_EQ(a->GetConfigError(), "");

  // A stale executable path is a failed test, not a pass.
  a->PathBin = "/usr/sbin/no-such-httpd";
  auto stale = a->TestConfig();
  EXPECT_FALSE(stale.ok);
  // The message names the path, so the reader can see which executable could not be run.
  EXPECT_NE(stale.error.find("no-such-httpd"), std::string::npos) << stale.error;
  EXPECT_FALSE(a->IsConfigOk());
  EXPECT_FALSE(a->IsConfigTimedOut());
  EXPECT_TRUE(a->IsConfigKnown());
}

// Waits out the 15-second deadline once: the time-out path keeps the previous verdict.
TEST_F(RedHatApache, TestConfigTimeOut) {
  auto a = New(packages_);
  // exec puts sleep in the place of the shell, so ending the process at the deadline leaves no
  // child that holds the output open.
  InstallHttpd("/etc/httpd", "exec sleep 60");
  auto r = a->TestConfig();
  // The call itself reports failure, while IsConfigOk below keeps the earlier verdict. A caller
  // that looks only at the record has to ask IsConfigTimedOut as well.
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error,
            std::string("httpd -t timed out; often SecRemoteRules/network to ") + core::paths::kUpdateServerHost);
  EXPECT_TRUE(a->IsConfigTimedOut());
  EXPECT_TRUE(a->IsConfigOk());  // what the (absent) previous test said
  EXPECT_FALSE(a->IsConfigKnown());
  EXPECT_EQ(a->GetConfigError(), r.error);

  InstallHttpd("/etc/httpd", "exit 0");
  // The next test that finishes lifts the time-out mark.
  EXPECT_TRUE(a->TestConfig().ok);
  EXPECT_FALSE(a->IsConfigTimedOut());
}

// A server root with only conf-enabled gets a conf.d link to it.
TEST_F(RedHatApache, ConfEnabledLayout) {
  sandbox::LayTree("/srv/httpd", {
                                     {"conf/httpd.conf", "User apache\nGroup apache\n"},
                                     {"conf-enabled/", ""},
                                     {"mods-enabled/security2.conf", "# stock\n"},
                                 });
  InstallHttpd("/srv/httpd", "exit 0");
  auto a = New(packages_);
  // The link appears during this same New, but the record keeps the empty value, and so the module
  // path below is a bare file name without a directory.
  EXPECT_EQ(a->PathConfs, "");
  std::error_code ec;
  // With an error code the read gives an empty path on failure, so a missing link fails the
  // comparison and does not throw.
  EXPECT_EQ(std::filesystem::read_symlink("/srv/httpd/conf.d", ec), "/srv/httpd/conf-enabled");
  EXPECT_EQ(a->Modules.at("mod_security").PathConf, "00_mod_security.conf");
  // Without the managing setting the enabled module file is left alone.
  EXPECT_FALSE(std::filesystem::is_symlink("/srv/httpd/mods-enabled/security2.conf"));
}

TEST_F(RedHatApache, ConfEnabledLayoutManaged) {
  sandbox::LayTree("/srv/httpd", {
                                     {"conf/httpd.conf", "User apache\nGroup apache\n"},
                                     {"conf-enabled/", ""},
                                     {"mods-enabled/security2.conf", "# stock\n"},
                                 });
  InstallHttpd("/srv/httpd", "exit 0");
  // The one difference from the case before is this setting, and it has to be written before New.
  Settings("WAF_MANAGE_CONF=\"yes\"\n");
  New(packages_);
  std::error_code ec;
  // The stock file has been replaced by a link. Only the link's text is read, so its target need
  // not exist; this case lays out no mods-available.
  EXPECT_EQ(std::filesystem::read_symlink("/srv/httpd/mods-enabled/security2.conf", ec),
            "/srv/httpd/mods-available/00_mod_security.conf");
}

// --- A played cPanel host with EasyApache ---

class EasyApacheHost : public RedHatApache {
 protected:
  FakePackages ea_packages_{{
                                {"ea-apache24", "2.4.58", "ea-apache24-2.4.58-1.cp108.src.rpm"},
                                {"ea-apache24-mod_security2", "2.9.7", "ea-apache24-mod_security2-2.9.7-1"},
                                {"ea-apache24-mod_ssl", "2.4.58", "ea-apache24-mod_ssl-2.4.58-1"},
                            },
                            true};
};

TEST_F(EasyApacheHost, Generations) {
  struct Case {
    std::string help;
    bool ea, ea3, ea4;
  };
  // The script's output counts only when it exits with 0. Text that names EasyApache4 means
  // generation 4, other text means generation 3, and silence or a failure leaves a plain httpd.
  const std::vector<Case> cases = {
      {"echo 'EasyApache4 is in effect.'", true, false, true},
      {"echo 'Usage: easyapache [options]'", true, true, false},
      {"true", false, false, false},                  // silent: plain httpd
      {"echo 'EasyApache4 is in effect'; exit 1", false, false, false},  // failed
  };
  for (const auto& c : cases) {
    // Each round overwrites the script at the same path and then builds a new record from it.
    sandbox::InstallStandIn(paths::kEasyApacheScript, "#!/bin/sh\n" + c.help + "\n");
    auto a = New(ea_packages_);
    EXPECT_EQ(a->IsEasyApache, c.ea) << c.help;
    EXPECT_EQ(a->IsEasyApache3, c.ea3) << c.help;
    EXPECT_EQ(a->IsEasyApache4, c.ea4) << c.help;
    EXPECT_EQ(a->IsHttpd, !c.ea) << c.help;
  }
}

TEST_F(EasyApacheHost, Record) {
  sandbox::InstallStandIn(paths::kEasyApacheScript, "#!/bin/sh\necho 'EasyApache4 is in effect.'\n");
  StartProcessNamed("httpd");
  auto a = New(ea_packages_);
  ASSERT_TRUE(a->IsEasyApache4);
  // A process named httpd was started above, so false here does not come from an empty process
  // list.
  EXPECT_FALSE(a->IsRunning());  // not looked for on EasyApache
  EXPECT_EQ(a->RPM, "ea-apache24-2.4.58-1.cp108.src.rpm");
  EXPECT_EQ(a->Version, "2.4.58");
  // The configuration laid out by the parent does name a user and a group, but on EasyApache they
  // are not taken from it.
  EXPECT_EQ(a->User, "");
  EXPECT_EQ(a->Group, "");
  EXPECT_EQ(a->UserId, 0);
  EXPECT_EQ(a->GroupId, 0);
  ASSERT_EQ(a->Modules.size(), 4u);
  const Module& sec = a->Modules.at("mod_security");
  EXPECT_EQ(sec.Name, "ea-apache24-mod_security2");
  EXPECT_TRUE(sec.Installed);
  // Installed, but without a configuration file on record, unlike on a plain Red Hat host; the
  // rules directory below is still set.
  EXPECT_EQ(sec.PathConf, "");
  EXPECT_EQ(sec.PathConfs, "/etc/httpd/modsecurity.d/");
  EXPECT_TRUE(a->Modules.at("mod_ssl").Installed);
  EXPECT_EQ(a->Modules.at("mod_ssl").PathConf, "");
  EXPECT_EQ(a->Modules.at("mod_qos").Name, "ea-apache24-mod_qos");
  EXPECT_FALSE(a->Modules.at("mod_qos").Installed);
  // The product's files go to user and group 0.
  sandbox::WriteFile(paths::kDenyList, "", 0600);
  ::chown(paths::kDenyList, 48, 48);
  // The list was given to 48:48 just before, so that the change to 0:0 can be seen.
  New(ea_packages_);
  EXPECT_EQ(OwnerOf(paths::kDenyList), (std::pair<uid_t, gid_t>{0, 0}));
}

}  // namespace
}  // namespace sysinfo::apache
