/*
 * Checks the settings store by laying a JSON schema and a settings file into a sandbox, reading
 * them and inspecting the result. The schema decides which settings exist, their order and their
 * defaults; the file only supplies values. Sections holds the settings, Mapped points into them by
 * name, and Map keeps a separate copy of the values. A change through Set therefore shows in
 * Sections and Mapped at once, but in Map only after BuildMaps.
 */
#include "core/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/sandbox.h"
#include "core/settings_banner.h"

namespace {

// Read is given this path alone, yet it fails without the schema, so the store finds the schema by
// itself. Both files must be in place first.
constexpr const char* kFile = "/var/quv/etc/config";
constexpr const char* kSchema = "/var/quv/etc/config.json";

// Two sections; every setting type; a header and a reference that are never written.
constexpr const char* kSchemaText = R"({"section": [
  {"section_name": "General", "config_setting": [
    {"name": "GENERAL_HEADER", "setting_type": "header"},
    {"name": "USERNAME", "setting_type": "string", "value_default": "nobody", "desc": "Login"},
    {"name": "RESTART_APACHE", "setting_type": "checkbox", "value_default": "yes"},
    {"name": "FW_INBOUND_TCP_SERVICES", "setting_type": "string", "value_default": "22,80"}
  ]},
  {"section_name": "Web", "config_setting": [
    {"name": "MODSEC_LEVEL", "setting_type": "int", "min": "10", "max": "100",
     "value_default": "50"},
    {"name": "FEED_SOURCE", "setting_type": "select", "value": ["subscription", "plesk"],
     "value_default": "subscription", "comp": ["modsec"], "unknown_key": 7},
    {"name": "QOS", "setting_type": "checkbox_onoff", "value_default": "off"},
    {"name": "USER_LINK", "setting_type": "reference", "reference": "USERNAME"}
  ]}
]})";


class ConfigTest : public sandbox::Test {
 protected:
  // Lays the schema and a settings file, and reads them into store_.
  core::Status Load(const std::string& file_text, const std::string& schema = kSchemaText) {
    sandbox::LayTree("", {{kSchema, schema}, {kFile, file_text}});
    // Starts from a new store, so a value read by an earlier case of the same loop cannot pass for
    // this one's result.
    store_ = config::New();
    return store_.Read(kFile);
  }

  // Refers to the setting inside store_, not to a copy, so later changes by Set show through it.
  // Load replaces store_, so do not keep a reference across it.
  const config::Setting& Mapped(const std::string& name) {
    auto found = store_.Mapped.find(name);
    EXPECT_NE(found, store_.Mapped.end()) << name;
    return *found->second;
  }

  config::Config store_;
};

TEST_F(ConfigTest, LinesAreReadByTheGrammar) {
  struct Case {
    std::string line;
    std::string want;  // USERNAME after reading
    // Tells a value from the file apart from a default: a refused line leaves nobody with IsSet
    // false, while an empty quoted value counts as set.
    bool set;
  };
  // After trimming, a line must be a name, an equals sign, a quote, and a quote as its very last
  // character; the value is what stands between the two quotes. Inner quotes therefore need no
  // escape, but text after the last one spoils the line.
  const Case cases[] = {
      {R"(USERNAME="bob")", "bob", true},
      {R"(USERNAME="")", "", true},
      {R"(USERNAME="say "hi" now")", R"(say "hi" now)", true},  // inner quotes stay
      {R"(USERNAME="a\"b")", R"(a\"b)", true},                   // nothing unescaped
      {"USERNAME=\"caf\xc3\xa9 \xff\"", "caf\xc3\xa9 \xff", true},  // bytes verbatim
      {"  \tUSERNAME=\"bob\"  ", "bob", true},                   // blanks around: trimmed
      {"USERNAME=\"bob\"\r", "bob", true},                       // CRLF file
      {R"(USERNAME=bob)", "nobody", false},                      // value without quotes
      {R"(USERNAME="bob" # comment)", "nobody", false},          // anything after the quote
      {R"(USERNAME ="bob")", "nobody", false},                   // blank before "="
      {R"(USERNAME= "bob")", "nobody", false},
      {R"(# USERNAME="bob")", "nobody", false},
      {R"(   #USERNAME="bob")", "nobody", false},  // first non-blank character "#"
      {R"(USER-NAME="bob")", "nobody", false},
      {R"(USERNAME="bob)", "nobody", false},
      {"USERNAME=\"a\"\nUSERNAME=\"b\"", "b", true},  // the last occurrence wins
      {"USERNAME=\"a\"\nUSERNAME=b", "a", true},      // a broken later line changes nothing
  };
  for (const auto& c : cases) {
    // Load succeeds for malformed lines too: they are skipped, not reported.
    ASSERT_TRUE(Load(c.line + "\n")) << c.line;
    EXPECT_EQ(store_.GetVal("USERNAME"), c.want) << c.line;
    EXPECT_EQ(Mapped("USERNAME").IsSet, c.set) << c.line;
  }
}

