// One agent of the HIDS manager as the product shows it.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "core/json.h"
#include "documents/vulnconf.h"

namespace c_ossec_typedef {

// Holds one agent's record as plain data: identity, versions, state, event counts and a
// vulnerability rule, with a table that ties members to JSON keys. The permissions, counts and
// isolation flag start as false or zero, so a default record allows nothing and reports nothing.
// Equality works on the members and not on the JSON, so it also sees those that are never
// serialised.
struct TAgent {
  std::string AgentTitle;  // not serialised
  std::string GroupName;   // not serialised
  std::string PathQUV;     // not serialised
  bool AllowRemove = false;
  bool AllowRename = false;
  bool AllowReassign = false;
  std::string EventLast;
  std::string ClamAVStatus;
  std::string OssecVersionStatus;
  std::string OssecVersionNewer;
  std::string RepoOssecVersion;
  std::string RepoQuvVersion;
  std::string ID;
  std::string IDCli;
  std::string Name;
  std::string IP;
  std::string EndpointUID;
  std::string IdentitySource;
  std::string Status;
  std::string OSName;
  std::string OSVersion;
  std::string StatusCLI;
  std::string Group;
  // Its JSON key is "version", unlike the neighbouring version members, whose keys follow their
  // names.
  std::string OssecVersion;
  std::string MergedSum;
  std::string LastKeepAlive;
  std::string SyscheckTime;
  std::string RootcheckTime;
  // The four counts are serialised under keys that begin with "count_", so WafCount becomes
  // "count_waf".
  std::uint32_t WafCount = 0;
  std::uint32_t HidsCount = 0;
  std::uint32_t MalwareCount = 0;
  std::uint32_t FimCount = 0;
  std::string ConnectionStatus;
  std::string DisconnectTime;
  bool IsIsolated = false;
  std::string IsolatedDate;
  // Nested under the key "vulnconf"; its type must be comparable too, or the defaulted equality
  // below would be deleted.
  documents::vulnconf::ConfRule VulnConfRule;

  // Pairs each JSON key with a member pointer. A new member stays out of the JSON until it gets a
  // row here.
  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    using T = TAgent;
    // The keys mix styles, such as "mergedSum" beside "os_name", and must be kept letter for
    // letter for whoever reads the JSON.
    return std::tuple{Field("allow_remove", &T::AllowRemove),
                      Field("allow_rename", &T::AllowRename),
                      Field("allow_reassign", &T::AllowReassign),
                      Field("event_last", &T::EventLast),
                      Field("clamav_status", &T::ClamAVStatus),
                      Field("ossec_version_status", &T::OssecVersionStatus),
                      Field("ossec_version_newer", &T::OssecVersionNewer),
                      Field("repo_ossec_version", &T::RepoOssecVersion),
                      Field("repo_quv_version", &T::RepoQuvVersion),
                      Field("id", &T::ID),
                      Field("id_cli", &T::IDCli),
                      Field("name", &T::Name),
                      Field("ip", &T::IP),
                      Field("endpoint_uid", &T::EndpointUID),
                      Field("identity_source", &T::IdentitySource),
                      Field("status", &T::Status),
                      Field("os_name", &T::OSName),
                      Field("os_version", &T::OSVersion),
                      Field("status_cli", &T::StatusCLI),
                      Field("group", &T::Group),
                      Field("version", &T::OssecVersion),
                      Field("mergedSum", &T::MergedSum),
                      Field("lastKeepAlive", &T::LastKeepAlive),
                      Field("syscheckTime", &T::SyscheckTime),
                      Field("rootcheckTime", &T::RootcheckTime),
                      Field("count_waf", &T::WafCount),
                      Field("count_hids", &T::HidsCount),
                      Field("count_malware", &T::MalwareCount),
                      Field("count_fim", &T::FimCount),
                      Field("connection_status", &T::ConnectionStatus),
                      Field("disconnect_time", &T::DisconnectTime),
                      Field("is_isolated", &T::IsIsolated),
                      Field("isolated_date", &T::IsolatedDate),
                      Field("vulnconf", &T::VulnConfRule)};
  }
  // Compares AgentTitle, GroupName and PathQUV as well, so two agents with the same JSON can still
  // be unequal.
  bool operator==(const TAgent&) const = default;
};

}  // namespace c_ossec_typedef
