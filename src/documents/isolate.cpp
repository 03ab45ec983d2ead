/*
 * Loads the isolation list from its JSON file, or seeds that file with an empty list; NewIsolate
 * chooses between Read and Write by a single stat and returns a value beside the error in every
 * case.
 */
#include "documents/isolate.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/files.h"

namespace documents::isolate {

core::Status Isolate::Read(const std::string& path) {
  auto text = core::ReadFile(path);
  if (!text) return std::unexpected(text.error());
  if (auto read = core::json::Read(*text, *this); !read) return core::WrapFail(read.error(), path);
  return {};
}

core::Status Isolate::Write(const std::string& path) const { return WriteJson(path, *this, 0600); }

WithError<Isolate> NewIsolate(const std::string& path) {
  WithError<Isolate> out;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Saved at once, since later library calls may change errno.
    const int error = errno;
    if (error != ENOENT) {
      out.Err = core::Error(fmt::format("stat {}: {}", path, core::ErrnoText(error)));
      return out;
    }
    if (auto written = out.Value.Write(path); !written) out.Err = written.error();
    return out;
  }
  if (auto read = out.Value.Read(path); !read) out.Err = read.error();
  return out;
}

}  // namespace documents::isolate