TEST_F(ConfigTest, SchemaOrderDefaultsAndMaps) {
  ASSERT_TRUE(Load("QOS=\"on\"\nNOT_IN_SCHEMA=\"x\"\nUSERNAME=\"bob\"\n"));
  EXPECT_EQ(store_.FilePath, kFile);
  ASSERT_EQ(store_.Sections.size(), 2u);
  EXPECT_EQ(store_.Sections[0].Name, "General");
  std::vector<std::string> names;
  for (const auto& section : store_.Sections)
    for (const auto& setting : section.Settings) names.push_back(setting.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"GENERAL_HEADER", "USERNAME", "RESTART_APACHE",
                                             "FW_INBOUND_TCP_SERVICES", "MODSEC_LEVEL",
                                             "FEED_SOURCE", "QOS", "USER_LINK"}));

  // Absent from the file, so it has the schema default. Its schema entry also holds an unknown key
  // with a number as value, which does not stop the reading.
  const config::Setting& feed = Mapped("FEED_SOURCE");
  EXPECT_EQ(feed.Value, (std::vector<std::string>{"subscription", "plesk"}));
  EXPECT_EQ(feed.Comp, (std::vector<std::string>{"modsec"}));
  EXPECT_EQ(feed.Value_current, "subscription");
  EXPECT_FALSE(feed.IsSet);
  EXPECT_EQ(Mapped("USERNAME").Desc, "Login");
  EXPECT_EQ(Mapped("QOS").Value_current, "on");
  EXPECT_TRUE(Mapped("QOS").IsSet);

  EXPECT_EQ(store_.Map.count("NOT_IN_SCHEMA"), 0u);
  EXPECT_EQ(store_.Mapped.count("NOT_IN_SCHEMA"), 0u);
  EXPECT_EQ(store_.Get("NOT_IN_SCHEMA"), std::nullopt);
  EXPECT_EQ(store_.Get("USERNAME"), "bob");
  // Four settings in each section make eight: the header and the reference are in the map,
  // although Write leaves them out.
  EXPECT_EQ(store_.Map.size(), 8u);
  EXPECT_EQ(store_.GetKeys({"USERNAME", "NOPE"}),
            (std::map<std::string, std::string>{{"NOPE", ""}, {"USERNAME", "bob"}}));
}

TEST_F(ConfigTest, InboundListGetsTheHIDSPort) {
  struct Case {
    std::string file;
    std::string want;
  };
  // The port is appended after a comma unless the value is exactly no in lower case or holds the
  // digits 30001 anywhere. This is a text search, not a comparison of ports: 130001 contains 30001
  // and stays as it is, and an empty value gets the comma too.
  const Case cases[] = {
      {"FW_INBOUND_TCP_SERVICES=\"22,80\"\n", "22,80,30001"},
      {"FW_INBOUND_TCP_SERVICES=\"no\"\n", "no"},
      {"FW_INBOUND_TCP_SERVICES=\"30001,22\"\n", "30001,22"},
      {"FW_INBOUND_TCP_SERVICES=\"\"\n", ",30001"},
      {"FW_INBOUND_TCP_SERVICES=\"130001\"\n", "130001"},  // holds the digits: left alone
      {"FW_INBOUND_TCP_SERVICES=\"No\"\n", "No,30001"},
      {"", "22,80,30001"},  // the default too
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Load(c.file)) << c.file;
    EXPECT_EQ(store_.GetVal("FW_INBOUND_TCP_SERVICES"), c.want) << c.file;
    EXPECT_EQ(store_.Map["FW_INBOUND_TCP_SERVICES"], c.want) << c.file;
  }
}

