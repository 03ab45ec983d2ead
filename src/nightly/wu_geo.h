// The country of an address from the GeoLite2 country database, with a bounded cache of answers.
//
// "127.0.0.1" answers three zero bytes at once. Other addresses are looked for in the cache
// (one entry per address text, byte for byte), else the database is opened (mapped) for this
// one lookup and closed again; the answer, the empty code included, is cached. Once the cache
// holds kCacheMax entries the next miss drops the kCacheDrop oldest first. Safe from several
// threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace wu_geo {

inline constexpr const char* kCountryDatabase = "/var/quv/data/GeoLite2-Country.mmdb";
inline constexpr std::size_t kCacheMax = 25000;
inline constexpr std::size_t kCacheDrop = 5000;

// The ISO country code, empty when the database has none for the address; the database's open
// error, or "lookup failed" for a text that is no address or a lookup that fails.
core::Result<std::string> GeoIPLookup(std::string_view address);
// The same on another database file (tests).
core::Result<std::string> GeoIPLookup(std::string_view address, const std::string& database);

// The address's 16 bytes (IPv4 as ::ffff:a.b.c.d), read by the strict forms of wu_common.
std::optional<std::array<std::uint8_t, 16>> ParseIP(std::string_view address);

// For tests: empties the cache and the count of database opens.
void ResetForTest();
std::size_t CacheSize();
std::uint64_t DatabaseOpens();

}  // namespace wu_geo
