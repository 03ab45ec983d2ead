// The file-integrity (FIM) policy of one operating system: watched paths with their checks,
// ignored paths, notifications and the global scan settings. JSON, and an older comma-separated
// line form for agents that read that form. Every value is a text kept as read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace documents::fileintegrity {

struct Global {
  std::string Frequency{};
  std::string ScanTime{};
  std::string ScanDay{};
  std::string AutoIgnore{};
  std::string AlertNewFiles{};
  std::string ScanOnStart{};
  std::string SkipNFS{};

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("frequency", &Global::Frequency, OmitEmpty),
                      Field("scan_time", &Global::ScanTime, OmitEmpty),
                      Field("scan_day", &Global::ScanDay, OmitEmpty),
                      Field("auto_ignore", &Global::AutoIgnore, OmitEmpty),
                      Field("alert_new_files", &Global::AlertNewFiles, OmitEmpty),
                      Field("scan_on_start", &Global::ScanOnStart, OmitEmpty),
                      Field("skip_nfs", &Global::SkipNFS, OmitEmpty)};
  }
  bool operator==(const Global&) const = default;
};

// One watched path: the attributes of one directory entry of the agents' syscheck section.
struct Watch {
  std::string Path{};
  std::string PathOriginal{};
  std::string Realtime{};
  std::string WhoData{};
  std::string CheckAll{};
  std::string CheckSum{};
  std::string CheckSha1sum{};
  std::string CheckMd5sum{};
  std::string CheckSha256sum{};
  std::string CheckSize{};
  std::string CheckOwner{};
  std::string CheckGroup{};
  std::string CheckPerm{};
  std::string CheckAttrs{};
  std::string CheckMtime{};
  std::string CheckInode{};
  std::string Restrict{};
  std::string Tags{};
  std::string RecursionLevel{};
  std::string FollowSymbolicLink{};
  std::string ReportChanges{};
  std::string Arch{};
  std::string DiffSizeLimit{};

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("path", &Watch::Path),
                      Field("path_original", &Watch::PathOriginal, OmitEmpty),
                      Field("realtime", &Watch::Realtime),
                      Field("who_data", &Watch::WhoData),
                      Field("check_all", &Watch::CheckAll),
                      Field("check_sum", &Watch::CheckSum),
                      Field("check_sha1sum", &Watch::CheckSha1sum),
                      Field("check_md5sum", &Watch::CheckMd5sum),
                      Field("check_sha256sum", &Watch::CheckSha256sum),
                      Field("check_size", &Watch::CheckSize),
                      Field("check_owner", &Watch::CheckOwner),
                      Field("check_group", &Watch::CheckGroup),
                      Field("check_perm", &Watch::CheckPerm),
                      Field("check_attrs", &Watch::CheckAttrs),
                      Field("check_mtime", &Watch::CheckMtime),
                      Field("check_inode", &Watch::CheckInode),
                      Field("restrict", &Watch::Restrict),
                      Field("tags", &Watch::Tags),
                      Field("recursion_level", &Watch::RecursionLevel),
                      Field("follow_symbolic_link", &Watch::FollowSymbolicLink),
                      Field("report_changes", &Watch::ReportChanges),
                      Field("arch", &Watch::Arch),
                      Field("diff_size_limit", &Watch::DiffSizeLimit)};
  }
  bool operator==(const Watch&) const = default;

  // Whether this stored entry stands for the other on a Windows document: paths compared with
  // backslashes as slashes, unless either is a registry path (then the plain rules of Ignore).
  bool IsEqualWindows(const Watch& other) const;
};

struct Ignore {
  std::string Path{};
  std::string PathOriginal{};
  std::string Type{};  // "sregex" marks a pattern

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("path", &Ignore::Path),
                      Field("path_original", &Ignore::PathOriginal, OmitEmpty),
                      Field("type", &Ignore::Type)};
  }
  bool operator==(const Ignore&) const = default;

  // Whether this stored entry stands for the given path: equal, equal to its quoted form without
  // the quotes, or equal to its quoted form with backslashes as slashes. Type and original path
  // take no part.
  bool IsEqual(std::string_view path, std::string_view path_original, std::string_view type) const;
  // On a Windows document: IsEqual when either type is "sregex" or either path a registry path,
  // else the paths compared with backslashes as slashes.
  bool IsEqualWindows(std::string_view path, std::string_view path_original,
                      std::string_view type) const;
};

struct Notify {
  std::string Path{};
  std::string PathOriginal{};
  std::string Level{};
  std::string Email{};

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("path", &Notify::Path),
                      Field("path_original", &Notify::PathOriginal, OmitEmpty),
                      Field("level", &Notify::Level), Field("email", &Notify::Email)};
  }
  bool operator==(const Notify&) const = default;
};

struct Index {
  int index = -1;
  bool found = false;
};

struct FIM {
  std::string OS{};
  fileintegrity::Global Global{};
  std::optional<std::vector<fileintegrity::Watch>> Watch{};    // absent: null
  std::optional<std::vector<fileintegrity::Ignore>> Ignore{};
  std::optional<std::vector<fileintegrity::Notify>> Notify{};

  static constexpr auto JsonFields();

  // The document is for Windows: its os is "windows" without regard to case.
  bool IsWindows() const;

  Index WatchContains(const fileintegrity::Watch& watch) const;
  Index IgnoreContains(std::string_view path, std::string_view path_original,
                       std::string_view type) const;
  // Each appends the entry as given and sorts its list by path, unless an equal entry is there
  // (then false).
  bool WatchAdd(const fileintegrity::Watch& watch);
  bool IgnoreAdd(std::string_view path, std::string_view path_original, std::string_view type);
  bool NotifyAdd(std::string_view path, std::string_view path_original, std::string_view level,
                 std::string_view email);
  // Removes the first entry that stands for the given one.
  bool IgnoreRemove(std::string_view path, std::string_view path_original, std::string_view type);

  // A Windows document only: backslashes become slashes in watch and notify paths that are no
  // registry paths, and in ignore paths that are neither patterns nor registry paths.
  void NormalizePaths();
  // Every non-empty list rebuilt through its add operation: repeats dropped (the first kept),
  // sorted by path.
  void Sanitize();

  // The JSON indented by four blanks, mode 644 for a new file.
  core::Status Write(const std::string& path) const;
  // The line form, mode 644 for a new file.
  core::Status WriteV5(const std::string& path) const;
  // The line form. Values are written as they stand, except that an entry with a control byte
  // in a written field is left out and such a global value is written empty.
  std::string V5Text() const;
};

constexpr auto FIM::JsonFields() {
  using namespace core::json::fields;
  return std::tuple{Field("os", &FIM::OS), Field("global", &FIM::Global),
                    Field("watch", &FIM::Watch), Field("ignore", &FIM::Ignore),
                    Field("notify", &FIM::Notify)};
}

// A registry path: trimmed, at least 4 characters, beginning with "HKEY" in any case.
bool IsRegistryPath(std::string_view text);

// The document read from the file, not normalised; the read or decode error and no document.
core::Result<FIM> New(const std::string& path);

struct FromFirst {
  FIM Document{};
  std::string Path{};
};
// The first candidate that New reads, with its path; "no candidate found" when none reads.
core::Result<FromFirst> NewFromFirst(const std::vector<std::string>& paths);

}  // namespace documents::fileintegrity
