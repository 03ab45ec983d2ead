// The tests' country database: written at test time by the MaxMind DB writer, never downloaded.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec.h"
#include "support/sandbox.h"

namespace nightly_test {

// 203.0.113.0/24 AU, 198.51.100.0/24 " NL " (blanks kept), 2001:db8::/32 JP, 10.0.0.0/8 ZZ,
// 192.0.2.0/24 a record without a country; everything else is not in the database.
inline const std::vector<std::string> kCountryNetworks = {
    "203.0.113.0/24=AU", "198.51.100.0/24= NL ", "2001:db8::/32=JP", "10.0.0.0/8=ZZ",
    "192.0.2.0/24=-"};

inline void WriteCountryDb(const std::string& path,
                           const std::vector<std::string>& networks = kCountryNetworks) {
  sandbox::WriteFile(path, "");
  exec::Command command = {"perl", sandbox::SourceDir() + "/tests/nightly/make_country_mmdb.pl",
                           path};
  command.insert(command.end(), networks.begin(), networks.end());
  auto run = exec::Exec({command});
  ASSERT_TRUE(exec::Succeeded(run)) << run.Stderr;
}

}  // namespace nightly_test
