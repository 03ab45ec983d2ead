// The isolation list: the isolated agents with the date of their isolation, and forensic
// addresses. Created empty where it does not exist.
#pragma once

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json.h"
#include "documents/document.h"

namespace documents::isolate {

struct Agent {
  std::string Name;
  std::string ID;
  std::string Date;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("name", &Agent::Name), Field("id", &Agent::ID),
                      Field("date", &Agent::Date)};
  }
  bool operator==(const Agent&) const = default;
};

struct Isolate {
  std::optional<std::vector<std::string>> ForensicAddresses;  // carried only
  std::optional<std::vector<Agent>> Agents;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("fa", &Isolate::ForensicAddresses), Field("list", &Isolate::Agents)};
  }
  bool operator==(const Isolate&) const = default;

  // Reads the file and decodes it into the record.
  core::Status Read(const std::string& path);
  // The compact JSON, mode 600 for a new file.
  core::Status Write(const std::string& path) const;
};

// Where nothing is at the path, the empty list is written there and returned with the write's
// error. Where the path cannot be examined for another reason, the empty list is returned with
// that error and nothing is written: a wiped list would set isolated agents free. Otherwise the
// file as read, with the read's error.
WithError<Isolate> NewIsolate(const std::string& path);

}  // namespace documents::isolate
