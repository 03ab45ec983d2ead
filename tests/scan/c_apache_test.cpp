/*
 * Checks the owners and modes that SetListPerms and SetAuditPerms give the access lists and the
 * audit directories. Both take the web server's ids from the shared Apache record, so the fixture
 * installs a small hand-made record instead of reading the host. The tests cover a missing server,
 * files with wrong owners, and links lying where a file or directory is expected.
 */
#include "scan/c_apache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "sysinfo/sysinfo.h"

namespace c_apache {
namespace {

using sandbox::Stat;
using sandbox::StatOf;

class ApachePerms : public sandbox::Test {
 protected:
  // Removes the product's tree and lays just its two empty parent directories, so whatever a test
  // finds in them was put there by the test or by the calls it checks.
  void SetUp() override {
    sandbox::Test::SetUp();
    sysinfo::ResetForTests();
    std::filesystem::remove_all("/var/quv");
    sandbox::LayTree("", {{"/var/quv/etc/", ""}, {"/var/quv/data/", ""}});
    // The new record counts as not installed. Tests that want the permissions applied set
    // Installed themselves.
    apache = std::make_shared<sysinfo::apache::Apache>();
    apache->UserId = 33;
    apache->GroupId = 33;
    sysinfo::Instance().Apache = apache;
  }
  // Shared with the sysinfo instance, so a test changes the very record that the calls read.
  std::shared_ptr<sysinfo::apache::Apache> apache;
};

TEST_F(ApachePerms, NothingWithoutApache) {
  SetListPerms();
  SetAuditPerms();
  EXPECT_FALSE(std::filesystem::exists("/var/quv/etc/accesslist"));
  EXPECT_FALSE(std::filesystem::exists("/var/quv/data/audit"));
  // No record at all must be handled like a server that is not installed.
  sysinfo::Instance().Apache.reset();
  SetListPerms();
  SetAuditPerms();
  EXPECT_FALSE(std::filesystem::exists("/var/quv/etc/accesslist"));
}

TEST_F(ApachePerms, ListsRootsAndReadableByTheWebGroup) {
  apache->Installed = true;
  // The denylist starts too open and owned by the web user, while the accesslist doesn't exist.
  // Both must end as 0640, owned by root with group 33, and the existing file must keep its
  // content.
  sandbox::WriteFile("/var/quv/etc/denylist", "203.0.113.5\n", 0666);
  ASSERT_EQ(::chown("/var/quv/etc/denylist", 33, 33), 0);
  sandbox::LayTree("", {{"/var/quv/data/suspicious/", ""}});
  SetListPerms();
  SetAuditPerms();
  EXPECT_EQ(StatOf("/var/quv/etc/accesslist"), (Stat{0640, 0, 33}));
  EXPECT_EQ(StatOf("/var/quv/etc/denylist"), (Stat{0640, 0, 33}));
  EXPECT_EQ(sandbox::ReadFile("/var/quv/etc/denylist"), "203.0.113.5\n");
  // The audit directory is created by the call and the suspicious one was already there. Both go
  // to the web user, but with different modes, 0755 and 0700.
  EXPECT_EQ(StatOf("/var/quv/data/audit"), (Stat{0755, 33, 33}));
  EXPECT_EQ(StatOf("/var/quv/data/suspicious"), (Stat{0700, 33, 33}));
}

TEST_F(ApachePerms, PlantedLinksAreNotFollowed) {
  apache->Installed = true;
  ASSERT_EQ(::chown("/var/quv/data", 33, 33), 0);
  sandbox::WriteFile("/srv/list", "x\n", 0600);
  sandbox::LayTree("", {{"/srv/dir/", ""}});
  // 0711 is neither of the modes given to the real directories, so a change made through one of
  // the links would show.
  ASSERT_EQ(::chmod("/srv/dir", 0711), 0);
  ASSERT_EQ(::symlink("/srv/list", "/var/quv/etc/accesslist"), 0);
  ASSERT_EQ(::symlink("/srv/dir", "/var/quv/data/suspicious"), 0);
  ASSERT_EQ(::symlink("/srv/dir", "/var/quv/data/audit"), 0);
  SetListPerms();
  SetAuditPerms();
  EXPECT_EQ(StatOf("/srv/list"), (Stat{0600, 0, 0}));
  EXPECT_EQ(StatOf("/srv/dir"), (Stat{0711, 0, 0}));
  // A link in place of the accesslist doesn't stop the work: the denylist is still created with
  // its proper owner and mode.
  EXPECT_EQ(StatOf("/var/quv/etc/denylist"), (Stat{0640, 0, 33}));
}

}  // namespace
}  // namespace c_apache
