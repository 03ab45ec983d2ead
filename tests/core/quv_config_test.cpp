/*
 * Checks how a settings store loads a text file against a JSON schema, repairs that file, answers
 * lookups, takes changes and writes itself back. The tests lay a schema and a settings file in a
 * sandbox, load them, and compare the file's text, inode and mode with the store's own data. That
 * data has two views: Sections holds one record per setting, which Set changes, while Values is
 * the map behind Get, except for the home names. Init normally comes first, as it loads the
 * records, fills Values and sets the FilePath that ConfigWrite writes to; after a Set the two
 * views differ until Values is built again.
 */
#include "core/quv_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/sandbox.h"
#include "core/settings_banner.h"

namespace {

using quv_config::TQUVConfig;
using KV = quv_config::TQUVConfigSettingKV;

constexpr const char* kFile = "/var/quv/etc/config";
// Init reads the schema from this path when it is given only a settings file, even if that file
// lies elsewhere. Only a second argument to Init names another schema.
constexpr const char* kSchema = "/var/quv/etc/config.json";

// The second section's name is full of pattern characters ("+" after "]" is not even a valid
// pattern), so it is found only when names are compared literally.
constexpr const char* kSchemaText = R"({"section": [
  {"section_name": "General", "config_setting": [
    {"name": "XOGHOME", "setting_type": "internal", "value_default": "/var/quv"},
    {"name": "USERNAME", "setting_type": "string", "value_default": "nobody"},
    {"name": "FW_INBOUND_TCP_SERVICES", "setting_type": "string", "value_default": "22,80"},
    {"name": "GENERAL_HEADER", "setting_type": "header"}
  ]},
  {"section_name": "Web (Apache) [mod_security]+", "config_setting": [
    {"name": "FEED_SOURCE", "setting_type": "select", "value": ["subscription", "plesk"],
     "value_default": "subscription"},
    {"name": "MODSEC_LEVEL", "setting_type": "int", "min": "10", "max": "100",
     "value_default": "50"},
    {"name": "USER_LINK", "setting_type": "reference"},
    {"name": "QOS", "setting_type": "checkbox_onoff", "value_default": "off"}
  ]}
]})";


// A file that matches the schema, with valid values: Init leaves it alone.
const std::string kComplete = std::string(kBanner) +
                              "\n# General\n"
                              "XOGHOME=\"/var/quv\"\n"
                              "QUVHOME=\"/var/quv\"\n"
                              "USERNAME=\"bob\"\n"
                              "FW_INBOUND_TCP_SERVICES=\"22,30001\"\n"
                              "\n# Web (Apache) [mod_security]+\n"
                              "FEED_SOURCE=\"plesk\"\n"
                              "MODSEC_LEVEL=\"20\"\n"
                              "QOS=\"on\"\n";

// kComplete with the first occurrence of `from` replaced.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // A text that lacks `from` fails the test here. Without that check a mistyped case would pass an
  // unchanged file on and seem to prove that nothing needed repair.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Tells whether a file was rewritten: a write puts a new file in place of the old one, so the
// inode changes even if the text is the same.
ino_t Inode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Keeps the set-id and sticky bits along with the nine permission bits, and drops the file type.
mode_t Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The test framework builds a new fixture for each test, so store_ starts empty every time. Tests
// that loop over cases have to reset it themselves where a case needs a fresh store.
class QUVConfigTest : public sandbox::Test {
 protected:
  // The root is empty because both keys are absolute paths already.
  void Lay(const std::string& file_text, const std::string& schema = kSchemaText) {
    sandbox::LayTree("", {{kSchema, schema}, {kFile, file_text}});
  }
  // Indexes count loaded records, not schema entries. Loading puts a QUVHOME record after XOGHOME,
  // so in the first section USERNAME is 2, although it is entry 1 in the JSON, the ports are 3 and
  // the header is 4. The second section has no such shift.
  const quv_config::TQUVConfigSetting& Setting(std::size_t section, std::size_t i) {
    return store_.Sections.at(section).Settings.at(i);
  }

  TQUVConfig store_;
};

