// IP lists: the accesslist with its built-in entries and expiry, sorted adds and removes, and the
// address checks.
#include "documents/iplist.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clock.h"
#include "documents/paths.h"
#include "support/sandbox.h"

namespace documents::iplist {
namespace {

using ::testing::ElementsAre;

// Covers loading the accesslist from JSON, editing an IPList in memory, and checking single
// addresses and ranges. Loading tests pass the path from Lay to NewAccesslist; edit tests build
// records with Entry and look at both the list and the returned Changed. Addresses keeps the
// stored order, so its ElementsAre comparisons check sorting as well as content.
std::vector<std::string> Addresses(const IPList& list) {
  std::vector<std::string> out;
  for (const IP& ip : list.records) out.push_back(ip.IP);
  return out;
}

IP Entry(std::string address, std::string reason = "") {
  IP ip;
  ip.IP = std::move(address);
  ip.Reason = std::move(reason);
  return ip;
}

class IPListTest : public sandbox::Test {
 protected:
  // The path is the same on each call, so a second Lay replaces the first file; load a list before
  // laying the next.
  std::string Lay(const std::string& json) {
    const std::string path = sandbox::ScratchDir() + "/accesslist.json";
    sandbox::WriteFile(path, json);
    return path;
  }
};

TEST_F(IPListTest, AccesslistMergesTheBuiltInEntriesSortedByText) {
  // An empty array still yields the two built-in entries.
  auto list = NewAccesslist(Lay("[]"));
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_THAT(Addresses(*list), ElementsAre("127.0.0.1", paths::kVendorAccesslistAddress));
  EXPECT_TRUE(list->records[0].IsValid && list->records[0].IsIPv4 && list->records[0].IsAccesslisted);

  // A stored loopback entry keeps its own record; texts sort byte by byte ("10." before "9.").
  list = NewAccesslist(Lay(R"([{"ip":"9.9.9.9"},{"ip":"127.0.0.1","reason":"mine"},{"ip":"10.1.1.1"}])"));
  ASSERT_TRUE(list);
  EXPECT_THAT(Addresses(*list),
              ElementsAre("10.1.1.1", "127.0.0.1", paths::kVendorAccesslistAddress, "9.9.9.9"));
  // Index 1 follows from the text order: "10." sorts ahead of "12" because "0" is less than "2".
  EXPECT_EQ(list->records[1].Reason, "mine");
  EXPECT_EQ(list->String(),
            std::string("10.1.1.1\n127.0.0.1\n") + paths::kVendorAccesslistAddress + "\n9.9.9.9\n");
}

TEST_F(IPListTest, AccesslistDropsExpiredAndUnparsableExpirations) {
  // Expiry is measured against this fixed noon. An expiration equal to now has already lapsed,
  // half a second later has not; an unparsable one drops the entry, and a missing one keeps it.
  core::FixedClock clock(*core::ParseRFC3339("2024-06-01T12:00:00Z"));
  auto list = NewAccesslist(Lay(R"([
    {"ip":"1.1.1.1","expiration":"2024-06-01T11:59:59Z"},
    {"ip":"2.2.2.2","expiration":"2024-06-01T12:00:00Z"},
    {"ip":"3.3.3.3","expiration":"tomorrow"},
    {"ip":"4.4.4.4","expiration":"2024-06-01T12:00:00.5Z"},
    {"ip":"5.5.5.5"}])"));
  ASSERT_TRUE(list);
  EXPECT_THAT(Addresses(*list), ElementsAre("127.0.0.1", paths::kVendorAccesslistAddress,
                                            "4.4.4.4", "5.5.5.5"));
}

TEST_F(IPListTest, UnreadableOrMalformedAccesslistGivesAnError) {
  EXPECT_FALSE(NewAccesslist(sandbox::ScratchDir() + "/none.json"));
  // The top level has to be an array, and each address a string.
  EXPECT_FALSE(NewAccesslist(Lay("{}")));
  EXPECT_FALSE(NewAccesslist(Lay(R"([{"ip":5}])")));
}

TEST(IPListEdit, AddKeepsTheListUntouchedWhenNothingIsNew) {
  IPList list{{Entry("b"), Entry("a", "first"), Entry("a", "second")}};
  // The address alone decides what is new, so another reason for "b" changes nothing, and the list
  // is neither sorted nor cleared of its repeated "a".
  Changed none = list.Add({Entry("b", "other")});
  EXPECT_FALSE(none.any);
  EXPECT_THAT(Addresses(list), ElementsAre("b", "a", "a"));

  // One new record: every record once (the last of a repeated address), sorted.
  Changed added = list.Add({Entry("c"), Entry("c", "again")});
  EXPECT_TRUE(added.any);
  ASSERT_EQ(added.records.size(), 1u);
  // The report keeps the first of the two "c" records, with the empty reason, whereas the merged
  // list keeps the last "a", with "second".
  EXPECT_EQ(added.records[0].Reason, "");
  EXPECT_THAT(Addresses(list), ElementsAre("a", "b", "c"));
  EXPECT_EQ(list.records[0].Reason, "second");
  EXPECT_TRUE(list.Contains("c"));
  EXPECT_FALSE(list.Contains("d"));
}

TEST(IPListEdit, RemoveGivesBothSidesSortedWithoutRepeats) {
  IPList list{{Entry("z"), Entry("x", "1"), Entry("y"), Entry("x", "2")}};
  Changed removed = list.Remove({Entry("x")});
  EXPECT_TRUE(removed.any);
  ASSERT_EQ(removed.records.size(), 1u);
  // Both "x" records leave the list, but the report holds one, the first.
  EXPECT_EQ(removed.records[0].Reason, "1");
  EXPECT_THAT(Addresses(list), ElementsAre("y", "z"));

  IPList unsorted{{Entry("q"), Entry("p")}};
  // Without a match the order stays as it was; sorting happens on a real removal.
  EXPECT_FALSE(unsorted.Remove({Entry("nothing")}).any);
  EXPECT_THAT(Addresses(unsorted), ElementsAre("q", "p"));
}

TEST(ValidateIP, SwitchesOfTheHidsManagerAndStrict) {
  struct Case {
    std::string text;
    bool cidr, zero, priv;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"0.0.0.0", true, false, true, false},
      {"0.0.0.0", true, true, true, true},
      {"10.2.3.4", true, false, true, true},
      {"192.168.0.0/16", true, false, true, true},
      {"192.168.0.0/16", false, false, true, false},
      {"1.2.3.256", true, false, true, false},
      {"host.example", true, false, true, false},
      {"127.0.0.1", true, false, false, true},
      {"10.2.3.4", true, false, false, false},
      {"fe80::1", true, false, false, false},
      {"2a00:1450::1", true, false, false, true},
  };
  for (const Case& c : cases) {
    IP record;
    EXPECT_EQ(ValidateIP(c.text, c.cidr, c.zero, c.priv, &record), c.valid) << c.text;
    EXPECT_EQ(record.IP, c.valid ? c.text : "") << c.text;
  }
  IP range;
  ASSERT_TRUE(ValidateIP("192.168.0.0/16", true, false, true, &range));
  EXPECT_TRUE(range.IsCIDR);
  // A /16 leaves 16 host bits, so 2^16 = 65536 addresses.
  EXPECT_EQ(range.CIDR.IP_count, 65536u);
  EXPECT_EQ(range.CIDR.IP_s, "192.168.0.0/16");
  IP refused;
  EXPECT_FALSE(ValidateIP("fe80::1", true, false, false, &refused));
  // A refused record has no address but still tells the family.
  EXPECT_TRUE(refused.IsIPv6);
}

TEST(CIDRGetInfo, NetworkAndHostAddress) {
  CIDRInfo net = CIDRGetInfo("10.0.0.0/24");
  ASSERT_TRUE(net.ok);
  // The last address is the first plus the count less two: 0 + 256 - 2 = 254.
  EXPECT_EQ(net.CIDR, (CIDR{"10.0.0.0/24", "10.0.0.0", "10.0.0.254", 256, true, false}));
  CIDRInfo host = CIDRGetInfo("10.0.0.5/24");
  EXPECT_EQ(host.CIDR.IP_first, "10.0.0.5");
  // The first address is taken as written, not masked to the network: 5 + 254 = 259, which carries
  // into the third octet as 1.3.
  EXPECT_EQ(host.CIDR.IP_last, "10.0.1.3");
  CIDRInfo bad = CIDRGetInfo("10.0.0.0");
  EXPECT_FALSE(bad.ok);
  // On failure the given text is kept and the other fields stay at their defaults.
  EXPECT_EQ(bad.CIDR, CIDR{.IP_s = "10.0.0.0"});
}

}  // namespace
}  // namespace documents::iplist
