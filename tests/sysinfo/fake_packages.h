// A package list laid by a test: each entry is name, version and full package text, in list order.
// Stands behind the Lookup interface so an area can be built on any host the test plays.
#pragma once

#include <string>
#include <vector>

#include "core/regex.h"
#include "core/wu_common.h"
#include "sysinfo/packages.h"

namespace sysinfo::testing {

class FakePackages : public packages::Lookup {
 public:
  struct Entry {
    std::string name, version, pkg;
  };
  FakePackages(std::vector<Entry> entries, bool rpm = false)
      : entries_(std::move(entries)), rpm_(rpm) {}

  packages::Found Get(std::string_view name) const override {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if (it->name == name) return {it->name, it->version, it->pkg, true};
    }
    return {};
  }
  packages::Found GetRE(std::string_view pattern) const override {
    auto re = core::Regex::Compile(pattern);
    if (!re) return {};
    for (const auto& e : entries_) {
      if (re->Match(e.pkg)) return {e.name, e.version, e.pkg, true};
    }
    return {};
  }
  AllFound GetAllRE(std::string_view pattern) const override {
    AllFound all;
    auto re = core::Regex::Compile(pattern);
    if (!re) return all;
    for (const auto& e : entries_) {
      if (re->Match(e.pkg)) all.matches.push_back({{"name", e.name}, {"version", e.version}, {"rpm", e.pkg}});
    }
    all.found = !all.matches.empty();
    return all;
  }
  bool IsRPM() const override { return rpm_; }
  bool IsDPKG() const override { return !rpm_; }
  Comparison VersionCompare(std::string_view name, std::string_view version) const override {
    auto found = Get(name);
    if (!found.found) return {};
    // At most: the given version is not lower than the installed one.
    return {true, wu_common::VersionCompare(version, found.Version)};
  }

 private:
  std::vector<Entry> entries_;
  bool rpm_;
};

}  // namespace sysinfo::testing
