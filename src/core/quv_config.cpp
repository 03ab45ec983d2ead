/*
 * Loads the settings into Sections, repairs them and answers lookups from Values, a snapshot of
 * names and values. Init fixes the order: ConfigRead fills Sections, Merge and Test compare them
 * with the file and the value rules, and BuildMaps comes last so that Get sees the repaired
 * values. Merge and Test both gather their corrections first and apply them through Set, which
 * changes Sections only.
 */
#include "core/quv_config.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/files.h"
#include "core/lines.h"
#include "core/text.h"
#include "core/wu_file.h"

namespace quv_config {
namespace {

// Get answers both names with the fixed home directory, and ConfigRead looks for either one to
// place the alias.
constexpr std::string_view kQUVHome = "QUVHOME";
constexpr std::string_view kXOGHome = "XOGHOME";


// The file's lines with leading white space removed, sorted, so that "some line starts with P"
// is one binary search. Blank lines are left out. Trailing white space stays: it cannot change
// what a line starts with, and a section name may end in a blank.
class LineStarts {
 public:
  explicit LineStarts(std::vector<std::string> lines) : lines_(std::move(lines)) {
    // The loop variable must be a reference: the views stored in starts_ point into these strings,
    // so lines_ may not change afterwards either.
    for (const std::string& line : lines_) {
      const std::string_view trimmed = core::TrimSpace(line);
      if (trimmed.empty()) continue;
      // The pointer difference is the number of leading blanks: "  A=1 " gives 2, and "A=1 " with
      // its trailing blank is kept.
      starts_.push_back(std::string_view(line).substr(
          static_cast<std::size_t>(trimmed.data() - line.data())));
    }
    std::sort(starts_.begin(), starts_.end());
  }

  bool AnyStartsWith(std::string_view prefix) const {
    // In sorted order no text that starts with the prefix comes before the prefix itself, and
    // those that do stand together, so looking at the first entry not less than it is enough. For
    // "B=" among "A=1", "B=2" and "C=3" that entry is "B=2".
    const auto first = std::lower_bound(starts_.begin(), starts_.end(), prefix);
    return first != starts_.end() && first->starts_with(prefix);
  }

