/*
 * Pins down how configuration records are read from ossec.conf text and written back. The table
 * tests decode an XML fragment raw into a record, render it under ConfigPatchOptions and compare
 * the complete output, so blanks and line feeds in the expected strings count. The later tests
 * work on a whole TConfig, either read through Source::Locate and ReadRoots or filled by hand, and
 * check grouping, the choice between two layouts and the refusal of values. Records are built
 * inside each test, so no state passes from one to the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/xml.h"
#include "core/xml_patch.h"
#include "hids/c_ossec_typedef_config.h"

namespace xml = core::xml;
namespace xp = core::xml_patch;
using namespace c_ossec_typedef;

namespace {

// A record read raw from the text and rendered by the writer's layout (four blanks, dropped empty
// section lines).
template <class T>
std::string RoundTrip(std::string_view name, std::string_view text, T* out = nullptr) {
  T value{};
  xml::ReadOptions raw;
  // Raw reading leaves entities and surrounding blanks as they stand in the text. Without it, a
  // value such as " a&amp;b " could not be expected back unchanged from the rendering.
  raw.raw = true;
  auto s = xml::Decode(text, name, value, raw);
  // EXPECT is used rather than ASSERT because this function returns a string, and gtest's fatal
  // assertions need a void function. The error text is evaluated only when the check fails, so a
  // successful result is not asked for its error.
  EXPECT_TRUE(s) << s.error().text();
  if (out) *out = value;
  auto rendered = xp::RenderWhole(name, value, ConfigPatchOptions());
  EXPECT_TRUE(rendered) << rendered.error().text();
  // A failed rendering yields an empty string instead of dereferencing the missing value. The
  // caller's comparison with a non-empty expectation then fails as well, next to the failure
  // already recorded here.
  return rendered ? *rendered : std::string();
}

// One table entry. The lambdas capture nothing, so they convert to a plain function pointer, and
// each can name a different record type without making the table itself a template.
struct Row {
  const char* mark;
  std::string (*run)();
  std::string want;
};

// Every row shows one rule for how a member is written. An empty email_to that was present in the
// input vanishes, while the command's expect element appears although the input had none. The same
// contrast exists for attributes: an empty realtime is dropped, but disconnected_time gets
// enabled="" even when it was not given. A change to a member's mark in the record should break
// the row for that kind.
TEST(Records, MarkKinds) {
  const Row rows[] = {
      {"text child, omitted when empty",
       [] { return RoundTrip<TConfigGlobal>("global", "<global><email_to></email_to><logall>yes</logall></global>"); },
       "<global>\n    <logall>yes</logall>\n</global>\n"},
      {"always",
       [] { return RoundTrip<TConfigCommand>("command", "<command><name>n</name></command>"); },
       "<command>\n    <name>n</name>\n    <expect></expect>\n</command>\n"},
      {"attr omitted when empty, text",
       [] { return RoundTrip<TConfigSyscheckDirectories>("directories", "<directories realtime=\"\">/etc</directories>"); },
       "<directories>/etc</directories>\n"},
      {"attr always",
       [] { return RoundTrip<TTime>("disconnected_time", "<disconnected_time>1h</disconnected_time>"); },
       "<disconnected_time enabled=\"\">1h</disconnected_time>\n"},
      {"list",
       [] { return RoundTrip<TConfigRemote>("remote", "<remote><allowed-ips>a</allowed-ips><allowed-ips>b</allowed-ips></remote>"); },
       "<remote>\n    <allowed-ips>a</allowed-ips>\n    <allowed-ips>b</allowed-ips>\n</remote>\n"},
      {"list of records",
       [] { return RoundTrip<TConfigLabels>("labels", "<labels><label key=\"k\" hidden=\"no\">v</label></labels>"); },
       "<labels>\n    <label key=\"k\" hidden=\"no\">v</label>\n</labels>\n"},
      {"record by value, always written: auth without force",
       [] { return RoundTrip<TConfigAuth>("auth", "<auth><port>1515</port></auth>"); },
       "<auth>\n    <port>1515</port>\n    <force>\n        <disconnected_time enabled=\"\"></disconnected_time>\n"
       "    </force>\n</auth>\n"},
      {"optional record absent: syscollector without ports",
       [] { return RoundTrip<TConfigWodleSysCollector>("wodle", "<wodle name=\"syscollector\"><os>yes</os></wodle>"); },
       "<wodle name=\"syscollector\">\n    <os>yes</os>\n</wodle>\n"},
      {"optional record with attribute and text kept",
       [] { return RoundTrip<TConfigWodleSysCollector>("wodle", "<wodle name=\"syscollector\"><ports all=\"no\">yes</ports></wodle>"); },
       "<wodle name=\"syscollector\">\n    <ports all=\"no\">yes</ports>\n</wodle>\n"},
      {"flags self-closed, their text not kept",
       [] { return RoundTrip<TConfigEmailAlerts>("email_alerts", "<email_alerts><email_to>a@b</email_to><do_not_delay>yes</do_not_delay><do_not_group></do_not_group></email_alerts>"); },
       "<email_alerts>\n    <email_to>a@b</email_to>\n    <do_not_delay/>\n    <do_not_group/>\n</email_alerts>\n"},
      {"members not in the file",
       [] {
         // Filled by hand rather than read, because the point is a member that has a value in
         // memory but no place in the file. MatchKey is set to a visible text, so a leak into the
         // output would make the comparison fail.
         TConfigActiveResponse ar;
         ar.Command = "c";
         ar.MatchKey = "secret-key";
         return *xp::RenderWhole("active-response", ar, ConfigPatchOptions());
       },
       "<active-response>\n    <command>c</command>\n</active-response>\n"},
      {"attributes in member order",
       [] { return RoundTrip<TConfigSyscheckDirectories>("directories", "<directories check_all=\"yes\" realtime=\"yes\">/bin</directories>"); },
       "<directories realtime=\"yes\" check_all=\"yes\">/bin</directories>\n"},
      {"agentless with only a type",
       [] { return RoundTrip<TConfigAgentlessXml>("agentless", "<agentless><type>ssh</type></agentless>"); },
       "<agentless>\n    <type>ssh</type>\n    <frequency></frequency>\n    <host></host>\n    <state></state>\n"
       "</agentless>\n"},
      {"azure-logs with only a name",
       [] { return RoundTrip<TConfigWodleAzureLogs>("wodle", "<wodle name=\"azure-logs\"/>"); },
       "<wodle name=\"azure-logs\">\n    <log_analytics>\n        <request></request>\n    </log_analytics>\n"
       "    <graph>\n        <request></request>\n    </graph>\n    <storage>\n        <container></container>\n"
       "    </storage>\n</wodle>\n"},
      {"logging format",
       [] { return RoundTrip<TConfigLogging>("logging", "<logging><log_format>json</log_format></logging>"); },
       "<logging>\n    <log_format>json</log_format>\n</logging>\n"},
      {"unnamed child not held",
       [] { return RoundTrip<TConfigRootcheck>("rootcheck", "<rootcheck><ignore>/x</ignore><disabled>no</disabled></rootcheck>"); },
       "<rootcheck>\n    <disabled>no</disabled>\n</rootcheck>\n"},
      {"raw values: never decoded, escaped or trimmed",
       [] { return RoundTrip<TConfigGlobal>("global", "<global><email_from> a&amp;b \"q\" </email_from></global>"); },
       "<global>\n    <email_from> a&amp;b \"q\" </email_from>\n</global>\n"},
  };
  for (const Row& r : rows) {
    // Set before the row runs, so the failures recorded inside RoundTrip carry the row's mark too,
    // not just the comparison below.
    SCOPED_TRACE(r.mark);
    EXPECT_EQ(r.run(), r.want);
  }
}

// Renders a default TConfig. A section whose members all vanish would leave a bare opening and
// closing line, and those lines are removed. The rules section survives because its two directory
// elements are written even when empty.
TEST(Records, EmptySectionLinesAreDropped) {
  TConfig c;
  auto text = c.Render();
  ASSERT_TRUE(text);
  // global, syscheck, alerts and logging are dropped; rules always carries its two directories.
  EXPECT_EQ(*text,
            "<ossec_config>\n    <rules>\n        <decoder_dir></decoder_dir>\n"
            "        <rule_dir></rule_dir>\n    </rules>\n</ossec_config>\n");
}

// The input mixes kinds and includes two wodles that match none: one without a name and one whose
// name differs in case. The known ones are sorted into a list per kind, and the order within a
// list follows the document, so the open-scap entries stay 1d, then 2d.
TEST(Records, WodlesGroupedByKindAndNamed) {
  const std::string text =
      "<ossec_config>\n"
      "  <wodle name=\"open-scap\"><interval>1d</interval></wodle>\n"
      "  <wodle name=\"syscollector\"><os>yes</os></wodle>\n"
      "  <wodle name=\"open-scap\"><interval>2d</interval></wodle>\n"
      "  <wodle name=\"agent-key-polling\"><enabled>no</enabled></wodle>\n"
      "  <wodle><enabled>no</enabled></wodle>\n"
      "  <wodle name=\"Syscollector\"><os>no</os></wodle>\n"
      "</ossec_config>\n";
  auto src = xp::Source::Locate(text);
  ASSERT_TRUE(src);
  TConfig c;
  ASSERT_TRUE(xp::ReadRoots(*src, "ossec_config", c));
  // The size checks are fatal because the following lines index into the lists.
  ASSERT_EQ(c.Wodle.WodleOscap.size(), 2u);
  EXPECT_EQ(c.Wodle.WodleOscap[1].Interval, "2d");
  ASSERT_EQ(c.Wodle.WodleSysCollector.size(), 1u);  // "Syscollector" is not a kind name
  EXPECT_EQ(c.Wodle.WodleSysCollector[0].Name, "syscollector");
  ASSERT_EQ(c.Wodle.WodleAgentKeyPolling.size(), 1u);
  // The name of the unmatched wodle ends up on the group itself and not in any list. The rendering
  // below has no trace of either unmatched wodle.
  EXPECT_EQ(c.Wodle.Name, "Syscollector");
  // Kinds are written in a fixed order, not in document order: agent-key-polling comes first
  // although it was fourth in the input. Rendering a record whole is therefore a normalising step
  // and does not reproduce the source layout.
  auto whole = xp::RenderWhole("ossec_config", c, ConfigPatchOptions());
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole,
            "<ossec_config>\n    <rules>\n        <decoder_dir></decoder_dir>\n        <rule_dir></rule_dir>\n"
            "    </rules>\n"
            "    <wodle name=\"agent-key-polling\">\n        <enabled>no</enabled>\n    </wodle>\n"
            "    <wodle name=\"open-scap\">\n        <interval>1d</interval>\n    </wodle>\n"
            "    <wodle name=\"open-scap\">\n        <interval>2d</interval>\n    </wodle>\n"
            "    <wodle name=\"syscollector\">\n        <os>yes</os>\n    </wodle>\n"
            "</ossec_config>\n");
}

// The section depends on its host name alone. With user, password, database and type filled but no
// host, nothing of it is written; setting the host brings back all five elements.
TEST(Records, DatabaseOutputNeedsAHostName) {
  TConfig c;
  c.DatabaseOutput = TConfigDatabaseOutput{"", "u", "p", "db", "mysql"};
  auto text = c.Render();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("database_output"), std::string::npos);
  c.DatabaseOutput->Hostname = "h";
  text = c.Render();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("    <database_output>\n        <hostname>h</hostname>\n        <username>u</username>\n"
                       "        <password>p</password>\n        <database>db</database>\n        <type>mysql</type>\n"
                       "    </database_output>\n"),
            std::string::npos)
      << *text;
}

// One client element carries members of both layouts, and reading fills Client42 and Client43 side
// by side. Is43 stays false after the read, so it is the caller who selects what gets written.
TEST(Records, ClientReadIntoBothLayouts) {
  const std::string text =
      "<ossec_config><client><server-ip>1.2.3.4</server-ip><server><address>5.6.7.8</address>"
      "<protocol>tcp</protocol></server><crypto_method>aes</crypto_method></client></ossec_config>";
  auto src = xp::Source::Locate(text);
  ASSERT_TRUE(src);
  TConfig c;
  ASSERT_TRUE(xp::ReadRoots(*src, "ossec_config", c));
  // Checks each optional level before the lines below dereference it.
  ASSERT_TRUE(c.Client && c.Client->Client42 && c.Client->Client43);
  EXPECT_FALSE(c.Client->Is43);
  EXPECT_EQ(c.Client->Client42->ServerIp, "1.2.3.4");
  ASSERT_TRUE(c.Client->Client43->Server);
  EXPECT_EQ(c.Client->Client43->Server->Address, "5.6.7.8");
  // Captures the config by reference, so the second call sees the flipped Is43. With it false,
  // only server-ip is written; with it true, the server block and crypto_method are, and server-ip
  // is gone.
  auto render = [&] { return *xp::RenderWhole("ossec_config", c, ConfigPatchOptions()); };
  EXPECT_NE(render().find("    <client>\n        <server-ip>1.2.3.4</server-ip>\n    </client>\n"),
            std::string::npos);
  c.Client->Is43 = true;
  EXPECT_NE(render().find("    <client>\n        <server>\n            <address>5.6.7.8</address>\n"
                          "            <protocol>tcp</protocol>\n        </server>\n"
                          "        <crypto_method>aes</crypto_method>\n    </client>\n"),
            std::string::npos);
}

// Values that would break the file's syntax make the whole rendering fail rather than being
// escaped. The error names the element by its dotted path from the root section.
TEST(Records, DialectRefusals) {
  struct Case {
    const char* what;
    void (*edit)(TConfig&);
    const char* error;
  };
  // The NUL case passes the length 3 explicitly, because building the string from the literal
  // alone would stop at the NUL and leave a harmless "a". In the wodle case the path reads
  // wodle.command.command: the kind first, then the element of the same name.
  const Case cases[] = {
      {"text with <", [](TConfig& c) { c.Global.EmailTo = "a<b"; },
       "value not allowed in ossec.conf: global.email_to"},
      {"text with NUL", [](TConfig& c) { c.Global.WhiteList.push_back(std::string("a\0b", 3)); },
       "value not allowed in ossec.conf: global.white_list"},
      {"attribute with a quote",
       [](TConfig& c) {
         TConfigSyscheckDirectories d;
         d.Value = "/etc";
         d.Realtime = "y\"es";
         c.Syscheck.Directories.push_back(d);
       },
       "value not allowed in ossec.conf: syscheck.directories.realtime"},
      {"attribute with a line feed",
       [](TConfig& c) { c.Labels = TConfigLabels{{{.Key = "a\nb", .Hidden = "", .Value = "v"}}}; },
       "value not allowed in ossec.conf: labels.label.key"},
      {"wodle value",
       [](TConfig& c) {
         TConfigWodleCommand w;
         w.Name = "command";
         w.Command = "x<y";
         c.Wodle.WodleCommand.push_back(w);
       },
       "value not allowed in ossec.conf: wodle.command.command"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A new config per case, since a refused value left over from an earlier one would be reported
    // in place of the expected path.
    TConfig fresh;
    k.edit(fresh);
    auto whole = fresh.Render();
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().text(), k.error);
  }
  // A line break in a text is fine.
  TConfig c;
  // The same character is refused in the label's key attribute above, so the rule differs between
  // attributes and element text.
  c.Global.EmailTo = "a\nb";
  EXPECT_TRUE(c.Render());
}

}  // namespace
