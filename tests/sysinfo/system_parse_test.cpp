// The host area's parsers, on the texts the files and commands give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sysinfo/system.h"

namespace sysinfo::system {
namespace {

// The order of entries and variants matters, since the release tests expect the first key that
// matches to win. The "broken" key holds an unclosed group and cannot compile as a regular
// expression. The debian, ubuntu and openvz entries stand behind it, so their cases pass only if a
// bad key is skipped and the search goes on. In the ubuntu key the JSON escape \\s becomes \s, so
// "ID=ubuntu" must be followed by a blank or a line end. Only centos lists supported versions.
constexpr const char* kDetection = R"([
  {"distro": "centos", "variants": [
    {"name": "CentOS Linux", "key": "CentOS Linux release 7", "version": "7"},
    {"name": "CentOS Stream", "key": "CentOS Stream release", "version": "9"}],
   "supported_versions": ["7", "9"]},
  {"distro": "redhat", "variants": [
    {"name": "Red Hat Enterprise Linux", "key": "Red Hat Enterprise Linux.*release 8", "version": "8"},
    {"name": "Red Hat Enterprise Linux", "key": "Red Hat Enterprise Linux Server", "version": "7"}]},
  {"distro": "broken", "variants": [{"name": "Never", "key": "(unclosed", "version": "1"}]},
  {"distro": "debian", "variants": [
    {"name": "Debian GNU/Linux", "key": "ID=debian", "version": "12"}]},
  {"distro": "ubuntu", "variants": [
    {"name": "Ubuntu", "key": "ID=ubuntu\\s", "version": "22.04"}]},
  {"distro": "openvz", "variants": [{"name": "OpenVZ", "key": "OpenVZ", "version": "7.0.1"}]}
])";

// Returns a value, so it has to use EXPECT: the ASSERT macros need a void function. When parsing
// fails it hands back an empty list, and the size check or the field comparisons in the calling
// test then fail too. The error text is streamed only on failure, so error() is not read from a
// good result.
std::vector<OSDetection> Detection() {
  auto parsed = ParseDetection(kDetection);
  EXPECT_TRUE(parsed) << parsed.error().text();
  return parsed ? *parsed : std::vector<OSDetection>{};
}

TEST(SystemDetection, ReadsEntriesInOrder) {
  auto d = Detection();
  // Six includes "broken": parsing the document does not test the keys as patterns, so a bad key
  // shows up only when a text is matched. The size is asserted first because the indexing below
  // would otherwise run past the end.
  ASSERT_EQ(d.size(), 6u);
  EXPECT_EQ(d[0].distro, "centos");
  ASSERT_EQ(d[0].variants.size(), 2u);
  EXPECT_EQ(d[0].variants[1].name, "CentOS Stream");
  EXPECT_EQ(d[0].variants[1].key, "CentOS Stream release");
  EXPECT_EQ(d[0].variants[1].version, "9");
  EXPECT_EQ(d[0].supported_versions, (std::vector<std::string>{"7", "9"}));
}

TEST(SystemDetection, RejectsWhatIsNoDocument) {
  // In order: no text, a cut-off document, an object where the list should be, a number as distro,
  // variants given as an object, and two documents in a row. The last shows that text left over
  // after a complete list is refused, not ignored.
  for (const char* text : {"", "{", R"({"distro": "x"})", R"([{"distro": 5}])",
                           R"([{"distro": "x", "variants": {"name": "y"}}])", "[] []"}) {
    EXPECT_FALSE(ParseDetection(text)) << text;
  }
}

// One input text with the fields ParseRelease must draw from it. The label only names the case in
// a failure message.
struct ReleaseCase {
  const char* label;
  const char* text;
  const char* distro, *name, *version, *major, *codename;
  bool supported;
};

