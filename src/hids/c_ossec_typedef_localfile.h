// Lists of localfile sources: template files of "localfile" elements (bare or inside any wrapper
// element), and the set operations with which log-source templates, user exclusions and
// suppressed sources are applied. Read and written raw, in the manager's dialect.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "hids/c_ossec_typedef_config.h"

namespace c_ossec_typedef {

// What a merge or removal did: whether the list changed, and the entries as "location,command".
struct TLocalFileChange {
  bool changed = false;
  std::vector<std::string> entries;
  bool operator==(const TLocalFileChange&) const = default;
};

// The entry's trimmed location, or its trimmed command when the location is empty.
std::string localfileIdentity(const TConfigLocalFile& entry);

// Every localfile element of the file at any depth (a "<root>" wrapper or another element
// passed over); a read or parse error leaves the list unchanged.
core::Status LocalFilesFromFile(TConfigLocalFiles& list, const std::string& path);
// Appends each addition the list lacks (same location and command), unless its location is
// excluded (exact) or its identity is skipped (trimmed).
TLocalFileChange LocalFilesMerge(TConfigLocalFiles& list, const std::vector<TConfigLocalFile>& additions,
                                 const std::vector<std::string>& excluded,
                                 const std::vector<std::string>& skipped_identities = {});
TLocalFileChange LocalFilesRemoveByIdentity(TConfigLocalFiles& list, const std::vector<std::string>& identities);
TLocalFileChange LocalFilesRemoveByLocation(TConfigLocalFiles& list, const std::vector<std::string>& locations);
// The entries as "localfile" elements from column 0, members indented by four blanks, no line
// feed after the last; an empty list is an empty text.
core::Result<std::string> LocalFilesRender(const TConfigLocalFiles& list);
// Render, then the file writer (backup of an existing file, 0600 for a new one); nothing is
// written when the file already holds these bytes.
core::Status LocalFilesToFile(const TConfigLocalFiles& list, const std::string& path);

}  // namespace c_ossec_typedef
