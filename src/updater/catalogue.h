// The component catalogue: the item names of the command line turned into component records with
// the packages that fit the host, the local and remote versions and the setting that enables
// each component.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/protocol.h"

namespace zib {

struct Component {
  std::string Key;
  std::string VKey;
  std::string Title;
  std::string DownloadType;  // "rpm" or "rule"
  bool IsCurrent = false;
  std::string VersionLocal;
  std::string VersionRemote;
  std::vector<std::string> Packages;
  std::string RequiredRPM;
  std::string RequiredConfig;
  bool WasUpdated = false;
  // Shared by every copy of the record, so a stage recorded on a copy shows in the list's record.
  std::shared_ptr<std::map<std::string, std::string>> VersionsPre =
      std::make_shared<std::map<std::string, std::string>>();
  std::shared_ptr<std::map<std::string, std::string>> VersionsPost =
      std::make_shared<std::map<std::string, std::string>>();

  // Stage "pre" or "post": for "rpm" the installed version of each package (empty when not
  // installed); otherwise "pre" the local version and "post" the remote one under the key.
  void Versions(protocol::Interaction& context, const std::string& stage);
  // Logs "updates:KEY" and one line per package: "... %-25s:%-15s no change" or "... -> %s".
  void VersionsCompare(protocol::Interaction& context) const;
};

// The default items when none were given, filtered by the vulnerability scanner setting.
std::vector<std::string> itemsGet(protocol::Interaction& context,
                                  const std::vector<std::string>& items,
                                  const config::Config& settings);

// One record per recognised item, in item order ("waf" is "modsec", "hids" is "ossec"; unknown
// items skipped). Re-reads the local version file first.
std::vector<Component> componentsGet(protocol::Interaction& context, const std::string& channel,
                                     const std::vector<std::string>& items,
                                     const config::Config& settings);

Component newComponent(protocol::Interaction& context, std::string key, std::string vkey,
                       std::string title, std::string download_type, bool current,
                       std::string local, std::string remote, std::vector<std::string> packages,
                       std::string required_rpm, std::string required_config, bool was_updated);
Component componentQuv(protocol::Interaction& context, bool current, const std::string& local,
                       const std::string& remote, const config::Config& settings);
Component componentZib(protocol::Interaction& context, bool current, const std::string& local,
                       const std::string& remote);
Component componentModsec(protocol::Interaction& context, bool current, const std::string& local,
                          const std::string& remote);

}  // namespace zib