// The first case shows the path: the text matches the first centos key, the version 7.9.2009 comes
// from the text and not from the variant's "7", and the major is 7. The debian and ubuntu texts
// carry no version, so the variant's 12 and 22.04 are used. A match counts as supported even for
// entries without a list of supported versions; only the unmatched text gives false, with distro
// "unknown" and the rest empty.
TEST(SystemRelease, TakesTheFirstMatchingVariant) {
  const ReleaseCase cases[] = {
      {"centos version from the file", "CentOS Linux release 7.9.2009 (Core)\n", "centos",
       "CentOS Linux", "7.9.2009", "7", "", true},
      {"second variant of an entry", "CentOS Stream release 9\n", "centos", "CentOS Stream", "9",
       "9", "", true},
      {"redhat name with a blank", "Red Hat Enterprise Linux release 8.10 (Ootpa)\n", "redhat",
       "Red Hat Enterprise Linux", "8.10", "8", "", true},
      // Without the pattern's match the whole trimmed text becomes the version.
      {"redhat text that does not fit", "  Red Hat Enterprise Linux Server 8 \n", "redhat",
       "Red Hat Enterprise Linux", "Red Hat Enterprise Linux Server 8",
       "Red Hat Enterprise Linux Server 8", "", true},
      {"debian, codename unquoted",
       "NAME=\"Debian GNU/Linux\"\nID=debian\nVERSION_CODENAME=bookworm\n", "debian",
       "Debian GNU/Linux", "12", "12", "bookworm", true},
      {"ubuntu, codename quoted, version from the variant",
       "ID=ubuntu\nVERSION_CODENAME=\"jammy\"\nUBUNTU_CODENAME=jammy\n", "ubuntu", "Ubuntu",
       "22.04", "22", "jammy", true},
      // Other distributions never carry a codename.
      {"openvz", "OpenVZ release 7.0.1 (123)\nVERSION_CODENAME=x\n", "openvz", "OpenVZ", "7.0.1",
       "7", "", true},
      {"no variant matches", "Gentoo Base System release 2.14\n", "unknown", "", "", "", "",
       false},
  };
  auto detection = Detection();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    system::OS os = ParseRelease(c.text, detection);
    EXPECT_EQ(os.Distro, c.distro);
    EXPECT_EQ(os.Name, c.name);
    EXPECT_EQ(os.Version, c.version);
    EXPECT_EQ(os.VersionMajor, c.major);
    EXPECT_EQ(os.Codename, c.codename);
    EXPECT_EQ(os.IsSupported, c.supported);
    // The parser leaves the architecture empty even where the text names a distribution, so a
    // caller has to fill it from another source.
    EXPECT_EQ(os.Arch, "");
  }
}

// A line counts only if it begins with VERSION_CODENAME= once the blanks and the carriage return
// around it are gone, which rules out the commented line and UBUNTU_CODENAME. Quotes come off in
// pairs, single or double; the lone quote in front of half stays in the result.
TEST(SystemRelease, CodenameQuotedOrNotLastLineWins) {
  const std::pair<const char*, const char*> cases[] = {
      {"VERSION_CODENAME=jammy\n", "jammy"},
      {"VERSION_CODENAME=\"jammy\"\n", "jammy"},
      {"VERSION_CODENAME='jammy'\n", "jammy"},
      {"  VERSION_CODENAME=\"noble\"  \r\n", "noble"},
      {"VERSION_CODENAME=a\nVERSION_CODENAME=b", "b"},
      {"UBUNTU_CODENAME=jammy\n# VERSION_CODENAME=x\n", ""},
      {"VERSION_CODENAME=\"half\n", "\"half"},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseCodename(text), want) << text;
}

// The major is the run of digits before the first dot, and it may be empty, as ".5" shows. Cutting
// at the first dot would not do: "v1.2" does not start with a digit and comes back whole, as does
// a text without a dot.
TEST(SystemRelease, VersionMajor) {
  const std::pair<const char*, const char*> cases[] = {
      {"7.9.2009", "7"}, {"12", "12"}, {"", ""}, {"8.", "8"}, {".5", ""}, {"v1.2", "v1.2"},
  };
  for (const auto& [version, want] : cases) EXPECT_EQ(VersionMajorOf(version), want) << version;
}

// The word size is read from the architecture at the end of the release: x86_64 sets one flag,
// i386 the other. Both can be false, so a false Is64bit does not prove a 32-bit kernel.
TEST(SystemKernel, ReleaseGivesMajorAndWordSize) {
  struct Case {
    const char* release;
    const char* major;
    bool is32, is64;
  };
  const Case cases[] = {
      {"3.10.0-1160.el7.x86_64", "3", false, true},
      {"2.6.32-754.el6.i386", "2", true, false},
      // Debian names the architecture differently: neither flag.
      {"6.1.0-18-amd64", "6", false, false},
      {"5", "5", false, false},
  };
  for (const auto& c : cases) {
    system::Kernel k = ParseKernelRelease(c.release);
    EXPECT_EQ(k.Version, c.release);
    EXPECT_EQ(k.VersionMajor, c.major) << c.release;
    EXPECT_EQ(k.Is32bit, c.is32) << c.release;
    EXPECT_EQ(k.Is64bit, c.is64) << c.release;
  }
}

