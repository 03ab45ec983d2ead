#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "updater/preflight.h"

namespace preflight {
namespace {

using sandbox::Stat;
using sandbox::StatOf;

class ProductPaths : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    std::filesystem::remove_all("/var/quv");
    std::filesystem::remove_all("/etc/xog");
    vg = sandbox::CreateGroup("vorlex");
    v = sandbox::CreateUser("vorlex", -1, "vorlex");
  }
  uid_t v = 0;
  gid_t vg = 0;
};

TEST_F(ProductPaths, LaysEveryPathOnAnEmptyHost) {
  ASSERT_TRUE(PathsZIB()) << PathsZIB().error().text();
  EXPECT_EQ(StatOf("/var/quv"), (Stat{0755, 0, 0}));
  EXPECT_EQ(StatOf("/var/quv/data"), (Stat{0755, v, 0}));
  EXPECT_EQ(StatOf("/var/quv/data/rules/modsec"), (Stat{0744, 0, 0}));
  EXPECT_EQ(StatOf("/var/quv/etc"), (Stat{0744, v, vg}));
  EXPECT_EQ(StatOf("/var/quv/log"), (Stat{0755, v, 0}));
  EXPECT_EQ(StatOf("/etc/xog"), (Stat{0755, v, vg}));
  EXPECT_EQ(StatOf("/var/quv/etc/config"), (Stat{0640, v, vg}));
  EXPECT_EQ(sandbox::ReadFile("/var/quv/etc/config"), "");
  EXPECT_EQ(StatOf("/var/quv/etc/accesslist"), (Stat{0644, 0, 0}));
  EXPECT_EQ(sandbox::ReadFile("/var/quv/etc/config.json"), "null");
  EXPECT_EQ(StatOf("/var/quv/data/blocklist.json"), (Stat{0600, 0, 0}));
  EXPECT_EQ(sandbox::ReadFile("/var/quv/data/blocklist.json"), "null");
  EXPECT_FALSE(std::filesystem::exists("/var/quv/etc/geo-denylist.json"));
}

TEST_F(ProductPaths, RepairsDirectoriesAndLeavesFiles) {
  ASSERT_TRUE(PathsZIB());
  ASSERT_EQ(::chown("/var/quv/data/rules", v, vg), 0);
  ASSERT_EQ(::chmod("/var/quv/data/rules", 0777), 0);
  ASSERT_EQ(::chown("/var/quv/etc/banner", v, vg), 0);
  ASSERT_EQ(::chmod("/var/quv/etc/banner", 0600), 0);
  sandbox::WriteFile("/var/quv/etc/rules.json", "[1]", 0640);
  ASSERT_TRUE(PathsZIB());
  EXPECT_EQ(StatOf("/var/quv/data/rules"), (Stat{0744, 0, 0}));
  EXPECT_EQ(StatOf("/var/quv/etc/banner"), (Stat{0600, v, vg}));
  EXPECT_EQ(sandbox::ReadFile("/var/quv/etc/rules.json"), "[1]");
}

TEST_F(ProductPaths, LegacyNames) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> before;  // "@target" makes a symbolic link
    std::map<std::string, std::string> after;   // "" absent
  } cases[] = {
      {"list moves in", {{"whitelist", "192.0.2.1\n"}}, {{"accesslist", "192.0.2.1\n"}, {"whitelist", ""}}},
      {"json replaces the null laid before",
       {{"whitelist.json", "[\"a\"]"}},
       {{"accesslist.json", "[\"a\"]"}, {"whitelist.json", ""}}},
      {"empty current replaced", {{"blacklist.json", "[1]"}, {"denylist.json", ""}}, {{"denylist.json", "[1]"}}},
      {"current content kept",
       {{"blacklist", "198.51.100.1\n"}, {"denylist", "203.0.113.9\n"}},
       {{"denylist", "203.0.113.9\n"}, {"blacklist", "198.51.100.1\n"}}},
      {"geo list", {{"geo-blacklist.json", "{}"}}, {{"geo-denylist.json", "{}"}, {"geo-blacklist.json", ""}}},
      {"legacy link stays", {{"whitelist", "@/etc/shadow"}}, {{"accesslist", ""}}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(sandbox::ResetOverlay(), "");
    std::filesystem::remove_all("/var/quv");
    sandbox::CreateGroup("vorlex");
    sandbox::CreateUser("vorlex", -1, "vorlex");
    for (const auto& [name, content] : c.before) {
      std::string path = "/var/quv/etc/" + name;
      if (content.starts_with("@")) {
        sandbox::LayTree("", {{"/var/quv/etc/", ""}});
        ASSERT_EQ(::symlink(content.c_str() + 1, path.c_str()), 0);
      } else {
        sandbox::WriteFile(path, content);
      }
    }
    ASSERT_TRUE(PathsZIB()) << c.name;
    for (const auto& [name, content] : c.after) {
      std::string path = "/var/quv/etc/" + name;
      if (content.empty() && name != "accesslist" && name != "denylist.json") {
        EXPECT_FALSE(std::filesystem::exists(path)) << c.name << ": " << name;
      } else {
        EXPECT_EQ(sandbox::ReadFile(path), content) << c.name << ": " << name;
      }
    }
  }
}

TEST_F(ProductPaths, PlantedLinkIsRefused) {
  sandbox::LayTree("", {{"/var/quv/data/", ""}, {"/srv/target/", ""}});
  ASSERT_EQ(::chown("/var/quv/data", v, 0), 0);
  ASSERT_EQ(::chmod("/srv/target", 0700), 0);
  // The product user owns /var/quv/data and points one of root's directories elsewhere.
  ASSERT_EQ(::symlink("/srv/target", "/var/quv/data/index"), 0);
  ASSERT_EQ(::lchown("/var/quv/data/index", v, vg), 0);
  auto s = PathsZIB();
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().text().find("/var/quv/data/index"), std::string::npos) << s.error().text();
  EXPECT_EQ(StatOf("/srv/target"), (Stat{0700, 0, 0}));
}

TEST_F(ProductPaths, RootsOwnLinkIsFollowed) {
  sandbox::LayTree("", {{"/var/quv/", ""}, {"/srv/updates/", ""}});
  ASSERT_EQ(::chmod("/srv/updates", 0700), 0);
  ASSERT_EQ(::symlink("/srv/updates", "/var/quv/updates"), 0);
  ASSERT_TRUE(PathsZIB());
  EXPECT_EQ(StatOf("/srv/updates"), (Stat{0744, 0, 0}));
}

TEST_F(ProductPaths, WithoutTheProductUserNothingHappens) {
  ASSERT_EQ(sandbox::Run({"userdel", "vorlex"}), 0);
  auto s = PathsZIB();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "user: unknown user vorlex");
  EXPECT_FALSE(std::filesystem::exists("/var/quv"));
}

}  // namespace
}  // namespace preflight
