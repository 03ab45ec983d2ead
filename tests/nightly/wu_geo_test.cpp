// The country lookup and its cache on a database the test writes, and the IPv4 number of an
// address.
#include "nightly/wu_geo.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/wu_common.h"
#include "nightly/country_db.h"
#include "support/sandbox.h"

namespace {

// Runs GeoIPLookup against a small database that SetUp writes after clearing the lookup's state,
// so each test begins with an empty cache and no opens counted. DatabaseOpens and CacheSize then
// reveal where an answer came from: a miss raises the open count, a cached answer leaves it alone.
// The eviction test therefore depends on the exact order of its lookups. IPv4ToLongint needs no
// database and is tested outside the fixture.
class GeoTest : public sandbox::Test {
 protected:
  void SetUp() override {
    sandbox::Test::SetUp();
    wu_geo::ResetForTest();
    nightly_test::WriteCountryDb(wu_geo::kCountryDatabase);
  }
};

TEST_F(GeoTest, LookupTable) {
  struct Case {
    const char* address;
    const char* code;  // nullptr: the error "lookup failed"
  };
  const Case cases[] = {
      {"203.0.113.5", "AU"},
      {"::ffff:203.0.113.5", "AU"},
      {"::FFFF:cb00:7105", "AU"},
      {"198.51.100.1", " NL "},
      {"2001:db8::1", "JP"},
      {"10.1.2.3", "ZZ"},
      {"192.0.2.1", ""},
      {"8.8.8.8", ""},
      {"2a00::1", ""},
      {"not-an-ip", nullptr},
      {"010.0.0.1", nullptr},
      {"10.0.0.0/8", nullptr},
      {"fe80::1%eth0", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    auto got = wu_geo::GeoIPLookup(c.address);
    if (c.code) {
      ASSERT_TRUE(got) << c.address << ": " << got.error().text();
      EXPECT_EQ(*got, c.code) << c.address;
    } else {
      ASSERT_FALSE(got) << c.address;
      EXPECT_EQ(got.error().text(), "lookup failed") << c.address;
    }
  }
}

TEST_F(GeoTest, LoopbackAnswersWithoutCacheOrDatabase) {
  auto got = wu_geo::GeoIPLookup("127.0.0.1");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::string(3, '\0'));
  EXPECT_EQ(wu_geo::DatabaseOpens(), 0u);
  EXPECT_EQ(wu_geo::CacheSize(), 0u);
}

TEST_F(GeoTest, RepeatsComeFromTheCacheAndMissingDatabaseFails) {
  for (const char* a : {"203.0.113.5", "8.8.8.8", "203.0.113.5", "8.8.8.8", "203.0.113.5"})
    ASSERT_TRUE(wu_geo::GeoIPLookup(a));
  EXPECT_EQ(wu_geo::DatabaseOpens(), 2u);
  EXPECT_EQ(wu_geo::CacheSize(), 2u);

  ASSERT_EQ(::unlink(wu_geo::kCountryDatabase), 0);
  EXPECT_EQ(*wu_geo::GeoIPLookup("203.0.113.5"), "AU");  // cached answers stand
  auto missing = wu_geo::GeoIPLookup("203.0.113.6");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            fmt::format("open {}: no such file or directory", wu_geo::kCountryDatabase));
  // The failed lookup adds no entry.
  EXPECT_EQ(wu_geo::CacheSize(), 2u);
}

TEST_F(GeoTest, FullCacheDropsTheOldestFiveThousand) {
  auto address = [](std::size_t i) { return fmt::format("2a00::{:x}", i); };
  for (std::size_t i = 0; i < wu_geo::kCacheMax; ++i) ASSERT_TRUE(wu_geo::GeoIPLookup(address(i)));
  EXPECT_EQ(wu_geo::CacheSize(), wu_geo::kCacheMax);
  std::uint64_t opens = wu_geo::DatabaseOpens();
  ASSERT_TRUE(wu_geo::GeoIPLookup(address(0)));  // the very first entry is still found
  EXPECT_EQ(wu_geo::DatabaseOpens(), opens);
  ASSERT_TRUE(wu_geo::GeoIPLookup("203.0.113.1"));  // a miss at 25,000 entries
  // The miss first drops 5,000 of 25,000 entries and then adds its own: 20,001.
  EXPECT_EQ(wu_geo::CacheSize(), wu_geo::kCacheMax - wu_geo::kCacheDrop + 1);
  opens = wu_geo::DatabaseOpens();
  // Still cached although address(0) was looked up again above: a hit does not renew an entry's
  // age, or this one would have been dropped in its place.
  ASSERT_TRUE(wu_geo::GeoIPLookup(address(wu_geo::kCacheDrop)));  // the oldest kept
  EXPECT_EQ(wu_geo::DatabaseOpens(), opens);
  ASSERT_TRUE(wu_geo::GeoIPLookup(address(wu_geo::kCacheDrop - 1)));  // the newest dropped
  EXPECT_EQ(wu_geo::DatabaseOpens(), opens + 1);
}

TEST(IPv4ToLongint, Table) {
  struct Case {
    const char* address;
    std::uint32_t value;
    bool ok;
  };
  const Case cases[] = {
      {"1.2.3.4", 16909060, true},
      {"255.255.255.255", 4294967295u, true},
      {"0.0.0.0", 0, true},
      {"127.0.0.1", 2130706433, true},
      {"::ffff:10.0.0.1", 167772161, true},
      {"::ffff:a00:1", 167772161, true},
      {"0:0:0:0:0:ffff:10.0.0.1", 167772161, true},
      {"2001:db8::1", 0, false},
      {"::10.0.0.1", 0, false},
      {"::1", 0, false},
      {"1.2.3", 0, false},
      {"01.2.3.4", 0, false},
      {"1.2.3.4/32", 0, false},
      {"256.0.0.1", 0, false},
      {"", 0, false},
      {" 1.2.3.4", 0, false},
  };
  for (const Case& c : cases) {
    auto got = wu_common::IPv4ToLongint(c.address);
    if (c.ok) {
      ASSERT_TRUE(got) << c.address;
      EXPECT_EQ(*got, c.value) << c.address;
    } else {
      ASSERT_FALSE(got) << c.address;
      EXPECT_EQ(got.error().text(), "not a valid IPv4") << c.address;
    }
  }
}

}  // namespace
