// The version registry: for each updatable component of the product, the version installed on the
// host, the version the local version file records and the version the vendor publishes, and
// whether the installed one is current.
//
// The version file (also the form of the vendor's published list):
// - As read: line by line, each line with white space at both ends removed; a line must hold
//   exactly one "=", else it is skipped; the key is the text before it with every "_VERSION"
//   removed, the version the text after it, unchanged. Any order, any keys; a later line for a
//   key wins. A line of 64 KiB or more ends the reading; the lines before it count.
// - As written: exactly the 25 keys of VersionKeys(), in that order, one "KEY_VERSION=version"
//   line each, the version from Local or "0" when Local has no entry for the key; lines joined
//   by one line feed, none after the last.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/config.h"
#include "core/error.h"
#include "core/json.h"
#include "sysinfo/paths.h"

namespace sysinfo {

struct Version {
  std::string Version;
  bool IsCurrent = false;

  bool operator==(const sysinfo::Version&) const = default;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    using T = sysinfo::Version;
    return std::tuple{Field("version_number", &T::Version), Field("is_current", &T::IsCurrent)};
  }
};

// Version key -> entry.
using VersionMap = std::map<std::string, Version>;

// The keys the version file and the listings know, in the file's order.
inline constexpr std::array<std::string_view, 25> kVersionKeys = {
    "QUV",                "QUV_TESTING",
    "QUVWEB",             "QUVWEB_TESTING",
    "ZIB",                "ZIB_TESTING",
    "APPINV",             "APPINV_TESTING",
    "CLAMAV",             "CLAMAV_TESTING",
    "GEOMAP",             "GEOMAP_TESTING",
    "MODSEC",             "MODSEC_TESTING",
    "NGINX_MODSEC",       "NGINX_MODSEC_TESTING",
    "OSSEC",              "OSSEC_TESTING",
    "VULNERABILITY_FEED", "VULNERABILITY_FEED_TESTING",
    "QUV_VULNSCANNER",    "QUV_VULNSCANNER_TESTING",
    "WAF_DELAYED",
    "GRSEC",
    "KERNEL"};

// The keys whose local version comes from the version file at each build ("0" when it has none).
inline constexpr std::array<std::string_view, 7> kFileVersionKeys = {
    "APPINV", "CLAMAV", "GEOMAP", "MODSEC", "OSSEC", "VULNERABILITY_FEED", "WAF_DELAYED"};

// --- The version file's form, on texts ---

// One line by the reader's rules: (key, version), or nothing for a skipped line.
std::optional<std::pair<std::string, std::string>> ParseVersionLine(std::string_view line);

// Every accepted line of a text, in order (an over-long line ends the list).
std::vector<std::pair<std::string, std::string>> ParseVersionText(std::string_view text);

// The file's whole content from a local map.
std::string FormatVersionFile(const VersionMap& local);

// --- The registry ---

// The maps are public for callers to read. Every operation but Set, Compare and Update holds the
// registry's mutex while it runs; Update takes it only inside the operations it calls. So a caller
// that holds Lock() may call only Set and Compare.
class Versions {
 public:
  // A registry with empty maps that works on the version file at `version_file`.
  explicit Versions(std::string version_file = paths::kVersionFile);

  VersionMap Local;      // what the system believes is installed
  VersionMap LocalFile;  // as the version file records it
  VersionMap Remote;     // as the vendor publishes it

  // UpdateRemote, UpdateLocalFile; then Local[key] = (version, not current) for every entry of
  // `initial`, and for each key of kFileVersionKeys the file's version, else "0"; then
  // SetCurrent.
  void Update(const config::Config& settings, const std::map<std::string, std::string>& initial);

  // POSTs an empty form to the update server's published list, over HTTPS with verification on,
  // 10-second time-outs, through the proxy of the settings HTTP_PROXY, HTTP_PROXY_USERNAME,
  // HTTP_PROXY_PASSWORD and HTTP_PROXY_PORT when HTTP_PROXY is set. Each accepted line of a 200
  // answer sets Remote[key] = (version, current); Remote is not emptied first. Any failure
  // (proxy address, transport, status) leaves Remote as it was and is neither logged nor shown.
  void UpdateRemote(const config::Config& settings);

  // Each accepted line of the version file sets LocalFile[key] = (version, not current);
  // LocalFile is not emptied first. A file that cannot be opened changes nothing.
  void UpdateLocalFile();

  // For every key of Remote: the IsCurrent of its Local and LocalFile entries, where present,
  // becomes Compare(remote version, entry's version). Other entries keep their flag.
  void SetCurrent();

  // The local entry of a key, or nothing.
  std::optional<Version> GetLocal(std::string_view key) const;

  // Stores the entry into the map named "local", "remote" or "localfile"; any other name does
  // nothing.
  void Set(std::string_view map_name, std::string_view key, std::string_view version,
           bool is_current);

  // Every local entry with an empty version takes its key's remote version, when there is one,
  // and keeps its own flag.
  void ForceRemote();

  // Writes the version file from Local through the safe write: a new file gets mode 0644, an
  // existing one keeps its mode. The maps are unchanged either way.
  core::Status WriteLocal();

  // The 25 keys' entries from Remote ("remote", "testing") or Local (any other text); a key the
  // source lacks gives ("0", not current). For "testing" every key is stored with "_TESTING"
  // removed, so each testing entry replaces its plain twin's (14 keys).
  VersionMap GetZIBFiltered(std::string_view which) const;

  // True when the texts are equal or `b` is numerically newer than `a`: each text is cut at "-";
  // the first part, split at ".", gives major, minor and patch (missing parts 0, parts beyond
  // the third ignored), the second part the release (none: 0); every part that is no decimal
  // integer counts 0. Different texts with equal numbers give false ("6.1" against "6.1.0").
  // The updater passes the published version as `a` and the local one as `b`: true is current.
  static bool Compare(std::string_view a, std::string_view b);

  // The registry's mutex, for callers that read the maps while another thread may update them.
  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }

  const std::string& FilePath() const { return file_; }

 private:
  std::string file_;
  mutable std::mutex mu_;
};

// Builds a registry with Update(settings, initial). Then a version file that holds the text
// "bool" anywhere (as `grep` finds it) counts as damaged: ForceRemote and WriteLocal (whose
// error is ignored) repair it. Never fails.
std::shared_ptr<Versions> NewVersions(const config::Config& settings,
                                      const std::map<std::string, std::string>& initial,
                                      std::string version_file = paths::kVersionFile);

}  // namespace sysinfo
