// The updater's command line: keys are arguments beginning with "-", each followed by its values.
#pragma once

#include <string>
#include <vector>

namespace zib {

struct CLI {
  std::string Command{};            // "help", "info", "list", "update", "configure" or empty
  std::string Channel{};            // empty when none
  std::vector<std::string> Items{}; // for list and update
  bool Fix = false;
  bool Quiet = false;
  int LogLevel = 0;                // 0 when none was given
  bool operator==(const CLI&) const = default;
};

// Parses the whole argument list, the program name included; never fails.
// An argument that begins with "-" and is longer than one character is a key (every leading "-"
// removed; a key given again drops the values of its earlier occurrence); any other argument is a
// value of the current key (values before the first key, and after "--", are dropped). Keys are
// then taken in the order of their last occurrence, so when several keys set the command the last
// one wins: "h"/"help", "f", "q"/"quiet"/"silent", "u" (items: its values), "uf" (update and fix,
// items unchanged), "ck"/"list", "info", "channel" (exactly one value), "loglevel" (exactly one
// decimal value), "configure". Unknown keys are ignored.
CLI parseCLI(const std::vector<std::string>& arguments);

}  // namespace zib