TEST_F(QUVConfigTest, CompleteFileIsReadAndLeftAlone) {
  Lay(kComplete);
  ::chmod(kFile, 0600);
  // Taken after the chmod, which leaves the inode alone, so a difference later can only come from
  // Init.
  const ino_t before = Inode(kFile);
  ASSERT_TRUE(store_.Init(kFile));
  EXPECT_EQ(Inode(kFile), before);
  EXPECT_EQ(sandbox::ReadFile(kFile), kComplete);
  EXPECT_EQ(store_.FilePath, kFile);
  // The header and the reference have no line in the file and still get an entry with an empty
  // value, so a key in Values does not prove that the file held it.
  EXPECT_EQ(store_.Values,
            (std::map<std::string, std::string, std::less<>>{
                {"XOGHOME", "/var/quv"},
                {"QUVHOME", "/var/quv"},
                {"USERNAME", "bob"},
                {"FW_INBOUND_TCP_SERVICES", "22,30001"},
                {"GENERAL_HEADER", ""},
                {"FEED_SOURCE", "plesk"},
                {"MODSEC_LEVEL", "20"},
                {"USER_LINK", ""},
                {"QOS", "on"}}));
  EXPECT_TRUE(Setting(0, 2).IsSet);  // USERNAME
  EXPECT_FALSE(Setting(0, 4).IsSet);  // the header
  EXPECT_EQ(store_.Get("USERNAME"), "bob");
  // An unknown name gives an empty string, the same answer as a known setting with an empty value.
  EXPECT_EQ(store_.Get("NOPE"), "");
}

TEST_F(QUVConfigTest, InitRepairsTheFile) {
  struct Case {
    std::string name;
    std::string file;
    std::string want;  // the file after Init; kComplete or the given file itself
  };
  // The rows separate three outcomes. A missing line is added with its default, so a lost USERNAME
  // comes back as "nobody", not "bob". A bad select value or a missing port is corrected in place:
  // "22" becomes "22,30001". Order, blanks, an unquoted value, an unknown name or an integer below
  // its minimum do not start a rewrite. Once a rewrite does happen, the file is built from the
  // records, which is why OLD vanishes only in the row that also lacks QOS.
  const Case cases[] = {
      {"section line missing", Replace(kComplete, "\n# General\n", "\n"), kComplete},
      {"setting line missing", Replace(kComplete, "USERNAME=\"bob\"\n", ""),
       Replace(kComplete, "USERNAME=\"bob\"", "USERNAME=\"nobody\"")},
      {"home alias missing", Replace(kComplete, "QUVHOME=\"/var/quv\"\n", ""), kComplete},
      {"select value outside its list", Replace(kComplete, "\"plesk\"", "\"Plesk\""),
       Replace(kComplete, "\"plesk\"", "\"subscription\"")},
      {"HIDS port missing", Replace(kComplete, "\"22,30001\"", "\"22\""), kComplete},
      {"lines out of order", Replace(kComplete, "XOGHOME=\"/var/quv\"\nQUVHOME=\"/var/quv\"\n", "") +
                                 "QUVHOME=\"/var/quv\"\nXOGHOME=\"/var/quv\"\n",
       Replace(kComplete, "XOGHOME=\"/var/quv\"\nQUVHOME=\"/var/quv\"\n", "") +
           "QUVHOME=\"/var/quv\"\nXOGHOME=\"/var/quv\"\n"},
      // Lines are trimmed: a valid line with blanks around it is present and keeps its value.
      {"blanks around a setting line",
       Replace(kComplete, "USERNAME=\"bob\"", " \t USERNAME=\"bob\"  "),
       Replace(kComplete, "USERNAME=\"bob\"", " \t USERNAME=\"bob\"  ")},
      {"blanks before a section line", Replace(kComplete, "# General", "  # General"),
       Replace(kComplete, "# General", "  # General")},
      // A line the repair step sees but the grammar does not read stays as it is.
      {"value without quotes", Replace(kComplete, "\"bob\"", "bob"),
       Replace(kComplete, "\"bob\"", "bob")},
      {"unknown setting kept until the next write", kComplete + "OLD=\"x\"\n",
       kComplete + "OLD=\"x\"\n"},
      {"unknown setting dropped by a repair",
       Replace(kComplete, "QOS=\"on\"\n", "") + "OLD=\"x\"\n",
       Replace(kComplete, "QOS=\"on\"", "QOS=\"off\"")},
      {"integer out of range is not repaired", Replace(kComplete, "\"20\"", "\"5\""),
       Replace(kComplete, "\"20\"", "\"5\"")},
  };
  for (const auto& c : cases) {
    // Cases share one test, so the file tree is put back first; otherwise a file from the row
    // before could hide a failure.
    ASSERT_EQ(sandbox::ResetOverlay(), "");
    Lay(c.file);
    ::chmod(kFile, 0604);
    const ino_t before = Inode(kFile);
    // Drops the records and values of the previous row, so what is written can come only from this
    // row's file and the schema.
    store_ = TQUVConfig();
    const auto init = store_.Init(kFile);
    ASSERT_TRUE(init) << c.name << ": " << init.error().text();
    EXPECT_EQ(sandbox::ReadFile(kFile), c.want) << c.name;
    // Compares two booleans: the inode must change exactly when the wanted text differs from the
    // given one. This catches a needless rewrite that produces identical text, which the
    // comparison of contents cannot see.
    EXPECT_EQ(Inode(kFile) != before, c.want != c.file) << c.name << ": rewritten?";
    // 0604 is an unusual mode, so finding it after a rewrite shows that the new file took it from
    // the old one and not from a default.
    EXPECT_EQ(Mode(kFile), 0604u) << c.name;
    // Loading what was written changes nothing more.
    const ino_t written = Inode(kFile);
    // A second store loads the result to prove that repair settles after one pass. If it did not,
    // each start would rewrite the file again.
    TQUVConfig again;
    ASSERT_TRUE(again.Init(kFile)) << c.name;
    EXPECT_EQ(Inode(kFile), written) << c.name;
  }
}

