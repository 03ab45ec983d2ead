/*
 * Reads and writes texts of KEY_VERSION=version lines and judges whether the versions on this host
 * are up to date. Update loads the published list into Remote and the version file into LocalFile,
 * builds Local from the caller's values and the file, then lets SetCurrent derive the flags by
 * comparing with Remote. Operations that take the shared mutex must not call each other, as it is
 * not recursive. NewVersions runs this sequence and then repairs a damaged file from the result.
 */
#include "sysinfo/versions.h"

#include <algorithm>
#include <cstdint>
#include <tuple>

#include <fmt/format.h>

#include "core/encoding.h"
#include "core/exec.h"
#include "core/files.h"
#include "core/lines.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/wu_http.h"

namespace sysinfo {
namespace {

constexpr std::int64_t kTimeoutSeconds = 10;
constexpr std::string_view kUserAgent = "Morvane Updater Modified (6.0)";
constexpr std::string_view kPublishedListPath = "/channels/rules/VERSION6";

// One pass from left to right, so text joined by a removal is not searched again. `what` must not
// be empty: it would be found at 0 each time and the loop would not end.
std::string RemoveAll(std::string_view text, std::string_view what) {
  std::string out;
  out.reserve(text.size());
  while (true) {
    std::size_t at = text.find(what);
    if (at == std::string_view::npos) break;
    out.append(text.substr(0, at));
    text.remove_prefix(at + what.size());
  }
  out.append(text);
  return out;
}

// Every accepted line of a reader into `into` as (version, is_current).
void ReadInto(core::LineReader& reader, VersionMap& into, bool is_current) {
  while (auto line = reader.Next()) {
    if (auto entry = ParseVersionLine(*line)) {
      into[entry->first] = Version{std::move(entry->second), is_current};
    }
  }
}

std::int64_t NumberOrZero(std::string_view text) {
  auto n = core::ParseInt64(text);
  return n ? *n : 0;
}

using VersionTuple = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;

// "6.2.1-35-el7" is cut into "6.2.1" and "35-el7"; the second cut keeps "35", giving (6, 2, 1,
// 35).
VersionTuple SplitVersion(std::string_view text) {
  auto [numbers, rest, has_release] = core::Cut(text, "-");
  std::string_view release = has_release ? core::Cut(rest, "-").before : std::string_view{};
  std::array<std::int64_t, 3> parts = {0, 0, 0};
  std::string_view left = numbers;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto [part, after, more] = core::Cut(left, ".");
    parts[i] = NumberOrZero(part);
    // Without a further dot the parts left keep their initial 0, so "6.1" becomes (6, 1, 0).
    if (!more) break;
    left = after;
  }
  return {parts[0], parts[1], parts[2], NumberOrZero(release)};
}

}  // namespace

bool Versions::Compare(std::string_view a, std::string_view b) {
  // Needed because the comparison below is strict: equal texts give equal tuples, which would
  // count as not newer.
  if (a == b) return true;
  // Tuples compare from the left, so "6.1.0-1" beats "6.0.9-7" on the minor part and the release
  // is not reached.
  return SplitVersion(b) > SplitVersion(a);
}

std::optional<std::pair<std::string, std::string>> ParseVersionLine(std::string_view line) {
  line = core::TrimSpace(line);
  if (std::count(line.begin(), line.end(), '=') != 1) return std::nullopt;
  auto [key, version, found] = core::Cut(line, "=");
  // Both parts are copied into strings, so the pair outlives the line it was cut from.
  // "QUV_TESTING_VERSION=6.1" gives ("QUV_TESTING", "6.1").
  return std::pair{RemoveAll(key, "_VERSION"), std::string(version)};
}

std::vector<std::pair<std::string, std::string>> ParseVersionText(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  core::LineReader reader(text);
  while (auto line = reader.Next()) {
    if (auto entry = ParseVersionLine(*line)) out.push_back(std::move(*entry));
  }
  return out;
}

std::string FormatVersionFile(const VersionMap& local) {
  std::string out;
  for (std::string_view key : kVersionKeys) {
    if (!out.empty()) out += '\n';
    auto it = local.find(std::string(key));
    // Only a missing entry becomes "0"; an entry with an empty version leaves nothing after the
    // "=".
    out += fmt::format("{}_VERSION={}", key, it == local.end() ? "0" : it->second.Version);
  }
  return out;
}

Versions::Versions(std::string version_file) : file_(std::move(version_file)) {}

void Versions::Update(const config::Config& settings,
                      const std::map<std::string, std::string>& initial) {
  UpdateRemote(settings);
  UpdateLocalFile();
  // Entries start as not current; SetCurrent settles the flag at the end, once Remote and Local
  // are both filled.
  for (const auto& [key, version] : initial) Local[key] = Version{version, false};
  // Runs after the loop above, so for these keys the file's version replaces one given in
  // `initial`.
  for (std::string_view key : kFileVersionKeys) {
    auto it = LocalFile.find(std::string(key));
    Local[std::string(key)] = Version{it == LocalFile.end() ? "0" : it->second.Version, false};
  }
  SetCurrent();
}