// Each line gives one result in input order, whether it has the "address/prefix" form or the form
// with a separate netmask. A line that does not fit is trimmed and kept whole, so callers can meet
// entries that are no addresses, such as "odd inet line".
TEST(SystemAddresses, ReducesEachLineToItsAddress) {
  EXPECT_EQ(ParseAddresses({"    inet 127.0.0.1/8 scope host lo",
                            "    inet 10.0.0.5/24 brd 10.0.0.255 scope global eth0",
                            "        inet 192.168.1.7  netmask 255.255.255.0  broadcast 192.168.1.255",
                            "  odd inet line  "},
                           AddressKind::kIPv4),
            (std::vector<std::string>{"127.0.0.1", "10.0.0.5", "192.168.1.7", "odd inet line"}));
  EXPECT_EQ(ParseAddresses({"    inet6 ::1/128 scope host ", "    inet6 fe80::5054:ff:fe12:3456/64 scope link ",
                            "        inet6 fe80::1  prefixlen 64  scopeid 0x20<link>"},
                           AddressKind::kIPv6),
            // A prefix of three digits does not fit the pattern: that line stays whole.
            (std::vector<std::string>{"inet6 ::1/128 scope host", "fe80::5054:ff:fe12:3456",
                                      "fe80::1"}));
  // Both spellings, "link/ether" and "ether", reduce to the hardware address. The broadcast
  // address later in the first line is not picked up.
  EXPECT_EQ(ParseAddresses({"    link/ether 52:54:00:12:34:56 brd ff:ff:ff:ff:ff:ff",
                            "        ether 52:54:00:ab:cd:ef  txqueuelen 1000  (Ethernet)"},
                           AddressKind::kHardware),
            (std::vector<std::string>{"52:54:00:12:34:56", "52:54:00:ab:cd:ef"}));
  EXPECT_TRUE(ParseAddresses({}, AddressKind::kIPv4).empty());
}

