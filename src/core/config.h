// The per-use settings store: the product's settings file read against its schema, kept in the
// schema's order, validated by type and written back whole through the revertible writer.
//
// Settings file, as read: line by line (one CR before the line feed dropped), each line trimmed of
// white space at both ends. Empty lines, lines whose first character is "#" and lines without "="
// are skipped; every other line must match ^([a-zA-Z0-9_]*)="(.*?)"$ as a whole, giving the name
// and the value between the first and the last double quote, verbatim (inner quotes stay, nothing
// is unescaped). Lines that do not match give nothing; a later line for a name wins over an
// earlier one; names the schema does not list are dropped. A line of 64 KiB or more fails the
// read, so that no setting after it silently falls back to its default.
//
// Settings file, as written: the banner (SettingsFileBanner), then per section an empty line and
// "# " with the section name, then per setting of the section, except types "reference" and
// "header", NAME="value" and a line feed. Nothing else: no unknown names, no comments kept.
//
// A value that holds a carriage return or a line feed cannot be written as one line, so no store
// accepts one, and writing refuses a current value that holds a line feed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/rbc.h"

namespace config {

// --- The schema ---

// One setting as the schema describes it (keys name, name_alt, ..., setting_type; a missing key
// reads as empty, unknown keys are ignored, a value of the wrong JSON type fails the decode).
struct ConfigJSONSetting {
  std::string Name;
  std::string Name_alt;
  std::string Desc;
  std::string Warning;
  std::string Min;
  std::string Max;
  std::string Parent;
  std::vector<std::string> Comp;
  std::string Reference;
  std::vector<std::string> Value;  // the allowed values of a "select" setting
  std::string Ref_parent;
  std::string Value_default;
  std::string Setting_type;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    using T = ConfigJSONSetting;
    return std::tuple{Field("name", &T::Name),
                      Field("name_alt", &T::Name_alt),
                      Field("desc", &T::Desc),
                      Field("warning", &T::Warning),
                      Field("min", &T::Min),
                      Field("max", &T::Max),
                      Field("parent", &T::Parent),
                      Field("comp", &T::Comp),
                      Field("reference", &T::Reference),
                      Field("value", &T::Value),
                      Field("ref_parent", &T::Ref_parent),
                      Field("value_default", &T::Value_default),
                      Field("setting_type", &T::Setting_type)};
  }
};

struct ConfigJSONSection {
  std::string Section_name;
  std::vector<ConfigJSONSetting> Config_setting;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("section_name", &ConfigJSONSection::Section_name),
                      Field("config_setting", &ConfigJSONSection::Config_setting)};
  }
};

// The schema document: {"section": [...]}.
struct ConfigJSON {
  std::vector<ConfigJSONSection> Section;

  static constexpr auto JsonFields() {
    using namespace core::json::fields;
    return std::tuple{Field("section", &ConfigJSON::Section)};
  }
};

// Decodes a schema document; the error comes from the JSON reader.
core::Result<ConfigJSON> DecodeConfigJSON(std::string_view text);

// --- Rules both stores share ---

// Setting types; the last two are never written to the file and accept no value.
inline constexpr std::string_view kTypeInt = "int";
inline constexpr std::string_view kTypeSelect = "select";
inline constexpr std::string_view kTypeString = "string";
inline constexpr std::string_view kTypeInternal = "internal";
inline constexpr std::string_view kTypeCheckbox = "checkbox";
inline constexpr std::string_view kTypeCheckboxOnOff = "checkbox_onoff";
inline constexpr std::string_view kTypeReference = "reference";
inline constexpr std::string_view kTypeHeader = "header";

// Whether a setting of this type has a line in the file.
bool IsWritten(std::string_view setting_type);

// The inbound firewall list must keep the HIDS port open.
inline constexpr std::string_view kInboundTCPServices = "FW_INBOUND_TCP_SERVICES";
inline constexpr std::string_view kHIDSPort = "30001";
// The value with ",30001" appended unless it is exactly "no" or holds 30001 anywhere.
std::string WithHIDSPort(std::string_view value);

// The value checked against the setting's rules by type, exact and case-sensitive:
//   "int": a decimal integer in canonical form (no "+", no leading zeros, no blanks), else "must
//     be an integer"; at least Min when Min is set ("must be at least 10" for Min "10"), at most
//     Max when Max is set ("must be no more than 100"); a Min or Max that is no integer gives
//     "bad data in config";
//   "select": one of the allowed values, else "must match allowed settings";
//   "string", "internal": anything;
//   "checkbox": "yes" or "no", else "must be yes|no";
//   "checkbox_onoff": "on" or "off", else "must be on|off";
//   any other type: `unknown_type` is returned.
// Before all that, a value holding CR or LF fails with an error that names the setting.
struct ValueRules {
  std::string_view name;
  std::string_view setting_type;
  std::string_view min;
  std::string_view max;
  const std::vector<std::string>* allowed = nullptr;
};
core::Status ValidateValue(const ValueRules& rules, std::string_view value,
                           const core::Error& unknown_type);

// The name/value pairs of a settings file by the grammar above, last occurrence winning. An open
// or read error, or an over-long line, fails.
core::Result<std::map<std::string, std::string>> ReadSettingsLines(const std::string& path);

// The eleven banner lines the written file starts with, each ending in a line feed.
std::string_view SettingsFileBanner();