TEST_F(QUVConfigTest, ValuesComeFromTheFileOrTheDefault) {
  // There is no banner and no section line here, and most settings are absent, so Init has to
  // write the file anew. USERNAME appears twice to show that the later line wins over the earlier
  // one.
  Lay("USERNAME=\"  spaced  \"\nUSERNAME=\"later\"\nQOS=\"on\"\n");
  ASSERT_TRUE(store_.Init(kFile));
  EXPECT_EQ(store_.Get("USERNAME"), "later");
  EXPECT_EQ(store_.Get("QOS"), "on");
  EXPECT_EQ(store_.Get("MODSEC_LEVEL"), "50");
  // The default "22,80" is filled in first and the port check then appends 30001. Get sees the
  // result because Values is built after the repair.
  EXPECT_EQ(store_.Get("FW_INBOUND_TCP_SERVICES"), "22,80,30001");
  // The repair wrote everything in schema order.
  EXPECT_EQ(sandbox::ReadFile(kFile),
            std::string(kBanner) +
                "\n# General\n"
                "XOGHOME=\"/var/quv\"\n"
                "QUVHOME=\"/var/quv\"\n"
                "USERNAME=\"later\"\n"
                "FW_INBOUND_TCP_SERVICES=\"22,80,30001\"\n"
                "\n# Web (Apache) [mod_security]+\n"
                "FEED_SOURCE=\"subscription\"\n"
                "MODSEC_LEVEL=\"50\"\n"
                "QOS=\"on\"\n");
}

TEST_F(QUVConfigTest, HomeAnswersFixedWhateverTheFileSays) {
  // The two old paths differ from each other, so the assertions below can tell which line each
  // value came from.
  Lay(Replace(Replace(kComplete, "XOGHOME=\"/var/quv\"", "XOGHOME=\"/opt/old\""),
              "QUVHOME=\"/var/quv\"", "QUVHOME=\"/opt/other\""));
  ASSERT_TRUE(store_.Init(kFile));
  // Get answers the two home names with a fixed path and does not look in Values, where the file's
  // "/opt/old" is still found.
  EXPECT_EQ(store_.Get("XOGHOME"), "/var/quv");
  EXPECT_EQ(store_.Get("QUVHOME"), "/var/quv");
  // The copy follows the first home setting and takes its value; the schema has no QUVHOME, so
  // the file's own QUVHOME line is not read.
  EXPECT_EQ(Setting(0, 1).Name, "QUVHOME");
  EXPECT_EQ(store_.Values["XOGHOME"], "/opt/old");
  EXPECT_EQ(store_.Values["QUVHOME"], "/opt/old");
}

