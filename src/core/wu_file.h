// Small file operations of the common library: existence and emptiness tests, whole-file and
// line-wise reads, writes of bytes or lines, copy, create-if-missing, MD5 digests, and a
// backup-and-revert pair. No state is kept; every file opened is closed before returning.
//
// Writes and copies go through the safe write: the old content stays whole until the new content
// is on disk, so a failed write leaves the file as it was; an existing file keeps its mode, owner
// and security label. Error texts name the operation and the path ("open /x: no such file or
// directory").
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/lines.h"
#include "core/paths.h"

namespace wu_file {

// The earlier product generation's backup store, which FileBackupsGet and FileRevert look in.
inline constexpr const char* kLegacyBackupRoot = core::paths::kLegacyBackups;

// False only when looking the path up (links followed) reports that it does not exist; any other
// failure, such as a non-directory among the parents, counts as existing.
bool FileExists(const std::string& path);

// True when the file can be opened and its size is 0.
bool FileIsEmpty(const std::string& path);

// The whole file; open and read errors as "open PATH: reason" and "read PATH: reason".
core::Result<std::string> FileReadBytes(const std::string& path);
core::Result<std::string> FileReadString(const std::string& path);

// The file's lines without their line ends (a carriage return before the line feed dropped; a last
// line without a line feed counted). An open error gives no lines; a line of 64 KiB or more ends
// the reading with an error, and the lines before it are kept, as with a read error.
core::LinesRead FileReadStrings(const std::string& path);

// Writes the bytes; a new file gets `mode` less the process's file-creation mask. When the file
// exists, the backup step runs first and its error is returned.
core::Status FileWriteBytes(std::string_view content, const std::string& path, mode_t mode);

// The line writer: the lines joined by line feeds when `newline` is set, by nothing otherwise, with
// no line feed added at the end; a new file gets 0666 less the file-creation mask. With `backup`
// set and the file present the backup step runs first. `allow_empty` changes nothing: an empty
// result is written like any other.
core::Status FileWriteStrings(const std::vector<std::string>& lines, const std::string& path, bool allow_empty,
                              bool newline, bool backup = true);
core::Status FileWriteString(std::string_view text, const std::string& path, bool allow_empty, bool newline,
                             bool backup = true);

// Copies the source's bytes over the destination. With `backup` set and the destination present
// the backup step runs first. A new destination gets the source's permission bits (without set-id
// and sticky bits).
core::Status FileCopy(const std::string& source, const std::string& destination, bool backup);

// Creates the file, empty, with `mode` less the file-creation mask when nothing is there; an
// existing file is opened and closed, its content, mode and times untouched. The open error is
// returned.
core::Status FileTouch(const std::string& path, mode_t mode);

// The 16-byte MD5 digest of the content; open and read errors are returned.
core::Result<std::string> FileMD5(const std::string& path);

struct MD5Comparison {
  bool equal = false;
  bool ok = false;  // both files exist
};
// (false, false) when either file does not exist; (true, true) when both digests were computed
// and are equal; (false, true) otherwise.
MD5Comparison FileCompareMD5(const std::string& first, const std::string& second);

// The backup step. No backup store is configured in these programs, so it copies nothing and
// gives an empty path and no error.
core::Result<std::string> FileBackupCreate(const std::string& path);

// The full paths of the entries of kLegacyBackupRoot + PATH + "/", in name order; no such
// directory, or an empty one, gives "File PATH does not have any backups".
core::Result<std::vector<std::string>> FileBackupsGet(const std::string& path);

// Copies the newest backup that can be copied (see FileBackupsGet) over the file; FileBackupsGet's
// error is returned, and "Failed to revert file: PATH" when no backup could be copied.
core::Status FileRevert(const std::string& path);

}  // namespace wu_file