 private:
  std::vector<std::string> lines_;
  std::vector<std::string_view> starts_;
};

}  // namespace

core::Status TQUVConfigSetting::Validate(std::string_view value) const {
  return config::ValidateValue(
      {Name, Setting_type, Min, Max, &Value}, value,
      core::Error(fmt::format("setting type '{}' is not recognized", Setting_type)));
}

core::Status TQUVConfig::Init(const std::string& path, const std::string& schema_path) {
  // Tested before the paths are stored, so a missing file leaves the store as it was.
  if (!wu_file::FileExists(path)) return core::Fail("File not found: {}", path);
  FilePath = path;
  SchemaPath = schema_path;
  if (auto read = ConfigRead(); !read) return std::unexpected(read.error());
  if (auto merged = Merge(); !merged) return std::unexpected(merged.error());
  auto tested = Test();
  if (!tested) return std::unexpected(tested.error());
  // Merge writes its own additions; this second write happens only for corrections made by Test.
  if (*tested) {
    if (auto written = ConfigWrite(); !written) return written;
  }
  BuildMaps();
  return {};
}

std::string TQUVConfig::Get(std::string_view name) const {
  if (name == kQUVHome || name == kXOGHome) return core::paths::kProductHome;
  const auto found = Values.find(name);
  // An unknown name and a setting with an empty value look the same to the caller.
  return found == Values.end() ? std::string() : found->second;
}

core::Status TQUVConfig::Set(const std::vector<TQUVConfigSettingKV>& pairs, bool write_each) {
  for (const TQUVConfigSettingKV& pair : pairs) {
    auto idx = GetSettingIdx(pair.Name);
    if (!idx) return std::unexpected(idx.error());
    TQUVConfigSetting& setting = Sections[idx->Section].Settings[idx->Setting];
    // Validation comes before the assignment, so a refused value leaves the setting untouched.
    if (auto valid = setting.Validate(pair.ValueNew); !valid) return valid;
    setting.Value_current = pair.ValueNew;
    setting.Has_changed = true;
    if (write_each) {
      if (auto written = ConfigWrite(); !written) return written;
    }
  }
  return {};
}

core::Status TQUVConfig::ConfigWrite() {
  if (FilePath.empty()) return core::Fail("settings file path not set");
  // The whole text is made before the file is touched; if that fails, the old file stays.
  auto text = config::SettingsFileText(Sections);
  if (!text) return std::unexpected(text.error());
  // The file holds passwords: a new one is not readable by others.
  return core::SafeWriteFile(FilePath, *text, 0640);
}

core::Result<bool> TQUVConfig::ConfigRead() {
  auto schema_text = wu_file::FileReadBytes(SchemaPath);
  if (!schema_text) return core::Fail("failed to load QUV config json");
  auto schema = config::DecodeConfigJSON(*schema_text);
  if (!schema) return core::Fail("failed to unmarshal QUV Config json");
  auto values = config::ReadSettingsLines(FilePath);
  if (!values) return core::Fail("failed to load QUV config");

  // Limits the alias to one copy, even when the schema holds both home names.
  bool aliased = false;
  const auto alias_home = [&](std::vector<TQUVConfigSetting>& settings) {
    if (aliased || (settings.back().Name != kXOGHome && settings.back().Name != kQUVHome)) return;
    // The home directory answers to both names; the copy keeps value and flags.
    TQUVConfigSetting copy = settings.back();
    copy.Name = kQUVHome;
    settings.push_back(std::move(copy));
    aliased = true;
  };
  auto sections = config::MergeSchema<TQUVConfigSection>(*schema, *values, alias_home);
  // Reached only after schema and file were both read, so a failed load keeps the earlier
  // sections.
  Sections = std::move(sections);
  return false;
}

core::Result<bool> TQUVConfig::Merge() {
  // Every line counts here, however long: a line missed would be rewritten with its default.
  core::LinesRead read = core::ReadFileLines(
      FilePath, {std::numeric_limits<std::size_t>::max(), core::OverLong::kStop});
  // Lines from a read that failed part way are dropped, so the file counts as empty as a whole.
  if (!read.status) read.lines.clear();
  const LineStarts lines(std::move(read.lines));

  bool incomplete = false;
  std::vector<TQUVConfigSettingKV> defaults;
  std::string prefix;
  for (const TQUVConfigSection& section : Sections) {
    prefix = "# ";
    prefix += section.Name;
    if (!lines.AnyStartsWith(prefix)) incomplete = true;
    for (const TQUVConfigSetting& setting : section.Settings) {
      // Types that are not written have no line to find; counting them as missing would make a
      // complete file look incomplete at each load.
      if (!config::IsWritten(setting.Setting_type)) continue;
      prefix = setting.Name;
      // The equals sign ends the name: without it, a line "PORTS=1" would pass for a setting named
      // PORT.
      prefix += '=';
      if (!lines.AnyStartsWith(prefix)) {
        defaults.push_back({setting.Name, setting.Value_default});
        incomplete = true;
      }
    }
  }
  if (!incomplete) return false;
  // The list is empty when only section comments are missing; the file is still rewritten to add
  // them.
  if (!defaults.empty()) (void)Set(defaults, false);
  if (auto written = ConfigWrite(); !written) return std::unexpected(written.error());
  return true;
}

core::Result<bool> TQUVConfig::Test() {
  std::vector<TQUVConfigSettingKV> fixes;
  for (const TQUVConfigSection& section : Sections) {
    for (const TQUVConfigSetting& setting : section.Settings) {
      // With the list "yes", "no" and the current value "maybe", the search reaches the end and
      // the default is queued.
      if (setting.Setting_type == config::kTypeSelect &&
          std::find(setting.Value.begin(), setting.Value.end(), setting.Value_current) ==
              setting.Value.end()) {
        fixes.push_back({setting.Name, setting.Value_default});
      } else if (setting.Name == config::kInboundTCPServices) {
        std::string with_port = config::WithHIDSPort(setting.Value_current);
        // A list that already comes back unchanged queues nothing, so a correct file is not
        // rewritten on each load.
        if (with_port != setting.Value_current) fixes.push_back({setting.Name, std::move(with_port)});
      }
    }
  }
  if (fixes.empty()) return false;
  (void)Set(fixes, false);
  return true;
}

void TQUVConfig::BuildMaps() {
  // Names from an earlier load that the schema no longer has must not linger.
  Values.clear();
  for (const TQUVConfigSection& section : Sections) {
    for (const TQUVConfigSetting& setting : section.Settings) {
      Values.insert_or_assign(setting.Name, setting.Value_current);
    }
  }
}

core::Result<TQUVConfigSettingIdx> TQUVConfig::GetSettingIdx(std::string_view name) const {
  for (std::size_t i = 0; i < Sections.size(); ++i) {
    const auto& settings = Sections[i].Settings;
    for (std::size_t j = 0; j < settings.size(); ++j) {
      if (settings[j].Name == name && settings[j].Setting_type != config::kTypeReference) {
        // Positions rather than a pointer let Set reach the setting for writing from this const
        // search; they hold until Sections is replaced or rearranged.
        return TQUVConfigSettingIdx{i, j};
      }
    }
  }
  return core::Fail("setting not found");
}

TQUVConfig& QUVConfig() {
  static TQUVConfig store;
  return store;
}

// Assigns to the same object, so references to the store stay valid and see it empty, with the
// default schema path.
void ResetQUVConfig() { QUVConfig() = TQUVConfig(); }

}  // namespace quv_config