TEST_F(QUVConfigTest, SetChangesRecordsButNotValues) {
  Lay(kComplete);
  ASSERT_TRUE(store_.Init(kFile));
  struct Case {
    std::vector<KV> pairs;
    std::string error;  // empty: success
  };
  // The rows run in order on one store and are not independent. The first leaves USERNAME at "eve"
  // before 7 fails the minimum of 10. The second leaves QOS at "off", then stops at NOPE and never
  // reaches 30. The last is refused, so "eve" survives it.
  const Case cases[] = {
      {{{"USERNAME", "eve"}, {"MODSEC_LEVEL", "7"}}, "must be at least 10"},
      {{{"QOS", "off"}, {"NOPE", "x"}, {"MODSEC_LEVEL", "30"}}, "setting not found"},
      {{{"USER_LINK", "x"}}, "setting not found"},  // only a reference by that name
      {{{"GENERAL_HEADER", "x"}}, "setting type 'header' is not recognized"},
      {{{"FEED_SOURCE", "other"}}, "must match allowed settings"},
      {{{"USERNAME", "a\r\nb"}}, "USERNAME: a value cannot hold a carriage return or line feed"},
  };
  for (const auto& c : cases) {
    // With false as the second argument, Set changes records only and leaves the file as it was.
    const auto set = store_.Set(c.pairs, false);
    ASSERT_FALSE(set) << c.error;
    EXPECT_EQ(set.error().text(), c.error);
  }
  // Pairs before a failure stay applied; later ones are not tried.
  EXPECT_EQ(Setting(0, 2).Value_current, "eve");
  EXPECT_TRUE(Setting(0, 2).Has_changed);
  EXPECT_EQ(Setting(1, 3).Value_current, "off");  // QOS
  EXPECT_EQ(Setting(1, 1).Value_current, "20");   // MODSEC_LEVEL never got 7 or 30
  // A refused value must not mark the record as changed either.
  EXPECT_FALSE(Setting(1, 1).Has_changed);
  // Get answers what the last Init loaded; nothing was written.
  EXPECT_EQ(store_.Get("USERNAME"), "bob");
  EXPECT_EQ(sandbox::ReadFile(kFile), kComplete);

  ASSERT_TRUE(store_.Set({{"FEED_SOURCE", "subscription"}}, false));
  // Writes out what has piled up in the records, including "eve" and "off" from calls that ended
  // in an error. A failed Set is therefore not undone by the next write.
  ASSERT_TRUE(store_.ConfigWrite());
  // A fresh store has to read the file, so these answers show what reached the disk and not what
  // store_ remembers.
  TQUVConfig again;
  ASSERT_TRUE(again.Init(kFile));
  EXPECT_EQ(again.Get("USERNAME"), "eve");
  EXPECT_EQ(again.Get("FEED_SOURCE"), "subscription");
  EXPECT_EQ(again.Get("QOS"), "off");
}

TEST_F(QUVConfigTest, SetWritesAfterEachAppliedPair) {
  Lay(kComplete);
  ASSERT_TRUE(store_.Init(kFile));
  // With true, the file is written once USERNAME has been applied, before QOS is tried. The
  // refusal of "maybe" then leaves "eve" on disk beside the old QOS="on".
  const auto set = store_.Set({{"USERNAME", "eve"}, {"QOS", "maybe"}}, true);
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().text(), "must be on|off");
  EXPECT_EQ(sandbox::ReadFile(kFile), Replace(kComplete, "\"bob\"", "\"eve\""));
}