TEST_F(ConfigTest, ValidateByType) {
  struct Case {
    std::string type, min, max;
    std::vector<std::string> allowed;
    std::string value;
    std::string error;  // empty: accepted
  };
  const std::vector<std::string> feeds = {"subscription", "plesk"};
  // An integer must be in its plain form, so 007, +5 and -0 fail, but limits are read more
  // loosely: +010 counts as 10. Limits are inclusive, so 10 passes a minimum of 10 and 9 does not.
  // A bad value is reported before the limits are applied. A select without allowed values accepts
  // nothing, not even an empty text.
  const Case cases[] = {
      {"int", "", "", {}, "42", ""},
      {"int", "", "", {}, "-3", ""},
      {"int", "", "", {}, "0", ""},
      {"int", "", "", {}, "007", "must be an integer"},
      {"int", "", "", {}, "+5", "must be an integer"},
      {"int", "", "", {}, "-0", "must be an integer"},
      {"int", "", "", {}, " 5", "must be an integer"},
      {"int", "", "", {}, "5 ", "must be an integer"},
      {"int", "", "", {}, "", "must be an integer"},
      {"int", "", "", {}, "1e3", "must be an integer"},
      {"int", "", "", {}, "99999999999999999999", "must be an integer"},
      {"int", "10", "", {}, "9", "must be at least 10"},
      {"int", "10", "", {}, "10", ""},
      {"int", "", "100", {}, "101", "must be no more than 100"},
      {"int", "", "100", {}, "100", ""},
      {"int", "+010", "", {}, "9", "must be at least 10"},  // limits print as numbers
      {"int", "ten", "", {}, "50", "bad data in config"},
      {"int", "", "lots", {}, "50", "bad data in config"},
      {"int", "10", "100", {}, "x", "must be an integer"},
      {"select", "", "", feeds, "plesk", ""},
      {"select", "", "", feeds, "Plesk", "must match allowed settings"},
      {"select", "", "", feeds, "", "must match allowed settings"},
      {"select", "", "", {}, "", "must match allowed settings"},
      {"string", "", "", {}, "any \"thing\" \xff", ""},
      {"internal", "", "", {}, "", ""},
      {"checkbox", "", "", {}, "yes", ""},
      {"checkbox", "", "", {}, "no", ""},
      {"checkbox", "", "", {}, "Yes", "must be yes|no"},
      {"checkbox", "", "", {}, "on", "must be yes|no"},
      {"checkbox_onoff", "", "", {}, "off", ""},
      {"checkbox_onoff", "", "", {}, "yes", "must be on|off"},
      {"checkbox_onoff", "", "", {}, "ON", "must be on|off"},
      {"header", "", "", {}, "x", "setting type is not recognized"},
      {"reference", "", "", {}, "x", "setting type is not recognized"},
      {"", "", "", {}, "x", "setting type is not recognized"},
      {"String", "", "", {}, "x", "setting type is not recognized"},
      // The line format cannot hold a line break, whatever the type.
      {"string", "", "", {}, "a\nb", "MY_SETTING: a value cannot hold a carriage return or line feed"},
      {"string", "", "", {}, "a\rb", "MY_SETTING: a value cannot hold a carriage return or line feed"},
      {"internal", "", "", {}, "\n", "MY_SETTING: a value cannot hold a carriage return or line feed"},
  };
  for (const auto& c : cases) {
    config::Setting setting;
    setting.Name = "MY_SETTING";
    setting.Setting_type = c.type;
    setting.Min = c.min;
    setting.Max = c.max;
    setting.Value = c.allowed;
    // Shows below that a refused Set leaves the value alone. It need not suit the type, since only
    // the new value is judged.
    setting.Value_current = "old";
    const auto valid = setting.Validate(c.value);
    const auto set = setting.Set(c.value);
    const std::string label = c.type + " " + testing::PrintToString(c.value);
    if (c.error.empty()) {
      EXPECT_TRUE(valid) << label << ": " << valid.error().text();
      EXPECT_TRUE(set) << label;
      EXPECT_EQ(setting.Value_current, c.value) << label;
    } else {
      ASSERT_FALSE(valid) << label;
      EXPECT_EQ(valid.error().text(), c.error) << label;
      ASSERT_FALSE(set) << label;
      EXPECT_EQ(set.error().text(), c.error) << label;
      EXPECT_EQ(setting.Value_current, "old") << label;
    }
    // Stays false even after an accepted Set, so it cannot tell whether a value was set.
    EXPECT_FALSE(setting.Has_changed);
  }
}

