// The update run: package components upgraded through yum or apt-get, rule components downloaded
// from the update server, tested and unpacked under the rules root, then applied (update_post) and
// the deferred tasks run (tasks).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/error.h"
#include "core/protocol.h"
#include "core/wu_http.h"
#include "updater/catalogue.h"

namespace zib {

struct updateResult {
  bool Updated = false;
  std::string NewVersion;
  std::vector<std::string> Restarts;  // always empty
  std::optional<core::Error> Error;
};

// The command. Every failure is reported per component; the run goes on.
void update(protocol::Interaction& context, const std::string& channel,
            const std::vector<std::string>& items, const config::Config& settings);

// The update-server client from the settings: time-outs ZIB_TIMEOUT_CONNECT (10) and
// ZIB_TIMEOUT_TRANSFER (360), a value that is not a decimal integer or is negative reading as the
// default and 0 as no limit; the proxy of HTTP_PROXY*; the basic login USERNAME and PASSWORD,
// held in the client only; the updater's user agent. An error only from a proxy address that
// does not parse (its text without the proxy password).
core::Result<wu_http::THTTPClient> NewClient(const config::Config& settings);

updateResult updateRPM(protocol::Interaction& context, const std::string& channel,
                       const Component& component);
updateResult updateDPKG(protocol::Interaction& context, const std::string& channel,
                        const Component& component);
updateResult updateRules(protocol::Interaction& context, const std::string& channel,
                         const config::Config& settings, wu_http::THTTPClient& client,
                         const Component& component);

// The server path ("/channels/rules/hids/") for a key, channel and feed source; empty when none
// applies, also for a channel that would be the path and is not a plain path (only
// [A-Za-z0-9._/-], no "..", no empty segment; a missing leading or trailing "/" is added).
std::string getRulePath(std::string_view key, std::string_view channel, std::string_view feed);

// The component and result records as the level-1 log shows them: fields in declaration order,
// texts quoted, maps in key order.
std::string FormatComponent(const Component& component);
std::string FormatResult(const updateResult& result);

// Test and staged unpack of a downloaded archive into the rules root (update_archive.cpp); a
// failure is stored in the result's Error.
void extractBZ2(protocol::Interaction& context, updateResult& result, const std::string& key,
                const std::string& archive);
void extractZSTD(protocol::Interaction& context, updateResult& result, const std::string& key,
                 const std::string& archive);

// Deletes the downloaded archives ("*.tar.zst", "*.tar.bz2") of a directory.
void removeRuleUpdateArchivesInDir(protocol::Interaction& context, const std::string& directory);

// The product's apt source lists switched to their testing variants; `Off` undoes exactly the
// renames `On` made, last first. Each runs "/usr/bin/apt update" afterwards.
struct AptListsToggle {
  std::vector<std::pair<std::string, std::string>> Renamed;  // (from, to), in order
  void On();
  void Off();
};

}  // namespace zib