void Versions::UpdateRemote(const config::Config& settings) {
  std::lock_guard lock(mu_);
  std::string proxy = settings.GetVal("HTTP_PROXY");
  wu_http::THTTPClient client;
  if (!proxy.empty()) {
    auto made = wu_http::NewProxy(kTimeoutSeconds, kTimeoutSeconds, proxy,
                                  settings.GetVal("HTTP_PROXY_USERNAME"),
                                  settings.GetVal("HTTP_PROXY_PASSWORD"),
                                  settings.GetVal("HTTP_PROXY_PORT"));
    // A proxy that cannot be set up ends the update; there is no fall-back to a direct connection.
    if (!made) return;
    client = std::move(*made);
  } else {
    client = wu_http::New(kTimeoutSeconds, kTimeoutSeconds);
  }
  client.UserAgentSet(kUserAgent);
  wu_http::PostResult answer =
      client.Post(fmt::format("https://{}{}", core::paths::kUpdateServerHost, kPublishedListPath),
                  core::FormFields{});
  // A body cut short is no list to trust, whatever the status said.
  if (answer.Err || answer.Status != 200) return;
  core::LineReader reader(answer.Body);
  ReadInto(reader, Remote, true);
}

void Versions::UpdateLocalFile() {
  std::lock_guard lock(mu_);
  auto reader = core::LineReader::Open(file_);
  if (!reader) return;
  ReadInto(*reader, LocalFile, false);
}

void Versions::SetCurrent() {
  std::lock_guard lock(mu_);
  for (const auto& [key, remote] : Remote) {
    for (VersionMap* map : {&Local, &LocalFile}) {
      auto it = map->find(key);
      // The published version goes first: Compare("6.2.0-1", "6.1.0-3") is false, so the host's
      // older entry is marked not current.
      if (it != map->end()) it->second.IsCurrent = Compare(remote.Version, it->second.Version);
    }
  }
}

std::optional<Version> Versions::GetLocal(std::string_view key) const {
  std::lock_guard lock(mu_);
  auto it = Local.find(std::string(key));
  if (it == Local.end()) return std::nullopt;
  return it->second;
}

void Versions::Set(std::string_view map_name, std::string_view key, std::string_view version,
                   bool is_current) {
  VersionMap* map = map_name == "local"       ? &Local
                    : map_name == "remote"    ? &Remote
                    : map_name == "localfile" ? &LocalFile
                                              : nullptr;
  if (map == nullptr) return;
  (*map)[std::string(key)] = Version{std::string(version), is_current};
}

void Versions::ForceRemote() {
  std::lock_guard lock(mu_);
  for (auto& [key, local] : Local) {
    // "0" is not empty and stays. An empty version can come from a line such as "CLAMAV_VERSION=".
    if (!local.Version.empty()) continue;
    auto remote = Remote.find(key);
    if (remote != Remote.end()) local.Version = remote->second.Version;
  }
}

core::Status Versions::WriteLocal() {
  std::lock_guard lock(mu_);
  return core::SafeWriteFile(file_, FormatVersionFile(Local), 0644);
}

VersionMap Versions::GetZIBFiltered(std::string_view which) const {
  std::lock_guard lock(mu_);
  bool testing = which == "testing";
  const VersionMap& source = (which == "remote" || testing) ? Remote : Local;
  VersionMap out;
  for (std::string_view key : kVersionKeys) {
    auto it = source.find(std::string(key));
    Version entry = it == source.end() ? Version{"0", false} : it->second;
    // Relies on kVersionKeys listing each plain key before its testing twin: "QUV" is stored
    // first, then "QUV_TESTING" overwrites it under "QUV", even when that entry is only the
    // default "0".
    out[testing ? RemoveAll(key, "_TESTING") : std::string(key)] = std::move(entry);
  }
  return out;
}

std::shared_ptr<Versions> NewVersions(const config::Config& settings,
                                      const std::map<std::string, std::string>& initial,
                                      std::string version_file) {
  auto versions = std::make_shared<Versions>(std::move(version_file));
  versions->Update(settings, initial);
  // A file that holds the text "bool" is damaged: it is rewritten, the published versions filling
  // the empty entries. A grep that could not be started found nothing.
  exec::CmdResult found = exec::Exec({{"grep", "bool", versions->FilePath()}});
  if (found.ExitCode == 0 && !found.Err) {
    // Must precede the write, which formats Local as it stands; an empty version would otherwise
    // be written out again.
    versions->ForceRemote();
    (void)versions->WriteLocal();
  }
  return versions;
}

}  // namespace sysinfo
