// Directory listings and file comparison for the rule installers.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace rulemanager::files {

// The names of a directory's entries in byte order, without "." and ".."; "open DIR: reason".
core::Result<std::vector<std::string>> ListNames(const std::string& dir);

// True when both paths name regular files that can be read and hold the same bytes. The sizes
// are compared first; the contents are then read side by side in pieces, never whole.
bool SameContent(const std::string& a, const std::string& b);

// True when something (a link included) is at the path.
bool Exists(const std::string& path);

}  // namespace rulemanager::files
