// A keyed in-memory cache with a counter, made empty at program start.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace webcache {

struct Cache {
  std::map<std::string, std::string> Items;
  std::int64_t Counter = 0;
};

// An empty cache with the counter at zero.
inline Cache NewCache() { return Cache{}; }

// The process's cache, made empty at program start.
inline Cache& Shared() {
  static Cache cache;
  return cache;
}

// Makes the process's cache anew, empty. Call it before other threads start.
inline void Init() { Shared() = NewCache(); }

}  // namespace webcache
