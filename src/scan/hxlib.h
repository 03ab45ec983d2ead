// Agent groups: where each group's directory in the agent-group tree and its HIDS shared
// directory are, and which group contains it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace hxlib {

// The group that holds agents without a group of their own.
inline constexpr const char* kUnassignedGroup = "Unassigned Agents";

// One group's record: the parent group's name (empty for a top-level group), the group's
// directory in the agent-group tree, and the group's HIDS shared directory.
using GroupPath = std::vector<std::string>;

// Every group by name, read afresh from the tree on each call: "Unassigned Agents" for the tree
// root, then each directory below it, depth first in name order; a later directory of the same
// name replaces an earlier record (the built-in one too). A directory that cannot be read ends the
// walk, keeping the records so far. Symbolic links are not followed.
std::map<std::string, GroupPath> GroupPathsGet();

// The group's record, or "unknown group".
core::Result<GroupPath> GroupPathGet(std::string_view group);

// The directory of the group that contains the group directory `path`: empty for the tree root
// and for a directory directly below it.
std::string parentFromPath(std::string_view path);

}  // namespace hxlib
