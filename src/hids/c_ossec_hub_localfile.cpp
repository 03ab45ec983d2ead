/*
 * Merges the shipped list of log sources into a live copy on disk, then the live copy into the
 * configuration's own list, and drops excluded entries from both. scanHubLocalFile drives it: it
 * creates the live copy if there is none, judges who could have changed it, loads both lists,
 * saves the live one if its merge changed it, and then merges into run.config.LocalFile. That last
 * list is not written to disk here; changes_made tells the run about it. A failed copy, load or
 * save ends the scan before the configuration list is touched, while a failed trust check only
 * narrows what may enter it.
 */
#include "hids/c_ossec_hub_localfile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "core/error.h"
#include "core/wu_file.h"
#include "core/xml_patch.h"
#include "hids/c_ossec_localfile_templates.h"

namespace c_ossec {

using c_ossec_typedef::TConfigLocalFile;
using c_ossec_typedef::TConfigLocalFiles;

namespace {

constexpr const char* kLog = "c_ossec.scanHubLocalFile";

// This scan's lines go to the component's common log writer; as that has no file, failures and
// refusals also reach the error callback.
void Info(const TScanRun& run, std::string_view text) {
  if (run.env && run.env->CommonLog) run.env->CommonLog(text);
}
void Failure(const TScanRun& run, std::string_view text) {
  Info(run, text);
  run.Error(text);
}

// Prefix of a refusal. An entry without a command still gets the comma, as in
// "/var/log/messages,".
std::string EntryText(const TConfigLocalFile& e) { return fmt::format("{},{}", e.Location, e.Command); }

// Each directory from "/" down to `dir` (absolute) must be root's alone.
core::Status RootOnlyDirectories(const std::string& dir) {
  std::vector<std::string> prefixes(1, std::string(1, '/'));
  // The search starts at 1 to pass the leading slash, which is already in the list. "/var/quv/etc"
  // gives "/", "/var", "/var/quv" and, after the loop, the full path; "/" gives just itself.
  for (std::size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1))
    prefixes.push_back(dir.substr(0, at));
  if (dir.size() > 1) prefixes.push_back(dir);
  for (const std::string& d : prefixes) {
    struct stat st {};
    // stat follows links, unlike the lstat used on the file itself, so a component that is a link
    // is judged by the directory it leads to.
    if (::stat(d.c_str(), &st) != 0) return core::Fail("examine directory {}: {}", d, core::ErrnoText(errno));
    if (!S_ISDIR(st.st_mode)) return core::Fail("{}: not a directory", d);
    if (st.st_uid != 0) return core::Fail("directory {}: owned by uid {}", d, st.st_uid);
    // The sticky bit makes no difference: 1777 is refused just as 0777 is.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return core::Fail("directory {}: writable by group or others", d);
  }
  return {};
}

// The live template's first copy: the shipped bytes and permission bits.
core::Status CopyShipped(TScanRun& run, const std::string& live_path) {
  auto bytes = wu_file::FileReadBytes(kHubLocalfileShipped);
  if (!bytes) return std::unexpected(bytes.error());
  struct stat st {};
  // If the shipped file's mode cannot be had, the copy falls back to owner-only access.
  const mode_t mode = ::stat(kHubLocalfileShipped, &st) == 0 ? (st.st_mode & 0777) : 0600;
  if (auto w = WriteSideFile(run, live_path, *bytes, mode, SideFile::kPlain); !w) return std::unexpected(w.error());
  return {};
}

core::Status WriteLive(TScanRun& run, const std::string& live_path, const TConfigLocalFiles& live) {
  // Rendering comes first, so a list that cannot be rendered leaves the file on disk as it was.
  auto bytes = c_ossec_typedef::LocalFilesRender(live);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto w = WriteSideFile(run, live_path, *bytes, 0600, SideFile::kPlain); !w) return std::unexpected(w.error());
  return {};
}

