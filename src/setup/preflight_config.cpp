/*
 * Brings an existing settings file up to date in two passes. configClean first drops two empty
 * section lines from the text, then Config compares the loaded values with a table of migrations
 * and writes back the ones that must change. Cleaning comes first so that a store read here sees
 * the cleaned file; a store passed in is used as the caller loaded it.
 */
#include "setup/preflight_config.h"

#include <array>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/exit_guard.h"
#include "core/files.h"
#include "core/lines.h"
#include "core/text.h"

namespace preflight {
namespace {

struct Migration {
  std::string_view mode;  // "" replaces an old value, "y" pins the value
  std::string_view name;
  std::string_view old_value;
  std::string_view new_value;
};

// An OSSEC_USE_MYSQL of "yes" becomes "no" and other values stay, while HIDS_OUTPUT_JSON is set to
// "yes" from whatever else it held.
constexpr std::array<Migration, 7> kMigrations{{
    {"", "MODSEC_UPLOADDIR", "/var/xog/data/suspicious", "/var/quv/data/suspicious"},
    {"", "MODSEC_DATADIR", "/var/xog/data/msa", "/var/quv/data/msa"},
    {"", "MODSEC_AUDITDIR", "/var/xog/data/audit", "/var/quv/data/audit"},
    {"", "OSSEC_USE_MYSQL", "yes", "no"},
    {"", "FEED_SOURCE", "", "subscription"},
    {"y", "HIDS_OUTPUT_JSON", "yes", "yes"},
    {"y", "XOGHOME", "/var/quv", "/var/quv"},
}};

}  // namespace

void configClean(const std::string& path) {
  auto reader = core::LineReader::Open(path, {core::kDefaultMaxLine, core::OverLong::kFail});
  if (!reader) return;
  std::string kept;
  bool first = true;
  bool dropped = false;
  while (auto line = reader->Next()) {
    const std::string_view stripped = core::TrimSpace(*line);
    if (stripped == "Internal Settings=\"\"" || stripped == "Debug Settings=\"\"") {
      dropped = true;
      continue;
    }
    if (!first) kept.push_back('\n');
    kept.append(stripped);
    first = false;
  }
  // A read that broke off, for instance on an overlong line, must not be written back, as the rest
  // of the file would be lost.
  if (!reader->status() || !dropped) return;
  auto held = core::HoldExitGuard();
  (void)core::SafeWriteFile(path, kept, 0644, core::WriteMode::Clear(kSettingsOthersBits));
}

core::Status Config(config::Config* store, const std::string& path, const std::string& schema_path) {
  configClean(path);
  config::Config own;
  if (store == nullptr) {
    if (auto read = own.Read(path, schema_path); !read) {
      return core::Fail(fmt::format("preflight.Config:error:1:{}", read.error().text()));
    }
    store = &own;
  }
  std::vector<std::vector<std::string>> proposed;
  for (const Migration& row : kMigrations) {
    const auto found = store->Mapped.find(row.name);
    // A setting missing from the store is passed over, not added.
    if (found == store->Mapped.end() || found->second == nullptr) continue;
    const std::string& current = found->second->Value_current;
    const bool propose = row.mode == "y" ? current != row.old_value : current == row.old_value;
    if (propose) proposed.push_back({std::string(row.name), std::string(row.new_value)});
  }
  if (proposed.empty() || !store->Set(proposed)) return {};
  auto text = config::SettingsFileText(store->Sections);
  // A failure to build the text is carried in the same status as a failed write, so both end in
  // the one error below.
  core::Status written = text ? core::Status{} : core::Status(std::unexpected(text.error()));
  if (written) {
    auto held = core::HoldExitGuard();
    written = store->Writer.RBC(store->FilePath, *text, 0640, core::WriteMode::Clear(kSettingsOthersBits));
  }
  if (!written) return core::Fail(fmt::format("preflight:error:2:{}\n", written.error().text()));
  return {};
}

}  // namespace preflight