// The shortening works on the first line alone, so its line end and the lines below stay in both
// fields. "17.8.11 CentOS 7\nsecond line\n" becomes "17.8.11\nsecond line\n", and the major
// "17\nsecond line\n". Code that compares these fields must allow for that. A text without a
// leading version number gives two empty fields.
TEST(SystemPanel, PleskVersionKeepsWhatFollowsTheFirstLine) {
  const struct {
    const char* content;
    const char* version;
    const char* major;
  } cases[] = {
      {"18.0.52 Ubuntu 22.04 1800230509.12", "18.0.52", "18"},
      {"18.0.52 Ubuntu 22.04\n", "18.0.52\n", "18\n"},
      {"17.8.11 CentOS 7\nsecond line\n", "17.8.11\nsecond line\n", "17\nsecond line\n"},
      {"Plesk Obsidian", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    PleskVersion v = ParsePleskVersion(c.content);
    EXPECT_EQ(v.Version, c.version) << c.content;
    EXPECT_EQ(v.VersionMajor, c.major) << c.content;
  }
}

// A failed pipeline means level 3 whatever it printed, so "5" with exit code 1 still reads as 3. A
// successful one keeps its trimmed text, even when empty, and the number falls to 0 if the text is
// no number or does not fit an int, as with 99999999999. A number of 0 alone therefore does not
// say that the host is at level 0; the text has to be looked at too.
TEST(SystemRunLevel, FromThePipelineResult) {
  const struct {
    int exit_code;
    const char* output;
    const char* text;
    int number;
  } cases[] = {
      {0, "5\n", "5", 5}, {0, " 3 ", "3", 3},   {1, "5\n", "3", 3}, {-1, "", "3", 3},
      {0, "\n", "", 0},   {0, "S\n", "S", 0},   {0, "99999999999\n", "99999999999", 0},
  };
  for (const auto& c : cases) {
    RunLevel level = ParseRunLevel(c.exit_code, c.output);
    EXPECT_EQ(level.text, c.text) << c.output;
    EXPECT_EQ(level.number, c.number) << c.output;
  }
}

// Address and port part at the last colon, so ":::80" gives "::" and 80. UDP rows have no state
// column, which moves the program one field forward. The name is the piece after the first slash,
// hence "init" from "1/init/extra", and a bare "-" stays. A local address without a colon still
// gives a service, with address and port empty. The headings, the udp6 row, the short row and the
// blank line give none.
TEST(SystemServices, NetstatListeningSockets) {
  constexpr const char* kOutput =
      "Active Internet connections (only servers)\n"
      "Proto Recv-Q Send-Q Local Address           Foreign Address         State       PID/Program name\n"
      "tcp        0      0 0.0.0.0:22              0.0.0.0:*               LISTEN      812/sshd\n"
      "tcp        0      0 127.0.0.1:3306          0.0.0.0:*               LISTEN      -\n"
      "tcp6       0      0 :::80                   :::*                    LISTEN      901/apache2\n"
      "udp        0      0 0.0.0.0:68              0.0.0.0:*                           1/init/extra\n"
      "udp6       0      0 :::546                  :::*                                640/dhclient\n"
      "tcp        0      0 weird                   0.0.0.0:*               LISTEN      5/x\n"
      "tcp 0 0\n"
      "\n";
  auto services = ParseNetstat(kOutput);
  struct Want {
    const char *name, *port, *type, *addr;
  };
  const Want want[] = {
      {"sshd", "22", "tcp", "0.0.0.0"},
      {"-", "3306", "tcp", "127.0.0.1"},
      {"apache2", "80", "tcp6", "::"},
      {"init", "68", "udp", "0.0.0.0"},
      {"x", "", "tcp", ""},
  };
  // Stops the test on a wrong count, since the loop indexes both lists by the same number.
  ASSERT_EQ(services.size(), std::size(want));
  for (std::size_t i = 0; i < services.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(services[i].Name, want[i].name);
    EXPECT_EQ(services[i].Port, want[i].port);
    EXPECT_EQ(services[i].PortType, want[i].type);
    EXPECT_EQ(services[i].LocalAddr, want[i].addr);
  }
}

// A line needs exactly seven fields: "extra" has eight and "short" four, so both are dropped. The
// colon that ends "noshell" opens an empty seventh field, so that user is kept with an empty
// shell. The carriage return after nologin must not end up in the shell path.
TEST(SystemUsers, PasswdLinesOfSevenFields) {
  auto users = ParsePasswd(
      "root:x:0:0:root:/root:/bin/bash\n"
      "www-data:x:33:33:www-data:/var/www:/usr/sbin/nologin\r\n"
      "extra:x:1:1:a:b:/home/extra:/bin/sh\n"
      "short:x:2:2\n"
      "\n"
      "noshell:x:1000:1000::/home/noshell:");
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[0].Username, "root");
  EXPECT_EQ(users[0].Uid, "0");
  EXPECT_EQ(users[0].Gid, "0");
  EXPECT_EQ(users[0].HomeDirectory, "/root");
  EXPECT_EQ(users[0].Shell, "/bin/bash");
  EXPECT_EQ(users[1].Username, "www-data");
  EXPECT_EQ(users[1].Shell, "/usr/sbin/nologin");
  EXPECT_EQ(users[2].Username, "noshell");
  EXPECT_EQ(users[2].HomeDirectory, "/home/noshell");
  EXPECT_EQ(users[2].Shell, "");
}

// Only the start of the text decides. A trailing newline does no harm, but a leading blank makes
// the answer false, so the text is not trimmed on the way in.
TEST(SystemCloud, HypervisorIdOfAnEC2Instance) {
  EXPECT_TRUE(IsEC2HypervisorID("ec2e1916-9099-7caf-fd21-012345abcdef\n"));
  EXPECT_TRUE(IsEC2HypervisorID("ec2"));
  EXPECT_FALSE(IsEC2HypervisorID("e1916-9099-7caf-fd21-0123456ec2"));
  EXPECT_FALSE(IsEC2HypervisorID("4b3c2f1e-ec2"));
  EXPECT_FALSE(IsEC2HypervisorID(" ec2e1916"));
  EXPECT_FALSE(IsEC2HypervisorID(""));
}

// The panel flags start out false, and each is tried alone: IsPlesk without HasPanel and HasPanel
// without IsPlesk both give false.
TEST(SystemRecord, IsPleskNeedsBothFlags) {
  System s;
  EXPECT_FALSE(s.IsPlesk());
  s.Panel.IsPlesk = true;
  EXPECT_FALSE(s.IsPlesk());
  s.Panel.HasPanel = true;
  EXPECT_TRUE(s.IsPlesk());
  s.Panel.IsPlesk = false;
  EXPECT_FALSE(s.IsPlesk());
}

}  // namespace
}  // namespace sysinfo::system
