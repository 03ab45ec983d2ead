// The updater's start-up upkeep: the product's directories and files (PathsZIB) and the package
// manager's view of the product's repositories and the HTTP proxy (Repos).
//
// Root works here among directories the product user owns, so no step follows a symbolic link at
// the last element of a path unless the link rule of core/files.h trusts it; a refusal is that
// step's error.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "core/error.h"
#include "core/protocol.h"

namespace preflight {

// --- Product paths ---

// One path with the mode and owner it must have.
struct Row {
  std::string Path;
  mode_t Mode = 0;
  uid_t Uid = 0;
  gid_t Gid = 0;
};

// A legacy name and the name that replaced it.
struct Rename {
  std::string Legacy;
  std::string Current;
};

// The user and primary group ids of root and of the product user.
struct Ids {
  uid_t RootUid = 0;
  gid_t RootGid = 0;
  uid_t ProductUid = 0;
  gid_t ProductGid = 0;
};
// "user: unknown user NAME" when a user does not exist.
core::Result<Ids> getUidGid();

// The tables of the upkeep, with the ids filled in.
std::vector<Row> DirectoryRows(const Ids& ids);
std::vector<Row> FileRows(const Ids& ids);
std::vector<Row> JSONRows(const Ids& ids);
std::vector<Rename> RenamePairs();

// Directories: created with missing parents when nothing is there; then, created or not, given
// the row's owner and exactly its mode.
core::Status preDirectories(const std::vector<Row>& rows);
// Files created empty, only when nothing is there, with the row's owner and mode.
core::Status preFiles(const std::vector<Row>& rows);
// The same, holding "null".
core::Status preFilesJSON(const std::vector<Row>& rows);
// A legacy name that is a regular file replaces the current one when the current one is
// missing, empty or exactly "null" (what the steps before lay); otherwise both stay.
core::Status preRenames(const std::vector<Rename>& pairs);

// The whole upkeep in that order; the first error ends it.
core::Status PathsZIB();

// --- Repositories and proxies ---

// Nothing with AIR_GAPPED "yes"; on "redhat" and "centos" YumProxy then YumRepos, on "ubuntu"
// and "debian" AptProxy then AptRepos; the first error is returned.
core::Status Repos(protocol::Interaction& context, bool full_product, config::Config& settings);
core::Status YumProxy(protocol::Interaction& context, config::Config& settings);
core::Status YumRepos(protocol::Interaction& context, bool flag, config::Config& settings);
core::Status AptProxy(protocol::Interaction& context, config::Config& settings);
core::Status AptRepos(protocol::Interaction& context, bool full_product, config::Config& settings);
// The apt template with $USERNAME, $PASSWORD, $DIST, $DIR and $ARCH filled in; "not configured"
// while the credentials are unset or still the placeholders.
core::Result<std::string> AptTemplateGet(protocol::Interaction& context, const std::string& path,
                                         config::Config& settings);

// --- The line rules, on texts ---

// The proxy as the settings give it, checked: the host without "http://" and "https://" (only
// letters, digits and ".", "-", ":", "[", "]"), the port ("80" when empty; 0 to 65535), login
// and password without control characters. Errors: "invalid port", "invalid proxy setting".
struct Proxy {
  std::string Host{};
  std::string Port{};
  std::string Username{};
  std::string Password{};
};
core::Result<Proxy> ProxyFromSettings(const config::Config& settings);

// A proxy configuration's lines rewritten: each line trimmed; a proxy line replaced (proxy host
// set) or dropped (no host); no line added. `changed` tells whether the file must be written;
// `text` is the lines joined by line feeds, none at the end.
struct Rewrite {
  bool changed = false;
  std::string text;
};
Rewrite RewriteYumConf(const std::vector<std::string>& lines, const Proxy& proxy);
// A line is a proxy line only when the option name is followed by a blank, a tab or a double
// quote, so "Acquire::http::Proxy::host" and "Acquire::http::Proxy-Auto-Detect" stay.
Rewrite RewriteAptConf(const std::vector<std::string>& lines, const Proxy& proxy);

// The four lines of a channel's mirror list, login and password percent-encoded.
std::string MirrorList(const std::string& login, const std::string& password,
                       const std::string& channel, const std::string& distro,
                       const std::string& major);

// The 14 channels with a mirror list, and the four mirror hosts (the update server first).
const std::vector<std::string>& MirrorChannels();
const std::vector<std::string>& MirrorHosts();

}  // namespace preflight
