// Where the agent groups are on disk: the group path map (name -> parent name, product directory,
// HIDS shared directory), rebuilt on every call, and the preparation of a new group's product
// directory from the templates.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace c_ossec {

struct TGroupPath {
  std::string Parent;     // empty for a top-level group
  std::string PathQuv;    // the product directory
  std::string PathOssec;  // the HIDS shared directory
  bool operator==(const TGroupPath&) const = default;
};
using TGroupPaths = std::map<std::string, TGroupPath>;

// The product tree below "/var/quv/etc/agents" as hxlib walks it, but answering how the walk
// ended, which the shared-only preparation needs: every directory (links not followed), entries in
// byte order, a directory before its contents; a later directory of the same name replaces an
// earlier one. An error ends the walk: the map holds what was found before, and the error is
// answered with it.
std::pair<TGroupPaths, core::Status> groupTreeWalk();

// The group path map. Shared directories without a product directory get one (unless the walk
// ended early: a group not reached yet would become a new top-level group); a missing "default"
// is prepared for the next call.
TGroupPaths groupPathsGet();

std::string parentFromPath(std::string_view path);

// The names of a directory's subdirectories (links are no directories here), in byte order.
core::Result<std::vector<std::string>> SubDirs(const std::string& dir);

// Creates the group's product directory and copies the templates it lacks (never overwriting).
void agentGroupPathPrep(const std::string& name, const std::string& dir, const std::string& parent_dir);

}  // namespace c_ossec
