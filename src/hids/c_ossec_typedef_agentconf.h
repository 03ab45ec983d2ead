// The shared agent configuration file "agent.conf": a sequence of "agent_config" blocks, each
// selected for an agent by its name, profile and os attributes.
//
// Read and written raw, in the manager's dialect. Writing patches the file it was read from: a
// block read from the target file keeps its bytes and the text before it (comments included),
// patched only where its members changed; other blocks are rendered in the writer's layout (the
// block indented by four blanks, its members by eight); a block read from the file but no longer
// in the list is dropped, the text before it stays. A commented-out block is a comment: it is
// neither read nor made live.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/xml_patch.h"
#include "hids/c_ossec_typedef_client.h"
#include "hids/c_ossec_typedef_config.h"
#include "hids/c_ossec_typedef_manager.h"
#include "hids/c_ossec_typedef_monitoring.h"
#include "hids/c_ossec_typedef_syscheck.h"
#include "hids/c_ossec_typedef_wodle.h"

namespace c_ossec_typedef {

struct TAgentConfig;

// A read file: its bytes and where each block stands.
struct TAgentConfigFile {
  std::string path;
  std::string bytes;
  std::vector<core::xml_patch::Span> blocks;
};

// Where a block came from; comparisons of blocks ignore it.
struct TAgentConfigOrigin {
  std::shared_ptr<const TAgentConfigFile> file;
  std::size_t index = 0;
  std::shared_ptr<const core::xml_patch::Source> source;  // the block's own bytes, located
  std::shared_ptr<const TAgentConfig> read;               // the block as read
  bool operator==(const TAgentConfigOrigin&) const { return true; }
};

// "agent_config"
struct TAgentConfig {
  std::string Name;
  std::string Profile;
  std::string OS;
  TConfigActiveResponse ActiveResponse;
  std::optional<TConfigClient> Client;
  TConfigClientBuffer ClientBuffer;
  TConfigLabels Labels;
  TConfigLocalFiles LocalFile;
  std::optional<TConfigLogging> Logging;
  TConfigRootcheck Rootcheck;
  std::optional<TConfigSca> Sca;
  std::optional<TConfigSocket> Socket;
  TConfigSyscheck Syscheck;
  std::optional<TConfigWodle> Wodle;

  TAgentConfigOrigin Origin;
  bool operator==(const TAgentConfig&) const = default;
};

struct TAgentConfigs {
  std::vector<TAgentConfig> AgentConfig;

  // Replaces the list by the file's blocks; a read or parse error leaves it unchanged.
  core::Status FromFile(const std::string& path);
  // The file's new bytes (see the top of this file), written through the safe write unless they
  // are the file's own bytes (force writes anyway). An empty list: "nothing to write", nothing
  // written. A value the dialect refuses fails naming the block, section and field.
  std::pair<core::Status, std::string> ToFile(const std::string& path, bool force = false) const;
  // The same for a copy in the HIDS shared root: read and written without following links, the
  // new file handed to the HIDS user (see WriteSharedFile).
  std::pair<core::Status, std::string> ToSharedFile(const std::string& path, uid_t uid, gid_t gid) const;
  // The bytes ToFile would write, against the file's present bytes (empty when missing).
  core::Result<std::string> Render(const std::string& path, std::string_view present) const;

  // The receiver holds the inherited blocks; own blocks of the same identity take their places
  // in order (the n-th inherited block of an identity the n-th own block of it); the rest of own
  // is appended.
  void MergeUp(const std::vector<TAgentConfig>& own);
  core::Status SyscheckMerge(std::string_view os, const TConfigSyscheck& syscheck);
  core::Status SyscheckMergeRuntimeTelemetry(std::string_view os,
                                             const std::optional<TConfigSyscheckRuntimeTelemetry>& telemetry);

  bool operator==(const TAgentConfigs&) const = default;
};

// The blocks of a text: every "<agent_config" start tag outside comments up to the nearest
// following "</agent_config>" outside comments; spans into the text.
std::vector<core::xml_patch::Span> FindAgentConfigBlocks(std::string_view text);

// The template's blocks that `own` lacks, appended to it: a block matches when all three
// attributes are empty in both, or the template's profile is set and equal, or its os is set and
// equal, or name, profile and os are all equal.
core::Status VerifyTemplate(std::vector<TAgentConfig>& own, const std::string& template_path);

// The writer's dialect check for the values of one block.
core::xml_patch::Options AgentConfigPatchOptions(const TAgentConfig& block);

}  // namespace c_ossec_typedef

template <>
struct core::xml::Fields<c_ossec_typedef::TAgentConfig> {
  using T = c_ossec_typedef::TAgentConfig;
  static constexpr auto list = std::tuple{xml::Attr("name", &T::Name, xml::OmitEmpty),
                                          xml::Attr("profile", &T::Profile, xml::OmitEmpty),
                                          xml::Attr("os", &T::OS, xml::OmitEmpty),
                                          xml::Child("active-response", &T::ActiveResponse),
                                          xml::Child("client", &T::Client),
                                          xml::Child("client_buffer", &T::ClientBuffer),
                                          xml::Child("labels", &T::Labels),
                                          xml::Child("localfile", &T::LocalFile),
                                          xml::Child("logging", &T::Logging),
                                          xml::Child("rootcheck", &T::Rootcheck),
                                          xml::Child("sca", &T::Sca),
                                          xml::Child("socket", &T::Socket),
                                          xml::Child("syscheck", &T::Syscheck),
                                          xml::Child("wodle", &T::Wodle)};
};