// The excluded entries out of a list: by location, then by identity.
c_ossec_typedef::TLocalFileChange RemoveExcluded(TConfigLocalFiles& list, const THubExclusions& ex) {
  // The second pass works on what the first one left, so an entry that matches both ways is
  // reported once.
  auto out = c_ossec_typedef::LocalFilesRemoveByLocation(list, ex.locations);
  auto by_identity = c_ossec_typedef::LocalFilesRemoveByIdentity(list, ex.identities);
  out.changed = out.changed || by_identity.changed;
  out.entries.insert(out.entries.end(), by_identity.entries.begin(), by_identity.entries.end());
  return out;
}

}  // namespace

THubExclusions HubExclusions() {
  THubExclusions ex;
  // The first argument plays no part here: with `true`, both lookups use the hub's own paths.
  ex.identities = LocalfileUserExcludes("", true);
  std::vector<std::string> suppressed = LocalfileSuppressedIdentities("", true);
  ex.identities.insert(ex.identities.end(), suppressed.begin(), suppressed.end());
  ex.locations = configLocalfileExceptions();
  // Must follow the joining of both identity lists. Identities double as locations, so a line of
  // the excludes file takes effect whether it holds an identity or a bare location.
  ex.locations.insert(ex.locations.end(), ex.identities.begin(), ex.identities.end());
  return ex;
}

core::Status LiveTemplateTrusted(const std::string& path) {
  struct stat st {};
  // lstat sees a link as a link, which the next test then refuses, instead of reporting on its
  // target.
  if (::lstat(path.c_str(), &st) != 0) return core::Fail("examine {}: {}", path, core::ErrnoText(errno));
  if (!S_ISREG(st.st_mode)) return core::Fail("{}: not a regular file", path);
  if (st.st_uid != 0) return core::Fail("{}: owned by uid {}", path, st.st_uid);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return core::Fail("{}: writable by group or others", path);
  const std::size_t slash = path.rfind('/');
  if (path.empty() || path.front() != '/' || slash == std::string::npos)
    return core::Fail("{}: not an absolute path", path);
  // "/a.xml" has its last slash at 0 and so the directory "/"; "/var/x.xml" gives "/var".
  const std::string dir = slash == 0 ? std::string("/") : path.substr(0, slash);
  // As written, so that no link on the way can be changed by another user, and as resolved, so
  // that the directories the links lead to cannot either.
  if (auto s = RootOnlyDirectories(dir); !s) return s;
  // Given a null buffer, realpath allocates the result with malloc, so it has to be released with
  // free.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(dir.c_str(), nullptr), &std::free);
  if (!real) return core::Fail("resolve {}: {}", dir, core::ErrnoText(errno));
  return RootOnlyDirectories(real.get());
}

THubTemplateMerge HubTemplateMerge(TConfigLocalFiles& live, const TConfigLocalFiles& shipped, const THubExclusions& ex) {
  THubTemplateMerge out;
  // The merge gets the exclusions as well, otherwise an excluded shipped entry would be added and
  // removed again, and reported as a change, on each run. The removal after it is for entries the
  // live list already held when they became excluded.
  out.added = c_ossec_typedef::LocalFilesMerge(live, shipped, ex.locations, ex.identities);
  out.removed = RemoveExcluded(live, ex);
  return out;
}

