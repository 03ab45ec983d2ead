/*
 * Checks the path functions that work on text alone, then the pattern matcher, then the file
 * listing built on patterns. The text functions and the matcher run through tables of literals and
 * touch no files. The listing tests share a fixture that lays a small tree for each test and turns
 * short names into full expected paths. Throughout, a pattern that matches nothing is a normal
 * result, while a malformed one is an error.
 */
#include "core/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/sandbox.h"

namespace {

TEST(Clean, Cases) {
  struct Case {
    std::string in, want;
  };
  // A ".." removes the name before it and is kept only when a relative path has none left: in
  // "a/b/../../../c" two of them use up b and a, and the third stays, giving "../c". In a rooted
  // path the surplus is dropped, as nothing lies above "/".
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"a", "a"},
      {"a/", "a"},
      {"a//b///c/", "a/b/c"},
      {"./a/./b/.", "a/b"},
      {"a/b/..", "a"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"../a/../b", "../b"},
      {"../../x", "../../x"},
      {"a/b/../../../c", "../c"},
      {"/..", "/"},
      {"/../a/..", "/"},
      {"/a/b/../../..", "/"},
      {"/a/./b/../c/", "/a/c"},
      {"/var/quv/rbc//etc/x.conf", "/var/quv/rbc/etc/x.conf"},
      {"..a/b..", "..a/b.."},  // dots inside names are names
      {"...", "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(core::Clean(c.in), c.want) << "in: " << c.in;
}

TEST(Join, Cases) {
  // A later part that starts with a slash is appended and does not restart the path at the root.
  EXPECT_EQ(core::Join({"/var/quv/rbc/", "/etc/x.conf"}), "/var/quv/rbc/etc/x.conf");
  EXPECT_EQ(core::Join({"/var/quv/etc/agents", "web", "fim_maintenance.json"}),
            "/var/quv/etc/agents/web/fim_maintenance.json");
  EXPECT_EQ(core::Join({"", "a", "", "b"}), "a/b");  // empty parts add no slash
  // Nothing to join gives an empty string, unlike Clean, which turns an empty path into ".".
  EXPECT_EQ(core::Join({"", ""}), "");
  EXPECT_EQ(core::Join({"", "/a"}), "/a");
  EXPECT_EQ(core::Join({"a", ".."}), ".");
  // The parts are joined before they are cleaned, so ".." in one part can remove names from an
  // earlier one: "/a/../../b" becomes "/b".
  EXPECT_EQ(core::Join({"/a", "../../b"}), "/b");
  EXPECT_EQ(core::Join(std::vector<std::string>{"x", "y/", "z"}), "x/y/z");
}

TEST(BaseDirExt, Cases) {
  struct Case {
    std::string in, base, dir, ext;
  };
  // Base and Dir treat a trailing slash differently: for "/a/b/" Base ignores it and gives "b",
  // while Dir keeps all that stands before it and gives "/a/b". Joining the two therefore does not
  // always give the path back. Ext starts at the last dot of the last name, so ".bashrc" is all
  // extension.
  const Case cases[] = {
      {"", ".", ".", ""},
      {"/", "/", "/", ""},
      {"///", "/", "/", ""},
      {"a", "a", ".", ""},
      {"/a", "a", "/", ""},
      {"/etc/x.conf", "x.conf", "/etc", ".conf"},
      {"/a/b/", "b", "/a/b", ""},
      {"a/b.tar.gz", "b.tar.gz", "a", ".gz"},
      {".bashrc", ".bashrc", ".", ".bashrc"},
      {"a.d/b", "b", "a.d", ""},  // a dot in a directory is no extension
      {"a/b.", "b.", "a", "."},
      {"a//b", "b", "a", ""},
      {"./a/../b/c", "c", "b", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::Base(c.in), c.base) << "in: " << c.in;
    EXPECT_EQ(core::Dir(c.in), c.dir) << "in: " << c.in;
    EXPECT_EQ(core::Ext(c.in), c.ext) << "in: " << c.in;
  }
}

TEST(Match, Cases) {
  struct Case {
    std::string pattern, name;
    bool want;
  };
  // A pattern must cover the whole name. The long row of "*a" against 48 letters without a b is
  // there for speed: a matcher that tries every split between the stars would take far too long on
  // it. "^" negates a class only in first place, so "[x^]" takes it as a plain character.
  // Backslashes are doubled for C++, so "[\\]]" is a class holding an escaped "]".
  const Case cases[] = {
      {"*.xml", "a.xml", true},
      {"*.xml", ".hidden.xml", true},  // "*" takes a leading dot too
      {"*", ".bashrc", true},
      {"*", "", true},
      {"*.xml", "a.xml.bak", false},
      {"*.xml", "d/a.xml", false},  // "*" never crosses a slash
      {"*/*.xml", "d/a.xml", true},
      {"*/*x", "a/b/cx", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "abc", true},
      {"a*b*c", "acb", false},
      {"a**b", "ab", true},
      {"*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"?", "a", true},
      {"?", "", false},
      {"?", "/", false},
      {"?", "\u00e9", true},  // one character, two bytes
      {"??", "\u00e9", false},
      {"?", "\xff", true},  // a malformed byte is one character
      {"a?c", "abc", true},
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[a-c]x", "bx", true},
      {"[a-c]", "d", false},
      {"[^a-c]", "d", true},
      {"[^a-c]", "b", false},
      {"[^a]", "/", false},  // a class never matches a slash
      {"[\\]]", "]", true},
      {"[\\-]", "-", true},
      {"[\\^]", "^", true},
      {"[x^]", "^", true},
      {"[\u00e0-\u00ff]", "\u00e9", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"\\?x", "?x", true},
      {"a\\b", "ab", true},
      {"threat*", "threat.txt", true},
      {"a.xml", "a.xml", true},
      {"a.xml", "a.xm", false},
      {"", "", true},
      {"", "a", false},
  };
  for (const auto& c : cases) {
    auto got = core::Match(c.pattern, c.name);
    // ASSERT, because the next line reads the value, which is there only on success. The error
    // text is evaluated only when the check fails.
    ASSERT_TRUE(got.has_value()) << c.pattern << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << "pattern " << c.pattern << " name " << c.name;
  }
}

TEST(Match, MalformedPatternsFailWhateverTheName) {
  // Some of these names differ before the broken part is reached: "x*[a-c" already misses the
  // empty name at its x. The answer must still be an error and not a plain false, so the whole
  // pattern has to be checked.
  const std::string patterns[] = {
      "[", "[a", "[]", "[^]", "a[b-", "[a-]", "[-a]", "[z-a]", "\\", "a\\", "[\\", "*[", "x*[a-c",
  };
  for (const auto& p : patterns) {
    for (const std::string name : {"", "a", "zzz"}) {
      auto got = core::Match(p, name);
      ASSERT_FALSE(got.has_value()) << "pattern " << p << " name " << name;
      EXPECT_NE(got.error().text().find("malformed pattern"), std::string::npos) << got.error().text();
    }
  }
}

class GlobTest : public sandbox::Test {
 protected:
  void SetUp() override {
    // The override replaces the base version, which the framework then no longer calls by itself.
    sandbox::Test::SetUp();
    root_ = sandbox::ScratchDir() + "/g";
    // The names are laid out of order, d2 before d1 and b before a, so that a sorted result cannot
    // come from the order of creation. A trailing slash makes a directory.
    sandbox::LayTree(root_, {
                                {"b.xml", ""},
                                {"a.xml", ""},
                                {".hidden.xml", ""},
                                {"c.txt", ""},
                                {"d2/y.xml", ""},
                                {"d1/x.xml", ""},
                                {"d1/z.txt", ""},
                                {"e.xml/", ""},
                                {"f[1].xml", ""},
                            });
  }
  // Keeps the order given, so callers must list the names as Glob is expected to sort them.
  std::vector<std::string> Under(const std::vector<std::string>& names) const {
    std::vector<std::string> out;
    for (const auto& n : names) out.push_back(root_ + "/" + n);
    return out;
  }
  std::string root_;
};

TEST_F(GlobTest, MatchesSortedWithDotFiles) {
  auto got = core::Glob(root_ + "/*.xml");
  ASSERT_TRUE(got.has_value()) << got.error().text();
  // A directory that matches is listed as well.
  EXPECT_EQ(*got, Under({".hidden.xml", "a.xml", "b.xml", "e.xml", "f[1].xml"}));
}

TEST_F(GlobTest, DirectoryByDirectory) {
  auto got = core::Glob(root_ + "/d*/*");
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, Under({"d1/x.xml", "d1/z.txt", "d2/y.xml"}));

  // The first star also matches plain files and the empty directory e.xml. They add nothing and
  // cause no error.
  got = core::Glob(root_ + "/*/*.xml");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, Under({"d1/x.xml", "d2/y.xml"}));
}

