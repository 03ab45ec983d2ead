/*
 * Fixes the behaviour of the shared helpers for version order, list membership, MD5 digests, IP
 * addresses and ranges, and fresh UUIDs. The first groups call functions that depend on their
 * arguments alone, and mostly run through tables. ValidateIP and CIDRGetInfo are also checked
 * against each other: the facts that a valid range carries must equal those of a direct
 * CIDRGetInfo call. The UUID tests run an external program, so they put scripts named uuidgen on
 * PATH or point PATH at an empty directory.
 */
#include "core/wu_common.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "support/sandbox.h"

namespace {

TEST(VersionCompare, Cases) {
  struct Case {
    std::string a, b;
    bool want;
  };
  // True means that a is at least b. Each text is cut at its first hyphen and split at the dots,
  // and the parts are compared as numbers from left to right, where a missing, empty or unreadable
  // part counts 0. So "1..2" is 1, 0, 2 and equals "1.0.2", and "1.-2" is cut to "1." and equals
  // "1.0". Equal versions give true both ways, which is why several pairs appear in both orders.
  const Case cases[] = {
      {"1.2.10", "1.2.9", true},  // numbers, not texts
      {"1.2.9", "1.2.10", false},
      {"4.2", "4.2.0", true},  // a missing part is 0, both ways
      {"4.2.0", "4.2", true},
      {"4.2.0-1234", "4.2.0", true},  // the suffix is ignored, both ways
      {"4.2.0", "4.2.0-1234", true},
      {"4.1.9", "4.2.0-0000", false},
      {"4.10.0", "4.2.0-0000", true},
      {"4.x.1", "4.0.1", true},  // a part that is no number counts 0
      {"4.0.1", "4.x.1", true},
      {"4.x.1", "4.0.2", false},
      {"", "", true},
      {"", "0.0", true},
      {"", "0.0.1", false},
      {"1..2", "1.0.2", true},
      {"+2", "2", true},  // a sign belongs to the number
      {"-2", "0", true},  // cut at the hyphen: nothing before it, so 0
      {"1.-2", "1.0", true},
      {"2.0", "10.0", false},
      {"99999999999999999999", "1", false},  // out of range: 0
      {"4.3", "4.3", true},
      {"4.2.1", "4.3", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wu_common::VersionCompare(c.a, c.b), c.want) << c.a << " >= " << c.b;
  }
}

// The defaulted comparison gives InArray the equality it needs for a type of its own.
struct Rec {
  int n = 0;
  std::string s;
  bool operator==(const Rec&) const = default;
};

// A value matches only an element of the same kind. Literals, views and strings count as one kind,
// text, while int and long are two. A mismatch, or a second argument that is no list, still
// compiles and gives false.
TEST(InArray, Cases) {
  const std::vector<std::string> texts{"a", "b", "c"};
  EXPECT_TRUE(wu_common::InArray(std::string("b"), texts));
  EXPECT_TRUE(wu_common::InArray("c", texts));
  EXPECT_TRUE(wu_common::InArray(std::string_view("a"), texts));
  EXPECT_FALSE(wu_common::InArray("d", texts));
  EXPECT_FALSE(wu_common::InArray("", texts));
  EXPECT_FALSE(wu_common::InArray("a", std::vector<std::string>{}));
  // The number 1 is no text.
  EXPECT_FALSE(wu_common::InArray(1, std::vector<std::string>{"1"}));
  // Another number type is another kind.
  EXPECT_FALSE(wu_common::InArray(1L, std::vector<int>{1}));
  EXPECT_TRUE(wu_common::InArray(19, std::vector<int>{11, 19, 20}));
  EXPECT_FALSE(wu_common::InArray(21, std::vector<int>{11, 19, 20}));
  // A text is not a list of characters; a number is no list.
  EXPECT_FALSE(wu_common::InArray('a', std::string("abc")));
  EXPECT_FALSE(wu_common::InArray("a", std::string("abc")));
  EXPECT_FALSE(wu_common::InArray(1, 1));
  // Records and nested lists compare member by member.
  const std::vector<Rec> recs{{1, "x"}, {2, "y"}};
  EXPECT_TRUE(wu_common::InArray(Rec{2, "y"}, recs));
  EXPECT_FALSE(wu_common::InArray(Rec{2, "x"}, recs));
  const std::vector<std::vector<std::string>> lists{{"a", "b"}, {"c"}};
  EXPECT_TRUE(wu_common::InArray(std::vector<std::string>{"c"}, lists));
  // Sharing a first element with {"a", "b"} is not enough: nested lists must be equal in length
  // and content.
  EXPECT_FALSE(wu_common::InArray(std::vector<std::string>{"a"}, lists));
}

TEST(StringToMD5, KnownDigests) {
  EXPECT_EQ(core::HexEncode(wu_common::StringToMD5("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(core::HexEncode(wu_common::StringToMD5("abc")), "900150983cd24fb0d6963f7d28e17f72");
  // The explicit length keeps the NUL and the "b" after it in the input. The digest is 16 raw
  // bytes; its hex form would have 32 characters.
  EXPECT_EQ(wu_common::StringToMD5(std::string("a\0b", 3)).size(), 16u);
}

// The members stand in the order of ValidateIP's three switches, and rows fill them by position,
// so changing the order would silently change what the rows test.
struct Switches {
  bool cidr, zero, priv;
};

TEST(ValidateIP, Cases) {
  struct Case {
    std::string text;
    Switches sw;
    bool valid;
    std::string ip;
    bool v4, v6, is_cidr;
  };
  const Switches hids{true, false, true};     // ranges on, zero off, private on
  const Switches strict{false, false, false};  // nothing allowed
  const Switches single{false, false, true};  // one address, reserved allowed
  const Case cases[] = {
      // The HIDS manager's switches.
      {"0.0.0.0", hids, false, "", false, false, false},
      {"10.1.2.3", hids, true, "10.1.2.3", false, false, false},
      {"192.168.0.0/16", hids, true, "192.168.0.0/16", false, false, true},
      {"256.1.1.1", hids, false, "", false, false, false},
      {"1.2.3", hids, false, "", false, false, false},
      {"1.2.3.4.5", hids, false, "", false, false, false},
      {"01.2.3.4", hids, false, "", false, false, false},  // leading zero
      {"1.2.3.4 ", hids, false, "", false, false, false},
      {"example.com", hids, false, "", false, false, false},
      {"", hids, false, "", false, false, false},
      {"fe80::1", hids, true, "fe80::1", false, false, false},
      {"fe80::1%eth0", hids, false, "", false, false, false},  // no zones
      {"1.2.3.4/33", hids, false, "", false, false, false},
      {"1.2.3.4/", hids, false, "", false, false, false},
      {"1.2.3.4/8/1", hids, false, "", false, false, false},
      {"2001:db8::/129", hids, false, "", false, false, false},
      {"0.0.0.0/0", hids, true, "0.0.0.0/0", false, false, true},  // only the bare text is zero
      // Zero allowed.
      {"0.0.0.0", {false, true, true}, true, "0.0.0.0", false, false, false},
      {"0.0.0.0", {false, true, false}, true, "0.0.0.0", true, false, false},
      // Ranges refused.
      {"10.0.0.0/8", single, false, "", false, false, false},
      {"10.0.0.0/8", strict, false, "", false, false, false},
      // Private and reserved refused: the family flag stays on a refused address.
      {"127.0.0.1", strict, true, "127.0.0.1", true, false, false},
      {"10.0.0.1", strict, false, "", true, false, false},
      {"172.16.0.1", strict, false, "", true, false, false},
      {"172.32.0.1", strict, true, "172.32.0.1", true, false, false},
      {"192.168.255.255", strict, false, "", true, false, false},
      {"::ffff:10.0.0.1", strict, false, "", true, false, false},  // IPv4 in IPv6 form
      {"::ffff:8.8.8.8", strict, true, "::ffff:8.8.8.8", true, false, false},
      {"fe80::1", strict, false, "", false, true, false},
      {"febf:ffff::1", strict, false, "", false, true, false},
      {"fec0::1", strict, true, "fec0::1", false, true, false},
      {"::1", strict, false, "", false, true, false},
      {"::", strict, false, "", false, true, false},
      {"2001:db8::1", strict, false, "", false, true, false},
      {"2001:4860:4860::8888", strict, true, "2001:4860:4860::8888", false, true, false},
      {"FF02::1", strict, false, "", false, true, false},
      {"2a00:1450:4001:82b::200e", strict, true, "2a00:1450:4001:82b::200e", false, true, false},
      // IPv6 forms.
      {"1:2:3:4:5:6:7:8", single, true, "1:2:3:4:5:6:7:8", false, false, false},
      {"1:2:3:4:5:6:7::", single, true, "1:2:3:4:5:6:7::", false, false, false},
      {"1:2:3:4:5:6:7:8::", single, false, "", false, false, false},  // "::" stands for nothing
      {"1:2:3:4:5:6:7", single, false, "", false, false, false},
      {"1::2::3", single, false, "", false, false, false},
      {"12345::1", single, false, "", false, false, false},
      {"::1.2.3.4", single, true, "::1.2.3.4", false, false, false},
      {"1:2:3:4:5:6:1.2.3.4", single, true, "1:2:3:4:5:6:1.2.3.4", false, false, false},
      {"1.2.3.4::", single, false, "", false, false, false},
      {"::1.2.3.4:1", single, false, "", false, false, false},
      {":1::", single, false, "", false, false, false},
      {"1:", single, false, "", false, false, false},
      {"g::1", single, false, "", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    wu_common::TIPInfo info;
    // The old text proves that ValidateIP resets the record even when it refuses the address;
    // otherwise "stale" would show up where a row wants an empty text.
    info.IP = "stale";
    EXPECT_EQ(wu_common::ValidateIP(c.text, c.sw.cidr, c.sw.zero, c.sw.priv, &info), c.valid);
    EXPECT_EQ(info.IP, c.ip);
    EXPECT_EQ(info.IsIPv4, c.v4);
    EXPECT_EQ(info.IsIPv6, c.v6);
    EXPECT_EQ(info.IsCIDR, c.is_cidr);
    // The flag alone gives the same answer.
    EXPECT_EQ(wu_common::ValidateIP(c.text, c.sw.cidr, c.sw.zero, c.sw.priv), c.valid);
  }
}

TEST(ValidateIP, RangeCarriesItsFacts) {
  wu_common::TIPInfo info;
  ASSERT_TRUE(wu_common::ValidateIP("192.168.0.0/16", true, false, true, &info));
  // A /16 leaves 16 of 32 bits free, and 2 to the 16th is 65536.
  EXPECT_EQ(info.CIDR.IPCount, 65536u);
  EXPECT_EQ(info.CIDR, wu_common::CIDRGetInfo("192.168.0.0/16").info);
  // A range is never judged against the private networks.
  EXPECT_TRUE(wu_common::ValidateIP("10.0.0.0/8", true, false, false, &info));
  // With private addresses refused, a single address would have its family flag set; a range
  // leaves it off.
  EXPECT_FALSE(info.IsIPv4);
}

TEST(CIDRGetInfo, Cases) {
  struct Case {
    std::string text;
    bool ok;
    std::string first, last;
    std::uint32_t count;
    bool v4, v6;
  };
  const Case cases[] = {
      {"192.168.1.0/24", true, "192.168.1.0", "192.168.1.254", 256, true, false},
      {"192.168.1.5/24", true, "192.168.1.5", "192.168.2.3", 256, true, false},  // as written
      {"10.0.0.0/8", true, "10.0.0.0", "10.255.255.254", 16777216, true, false},
      {"10.0.0.0/30", true, "10.0.0.0", "10.0.0.2", 4, true, false},
      {"10.0.0.7/31", true, "10.0.0.7", "10.0.0.7", 2, true, false},
      {"10.0.0.7/32", true, "10.0.0.7", "10.0.0.6", 1, true, false},
      {"10.0.0.7/032", true, "10.0.0.7", "10.0.0.6", 1, true, false},
      {"0.0.0.0/0", true, "0.0.0.0", "255.255.255.254", 0, true, false},
      {"0.0.0.1/32", true, "0.0.0.1", "0.0.0.0", 1, true, false},
      {"0.0.0.0/32", true, "0.0.0.0", "255.255.255.255", 1, true, false},  // wraps around
      {"::ffff:10.0.0.0/120", true, "::ffff:10.0.0.0", "10.0.0.254", 256, true, false},
      {"::ffff:10.0.0.0/64", true, "::ffff:10.0.0.0", "9.255.255.254", 0, true, false},
      {"2001:db8::/32", true, "2001:db8::", "", 0, false, true},
      {"2001:db8::/96", true, "2001:db8::", "", 0, false, true},
      {"2001:db8::/97", true, "2001:db8::", "", 2147483648u, false, true},
      {"2001:db8::/120", true, "2001:db8::", "", 256, false, true},
      {"2001:db8::1/128", true, "2001:db8::1", "", 1, false, true},
      {"10.0.0.0", false, "", "", 0, false, false},
      {"10.0.0.0/33", false, "", "", 0, false, false},
      {"10.0.0.0/-1", false, "", "", 0, false, false},
      {"10.0.0.0/ 8", false, "", "", 0, false, false},
      {"host/24", false, "", "", 0, false, false},
      {"", false, "", "", 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    wu_common::CIDRInfoResult r = wu_common::CIDRGetInfo(c.text);
    EXPECT_EQ(r.ok, c.ok);
    // The input text is kept in the result even when parsing fails; the other facts then stay
    // empty, zero or false.
    EXPECT_EQ(r.info.IPString, c.text);
    EXPECT_EQ(r.info.IPFirst, c.first);
    EXPECT_EQ(r.info.IPLast, c.last);
    EXPECT_EQ(r.info.IPCount, c.count);
    EXPECT_EQ(r.info.IsIPv4, c.v4);
    EXPECT_EQ(r.info.IsIPv6, c.v6);
  }
}

class UUIDGenerateTest : public sandbox::Test {};

TEST_F(UUIDGenerateTest, OutputTrimmed) {
  // The script exits with 9 if it gets an argument, so the test also proves that uuidgen is called
  // without one. The doubled backslashes reach the shell as \t and \n, and its printf turns them
  // into the white space that must be trimmed.
  sandbox::InstallStandInOnPath("uuidgen",
                                "#!/bin/sh\n[ $# -eq 0 ] || exit 9\n"
                                "printf ' \\t0f8fad5b-d9cb-469f-a165-70867728950e\\n\\n'\n");
  EXPECT_EQ(wu_common::UUIDGenerate(), "0f8fad5b-d9cb-469f-a165-70867728950e");
}

TEST_F(UUIDGenerateTest, FailureGivesEmptyText) {
  // The script prints before it fails, so an empty result shows that the output of a failed run is
  // dropped.
  sandbox::InstallStandInOnPath("uuidgen", "#!/bin/sh\necho half-made; exit 1\n");
  EXPECT_EQ(wu_common::UUIDGenerate(), "");
}

TEST_F(UUIDGenerateTest, MissingProgramGivesEmptyText) {
  const std::string empty_dir = sandbox::ScratchDir() + "/empty";
  sandbox::LayTree("", {{empty_dir + "/", ""}});
  // The last argument, 1, overwrites the present PATH. It then names just the empty directory, so
  // a uuidgen installed on the machine cannot be found.
  setenv("PATH", empty_dir.c_str(), 1);
  EXPECT_EQ(wu_common::UUIDGenerate(), "");
}

TEST_F(UUIDGenerateTest, RealProgramGivesFreshUUIDs) {
  const std::string a = wu_common::UUIDGenerate();
  // UUIDGenerate reports failure only as an empty text, so that is the sign for a missing program
  // here.
  if (a.empty()) GTEST_SKIP() << "no uuidgen on this machine";
  // 32 hex digits and 4 hyphens.
  EXPECT_EQ(a.size(), 36u);
  EXPECT_NE(a, wu_common::UUIDGenerate());
}

}  // namespace
