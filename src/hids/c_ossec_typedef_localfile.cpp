/*
 * Reads lists of localfile elements, merges and removes entries, and renders the result back to
 * text. Merging and both removals change the list in place and report the affected entries through
 * TLocalFileChange. Two notions of sameness are in use: the exact pair of location and command,
 * and the trimmed identity from localfileIdentity. Writing goes through LocalFilesRender, which
 * checks each value against the dialect.
 */
#include "hids/c_ossec_typedef_localfile.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/files.h"
#include "core/text.h"
#include "core/wu_file.h"
#include "core/xml_patch.h"

namespace c_ossec_typedef {

namespace xp = core::xml_patch;

namespace {

// The comma is there even when one part is empty: a command entry without location reads
// ",command".
std::string Entry(const TConfigLocalFile& e) { return fmt::format("{},{}", e.Location, e.Command); }

void RemoveAll(std::string& text, std::string_view what) {
  // Searching resumes at the point of removal, so adjacent matches all go. `what` must not be
  // empty: an empty text is found at every position and the loop would not end.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

const xp::Options& LocalFileOptions() {
  static const xp::Options options = [] {
    xp::Options o;
    o.check = [](std::string_view path, std::string_view attribute, std::string_view value,
                 xp::ValueKind kind) -> core::Status {
      // An empty path stands for the element itself, which is then checked under the name
      // "localfile".
      std::string field(path.empty() ? std::string_view("localfile") : path);
      if (!attribute.empty()) field = fmt::format("{}.{}", field, attribute);
      core::Status s = kind == xp::ValueKind::kText ? core::xml::CheckDialectText("localfile", field, value)
                                                    : core::xml::CheckDialectAttribute("localfile", field, value);
      if (s) return s;
      return core::Fail("value not allowed in localfile list: localfile.{}", field);
    };
    return o;
  }();
  return options;
}

}  // namespace

std::string localfileIdentity(const TConfigLocalFile& e) {
  // A location of blanks alone counts as empty and gives way to the command. If both are blank,
  // the identity is an empty string.
  auto location = core::TrimSpace(e.Location);
  return std::string(location.empty() ? core::TrimSpace(e.Command) : location);
}

core::Status LocalFilesFromFile(TConfigLocalFiles& list, const std::string& path) {
  auto bytes = wu_file::FileReadBytes(path);
  if (!bytes) return std::unexpected(bytes.error());
  std::string text = std::move(*bytes);
  // The wrapper tags are cut out as plain text, so only these exact spellings go; one with an
  // attribute stays for the decoder to pass over.
  RemoveAll(text, "<root>");
  RemoveAll(text, "</root>");
  TConfigLocalFiles read;
  core::xml::ReadOptions raw;
  raw.raw = true;
  if (auto s = core::xml::DecodeAll(core::TrimSpace(text), "localfile", read, raw); !s) return s;
  list = std::move(read);
  return {};
}

TLocalFileChange LocalFilesMerge(TConfigLocalFiles& list, const std::vector<TConfigLocalFile>& additions,
                                 const std::vector<std::string>& excluded,
                                 const std::vector<std::string>& skipped_identities) {
  std::set<std::string, std::less<>> skipped;
  for (const auto& s : skipped_identities) {
    auto t = core::TrimSpace(s);
    // A blank identity is dropped, since it would otherwise match each entry that has neither
    // location nor command.
    if (!t.empty()) skipped.emplace(t);
  }
  // Keys are the untrimmed texts, so entries that differ only in surrounding blanks count as two.
  std::set<std::pair<std::string, std::string>> present;
  for (const auto& e : list) present.emplace(e.Location, e.Command);
  TLocalFileChange out;
  for (const TConfigLocalFile& a : additions) {
    if (std::find(excluded.begin(), excluded.end(), a.Location) != excluded.end()) continue;
    if (skipped.contains(localfileIdentity(a))) continue;
    // The insertion both tests and records the pair, so an addition given twice is appended once.
    // Entries already in the list are not deduplicated.
    if (!present.emplace(a.Location, a.Command).second) continue;
    list.push_back(a);
    out.entries.push_back(Entry(a));
    out.changed = true;
  }
  return out;
}

namespace {
template <class Pred>
TLocalFileChange RemoveIf(TConfigLocalFiles& list, Pred pred) {
  TLocalFileChange out;
  TConfigLocalFiles kept;
  kept.reserve(list.size());
  for (auto& e : list) {
    if (pred(e)) {
      // The text is taken while the entry is still intact; kept entries are moved out, in their
      // old order, and the list is then replaced.
      out.entries.push_back(Entry(e));
      out.changed = true;
    } else {
      kept.push_back(std::move(e));
    }
  }
  list = std::move(kept);
  return out;
}
}  // namespace

TLocalFileChange LocalFilesRemoveByIdentity(TConfigLocalFiles& list, const std::vector<std::string>& identities) {
  std::set<std::string, std::less<>> set;
  for (const auto& s : identities) {
    auto t = core::TrimSpace(s);
    if (!t.empty()) set.emplace(t);
  }
  // With no usable identity the list is left alone and no change is reported.
  if (set.empty()) return {};
  return RemoveIf(list, [&](const TConfigLocalFile& e) { return set.contains(localfileIdentity(e)); });
}

TLocalFileChange LocalFilesRemoveByLocation(TConfigLocalFiles& list, const std::vector<std::string>& locations) {
  // Locations are matched exactly and blanks are not filtered out: an empty string here removes
  // every entry with an empty location, including those that have only a command.
  std::set<std::string, std::less<>> set(locations.begin(), locations.end());
  return RemoveIf(list, [&](const TConfigLocalFile& e) { return set.contains(e.Location); });
}

core::Result<std::string> LocalFilesRender(const TConfigLocalFiles& list) {
  std::string out;
  for (const TConfigLocalFile& e : list) {
    auto text = xp::RenderWhole("localfile", e, LocalFileOptions(), "    ", "\n");
    // One refused value fails the whole rendering, so no partial list is returned.
    if (!text) return text;
    // Line feeds go between entries only: "A\n" and "B\n" are joined as "A\nB", because each
    // entry's own final line feed is removed below.
    if (!out.empty()) out += '\n';
    std::string_view t = *text;
    if (t.ends_with('\n')) t.remove_suffix(1);
    out += t;
  }
  return out;
}

core::Status LocalFilesToFile(const TConfigLocalFiles& list, const std::string& path) {
  auto text = LocalFilesRender(list);
  if (!text) return std::unexpected(text.error());
  if (wu_file::FileExists(path)) {
    // Skipping an identical file also avoids making a backup for a write that would change
    // nothing.
    if (core::FileHolds(path, *text)) return {};
  }
  return wu_file::FileWriteBytes(*text, path, 0600);
}

}  // namespace c_ossec_typedef