TEST_F(ConfigTest, SetPairs) {
  ASSERT_TRUE(Load("USERNAME=\"bob\"\nMODSEC_LEVEL=\"20\"\n"));
  struct Case {
    std::vector<std::vector<std::string>> pairs;
    bool applied;
  };
  // Set returns true if at least one pair was applied, and a refused pair does not stop later
  // ones: in the last row x fails but QOS is set. The cases share one store without reloading, so
  // changes add up.
  const Case cases[] = {
      {{}, false},
      {{{"NOPE", "x"}}, false},
      {{{"MODSEC_LEVEL", "5"}}, false},         // rejected, old value stays
      {{{"USER_LINK", "x"}}, false},            // a reference accepts nothing
      {{{"USERNAME"}}, false},                  // not a pair
      {{{"USERNAME", "bob"}}, true},            // same value still counts
      {{{"MODSEC_LEVEL", "x"}, {"QOS", "on"}}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store_.Set(c.pairs), c.applied) << testing::PrintToString(c.pairs);
  }
  EXPECT_EQ(store_.GetVal("MODSEC_LEVEL"), "20");
  EXPECT_EQ(store_.GetVal("QOS"), "on");  // seen through Mapped
  EXPECT_EQ(store_.Map["QOS"], "off");    // Map keeps the loaded value
  EXPECT_FALSE(Mapped("QOS").Has_changed);

  // Written out, this value would end the USERNAME line and add one for MODSEC_LEVEL, so it is
  // refused even for a string setting.
  EXPECT_FALSE(store_.Set({{"USERNAME", "eve\nMODSEC_LEVEL=\"1\""}}));
  EXPECT_EQ(store_.GetVal("USERNAME"), "bob");
}

