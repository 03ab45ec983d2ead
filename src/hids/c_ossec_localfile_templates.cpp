/*
 * Gathers what is to be kept out of the log-source lists and applies the agents' templates
 * accordingly. Exclusions have three sources: fixed paths switched by settings, a plain text file
 * of excludes, and a "suppressed" XML file whose entries are turned into identities.
 * configAgentLocalFileApplyTemplate joins them, merges the group's and then the product's template
 * into each Linux or Windows block, removes entries by identity, and writes agent.conf once if a
 * block changed. A list that cannot be read is logged and counts as empty, so the other sources
 * still apply.
 */
#include "hids/c_ossec_localfile_templates.h"

#include <set>

#include <fmt/format.h>

#include "core/lines.h"
#include "core/path.h"
#include "core/quv_config.h"
#include "core/text.h"
#include "core/wu_file.h"
#include "hids/c_ossec.h"
#include "hids/c_ossec_group_files.h"

namespace c_ossec {

using c_ossec_typedef::TConfigLocalFile;
using c_ossec_typedef::TConfigLocalFiles;

namespace {

constexpr const char* kIgnoredLocal[] = {
    "/var/quv/log/quv_audit.log",
    "/var/log/audit/audit.log",
    "/var/log/vorlexd/xog_error_log",
    "/var/log/httpd/error_log",
    "/var/log/httpd/audit_log",
    "/var/log/httpd/access_log",
    "/var/log/apache2/error.log",
    "/var/log/apache2/audit_log",
    "/var/log/vorlexd/audit_log",
    "/var/log/squid/access.log",
    "/var/log/psa-horde/psa-horde.log",
    "/usr/local/psa/admin/logs/httpsd_access_log",
    "/var/log/snort/alerts",
    "/var/log/snort/alert",
    "/var/log/remote_log",
    "/var/log/messages",
    "/usr/local/psa/var/log/maillog",
    "/var/log/maillog",
    "/var/log/secure",
    "/var/log/exim_mainlog",
    "/var/log/plesk-roundcube/errors",
    "/var/log/plesk/panel.log",
    "/usr/local/cpanel/logs/login_log",
    "/var/log/mysqld.log",
    "/var/log/sw-cp-server/error_log",
    "/var/log/asterisk/messages",
};

constexpr const char* kLog = "c_ossec.configAgentLocalFileApplyTemplate";

}  // namespace

std::vector<std::string> configLocalfileExceptions() {
  std::vector<std::string> out;
  const auto& cfg = quv_config::QUVConfig();
  // The two settings work independently, and each is compared exactly: "Yes" or "ALL" would not
  // match.
  if (cfg.Get("VEZEDER_SECURITY_ENABLED") != "yes") out.emplace_back("/usr/share/quv/vezeder/vezeder.log");
  if (cfg.Get("QUV_IGNORE_LOCAL") == "all") out.insert(out.end(), std::begin(kIgnoredLocal), std::end(kIgnoredLocal));
  return out;
}

std::vector<std::string> LocalfileUserExcludes(const std::string& product_dir, bool manager) {
  std::string path = kLocalfileHubExcludes;
  if (!manager) {
    // Trailing slashes are cut so that "/a/b//" and "/a/b" lead to the same file,
    // "/a/b/localfile.excludes".
    std::string dir = product_dir;
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    path = dir + "/localfile.excludes";
  }
  std::vector<std::string> out;
  // Having no excludes file is normal and is not logged. A read that fails part way gives an empty
  // list, not the lines read up to then.
  if (!wu_file::FileExists(path)) return out;
  auto read = core::ReadFileLines(path);
  if (!read.status) {
    ErrorLog(0, fmt::format("c_ossec.LocalfileUserExcludes:error:{}", read.status.error().text()));
    return out;
  }
  std::set<std::string, std::less<>> seen;
  for (const std::string& line : read.lines) {
    auto t = core::TrimSpace(line);
    if (t.empty() || t.starts_with('#')) continue;
    // The set filters out repeats while the vector keeps the order of the file.
    if (seen.emplace(t).second) out.emplace_back(t);
  }
  return out;
}

std::optional<std::string> localfileSuppressPath(const std::string& group, bool manager) {
  std::string name = manager ? "hub" : std::string(core::TrimSpace(group));
  // The name becomes part of a path, so one that could lead out of the directory is refused:
  // "../x" for its slash, ".." by itself. A group name that is blank after trimming gives no path
  // either.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
    return std::nullopt;
  return core::Join({kLocalfileDefaults, "suppressed", name + ".xml"});
}

TConfigLocalFiles loadLocalfiles(const std::string& path) {
  TConfigLocalFiles out;
  if (path.empty() || !wu_file::FileExists(path)) return out;
  if (auto s = c_ossec_typedef::LocalFilesFromFile(out, path); !s) {
    ErrorLog(0, fmt::format("c_ossec.loadLocalfiles:error:{}:{}", path, s.error().text()));
    // A fresh list is returned in place of `out`, so entries loaded before the failure are not
    // passed on.
    return {};
  }
  return out;
}

std::string localfileEntryIdentity(const TConfigLocalFile& entry) { return c_ossec_typedef::localfileIdentity(entry); }

std::vector<std::string> LocalfileSuppressedIdentities(const std::string& group, bool manager) {
  std::vector<std::string> out;
  auto path = localfileSuppressPath(group, manager);
  if (!path) return out;
  std::set<std::string> seen;
  for (const auto& e : loadLocalfiles(*path)) {
    std::string id = localfileEntryIdentity(e);
    // The set takes its own copy of the identity before the string is moved into the result.
    // Entries without an identity are skipped.
    if (!id.empty() && seen.insert(id).second) out.push_back(std::move(id));
  }
  return out;
}

void configAgentLocalFileApplyTemplate(c_ossec_typedef::TAgentConfigs& w, const TAgentGroup& group) {
  const std::string& group_name = group.Name;
  const std::string& path_quv = group.PathQuv;
  std::vector<std::string> excluded = configLocalfileExceptions();
  std::vector<std::string> user = LocalfileUserExcludes(path_quv, false);
  std::vector<std::string> suppressed = LocalfileSuppressedIdentities(group_name, false);
  excluded.insert(excluded.end(), user.begin(), user.end());
  excluded.insert(excluded.end(), suppressed.begin(), suppressed.end());
  // `excluded` holds all three sources and blocks additions; `removal` leaves out the paths from
  // configLocalfileExceptions. An entry that a block already has is therefore not removed merely
  // because its location is on that list.
  std::vector<std::string> removal = user;
  removal.insert(removal.end(), suppressed.begin(), suppressed.end());

  bool changed = false;
  for (auto& block : w.AgentConfig) {
    // The comparison is exact, and a block for another system, or with none named, is left as it
    // is.
    const char* os = block.OS == "Linux" ? "linux" : block.OS == "Windows" ? "windows" : nullptr;
    if (os == nullptr) continue;
    std::string name = fmt::format("template.ossec.agent-{}.localfile.xml", os);
    std::string group_tmpl = path_quv + "/" + name;
    std::string product_tmpl = std::string(kAgentsRoot) + "/" + name;
    // The group's copy is made once and then kept, so edits to it last. If the copying fails, the
    // block is still processed, and the product's template is merged further down.
    if (!wu_file::FileExists(group_tmpl)) {
      if (auto s = wu_file::FileCopy(product_tmpl, group_tmpl, false); !s)
        ErrorLog(0, fmt::format("{}:error:failed to copy template:{}", kLog, s.error().text()));
    }
    std::vector<std::string> added;
    TConfigLocalFiles entries;
    if (auto s = c_ossec_typedef::LocalFilesFromFile(entries, group_tmpl); !s) {
      ErrorLog(0, fmt::format("{}:error:failed to read template:{}", kLog, s.error().text()));
      entries.clear();
    }
    // An entry removed below is not added first: the lists then stay the same from run to run.
    auto merged = c_ossec_typedef::LocalFilesMerge(block.LocalFile, entries, excluded, removal);
    added = merged.entries;
    // If both paths come to the same file, the merge above has already covered it. Otherwise this
    // brings in product entries that the group's copy lacks, for instance ones added after that
    // copy was made.
    if (core::Clean(product_tmpl) != core::Clean(group_tmpl) && wu_file::FileExists(product_tmpl)) {
      TConfigLocalFiles product;
      if (auto s = c_ossec_typedef::LocalFilesFromFile(product, product_tmpl); !s) {
        ErrorLog(0, fmt::format("{}:error:failed to read product template:{}", kLog, s.error().text()));
      } else {
        auto more = c_ossec_typedef::LocalFilesMerge(block.LocalFile, product, excluded, removal);
        added.insert(added.end(), more.entries.begin(), more.entries.end());
      }
    }
    for (const auto& a : added) ErrorLog(0, fmt::format("{}:merged:{}", kLog, a));
    // Follows both merges and takes out entries the block held before they were excluded.
    auto removed = c_ossec_typedef::LocalFilesRemoveByIdentity(block.LocalFile, removal);
    for (const auto& r : removed.entries) ErrorLog(0, fmt::format("{}:excluded:{}", kLog, r));
    // Gathered over all blocks, because the file is written once, after the loop, with everything
    // `w` holds.
    changed = changed || !added.empty() || removed.changed;
  }
  if (!changed) return;
  auto [s, text] = w.ToFile(path_quv + "/agent.conf");
  if (s)
    ErrorLog(0, fmt::format("{}:updated agent.conf:{}", kLog, group_name));
  else
    ErrorLog(0, fmt::format("{}:error:failed to write agent.conf:{}", kLog, s.error().text()));
}

}  // namespace c_ossec