TEST_F(QUVConfigTest, ADuplicateNameIsSetFirstAndReadLast) {
  // Two sections hold the same name. Neither has a home setting, so the file is complete without a
  // QUVHOME line.
  const std::string schema = R"({"section": [
    {"section_name": "A", "config_setting": [{"name": "DUP", "setting_type": "string"}]},
    {"section_name": "B", "config_setting": [{"name": "DUP", "setting_type": "string"}]}]})";
  Lay(std::string(kBanner) + "\n# A\nDUP=\"x\"\n\n# B\nDUP=\"x\"\n", schema);
  ASSERT_TRUE(store_.Init(kFile));
  // Set stops at the first record of that name, so only section A changes and the file ends up
  // with "first" above "x".
  ASSERT_TRUE(store_.Set({{"DUP", "first"}}, true));
  EXPECT_EQ(Setting(0, 0).Value_current, "first");
  EXPECT_EQ(Setting(1, 0).Value_current, "x");
  EXPECT_EQ(sandbox::ReadFile(kFile), std::string(kBanner) + "\n# A\nDUP=\"first\"\n\n# B\nDUP=\"x\"\n");
  TQUVConfig again;
  ASSERT_TRUE(again.Init(kFile));
  EXPECT_EQ(again.Get("DUP"), "x");  // the file's last line wins, and so does the last setting
  ASSERT_TRUE(again.Set({{"DUP", "y"}}, false));
  // BuildMaps goes through the records in order and a later one overwrites an earlier one. The "y"
  // in section A is thus hidden by the "x" in section B.
  again.BuildMaps();
  EXPECT_EQ(again.Get("DUP"), "x");
}

TEST_F(QUVConfigTest, InitFailures) {
  struct Case {
    std::string name;
    // Maps a path to its content. A key that ends in a slash makes a directory, which is how a
    // path can exist and yet not be readable as a file.
    std::map<std::string, std::string> tree;
    std::string error;
  };
  // The whole line is 65,547 characters before its line feed: 65,536 for the value and 11 for the
  // name, the equals sign and the quotes.
  const std::string over_long = "USERNAME=\"" + std::string(64 * 1024, 'x') + "\"\n";
  const Case cases[] = {
      {"no settings file", {{kSchema, kSchemaText}}, "File not found: /var/quv/etc/config"},
      {"no schema", {{kFile, kComplete}}, "failed to load QUV config json"},
      {"schema is a directory", {{kFile, kComplete}, {std::string(kSchema) + "/", ""}},
       "failed to load QUV config json"},
      {"schema not JSON", {{kFile, kComplete}, {kSchema, "{\"section\": "}},
       "failed to unmarshal QUV Config json"},
      {"schema of a wrong type", {{kFile, kComplete}, {kSchema, R"({"section": {}})"}},
       "failed to unmarshal QUV Config json"},
      {"settings file is a directory", {{std::string(kFile) + "/", ""}, {kSchema, kSchemaText}},
       "failed to load QUV config"},
      {"line of 64 KiB", {{kFile, kComplete + over_long}, {kSchema, kSchemaText}},
       "failed to load QUV config"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(sandbox::ResetOverlay(), "");
    // A first load that works; a failed Init keeps its values.
    const std::string good = sandbox::ScratchDir() + "/good";
    sandbox::LayTree(good, {{"config", kComplete}, {"config.json", kSchemaText}});
    store_ = TQUVConfig();
    // The good load uses its own directory and names its schema, so it puts nothing at the fixed
    // paths, where the case needs a file to be absent or broken.
    ASSERT_TRUE(store_.Init(good + "/config", good + "/config.json"));
    sandbox::LayTree("", c.tree);
    const auto init = store_.Init(kFile);
    ASSERT_FALSE(init) << c.name;
    EXPECT_EQ(init.error().text(), c.error) << c.name;
    EXPECT_EQ(store_.Get("USERNAME"), "bob") << c.name;
    // Skips the rows without a regular settings file. The directory row is skipped too, as its key
    // has a trailing slash. In the others the failed load must leave the file as it was laid.
    if (c.tree.count(kFile)) {
      EXPECT_EQ(sandbox::ReadFile(kFile), c.tree.at(kFile)) << c.name;
    }
  }
}

TEST_F(QUVConfigTest, RepairJudgesTheFileItWasGiven) {
  // The fixed path holds a complete file; the one given lacks a line and is the one repaired.
  const std::string other = "/var/quv/etc/config.new";
  Lay(kComplete);
  sandbox::WriteFile(other, Replace(kComplete, "QOS=\"on\"\n", ""));
  // Only the settings path is given, so the schema still comes from the fixed place while the
  // repair works on the other file.
  ASSERT_TRUE(store_.Init(other));
  EXPECT_EQ(sandbox::ReadFile(other), Replace(kComplete, "QOS=\"on\"", "QOS=\"off\""));
  EXPECT_EQ(sandbox::ReadFile(kFile), kComplete);

  // And the other way round: a complete given file is not rewritten for a broken fixed one.
  sandbox::WriteFile(kFile, "");
  // This text needs no repair, whereas the empty file at the fixed path would. An inode that stays
  // the same shows which of the two was examined.
  sandbox::WriteFile(other, kComplete);
  const ino_t before = Inode(other);
  ASSERT_TRUE(store_.Init(other));
  EXPECT_EQ(Inode(other), before);
  EXPECT_EQ(sandbox::ReadFile(kFile), "");
}

TEST_F(QUVConfigTest, ConfigWriteModes) {
  Lay(kComplete);
  ASSERT_TRUE(store_.Init(kFile));

  // A new file holds passwords: 0640 whatever the creation mask.
  store_.FilePath = "/var/quv/etc/config.fresh";
  // With an empty mask nothing is cut from the mode asked for, so a file created too wide would
  // show here. The mask is restored before the assertion, because a failed ASSERT returns at once
  // and would leave it changed for later tests.
  const mode_t old_mask = ::umask(0);
  const auto written = store_.ConfigWrite();
  ::umask(old_mask);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(Mode(store_.FilePath), 0640u);
  EXPECT_EQ(sandbox::ReadFile(store_.FilePath), kComplete);

  // An existing file keeps its mode.
  store_.FilePath = kFile;
  ::chmod(kFile, 0600);
  // Set writes to FilePath, so that had to point back at the existing file first.
  ASSERT_TRUE(store_.Set({{"USERNAME", "eve"}}, true));
  EXPECT_EQ(Mode(kFile), 0600u);

  // A value that would break its line is refused when writing, too.
  store_.Sections[0].Settings[2].Value_current = "x\"\nQOS=\"off";
  // The value was put straight into the record, past the check in Set. Written out, it would end
  // the USERNAME line early and add a second line, QOS="off".
  const auto refused = store_.ConfigWrite();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "USERNAME: a value cannot hold a line feed");
  // The refusal comes before the file is touched, so the text of the last good write is still
  // there.
  EXPECT_EQ(sandbox::ReadFile(kFile), Replace(kComplete, "\"bob\"", "\"eve\""));
}

