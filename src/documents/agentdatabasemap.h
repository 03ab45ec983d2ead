// The agent inventory map: per agent, its architecture, operating-system and version facts, with
// a digest of the HIDS client keys. Written by a program outside this repository; only read here.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "core/json.h"
#include "documents/document.h"

namespace documents::agentdatabasemap {

struct TAgentDatabaseInventory {
  std::string OssecAgentArchitecture;
  std::string OssecAgentVersion;
  std::string SystemArchhitectureAlt;
  std::string QUVAgentVersion;
  std::string ClamAVSignatureVersion;
  std::string OsPlatform;
  std::string OsMajor;
  std::string OsRelease;
  std::string OsCodeName;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    using T = TAgentDatabaseInventory;
    return std::tuple{Field("architecture", &T::OssecAgentArchitecture),
                      Field("ossec_agent_version", &T::OssecAgentVersion),
                      Field("architecture_alt", &T::SystemArchhitectureAlt),
                      Field("quv_agent_version", &T::QUVAgentVersion),
                      Field("clamav_signature_version", &T::ClamAVSignatureVersion),
                      Field("os_platform", &T::OsPlatform),
                      Field("os_major", &T::OsMajor),
                      Field("os_release", &T::OsRelease),
                      Field("os_codename", &T::OsCodeName)};
  }
  bool operator==(const TAgentDatabaseInventory&) const = default;
};

struct TAgentDatabaseMap {
  std::optional<core::json::Bytes> CurrentClientKeysMD5;  // carried, not verified
  std::optional<std::map<std::string, TAgentDatabaseInventory>> InventoryMap;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("CurrentClientKeysMD5", &TAgentDatabaseMap::CurrentClientKeysMD5),
                      Field("InventoryMap", &TAgentDatabaseMap::InventoryMap)};
  }
  bool operator==(const TAgentDatabaseMap&) const = default;
};

// A missing file: no digest, an empty map and no error. Any other failure: no digest, an empty
// map and the error. Otherwise the decoded record (its map absent when the document has none).
WithError<TAgentDatabaseMap> NewFromFile(const std::string& path);

}  // namespace documents::agentdatabasemap