// One setting's line, or an error naming the setting when its value holds a line feed.
core::Status AppendSettingLine(std::string& out, std::string_view name, std::string_view value);

// --- Shared by both stores ---

// The schema's sections in its order, each setting with its value from `values` (the settings
// file's pairs), or its default when the file has none (IsSet tells which). After each setting is
// appended, `after_each(section.Settings)` may adjust it or append more. SectionT has Name and
// Settings, a vector of a type derived from SettingFields.
template <class SectionT, class AfterEach>
std::vector<SectionT> MergeSchema(const ConfigJSON& schema, const std::map<std::string, std::string>& values,
                                  AfterEach&& after_each) {
  std::vector<SectionT> sections;
  sections.reserve(schema.Section.size());
  for (const ConfigJSONSection& schema_section : schema.Section) {
    SectionT& section = sections.emplace_back();
    section.Name = schema_section.Section_name;
    section.Settings.reserve(schema_section.Config_setting.size());
    for (const ConfigJSONSetting& schema_setting : schema_section.Config_setting) {
      auto& setting = section.Settings.emplace_back();
      setting.FromSchema(schema_setting);
      if (auto found = values.find(setting.Name); found != values.end()) {
        setting.Value_current = found->second;
        setting.IsSet = true;
      } else {
        setting.Value_current = setting.Value_default;
      }
      after_each(section.Settings);
    }
  }
  return sections;
}

// The whole settings file for the sections: the banner, then per section a blank line, "# NAME"
// and a line for each setting that is written (IsWritten), in order. An error names a setting
// whose value holds a line feed.
template <class SectionT>
core::Result<std::string> SettingsFileText(const std::vector<SectionT>& sections) {
  std::string text(SettingsFileBanner());
  for (const SectionT& section : sections) {
    text.append("\n# ");
    text.append(section.Name);
    text.push_back('\n');
    for (const auto& setting : section.Settings) {
      if (!IsWritten(setting.Setting_type)) continue;
      if (auto line = AppendSettingLine(text, setting.Name, setting.Value_current); !line) {
        return std::unexpected(line.error());
      }
    }
  }
  return text;
}

// --- The store ---

// The fields of one setting, shared by both stores: the schema's fields, then the current value
// and two flags.
struct SettingFields : ConfigJSONSetting {
  std::string Value_current;
  bool IsSet = false;        // the file held a line for this name
  bool Has_changed = false;  // set only by the process-wide store

  // Copies the schema's fields; the current value and the flags stay as they are.
  void FromSchema(const ConfigJSONSetting& schema) { ConfigJSONSetting::operator=(schema); }
};

struct Setting : SettingFields {
  // Success when the value is acceptable (ValidateValue; an unknown type gives "setting type is
  // not recognized").
  core::Status Validate(std::string_view value) const;
  // Validates, and on success stores the value as Value_current.
  core::Status Set(std::string_view value);
};

struct Section {
  std::string Name;
  std::vector<Setting> Settings;
};

// Made per use and never shared. Mapped points into Sections, so a store can be moved but not
// copied.
struct Config {
  rbc::Writer Writer;  // records the backup made when the file is written
  std::int64_t Id = 0;
  std::string Name;
  std::string FilePath;                                 // set by Read
  std::vector<Section> Sections;                        // schema order
  std::map<std::string, std::string, std::less<>> Map;  // name -> value as loaded
  std::map<std::string, Setting*, std::less<>> Mapped;  // name -> its record inside Sections

  Config() = default;
  Config(Config&&) = default;
  Config& operator=(Config&&) = default;
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // Stores the path as FilePath, reads the schema (its read or decode error is returned and
  // nothing else changes) and the settings file (its error is returned, Sections and the maps
  // unchanged), then appends the schema's sections with each setting's file value, or its default
  // when the file has none (IsSet tells which), and rebuilds the maps. FW_INBOUND_TCP_SERVICES
  // gets the HIDS port (WithHIDSPort). A second Read appends a second copy of the sections.
  core::Status Read(const std::string& path,
                    const std::string& schema_path = core::paths::kSettingsSchema);

  // The setting's current value (seen through Mapped, so values Set after loading count), or
  // nullopt when the schema has no such name.
  std::optional<std::string> Get(std::string_view name) const;
  // The current value; empty for a name the schema lacks.
  std::string GetVal(std::string_view name) const;
  // Each given name -> its current value (empty for a name the schema lacks).
  std::map<std::string, std::string> GetKeys(const std::vector<std::string>& names) const;

  // Each pair is {name, value}; in order, a known name gets Setting::Set (a rejected value is
  // dropped silently and the old one stays), an unknown name or a pair of fewer than two texts
  // is skipped. True when at least one value was applied, also when it equals the old one. Map
  // and Has_changed are left alone.
  bool Set(const std::vector<std::vector<std::string>>& pairs);

  // Writes the whole file from the current values through the revertible writer (mode 0640 for a
  // new file; an existing one keeps its mode), which backs the old file up first and records the
  // change in Writer.
  core::Status Write();

  // Map and Mapped anew from Sections: every setting in order, a later duplicate name winning.
  void BuildMaps();
};

// An empty store.
Config New();

// New() followed by Read(path); the store comes back together with Read's error.
struct ConfigWithError {
  Config Store;
  std::optional<core::Error> Err;
};
ConfigWithError NewWithError(const std::string& path);

}  // namespace config