THubConfigMerge HubConfigMerge(TConfigLocalFiles& record, const TConfigLocalFiles& live, const TConfigLocalFiles& shipped,
                               const THubExclusions& ex, const core::Status& trust) {
  THubConfigMerge out;
  // What a merge would add, each then weighed on its own.
  TConfigLocalFiles trial = record;
  // Relies on the merge appending: whatever sits at or after this index is new. With 5 entries in
  // the record and 2 to add, indexes 5 and 6 are weighed; entries the record already held are not.
  const std::size_t before = trial.size();
  c_ossec_typedef::LocalFilesMerge(trial, live, ex.locations, ex.identities);
  std::vector<TConfigLocalFile> accepted;
  for (std::size_t i = before; i < trial.size(); ++i) {
    const TConfigLocalFile& e = trial[i];
    // Applies to trusted templates too, and to entries with or without a command.
    if (auto s = core::xml_patch::CheckValues(c_ossec_typedef::ConfigPatchOptions(), "localfile", e); !s) {
      out.refused.push_back(fmt::format("{}:{}", EntryText(e), s.error().text()));
      continue;
    }
    // Even when the live template is not trusted, a command passes if the shipped list has an
    // equal entry. Entries without a command do not depend on trust.
    if (!e.Command.empty() && !trust &&
        std::find(shipped.begin(), shipped.end(), e) == shipped.end()) {
      out.refused.push_back(fmt::format("{}:command from an untrusted template: {}", EntryText(e), trust.error().text()));
      continue;
    }
    accepted.push_back(e);
  }
  // The merge is repeated on the record itself, now with the accepted entries alone; the trial
  // copy is thrown away, so no refused entry gets in through it.
  out.added = c_ossec_typedef::LocalFilesMerge(record, accepted, ex.locations, ex.identities);
  out.removed = RemoveExcluded(record, ex);
  return out;
}

void scanHubLocalFile(TScanRun& run) {
  const std::string live_path = kHubLocalfileLive;
  if (!wu_file::FileExists(live_path)) {
    if (auto s = CopyShipped(run, live_path); !s) {
      Failure(run, fmt::format("{}:error:{}", kLog, s.error().text()));
      return;
    }
  }
  // Judged before the read: a file and directories only root can change stay as judged.
  const core::Status trusted = LiveTemplateTrusted(live_path);
  TConfigLocalFiles live;
  if (auto s = c_ossec_typedef::LocalFilesFromFile(live, live_path); !s) {
    // Half a template must not drive removals or additions in ossec.conf.
    Failure(run, fmt::format("{}:error:failed to load live template:{}", kLog, s.error().text()));
    return;
  }
  TConfigLocalFiles shipped;
  if (auto s = c_ossec_typedef::LocalFilesFromFile(shipped, kHubLocalfileShipped); !s) {
    Failure(run, fmt::format("{}:error:failed to load current template:{}", kLog, s.error().text()));
    return;
  }
  const THubExclusions ex = HubExclusions();

  // From here `live` also holds the new shipped entries, so the second merge can carry them into
  // the configuration in the same run.
  THubTemplateMerge tmpl = HubTemplateMerge(live, shipped, ex);
  for (const auto& e : tmpl.added.entries) Info(run, fmt::format("{}:template:added:{}", kLog, e));
  for (const auto& e : tmpl.removed.entries) Info(run, fmt::format("{}:template:removed:{}", kLog, e));
  if (tmpl.Changed()) {
    // Saved before the configuration is touched: if the write fails, the configuration does not
    // take entries from a list that never reached the disk.
    if (auto s = WriteLive(run, live_path, live); !s) {
      Failure(run, fmt::format("{}:error:template:failed to write changes:{}", kLog, s.error().text()));
      return;
    }
    Info(run, "c_ossec.scanHubLocalfile:template saved");
  }

  THubConfigMerge conf = HubConfigMerge(run.config.LocalFile, live, shipped, ex, trusted);
  for (const auto& e : conf.refused) Failure(run, fmt::format("{}:refused:{}", kLog, e));
  for (const auto& e : conf.added.entries) Info(run, fmt::format("{}:added:{}", kLog, e));
  for (const auto& e : conf.removed.entries) Info(run, fmt::format("{}:removed:{}", kLog, e));
  // Refusals alone do not count as a change. The flag is only ever set here, so a change noted
  // earlier in the run stands.
  if (conf.Changed()) run.changes_made = true;
}

}  // namespace c_ossec
