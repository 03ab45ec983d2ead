/*
 * Checks that the configuration document can be read, changed and written back with only the
 * affected lines altered. Most tests take the same path: lay a file, read it into a record, change
 * members, write, and compare the bytes with text derived from the input. The record keeps what it
 * was read from, and rendering works against that, so a read has to come before an edit that
 * should preserve the file. Without an earlier read the document is rendered whole.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "hids/c_ossec_typedef_config.h"
#include "support/sandbox.h"

using namespace c_ossec_typedef;

namespace c_ossec_typedef {
// Failures show the document as the writer would render it whole.
void PrintTo(const TConfig& c, std::ostream* os) {
  // Works on a copy whose origin is cleared, since rendering with it would start from the text
  // that was read. GoogleTest finds this function by argument-dependent lookup, so it has to stay
  // in the namespace of TConfig.
  TConfig fresh = c;
  fresh.Origin = {};
  auto text = fresh.Render();
  *os << (text ? *text : text.error().text());
}
}  // namespace c_ossec_typedef

namespace {

std::string Fixture(const std::string& name) {
  return sandbox::ReadFile(sandbox::SourceDir() + "/tests/hids/data/" + name);
}

// The text with whole lines replaced: each pair is a line as it stands (without its line end,
// found exactly once) and what takes its place (lines with their line ends; empty removes it).
std::string ReplaceLines(std::string text, const std::vector<std::pair<std::string, std::string>>& edits) {
  // Edits apply one after another, each to the text the earlier ones left, so a later pair has to
  // match that result.
  for (const auto& [line, with] : edits) {
    // The line breaks on both sides force a match on whole lines. It also means the very first
    // line of a text cannot be matched, as no line break precedes it.
    std::string needle = "\n" + line + "\n";
    auto at = text.find(needle);
    EXPECT_NE(at, std::string::npos) << line;
    // A line that is not found is reported and skipped. Going on would be wrong, because npos + 1
    // wraps to 0 and the replacement would overwrite the start of the text.
    if (at == std::string::npos) continue;
    // The search resumes one character on, so the line break that ends the first match can begin a
    // second one and two identical lines in a row are noticed.
    EXPECT_EQ(text.find(needle, at + 1), std::string::npos) << "not unique: " << line;
    // The match starts at the preceding line break, hence at + 1. The length takes in the line's
    // own end: for "  <alerts>" that is 10 + 1 = 11 characters, so an empty replacement leaves no
    // blank line behind.
    text.replace(at + 1, line.size() + 1, with);
  }
  return text;
}

class ConfigDocument : public sandbox::Test {
 protected:
  const std::string path = "/var/ossec/etc/ossec.conf";
  void Lay(const std::string& text) { sandbox::WriteFile(path, text, 0640); }
  TConfig Read() {
    TConfig c;
    // A failed read is reported without ending the test, and the caller still gets the record.
    auto s = c.FromFile(path);
    EXPECT_TRUE(s) << s.error().text();
    return c;
  }
  // Writes the document and reads the file back: it must read as the document did.
  std::string WriteAndReread(const TConfig& c) {
    auto s = c.ToFile(path);
    EXPECT_TRUE(s) << s.error().text();
    std::string bytes = sandbox::ReadFile(path);
    TConfig back;
    EXPECT_TRUE(back.FromFile(path));
    back.Wodle.Name = c.Wodle.Name;  // the name of the last wodle read, not in the file
    // On a mismatch PrintTo shows both documents rendered whole, and the bytes on disk are added.
    EXPECT_EQ(back, c) << bytes;
    return bytes;
  }
};

TEST_F(ConfigDocument, ReadsEveryBlockMerged) {
  Lay(Fixture("server-ossec.conf"));
  TConfig c = Read();
  EXPECT_EQ(c.Global.EmailTo, "root@localhost");
  EXPECT_EQ(c.Global.JsonoutOutput, "yes");
  EXPECT_EQ(c.Alerts.EmailAlertLevel, "12");
  // Repeated elements collect in lists, here four local files, while a single value such as
  // decoder_dir is overwritten by a later one.
  ASSERT_EQ(c.LocalFile.size(), 4u);
  EXPECT_EQ(c.LocalFile[3].Location, "/var/log/apache2/error.log");
  ASSERT_EQ(c.Syscheck.Directories.size(), 2u);
  EXPECT_EQ(c.Syscheck.Directories[1].CheckAll, "yes");
  EXPECT_EQ(c.Syscheck.AutoIgnore, "no");
  // Ruleset, Ports and Cluster may be absent, so each is asserted before it is dereferenced.
  ASSERT_TRUE(c.Ruleset);
  EXPECT_EQ(c.Ruleset->DecoderDir.Value, "etc/decoders");  // the later one wins
  EXPECT_EQ(c.Wodle.WodleCISCAT.size(), 1u);
  EXPECT_EQ(c.Wodle.WodleOSQuery.size(), 1u);
  ASSERT_EQ(c.Wodle.WodleSysCollector.size(), 1u);
  ASSERT_TRUE(c.Wodle.WodleSysCollector[0].Ports);
  EXPECT_EQ(c.Wodle.WodleSysCollector[0].Ports->All, "no");
  ASSERT_TRUE(c.Cluster);
  EXPECT_EQ(c.Cluster->NodeType, "master");
  EXPECT_FALSE(c.HoldsSecret());
}

TEST_F(ConfigDocument, NoChangeWritesNothing) {
  const std::string text = Fixture("server-ossec.conf");
  Lay(text);
  TConfig c = Read();
  auto bytes = c.Render();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, text);
  EXPECT_TRUE(c.SameAsRead(*bytes));
  struct stat before {}, after {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  ASSERT_TRUE(c.ToFile(path));
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // Replacing the file by a rename would give the path another inode, so equal numbers show that
  // the file was not swapped for a new one.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(ConfigDocument, GlobalChangesTouchOnlyTheirLines) {
  const std::string text = Fixture("server-ossec.conf");
  Lay(text);
  TConfig c = Read();
  c.Global.EmailNotification = "yes";
  c.Global.EmailTo = "admin@example.test";
  // An emptied string takes its whole line out of the file instead of leaving an empty element.
  c.Global.EmailMaxPerHour.clear();
  // The fixture has no line for these entries or for geoipdb, so they are inserted, and the
  // expected text has them right after email_to in that order.
  c.Global.WhiteList = {"10.0.0.1", "192.168.0.0/24"};
  c.Global.LogAll = "yes";
  c.Global.GeoipDbPath = "/usr/share/GeoIP/GeoLiteCity.dat";
  c.Alerts.EmailAlertLevel = "7";
  std::string got = WriteAndReread(c);
  EXPECT_EQ(got, ReplaceLines(text, {
                                        {"    <logall>no</logall>", "    <logall>yes</logall>\n"},
                                        {"    <email_notification>no</email_notification>",
                                         "    <email_notification>yes</email_notification>\n"},
                                        {"    <email_to>root@localhost</email_to>",
                                         "    <email_to>admin@example.test</email_to>\n"
                                         "    <white_list>10.0.0.1</white_list>\n"
                                         "    <white_list>192.168.0.0/24</white_list>\n"
                                         "    <geoipdb>/usr/share/GeoIP/GeoLiteCity.dat</geoipdb>\n"},
                                        {"    <email_maxperhour>12</email_maxperhour>", ""},
                                        {"    <email_alert_level>12</email_alert_level>",
                                         "    <email_alert_level>7</email_alert_level>\n"},
                                    }));
  // A second write of the document read back changes nothing.
  TConfig again = Read();
  ASSERT_TRUE(again.Render());
  EXPECT_EQ(*again.Render(), got);
}

TEST_F(ConfigDocument, WhiteListEditsKeepTheEntriesThatStay) {
  std::string text = Fixture("server-ossec.conf");
  text = ReplaceLines(text, {{"    <email_to>root@localhost</email_to>",
                              "    <email_to>root@localhost</email_to>\n"
                              "    <white_list>127.0.0.1</white_list>\n"
                              "    <white_list>example.test</white_list>\n"
                              "    <white_list>10.1.1.1</white_list>\n"
                              "    <white_list>::1</white_list>\n"}});
  Lay(text);
  TConfig c = Read();
  c.Global.WhiteList = {"127.0.0.1", "example.test", "::1", "10.2.2.2"};
  EXPECT_EQ(WriteAndReread(c), ReplaceLines(text, {{"    <white_list>10.1.1.1</white_list>", ""},
                                                    {"    <white_list>::1</white_list>",
                                                     "    <white_list>::1</white_list>\n"
                                                     "    <white_list>10.2.2.2</white_list>\n"}}));
}

TEST_F(ConfigDocument, NewSectionsGoAtTheirMemberPlaceInTheLastBlock) {
  const std::string text = Fixture("server-ossec.conf");
  Lay(text);
  TConfig c = Read();
  TConfigEmailAlerts mail;
  mail.EmailTo = "ops@example.test";
  mail.Level = "10";
  // A flag rather than a text value: when set it is written as the empty element do_not_delay.
  mail.DoNotDelay = true;
  c.Email_Alerts.push_back(mail);
  TConfigWodleVulnerabilityDetector vd;
  // The name becomes the attribute of the wodle tag, whereas disabled becomes a child element.
  vd.Name = "vulnerability-detector";
  vd.Disabled = "no";
  c.Wodle.WodleVulnerabilityDetector.push_back(vd);
  std::string want = text;
  // Finds the last block and steps 14 characters over its opening tag, stopping before the line
  // end. That is why the inserted text begins with a line break and ends without one.
  auto second = want.rfind("<ossec_config>\n") + std::string("<ossec_config>").size();
  want.insert(second, "\n  <email_alerts>\n    <email_to>ops@example.test</email_to>\n    <level>10</level>\n"
                      "    <do_not_delay/>\n  </email_alerts>");
  // The location line is quoted along with the closing tag because ReplaceLines needs a match that
  // occurs once, and a closing localfile tag alone occurs for each of the four entries.
  want = ReplaceLines(want, {{"    <location>/var/log/apache2/error.log</location>\n  </localfile>",
                              "    <location>/var/log/apache2/error.log</location>\n  </localfile>\n"
                              "  <wodle name=\"vulnerability-detector\">\n    <disabled>no</disabled>\n"
                              "  </wodle>\n"}});
  EXPECT_EQ(WriteAndReread(c), want);
}

TEST_F(ConfigDocument, SyscheckAndWodleEdits) {
  const std::string text = Fixture("server-ossec.conf");
  Lay(text);
  TConfig c = Read();
  // The attribute was absent before, and the expected tag has it in front of the existing
  // check_all.
  c.Syscheck.Directories[0].Realtime = "yes";
  c.Syscheck.Frequency = "3600";
  c.Wodle.WodleSysCollector[0].Interval = "2h";
  // Emptying the list removes the complete osquery element, opening and closing tags included.
  c.Wodle.WodleOSQuery.clear();
  c.Cluster->Disabled = "no";
  // Pairs spanning two lines tie a common line to its section: disabled with yes also stands in
  // the osquery block, so the cluster's one is found through the closing tag after it.
  EXPECT_EQ(WriteAndReread(c),
            ReplaceLines(text, {{"    <directories check_all=\"yes\">/etc,/usr/bin,/usr/sbin</directories>",
                                 "    <directories realtime=\"yes\" check_all=\"yes\">/etc,/usr/bin,/usr/sbin"
                                 "</directories>\n"},
                                {"    <frequency>43200</frequency>\n    <scan_on_start>yes</scan_on_start>",
                                 "    <frequency>3600</frequency>\n    <scan_on_start>yes</scan_on_start>\n"},
                                {"    <interval>1h</interval>", "    <interval>2h</interval>\n"},
                                {"  <wodle name=\"osquery\">\n    <disabled>yes</disabled>\n"
                                 "    <run_daemon>yes</run_daemon>\n"
                                 "    <log_path>/var/log/osquery/osqueryd.results.log</log_path>\n"
                                 "    <config_path>/etc/osquery/osquery.conf</config_path>\n"
                                 "    <add_labels>yes</add_labels>\n  </wodle>",
                                 ""},
                                {"    <disabled>yes</disabled>\n  </wu_cluster>",
                                 "    <disabled>no</disabled>\n  </wu_cluster>\n"}}));
}

TEST_F(ConfigDocument, DatabaseOutputRemovedWithItsLines) {
  std::string text = Fixture("server-ossec.conf");
  // Puts a section in front of alerts that the fixture lacks, so that removing it again has to
  // give back the fixture byte for byte.
  text = ReplaceLines(text, {{"  <alerts>", "  <database_output>\n    <hostname>db</hostname>\n"
                                            "    <username>vorlex</username>\n    <password>pw</password>\n"
                                            "  </database_output>\n  <alerts>\n"}});
  Lay(text);
  TConfig c = Read();
  // The database password makes the difference here; the plain fixture holds no secret.
  EXPECT_TRUE(c.HoldsSecret());
  c.DatabaseOutput.reset();
  EXPECT_EQ(WriteAndReread(c), Fixture("server-ossec.conf"));
}

TEST_F(ConfigDocument, ClientLayouts) {
  const std::string agent =
      "<ossec_config>\n"
      "  <client>\n"
      "    <server-ip>10.0.0.5</server-ip>\n"
      "    <config-profile>debian</config-profile>\n"
      "    <notify_time>10</notify_time>\n"
      "  </client>\n"
      "</ossec_config>\n";
  Lay(agent);
  TConfig c = Read();
  // Reading fills both layouts: Client42 is changed here, and Client43 is used below without being
  // created first.
  c.Client->Client42->ServerIp = "10.0.0.9";
  EXPECT_EQ(WriteAndReread(c), ReplaceLines(agent, {{"    <server-ip>10.0.0.5</server-ip>",
                                                     "    <server-ip>10.0.0.9</server-ip>\n"}}));
  // The 4.3 fix: a server element goes in, the older address elements go; the rest stays.
  Lay(agent);
  c = Read();
  c.Client->Is43 = true;
  c.Client->Client43->Server = TConfigClientServer{"10.0.0.9", "udp"};
  ASSERT_TRUE(c.ToFile(path));
  EXPECT_EQ(sandbox::ReadFile(path),
            "<ossec_config>\n"
            "  <client>\n"
            "    <server>\n"
            "      <address>10.0.0.9</address>\n"
            "      <protocol>udp</protocol>\n"
            "    </server>\n"
            "    <config-profile>debian</config-profile>\n"
            "    <notify_time>10</notify_time>\n"
            "  </client>\n"
            "</ossec_config>\n");
  // No client section at all: an empty one rendered at its place.
  Lay("<ossec_config>\n  <global>\n    <logall>no</logall>\n  </global>\n</ossec_config>\n");
  c = Read();
  c.Client = TConfigClient{};
  c.Client->Is43 = true;
  // Nothing was read into the client section, so each level is created before the next is assigned
  // through it.
  c.Client->Client43 = TConfigClient43{};
  c.Client->Client43->Server = TConfigClientServer{"10.0.0.9", "udp"};
  ASSERT_TRUE(c.ToFile(path));
  EXPECT_EQ(sandbox::ReadFile(path),
            "<ossec_config>\n  <global>\n    <logall>no</logall>\n  </global>\n  <client>\n    <server>\n"
            "      <address>10.0.0.9</address>\n      <protocol>udp</protocol>\n    </server>\n  </client>\n"
            "</ossec_config>\n");
}

TEST_F(ConfigDocument, MissingFileIsRenderedWhole) {
  TConfig c;
  // There is no file yet, so the read fails and the record has no earlier text to preserve.
  EXPECT_FALSE(c.FromFile(path));
  c.Global.EmailNotification = "no";
  TConfigEmailAlerts mail;
  mail.EmailTo = "a@b";
  mail.DoNotDelay = true;
  c.Email_Alerts.push_back(mail);
  // No document has been laid in this test, so the directory has to be made before the write.
  std::filesystem::create_directories("/var/ossec/etc");
  ASSERT_TRUE(c.ToFile(path));
  // A whole rendering indents by four spaces, unlike the fixture's two. The rules section comes
  // out with two empty elements although nothing set them, while other unset sections are left
  // out.
  EXPECT_EQ(sandbox::ReadFile(path),
            "<ossec_config>\n    <global>\n        <email_notification>no</email_notification>\n"
            "    </global>\n    <email_alerts>\n        <email_to>a@b</email_to>\n        <do_not_delay/>\n"
            "    </email_alerts>\n    <rules>\n        <decoder_dir></decoder_dir>\n"
            "        <rule_dir></rule_dir>\n    </rules>\n</ossec_config>\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries; a newly created file must come
  // out as 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ConfigDocument, ReadFailuresLeaveTheReceiver) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"not XML", "<ossec_config><global></ossec_config>"},
      {"another root", "<agent_config></agent_config>"},
      {"no element", "  \n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Lay(k.text);
    TConfig c;
    // A value set beforehand shows whether a failed read clears or partly fills the record.
    c.Global.EmailTo = "kept";
    EXPECT_FALSE(c.FromFile(path));
    EXPECT_EQ(c.Global.EmailTo, "kept");
  }
  // A wodle without a known name is content the records do not model, not an error.
  Lay("<ossec_config>\n  <wodle><x>1</x></wodle>\n  <wodle name=\"other\"/>\n</ossec_config>\n");
  TConfig c = Read();
  // One real change is needed to make the writer produce new text. The new global section goes in
  // ahead of the two wodles, which must come through unchanged.
  c.Global.LogAll = "no";
  EXPECT_EQ(WriteAndReread(c),
            "<ossec_config>\n  <global>\n    <logall>no</logall>\n  </global>\n  <wodle><x>1</x></wodle>\n"
            "  <wodle name=\"other\"/>\n</ossec_config>\n");
}

TEST_F(ConfigDocument, RefusedValueWritesNothing) {
  const std::string text = Fixture("server-ossec.conf");
  Lay(text);
  TConfig c = Read();
  // The value would close its own element and open another. It is refused, not escaped, and the
  // error names the section and element concerned.
  c.Global.EmailTo = "x</email_to><y>";
  auto s = c.ToFile(path);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "value not allowed in ossec.conf: global.email_to");
  // The refusal comes before the file is touched, so the old text is still complete.
  EXPECT_EQ(sandbox::ReadFile(path), text);
}

}  // namespace