TEST_F(QUVConfigTest, StepsCanRunAlone) {
  Lay(Replace(kComplete, "\"22,30001\"", "\"22\""));
  // ConfigRead takes no path, so FilePath has to be set by hand when Init is not used.
  store_.FilePath = kFile;
  ASSERT_EQ(store_.ConfigRead(), false);
  EXPECT_TRUE(store_.Values.empty());  // only Init builds Values
  ASSERT_EQ(store_.Merge(), false);
  // Test answers true when it corrected a record, here by adding the port, and false on the second
  // call because nothing is left to correct. The earlier steps answer false, as the file has all
  // its lines.
  ASSERT_EQ(store_.Test(), true);
  EXPECT_EQ(Setting(0, 3).Value_current, "22,30001");
  EXPECT_TRUE(Setting(0, 3).Has_changed);
  EXPECT_EQ(store_.Test(), false);
  EXPECT_EQ(store_.GetSettingIdx("QOS").value().Section, 1u);
  EXPECT_EQ(store_.GetSettingIdx("QOS").value().Setting, 3u);
  // USER_LINK does have a record, at index 2 of the second section, but the lookup passes over
  // references.
  EXPECT_EQ(store_.GetSettingIdx("USER_LINK").error().text(), "setting not found");
}

TEST_F(QUVConfigTest, ProcessWideStoreAndItsReset) {
  Lay(kComplete);
  ASSERT_TRUE(quv_config::QUVConfig().Init(kFile));
  EXPECT_EQ(quv_config::QUVConfig().Get("USERNAME"), "bob");
  // Brings the shared store back to its empty state, so that values from one test cannot reach the
  // next. The home path still answers afterwards, since it does not depend on a load.
  quv_config::ResetQUVConfig();
  EXPECT_EQ(quv_config::QUVConfig().Get("USERNAME"), "");
  EXPECT_EQ(quv_config::QUVConfig().Get("QUVHOME"), "/var/quv");
  EXPECT_TRUE(quv_config::QUVConfig().Sections.empty());
  EXPECT_EQ(quv_config::QUVConfig().FilePath, "");
}

}  // namespace
