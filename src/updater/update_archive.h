// The rules root and the staged unpack of rule archives into it.
//
// The rules root lies in a directory the product user owns, who could swap it for a link. So it
// is opened once per use, without following a link, and must be a directory owned by root that
// no other user can write; everything below it is reached relative to that descriptor.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/protocol.h"

namespace zib {

// An open descriptor, closed with the object.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// The rules root (created 0755 when missing), checked as above; "unsafe rules directory" when it
// is not a directory, is a link, or is not root's alone.
core::Result<Fd> OpenRulesRoot(const char* path);

// Removes the entry `name` of the directory `dirfd` with everything below it, following no link;
// nothing there is success.
core::Status RemoveTreeAt(int dirfd, const std::string& name);

// What the unpack is given: the archive, the directory name the archive's top directory must
// have (the key, or "vulnerability-scanner" for the feed) and tar's decompression words.
struct UnpackRequest {
  std::string archive;
  std::string target;
  std::vector<std::string> decompress;  // {"-j"} or {"-I", "zstd"}
  bool empty_when_missing = false;       // the feed: an archive without it installs an empty one
};

// Unpacks into a fresh root-only directory under the rules root, refuses what must not land
// there, and puts the checked tree in place of the live one, whose content stays until then.
// Holds an exclusive lock on the rules root from the removal of leftovers to the end of the
// switch, and leaves the process in the rules root as its working directory. Each refusal is
// logged ("error:download:ARCHIVE:..."); the error is "failed to extract archive".
core::Status StagedUnpack(protocol::Interaction& context, const UnpackRequest& request,
                          const char* rules_root);

}  // namespace zib
