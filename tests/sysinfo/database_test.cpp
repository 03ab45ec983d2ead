// The database server area: which server package decides, where the configuration file is, and
// the status query, on this host's real MariaDB packages and on played hosts.
#include "sysinfo/database.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sysinfo/fake_packages.h"
#include "sysinfo/packages.h"
#include "support/sandbox.h"

namespace {

using ::testing::ElementsAre;
using sysinfo::database::Database;
using sysinfo::testing::FakePackages;

// Rank decides, not the place in the list: mariadb-server wins over a mysql-server listed before
// it, and mysql-server over a mariadb listed before it. Client and common packages do not count as
// a server.
TEST(DatabaseSteps, FirstServerPackageDecides) {
  // The name and version are null where no server is expected; the loop leaves such a case before
  // it reads them.
  struct Case {
    const char* what;
    std::vector<FakePackages::Entry> pkgs;
    bool found, mysql, mariadb;
    const char* name;
    const char* version;
  };
  const std::vector<Case> cases = {
      {"both servers",
       {{"mysql-server", "8.0.1", "mysql-server-8.0.1"}, {"mariadb-server", "1:10.11.6", "mariadb-server-1:10.11.6"}},
       true, false, true, "mariadb-server", "1:10.11.6"},
      {"mysql server before mariadb",
       {{"mariadb", "10.5", "mariadb-10.5"}, {"mysql-server", "8.0.1", "mysql-server-8.0.1"}}, true, true, false,
       "mysql-server", "8.0.1"},
      {"mariadb", {{"mariadb", "10.5", "mariadb-10.5"}, {"mysql", "5.7", "mysql-5.7"}}, true, false, true,
       "mariadb", "10.5"},
      {"mysql", {{"mysql", "5.7", "mysql-5.7"}}, true, true, false, "mysql", "5.7"},
      {"client and common only",
       {{"mariadb-client", "10.11", "mariadb-client-10.11"}, {"mysql-common", "5.8", "mysql-common-5.8"}}, false,
       false, false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Database d;
    EXPECT_EQ(sysinfo::database::SetServer(d, FakePackages(c.pkgs)), c.found);
    EXPECT_EQ(d.Installed, c.found);
    EXPECT_EQ(d.Mysql, c.mysql);
    EXPECT_EQ(d.IsMysql(), c.mysql);
    EXPECT_EQ(d.Mariadb, c.mariadb);
    if (!c.found) {
      EXPECT_TRUE(d.RPM.empty());
      continue;
    }
    ASSERT_EQ(d.RPM.size(), 1u);
    // The map key is "mysql" for either kind of server, so a MariaDB package is found there too,
    // with its epoch kept in the version, as in "1:10.11.6".
    EXPECT_EQ(d.RPM.at("mysql").RPM, c.name);
    EXPECT_EQ(d.RPM.at("mysql").Version, c.version);
  }
}

// The first flag picks the service name, mysqld or mariadb; the second picks the tool, and with it
// the word order, since systemctl takes the verb before the name and service takes it after.
TEST(DatabaseSteps, StatusCommandByKindAndServiceManager) {
  EXPECT_THAT(sysinfo::database::StatusCommand(true, true), ElementsAre("systemctl", "status", "mysqld"));
  EXPECT_THAT(sysinfo::database::StatusCommand(false, true), ElementsAre("systemctl", "status", "mariadb"));
  EXPECT_THAT(sysinfo::database::StatusCommand(true, false), ElementsAre("service", "mysqld", "status"));
  EXPECT_THAT(sysinfo::database::StatusCommand(false, false), ElementsAre("service", "mariadb", "status"));
}

class DatabaseHost : public sandbox::Test {
 protected:
  // A service manager stand-in that records its arguments and exits with the given status.
  std::string ServiceManager(const std::string& name, int status) {
    std::string log = sandbox::ScratchDir() + "/" + name + ".args";
    // The log is appended to, so a second query would show up as a second line when a test
    // compares the whole file.
    sandbox::InstallStandInOnPath(name, "#!/bin/sh\necho \"$@\" >> " + log + "\nexit " + std::to_string(status) + "\n");
    return log;
  }
};

TEST_F(DatabaseHost, ConfigurationFileChoice) {
  const std::string root = sandbox::ScratchDir() + "/conf";
  const sysinfo::database::ConfPaths paths{root + "/mysql/my.cnf", root + "/my.cnf", root + "/my.cnf.d/mariadb-server.cnf"};
  // The line names /etc/my.cnf.d while the played files lie under the scratch root, so the choice
  // rests on the line being present and on the given server path.
  const std::string includes = "[mysqld]\n!includedir /etc/my.cnf.d\n";
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    bool mariadb;
    std::string expected;
  };
  // The Debian file wins as soon as it exists, even empty. Otherwise the MariaDB server file needs
  // three things together: a MariaDB host, the include line in the main file, and the file itself.
  // If one is absent the answer is the main file, whether or not that exists.
  const std::vector<Case> cases = {
      {"debian file first", {{"mysql/my.cnf", ""}, {"my.cnf", includes}, {"my.cnf.d/mariadb-server.cnf", ""}}, true,
       paths.Debian},
      {"main file even when missing", {}, true, paths.Main},
      {"mariadb server file", {{"my.cnf", includes}, {"my.cnf.d/mariadb-server.cnf", ""}}, true, paths.MariadbServer},
      {"mysql keeps the main file", {{"my.cnf", includes}, {"my.cnf.d/mariadb-server.cnf", ""}}, false, paths.Main},
      {"no include line", {{"my.cnf", "[mysqld]\n"}, {"my.cnf.d/mariadb-server.cnf", ""}}, true, paths.Main},
      {"no server file", {{"my.cnf", includes}}, true, paths.Main},
      {"server file without main file", {{"my.cnf.d/mariadb-server.cnf", ""}}, true, paths.Main},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one root, so it is emptied each time; the first case's mysql/my.cnf would
    // otherwise win in all later ones. The root is made again because the second case lays no
    // files.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    sandbox::LayTree(root, c.files);
    EXPECT_EQ(sysinfo::database::FindPathConf(c.mariadb, paths), c.expected);
  }
}

TEST_F(DatabaseHost, RealMariadbOnSystemd) {
  auto pkgs = sysinfo::packages::New("debian");
  // The expected version comes from the installed package, so the test holds for whatever release
  // the host has.
  auto server = pkgs->Get("mariadb-server");
  ASSERT_TRUE(server.found) << "scripts/install-deps installs mariadb-server";
  // Exit status 3 is what systemctl status gives for a stopped unit, so the second round must find
  // the server installed but not running.
  for (int status : {0, 3}) {
    SCOPED_TRACE(status);
    auto log = ServiceManager("systemctl", status);
    auto d = sysinfo::database::New(true, *pkgs);
    EXPECT_TRUE(d->Installed);
    EXPECT_TRUE(d->Mariadb);
    EXPECT_FALSE(d->IsMysql());
    EXPECT_TRUE(d->isSystemd);
    EXPECT_EQ(d->RPM.at("mysql").RPM, "mariadb-server");
    EXPECT_EQ(d->RPM.at("mysql").Version, server.Version);
    EXPECT_EQ(d->PathConf, "/etc/mysql/my.cnf");
    EXPECT_EQ(d->Running, status == 0);
    EXPECT_EQ(sandbox::ReadFile(log), "status mariadb\n");
    std::filesystem::remove(log);
  }
}

TEST_F(DatabaseHost, PlayedRhelMysqlWithoutSystemd) {
  // The Debian file would win over both RHEL paths, so it has to be gone before the others are
  // tried.
  std::filesystem::remove("/etc/mysql/my.cnf");
  sandbox::WriteFile("/etc/my.cnf", "[mysqld]\n!includedir /etc/my.cnf.d\n");
  sandbox::WriteFile("/etc/my.cnf.d/mariadb-server.cnf", "[server]\n");
  auto log = ServiceManager("service", 0);
  FakePackages pkgs({{"mysql-server", "8.0.36", "mysql-server-8.0.36-1.el8-x86_64"}}, true);
  auto d = sysinfo::database::New(false, pkgs);
  EXPECT_TRUE(d->IsMysql());
  EXPECT_FALSE(d->Mariadb);
  // The MariaDB server file counts only on a MariaDB host.
  EXPECT_EQ(d->PathConf, "/etc/my.cnf");
  EXPECT_TRUE(d->Running);
  // Read before the second host is built, because a further service call would add to the same
  // log.
  EXPECT_EQ(sandbox::ReadFile(log), "mysqld status\n");

  FakePackages mariadb({{"mariadb-server", "10.5.22", "mariadb-server-10.5.22-1.el8-x86_64"}}, true);
  // The files are unchanged; the package alone moves the choice from the main file to the server
  // file.
  auto m = sysinfo::database::New(false, mariadb);
  EXPECT_EQ(m->PathConf, "/etc/my.cnf.d/mariadb-server.cnf");
  EXPECT_EQ(m->RPM.at("mysql").RPM, "mariadb-server");
}

TEST_F(DatabaseHost, NoServerRunsNothing) {
  auto log = ServiceManager("systemctl", 0);
  auto d = sysinfo::database::New(true, FakePackages({{"mariadb-client", "10.11", "mariadb-client-10.11"}}));
  EXPECT_FALSE(d->Installed);
  EXPECT_FALSE(d->IsMysql());
  EXPECT_EQ(d->PathConf, "");
  EXPECT_FALSE(d->Running);
  EXPECT_TRUE(d->isSystemd);
  EXPECT_FALSE(d->SetRunning());
  EXPECT_FALSE(std::filesystem::exists(log));
}

}  // namespace