TEST_F(GlobTest, LiteralPatternsAndEscapes) {
  auto got = core::Glob(root_ + "/c.txt");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, Under({"c.txt"}));

  got = core::Glob(root_ + "/missing.txt");
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());

  // Unescaped, "[1]" would be a class and the pattern would look for "f1.xml".
  got = core::Glob(root_ + "/f\\[1\\].xml");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, Under({"f[1].xml"}));

  got = core::Glob(root_ + "/nodir/*.xml");
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->empty());
}

TEST_F(GlobTest, DanglingLinkIsListed) {
  // The target does not exist, so a listing that followed links to test for existence would lose
  // this entry.
  ASSERT_EQ(::symlink("/nowhere", (root_ + "/link.xml").c_str()), 0);
  auto got = core::Glob(root_ + "/l*");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, Under({"link.xml"}));
}

TEST_F(GlobTest, RelativePatternGivesRelativePaths) {
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  // The working directory belongs to the whole process. Both listings run before it is set back,
  // and their results are checked only afterwards, since a failed ASSERT returns at once and would
  // leave later tests in the wrong directory.
  ASSERT_EQ(::chdir(root_.c_str()), 0);
  auto got = core::Glob("d1/*.xml");
  auto here = core::Glob("*.txt");
  ASSERT_EQ(::chdir(old), 0);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::vector<std::string>{"d1/x.xml"});
  ASSERT_TRUE(here.has_value());
  EXPECT_EQ(*here, std::vector<std::string>{"c.txt"});
}

TEST_F(GlobTest, MalformedPatternFailsEvenWithoutMatches) {
  // The directory is missing, so there is no name to try the broken pattern on; the error has to
  // come from checking the pattern itself. The next case has the broken part in a directory
  // position.
  EXPECT_FALSE(core::Glob(root_ + "/nodir/[").has_value());
  EXPECT_FALSE(core::Glob(root_ + "/[z-a]/*.xml").has_value());
}

}  // namespace