TEST_F(ConfigTest, WriteLaysOutTheWholeFile) {
  ASSERT_TRUE(Load("# my comment\nNOT_IN_SCHEMA=\"x\"\nQOS=\"on\"\nUSERNAME=\"say \"hi\"\"\n"));
  ::chmod(kFile, 0600);
  ASSERT_TRUE(store_.Set({{"MODSEC_LEVEL", "70"}}));
  ASSERT_TRUE(store_.Write());
  // The file is built anew from the store, not edited: the old comment and the unknown name are
  // gone, the order is the schema's, and settings the file lacked appear with their defaults.
  // Header and reference get no line.
  EXPECT_EQ(sandbox::ReadFile(kFile), std::string(kBanner) +
                                          "\n# General\n"
                                          "USERNAME=\"say \"hi\"\"\n"
                                          "RESTART_APACHE=\"yes\"\n"
                                          "FW_INBOUND_TCP_SERVICES=\"22,80,30001\"\n"
                                          "\n# Web\n"
                                          "MODSEC_LEVEL=\"70\"\n"
                                          "FEED_SOURCE=\"subscription\"\n"
                                          "QOS=\"on\"\n");
  struct stat st {};
  ASSERT_EQ(::stat(kFile, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // an existing file keeps its mode
  // The old file was backed up and the change recorded.
  ASSERT_EQ(store_.Writer.RBCFilesChanged.count(kFile), 1u);
  EXPECT_EQ(sandbox::ReadFile(store_.Writer.RBCFilesChanged[kFile]),
            "# my comment\nNOT_IN_SCHEMA=\"x\"\nQOS=\"on\"\nUSERNAME=\"say \"hi\"\"\n");

  // What was written reads back the same.
  config::Config again = config::New();
  ASSERT_TRUE(again.Read(kFile));
  // Set put 70 into the setting, but Map still holds the loaded 50, so without this call the
  // comparison fails. The port is not added twice on reading back, since the value already
  // contains it.
  store_.BuildMaps();
  EXPECT_EQ(again.Map, store_.Map);
}

TEST_F(ConfigTest, WriteCreatesAMissingFileNotReadableByOthers) {
  ASSERT_TRUE(Load(""));
  ASSERT_EQ(::unlink(kFile), 0);
  // With a mask of 0 the mode on disk is the one Write asks for, not one narrowed by the
  // environment. The mask belongs to the whole process, so it is put back before ASSERT_TRUE,
  // which may leave the function early.
  const mode_t old_mask = ::umask(0);
  const auto written = store_.Write();
  ::umask(old_mask);
  ASSERT_TRUE(written) << written.error().text();
  struct stat st {};
  ASSERT_EQ(::stat(kFile, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ConfigTest, WriteRefusesAValueThatWouldBreakTheLine) {
  ASSERT_TRUE(Load("USERNAME=\"bob\"\n"));
  // Assigning the field skips the check in Set, so Write needs its own. The value would come out
  // as two well-formed lines, and the second would switch RESTART_APACHE to no on the next read.
  store_.Mapped["USERNAME"]->Value_current = "x\"\nRESTART_APACHE=\"no";
  const auto written = store_.Write();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "USERNAME: a value cannot hold a line feed");
  // The refusal comes before the file is touched, so the old text is still whole.
  EXPECT_EQ(sandbox::ReadFile(kFile), "USERNAME=\"bob\"\n");
}

TEST_F(ConfigTest, ReadFailuresLeaveTheStoreEmpty) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> tree;  // laid under an empty /var/quv/etc
  };
  const std::string over_long = "USERNAME=\"" + std::string(64 * 1024, 'x') + "\"\n";
  const Case cases[] = {
      {"no schema", {{kFile, "USERNAME=\"bob\"\n"}}},
      {"no settings file", {{kSchema, kSchemaText}}},
      {"schema not JSON", {{kSchema, "{\"section\": ["}, {kFile, ""}}},
      {"schema with trailing data", {{kSchema, "{\"section\": []} {}"}, {kFile, ""}}},
      {"schema of a wrong type", {{kSchema, R"({"section": [{"section_name": 5}]})"}, {kFile, ""}}},
      {"list where a text belongs",
       {{kSchema, R"({"section": [{"config_setting": [{"min": ["1"]}]}]})"}, {kFile, ""}}},
      {"line of 64 KiB", {{kSchema, kSchemaText}, {kFile, over_long + "QOS=\"on\"\n"}}},
  };
  for (const auto& c : cases) {
    // Removes the files of the previous case, which could otherwise stand in for the one this case
    // lacks.
    ASSERT_EQ(sandbox::ResetOverlay(), "");
    sandbox::LayTree("", c.tree);
    // The store comes back along with the error and can still be queried. It keeps its path and
    // nothing else, even where the schema was good and only the settings file failed, so nothing
    // is left half loaded.
    auto [store, err] = config::NewWithError(kFile);
    EXPECT_TRUE(err.has_value()) << c.name;
    EXPECT_EQ(store.FilePath, kFile) << c.name;
    EXPECT_TRUE(store.Sections.empty()) << c.name;
    EXPECT_TRUE(store.Map.empty()) << c.name;
    EXPECT_TRUE(store.Mapped.empty()) << c.name;
    EXPECT_EQ(store.Get("USERNAME"), std::nullopt) << c.name;
    EXPECT_EQ(store.GetVal("QOS"), "") << c.name;
  }
}

TEST_F(ConfigTest, LongestLineThatFitsIsRead) {
  // The name, equals sign and two quotes take 11 characters, so the value has 65536 - 1 - 11 =
  // 65524. The line is then 65535 long, or 65536 with its line feed.
  const std::string value(64 * 1024 - 1 - std::string("USERNAME=\"\"").size(), 'v');
  ASSERT_TRUE(Load("USERNAME=\"" + value + "\"\n"));
  EXPECT_EQ(store_.GetVal("USERNAME"), value);
}

TEST_F(ConfigTest, LaterSectionWinsForADuplicateName) {
  const std::string schema = R"({"section": [
    {"section_name": "A", "config_setting": [{"name": "DUP", "setting_type": "string",
                                              "value_default": "first"}]},
    {"section_name": "B", "config_setting": [{"name": "DUP", "setting_type": "int",
                                              "value_default": "2"}]}]})";
  ASSERT_TRUE(Load("", schema));
  EXPECT_EQ(store_.GetVal("DUP"), "2");
  // Compares addresses: Mapped must point at the element in Sections itself, or a change made by
  // name would not reach it.
  EXPECT_EQ(store_.Mapped["DUP"], &store_.Sections[1].Settings[0]);
  EXPECT_FALSE(store_.Set({{"DUP", "text"}}));  // judged by the later (int) setting
}

TEST_F(ConfigTest, StoreMovesWithItsMaps) {
  ASSERT_TRUE(Load("USERNAME=\"bob\"\n"));
  // Mapped holds pointers into the Settings lists. Moving a vector leaves its elements where they
  // are, so the pointers stay valid; a plain member-by-member copy would leave them pointing into
  // the old store.
  config::Config moved = std::move(store_);
  ASSERT_TRUE(moved.Set({{"USERNAME", "eve"}}));
  EXPECT_EQ(moved.Sections[0].Settings[1].Value_current, "eve");
  EXPECT_EQ(moved.GetVal("USERNAME"), "eve");
}

}  // namespace
