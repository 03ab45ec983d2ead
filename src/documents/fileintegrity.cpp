/*
 * Keeps the lists of a file-integrity policy free of repeats and sorted by path, and turns the
 * policy into its JSON and line forms. The add operations, the removal and Sanitize rest on
 * comparing a stored entry with a given one, and a Windows document compares more loosely because
 * its paths may use either slash. New reads a document as it stands; a caller that wants settled
 * paths and lists runs NormalizePaths and then Sanitize on it. The lists may be absent, which is
 * kept apart from empty.
 */
#include "documents/fileintegrity.h"

#include <algorithm>

#include "core/files.h"
#include "core/text.h"
#include "documents/document.h"

namespace documents::fileintegrity {

namespace {

// Works on a copy, so comparing paths does not change the stored text: C:\a\b becomes C:/a/b.
std::string Slashed(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The plain rules: the stored path against the given one and its quoted forms.
bool PlainEqual(std::string_view stored, std::string_view given) {
  if (stored == given) return true;
  const std::string quoted = core::Quote(given);
  // Drops the first and last character, the quotes, and compares what is between them. The quoted
  // text is held in a named string so that this view stays valid.
  if (stored == std::string_view(quoted).substr(1, quoted.size() - 2)) return true;
  // The quotes stay on in this last form.
  return stored == Slashed(quoted);
}

// The sort is stable, so entries with the same path, such as two notifications with different
// levels, stay in the order they were added. Paths are ordered by plain string comparison, with
// case.
template <class T>
void SortByPath(std::vector<T>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const T& a, const T& b) { return a.Path < b.Path; });
}

// Adds one comma-separated line. The fields are checked before anything is written, so a refused
// entry leaves no partial line. Kind "ignore" with "/tmp" and an empty type gives "ignore,/tmp,";
// the empty field keeps its place.
void Append(std::string& out, std::string_view kind, std::initializer_list<const std::string*> fields) {
  for (const std::string* f : fields)
    if (HasControlByte(*f)) return;
  out += kind;
  for (const std::string* f : fields) {
    out += ',';
    out += *f;
  }
  out += '\n';
}

}  // namespace

bool IsRegistryPath(std::string_view text) {
  std::string_view t = core::TrimSpace(text);
  // Only the first four bytes are compared, so "hkey_local_machine" counts and "HKE" is too short.
  return t.size() >= 4 && EqualFold(t.substr(0, 4), "HKEY");
}

bool Ignore::IsEqual(std::string_view path, std::string_view, std::string_view) const {
  return PlainEqual(Path, path);
}

bool Ignore::IsEqualWindows(std::string_view path, std::string_view path_original,
                            std::string_view type) const {
  // In a pattern a backslash can be an escape, and in a registry path it is the separator, so
  // neither may be compared as if it were a slash.
  if (Type == "sregex" || type == "sregex" || IsRegistryPath(Path) || IsRegistryPath(path))
    return IsEqual(path, path_original, type);
  return Slashed(Path) == Slashed(path);
}

bool Watch::IsEqualWindows(const Watch& other) const {
  // One registry path on either side is enough to leave the slash comparison and use the plain
  // rules.
  if (!IsRegistryPath(Path) && !IsRegistryPath(other.Path))
    return Slashed(Path) == Slashed(other.Path);
  return PlainEqual(Path, other.Path);
}

bool FIM::IsWindows() const { return EqualFold(OS, "windows"); }

// The parameter type is qualified because the member Watch hides the type of that name inside FIM.
// An absent list gives index -1 and not found.
Index FIM::WatchContains(const fileintegrity::Watch& watch) const {
  if (!Watch) return {};
  const bool windows = IsWindows();
  for (std::size_t i = 0; i < Watch->size(); ++i) {
    const auto& stored = (*Watch)[i];
    // Outside Windows only the identical path matches; the quoted forms that IgnoreContains
    // accepts are not tried here.
    if ((windows && stored.IsEqualWindows(watch)) || stored.Path == watch.Path)
      return {static_cast<int>(i), true};
  }
  return {};
}

Index FIM::IgnoreContains(std::string_view path, std::string_view path_original,
                          std::string_view type) const {
  if (!Ignore) return {};
  const bool windows = IsWindows();
  for (std::size_t i = 0; i < Ignore->size(); ++i) {
    const auto& stored = (*Ignore)[i];
    // On Windows both comparisons are tried, so a path also matches through its quoted forms.
    // Outside Windows the type has no say: "/tmp" stored as a plain entry also stands for "/tmp"
    // given as a pattern.
    if ((windows && stored.IsEqualWindows(path, path_original, type)) ||
        stored.IsEqual(path, path_original, type))
      return {static_cast<int>(i), true};
  }
  return {};
}

// The sort may move entries, so an index from an earlier WatchContains no longer holds after a
// successful add.
bool FIM::WatchAdd(const fileintegrity::Watch& watch) {
  if (WatchContains(watch).found) return false;
  if (!Watch) Watch.emplace();
  Watch->push_back(watch);
  SortByPath(*Watch);
  return true;
}

