/*
 * Loads a settings file against a JSON schema, checks new values by type, and produces the text
 * that is written back. Config::Read decodes the schema, parses the file into name/value pairs,
 * merges the two into Sections and indexes them with BuildMaps. Get and Set go through Mapped,
 * whose pointers lead into Sections, so Write, which renders Sections, picks up accepted changes.
 * Lookups find nothing until the maps are filled, and Write needs the path that Read stores.
 */
#include "core/config.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/lines.h"
#include "core/regex.h"
#include "core/text.h"
#include "core/wu_file.h"

namespace config {
namespace {

// The value group is lazy, but the closing quote must end the line, so NAME="a"b" still yields
// a"b.
constinit const core::ConstRegex kSettingLine(R"re(^([a-zA-Z0-9_]*)="(.*?)"$)re");

// Each line begins with "#", so ReadSettingsLines skips the banner when a written file is read
// back.
constexpr std::string_view kBanner =
    "###############################################################################\n"
    "# IF MODIFICATIONS ARE MADE TO THIS FILE DIRECTLY, THE FOLLOWING MUST BE RUN\n"
    "# TO COMMIT THE CHANGES:\n"
    "#\n"
    "# For full QUV installations:\n"
    "#   /var/quv/bin/quv -s -f\n"
    "#\n"
    "# For rules only installations:\n"
    "#   /var/quv/bin/zib -uf\n"
    "#\n"
    "###############################################################################\n";


core::Result<ConfigJSON> ReadSchema(const std::string& path) {
  auto text = wu_file::FileReadBytes(path);
  if (!text) return std::unexpected(text.error());
  return DecodeConfigJSON(*text);
}

}  // namespace

core::Result<ConfigJSON> DecodeConfigJSON(std::string_view text) {
  return core::json::Parse<ConfigJSON>(text);
}

// Tests by exclusion: a type this code does not know still gets a line, though ValidateValue
// rejects new values for it.
bool IsWritten(std::string_view setting_type) {
  return setting_type != kTypeReference && setting_type != kTypeHeader;
}

// "22,80" becomes "22,80,30001"; a second pass finds the port and changes nothing, so repeated
// load and write cycles do not pile up copies.
std::string WithHIDSPort(std::string_view value) {
  std::string out(value);
  if (value != "no" && value.find(kHIDSPort) == std::string_view::npos) {
    out += ',';
    out += kHIDSPort;
  }
  return out;
}

core::Status ValidateValue(const ValueRules& rules, std::string_view value,
                           const core::Error& unknown_type) {
  // Comes before the type checks because "string" and "internal" accept whatever reaches them.
  if (value.find_first_of("\r\n") != std::string_view::npos) {
    return core::Fail("{}: a value cannot hold a carriage return or line feed", rules.name);
  }
  const std::string_view type = rules.setting_type;
  if (type == kTypeInt) {
    auto number = core::ParseInt64(value);
    // Printing the number back and comparing enforces the canonical form: "007" read as 7 prints
    // as "7" and is refused.
    if (!number || fmt::format("{}", *number) != value) return core::Fail("must be an integer");
    // An empty bound means no limit. Bounds are inclusive, and are parsed only here, so a
    // malformed one surfaces when a value is validated, not when the schema loads.
    if (!rules.min.empty()) {
      auto min = core::ParseInt64(rules.min);
      if (!min) return core::Fail("bad data in config");
      if (*number < *min) return core::Fail("must be at least {}", *min);
    }
    if (!rules.max.empty()) {
      auto max = core::ParseInt64(rules.max);
      if (!max) return core::Fail("bad data in config");
      if (*number > *max) return core::Fail("must be no more than {}", *max);
    }
    return {};
  }
  if (type == kTypeSelect) {
    if (rules.allowed != nullptr &&
        std::find(rules.allowed->begin(), rules.allowed->end(), value) != rules.allowed->end()) {
      return {};
    }
    return core::Fail("must match allowed settings");
  }
  if (type == kTypeString || type == kTypeInternal) return {};
  if (type == kTypeCheckbox) {
    if (value == "yes" || value == "no") return {};
    return core::Fail("must be yes|no");
  }
  if (type == kTypeCheckboxOnOff) {
    if (value == "on" || value == "off") return {};
    return core::Fail("must be on|off");
  }
  // "reference" and "header" end up here too; the caller supplies the error's wording.
  return std::unexpected(unknown_type);
}

core::Result<std::map<std::string, std::string>> ReadSettingsLines(const std::string& path) {
  auto reader = core::LineReader::Open(path, {core::kDefaultMaxLine, core::OverLong::kFail});
  if (!reader) return std::unexpected(reader.error());
  std::map<std::string, std::string> pairs;
  while (auto line = reader->Next()) {
    const std::string_view text = core::TrimSpace(*line);
    if (text.empty() || text.front() == '#' || text.find('=') == std::string_view::npos) continue;
    const auto match = kSettingLine->FindSubmatch(text);
    if (match.empty()) continue;
    pairs.insert_or_assign(std::string(match[1]), std::string(match[2]));
  }
  // The loop stops the same way at end of file and on a failure; only the status tells them apart,
  // and without this check a partial map would pass as complete.
  if (!reader->status()) return std::unexpected(reader->status().error());
  return pairs;
}

std::string_view SettingsFileBanner() { return kBanner; }

core::Status AppendSettingLine(std::string& out, std::string_view name, std::string_view value) {
  // A line feed would end the line early and could smuggle a line of its own into the file.
  if (value.find('\n') != std::string_view::npos) {
    return core::Fail("{}: a value cannot hold a line feed", name);
  }
  out.append(name);
  out.append("=\"");
  out.append(value);
  out.append("\"\n");
  return {};
}

core::Status Setting::Validate(std::string_view value) const {
  static const core::Error kUnknownType("setting type is not recognized");
  // The rules only view this setting's own strings and list, which outlive the call.
  return ValidateValue({Name, Setting_type, Min, Max, &Value}, value, kUnknownType);
}

core::Status Setting::Set(std::string_view value) {
  if (auto valid = Validate(value); !valid) return valid;
  Value_current = value;
  return {};
}

core::Status Config::Read(const std::string& path, const std::string& schema_path) {
  FilePath = path;
  auto schema = ReadSchema(schema_path);
  if (!schema) return std::unexpected(schema.error());
  auto values = ReadSettingsLines(path);
  if (!values) return std::unexpected(values.error());

  // The hook runs once the value has been chosen, so a default gets the port as well as a value
  // from the file.
  auto sections = MergeSchema<Section>(*schema, *values, [](std::vector<Setting>& settings) {
    Setting& setting = settings.back();
    if (setting.Name == kInboundTCPServices) setting.Value_current = WithHIDSPort(setting.Value_current);
  });
  std::move(sections.begin(), sections.end(), std::back_inserter(Sections));
  BuildMaps();
  return {};
}

std::optional<std::string> Config::Get(std::string_view name) const {
  const auto found = Mapped.find(name);
  if (found == Mapped.end() || found->second == nullptr) return std::nullopt;
  return found->second->Value_current;
}

// An unknown name and a setting whose value is empty look alike here; Get tells them apart.
std::string Config::GetVal(std::string_view name) const { return Get(name).value_or(""); }

std::map<std::string, std::string> Config::GetKeys(const std::vector<std::string>& names) const {
  std::map<std::string, std::string> out;
  for (const std::string& name : names) out[name] = GetVal(name);
  return out;
}

// Not all-or-nothing: if the first pair is accepted and the second refused, the first stays
// applied and the result is true.
bool Config::Set(const std::vector<std::vector<std::string>>& pairs) {
  bool applied = false;
  for (const auto& pair : pairs) {
    if (pair.size() < 2) continue;
    const auto found = Mapped.find(pair[0]);
    if (found == Mapped.end() || found->second == nullptr) continue;
    if (found->second->Set(pair[1])) applied = true;
  }
  return applied;
}

core::Status Config::Write() {
  if (FilePath.empty()) return core::Fail("settings file path not set");
  // The text is complete before the writer is called, so a refused value leaves the file
  // untouched.
  auto text = SettingsFileText(Sections);
  if (!text) return std::unexpected(text.error());
  return Writer.RBC(FilePath, *text, 0640);
}

// Mapped holds addresses of elements in the Settings vectors, so adding or removing settings calls
// for a rebuild. Moving the Config keeps those buffers, and the pointers with them.
void Config::BuildMaps() {
  Map.clear();
  Mapped.clear();
  for (Section& section : Sections) {
    for (Setting& setting : section.Settings) {
      Map.insert_or_assign(setting.Name, setting.Value_current);
      Mapped.insert_or_assign(setting.Name, &setting);
    }
  }
}

Config New() { return Config(); }

// After a failed read the store has its FilePath but no sections, so look at Err first.
ConfigWithError NewWithError(const std::string& path) {
  ConfigWithError out;
  if (auto read = out.Store.Read(path); !read) out.Err = read.error();
  return out;
}

}  // namespace config
