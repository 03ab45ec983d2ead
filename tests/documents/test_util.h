// Small helpers the document tests share.
#pragma once

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

namespace documents::testing {

// Reads a path's permission bits, following symbolic links, and tests for its presence without
// following them.
inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// With lstat a dangling symbolic link still counts as existing.
inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace documents::testing