bool FIM::IgnoreAdd(std::string_view path, std::string_view path_original, std::string_view type) {
  if (IgnoreContains(path, path_original, type).found) return false;
  if (!Ignore) Ignore.emplace();
  Ignore->push_back({std::string(path), std::string(path_original), std::string(type)});
  SortByPath(*Ignore);
  return true;
}

bool FIM::NotifyAdd(std::string_view path, std::string_view path_original, std::string_view level,
                    std::string_view email) {
  if (Notify) {
    // Path, level and email must all be identical, and the original path is not compared. Slashes
    // are not evened out even on Windows, so C:\a and C:/a are two entries here.
    for (const auto& n : *Notify)
      if (n.Path == path && n.Level == level && n.Email == email) return false;
  } else {
    Notify.emplace();
  }
  Notify->push_back({std::string(path), std::string(path_original), std::string(level),
                     std::string(email)});
  SortByPath(*Notify);
  return true;
}

bool FIM::IgnoreRemove(std::string_view path, std::string_view path_original,
                       std::string_view type) {
  Index at = IgnoreContains(path, path_original, type);
  if (!at.found) return false;
  // A found index implies that the list is present. Removing the last entry leaves an empty list,
  // not an absent one.
  Ignore->erase(Ignore->begin() + at.index);
  return true;
}

// Changes paths in place without sorting or dropping repeats, and leaves the original paths alone.
// Run before Sanitize, it lets notifications for C:\a and C:/a merge, and the sort then sees the
// final paths.
void FIM::NormalizePaths() {
  if (!IsWindows()) return;
  if (Watch)
    for (auto& w : *Watch)
      if (!IsRegistryPath(w.Path)) w.Path = Slashed(w.Path);
  if (Notify)
    for (auto& n : *Notify)
      if (!IsRegistryPath(n.Path)) n.Path = Slashed(n.Path);
  if (Ignore)
    for (auto& i : *Ignore)
      if (i.Type != "sregex" && !IsRegistryPath(i.Path)) i.Path = Slashed(i.Path);
}

void FIM::Sanitize() {
  if (Watch && !Watch->empty()) {
    auto old = std::move(*Watch);
    // A moved-from vector has no promised content, and the add operations search this list, so it
    // must start empty.
    Watch->clear();
    for (const auto& w : old) WatchAdd(w);
  }
  if (Ignore && !Ignore->empty()) {
    auto old = std::move(*Ignore);
    Ignore->clear();
    for (const auto& i : old) IgnoreAdd(i.Path, i.PathOriginal, i.Type);
  }
  if (Notify && !Notify->empty()) {
    auto old = std::move(*Notify);
    Notify->clear();
    for (const auto& n : old) NotifyAdd(n.Path, n.PathOriginal, n.Level, n.Email);
  }
}

core::Status FIM::Write(const std::string& path) const {
  return WriteJson(path, *this, 0644, "    ");
}

// Fields are identified by position, so their order is part of the format. Some attributes, such
// as WhoData and CheckSha256sum, have no place in the line, so the text cannot restore the full
// document.
std::string FIM::V5Text() const {
  std::string out;
  if (Watch)
    for (const auto& w : *Watch)
      Append(
          out, "watch",
          {&w.Path, &w.Realtime, &w.CheckAll, &w.CheckSum, &w.CheckSha1sum, &w.CheckMd5sum,
           &w.CheckSize, &w.CheckOwner, &w.CheckGroup, &w.CheckPerm, &w.ReportChanges,
           &w.Restrict});
  if (Ignore)
    for (const auto& i : *Ignore) Append(out, "ignore", {&i.Path, &i.Type});
  if (Notify)
    for (const auto& n : *Notify)
      Append(out, "notify", {&n.Path, &n.Level, &n.Email});
  out += "global";
  // The comma is written even when the value is withheld, so later values keep their position:
  // frequency "7200" and a scan time with a line break begin the line as "global,7200,,".
  for (const std::string* v : {&Global.Frequency, &Global.ScanTime, &Global.ScanDay,
                               &Global.AutoIgnore, &Global.AlertNewFiles, &Global.ScanOnStart}) {
    out += ',';
    if (!HasControlByte(*v)) out += *v;
  }
  out += '\n';
  return out;
}

core::Status FIM::WriteV5(const std::string& path) const {
  return WriteDocument(path, V5Text(), 0644);
}

core::Result<FIM> New(const std::string& path) {
  auto text = core::ReadFile(path);
  if (!text) return std::unexpected(text.error());
  auto parsed = core::json::Parse<FIM>(*text);
  // A decode error gets the path added; a read error above is passed on as it came.
  if (!parsed) return core::WrapFail(parsed.error(), path);
  return parsed;
}

core::Result<FromFirst> NewFromFirst(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    // The error of a failed candidate is dropped, so a file that exists but does not parse is
    // passed over just like a missing one. An empty list of paths ends in the error below.
    if (auto doc = New(path)) return FromFirst{std::move(*doc), path};
  }
  return core::Fail("no candidate found");
}

}  // namespace documents::fileintegrity
