// The daemon tuning file: rebuilt from the template of the installed HIDS version, with the
// options the product manages set from the settings and every other option the file already sets
// kept.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lines.h"

namespace c_ossec {

inline constexpr const char* kInternalOptionsTemplates = "/var/quv/data/templates/";

using TOptions = std::map<std::string, std::string, std::less<>>;

// Option name -> managed value, each setting read through `get`.
TOptions ManagedInternalOptions(const std::function<std::string(std::string_view)>& get);

// The template's path for the installed HIDS version and the installed "ossec-hids" package's
// version (none when there is no such package).
std::string InternalOptionsTemplate(std::string_view hids_version, std::optional<std::string_view> package_version);

// The option name and value of an option line: not empty, not a comment, exactly one "=".
std::optional<std::pair<std::string_view, std::string_view>> OptionLine(std::string_view line);

struct TOptionsRebuild {
  std::vector<std::string> lines;
  bool changed = false;          // an option's value differs from what the file should hold
  bool length_mismatch = false;  // the current file's line count differs from the template's
  std::vector<std::string> log;  // the debug lines, level 3, in order
  bool Write() const { return changed || length_mismatch; }
};

// The rebuild from the template's lines and the current file as read (a failed read counts the
// lines read before it, and sets no option).
TOptionsRebuild RebuildInternalOptions(const std::vector<std::string>& template_lines,
                                       const core::LinesRead& current, const TOptions& managed);

}  // namespace c_ossec
