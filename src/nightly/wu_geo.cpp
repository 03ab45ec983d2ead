/*
 * Answers country lookups through a process-wide cache in front of the database. GeoIPLookup takes
 * the lock, tries the cache, and on a miss calls LookUp and stores the answer. The one mutex is
 * held during the database read too, so lookups that get past the loopback test run one at a time.
 * ParseIP uses no shared state and also serves the blocklist.
 */
#include "nightly/wu_geo.h"

#include <arpa/inet.h>
#include <maxminddb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "core/wu_common.h"

namespace wu_geo {

namespace {

// codes and order hold the same keys, each once; eviction relies on it.
struct Cache {
  std::mutex mutex;
  std::unordered_map<std::string, std::string> codes;
  std::deque<std::string> order;  // oldest first
  std::uint64_t opens = 0;
};

Cache& TheCache() {
  static Cache cache;
  return cache;
}

// The caller holds the cache's lock, since opens refers to its counter. The database is opened
// before the address is judged, so an open error wins over "lookup failed".
core::Result<std::string> LookUp(const std::string& database, std::string_view address,
                                 std::uint64_t& opens) {
  auto bytes = ParseIP(address);
  MMDB_s mmdb;
  // Cleared so that a value left by an earlier call is not taken for the reason of this failure.
  errno = 0;
  int status = MMDB_open(database.c_str(), MMDB_MODE_MMAP, &mmdb);
  int open_errno = errno;
  if (status != MMDB_SUCCESS) {
    bool system = (status == MMDB_FILE_OPEN_ERROR || status == MMDB_IO_ERROR) && open_errno != 0;
    return core::Fail("open {}: {}", database,
                      system ? core::ErrnoText(open_errno) : std::string(MMDB_strerror(status)));
  }
  ++opens;
  // Declared only after a successful open, so each return below closes the database.
  struct Closer {
    MMDB_s* db;
    ~Closer() { MMDB_close(db); }
  } closer{&mmdb};
  if (!bytes) return core::Fail("lookup failed");

  sockaddr_storage storage{};
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(bytes->data(), kMapped, 12) == 0) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    std::memcpy(&in->sin_addr, bytes->data() + 12, 4);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    std::memcpy(&in6->sin6_addr, bytes->data(), 16);
  }
  int mmdb_error = MMDB_SUCCESS;
  MMDB_lookup_result_s found =
      MMDB_lookup_sockaddr(&mmdb, reinterpret_cast<const sockaddr*>(&storage), &mmdb_error);
  if (mmdb_error != MMDB_SUCCESS) return core::Fail("lookup failed");
  std::string code;
  // A missing entry or country leaves the code empty, which is no error. The text lies in the
  // mapped file without a terminator, so it is copied by length before the database closes.
  if (found.found_entry) {
    MMDB_entry_data_s data;
    if (MMDB_get_value(&found.entry, &data, "country", "iso_code", nullptr) == MMDB_SUCCESS &&
        data.has_data && data.type == MMDB_DATA_TYPE_UTF8_STRING)
      code.assign(data.utf8_string, data.data_size);
  }
  return code;
}

}  // namespace

std::optional<std::array<std::uint8_t, 16>> ParseIP(std::string_view address) {
  // The strict forms decide; inet_pton, which takes all of them, gives the bytes.
  if (!wu_common::ValidateIP(address, false, true, true)) return std::nullopt;
  std::string text(address);
  std::array<std::uint8_t, 16> out{};
  if (::inet_pton(AF_INET, text.c_str(), out.data() + 12) == 1) {
    out[10] = out[11] = 0xff;
    return out;
  }
  if (::inet_pton(AF_INET6, text.c_str(), out.data()) == 1) return out;
  return std::nullopt;
}

core::Result<std::string> GeoIPLookup(std::string_view address) {
  return GeoIPLookup(address, kCountryDatabase);
}

core::Result<std::string> GeoIPLookup(std::string_view address, const std::string& database) {
  if (address == "127.0.0.1") return std::string(3, '\0');
  Cache& cache = TheCache();
  std::lock_guard lock(cache.mutex);
  std::string key(address);
  if (auto hit = cache.codes.find(key); hit != cache.codes.end()) return hit->second;
  auto code = LookUp(database, address, cache.opens);
  // Errors are not cached, so the next call tries again.
  if (!code) return code;
  // At 25000 entries the oldest 5000 go, and the new one makes 20001.
  if (cache.codes.size() >= kCacheMax) {
    for (std::size_t i = 0; i < kCacheDrop; ++i) {
      cache.codes.erase(cache.order.front());
      cache.order.pop_front();
    }
  }
  cache.codes.emplace(key, *code);
  cache.order.push_back(std::move(key));
  return code;
}

void ResetForTest() {
  Cache& cache = TheCache();
  std::lock_guard lock(cache.mutex);
  cache.codes.clear();
  cache.order.clear();
  cache.opens = 0;
}

std::size_t CacheSize() {
  Cache& cache = TheCache();
  std::lock_guard lock(cache.mutex);
  return cache.codes.size();
}

std::uint64_t DatabaseOpens() {
  Cache& cache = TheCache();
  std::lock_guard lock(cache.mutex);
  return cache.opens;
}

}  // namespace wu_geo
